// The boundary between qzrender and the image module for samples files:
// OpenEXR deep scanline files that hold every sample of one instance per
// pixel (docs/qzrender.md, "Samples files"). Plain C, as write_request.h:
// records in, error texts out. A sample is `channels` words of 4 bytes, a
// float or a 32-bit unsigned integer by its channel's type, interleaved; a
// band of rows lays out every pixel's samples one pixel after the other,
// row by row, left to right, with one count per pixel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QZIMAGEIO_SAMPLES_INTERFACE_VERSION 1

#define QZIMAGEIO_SAMPLES_WRITE_ENTRY "qzimageio_samples_write"
#define QZIMAGEIO_SAMPLES_OPEN_ENTRY "qzimageio_samples_open"
#define QZIMAGEIO_SAMPLES_READ_ENTRY "qzimageio_samples_read"
#define QZIMAGEIO_SAMPLES_CLOSE_ENTRY "qzimageio_samples_close"

// The channels of a samples file, in the order of a sample's words.
typedef struct QzSamplesChannels {
  int32_t count;
  const char *const *names;
  const int32_t *isInteger; // 1: a 32-bit unsigned integer channel, 0: float
} QzSamplesChannels;

// A band of rows, asked for top down: sets *counts to the rowCount x width
// counts and returns the samples' words, both valid until the next call; or
// null, with why in errorText.
typedef const void *QzSamplesBand(void *context, int32_t firstRow, int32_t rowCount, const uint32_t **counts,
                                  char *errorText, size_t errorSize);

typedef struct QzSamplesWriteRequest {
  int32_t interfaceVersion; // QZIMAGEIO_SAMPLES_INTERFACE_VERSION; stays the first field
  const char *path;         // the file to write (a temporary name)
  int32_t x, y, width, height;
  int32_t fullWidth, fullHeight;
  QzSamplesChannels channels;
  int32_t compression; // OpenEXR's number: 0 none, 1 RLE, 2 ZIPS (what deep files take)
  // String attributes, name then value, attributeCount pairs.
  const char *const *attributes;
  int32_t attributeCount;
  QzSamplesBand *band;
  void *bandContext;
  int32_t bandRows;
} QzSamplesWriteRequest;

// Writes the file. Null when written completely, else errorText.
typedef const char *QzSamplesWrite(const QzSamplesWriteRequest *request, char *errorText, size_t errorSize);

// What the reader found in a file's header, valid while the reader is open.
typedef struct QzSamplesHeader {
  int32_t deep;                // 1 for a deep scanline file of one part
  int32_t x, y, width, height; // the data window
  QzSamplesChannels channels;  // in the file's order
  int32_t compression;
  const char *const *attributes; // string attributes only, name then value
  int32_t attributeCount;
} QzSamplesHeader;

typedef struct QzSamplesReader QzSamplesReader;

// Opens a samples file on `descriptor` (a regular file of fileSize bytes,
// already checked by the caller; the reader reads a copy of it). Null, with
// errorText, when OpenEXR cannot read its header.
typedef QzSamplesReader *QzSamplesOpen(int32_t interfaceVersion, int descriptor, uint64_t fileSize, const char *name,
                                       const QzSamplesHeader **header, char *errorText, size_t errorSize);

// Reads the rows firstRow to lastRow (frame coordinates, inclusive): with
// words null, their counts into `counts`; else their samples, in the order
// `channels` names them, into `words`, which holds the counts' sum times the
// channels' count, the counts being those read before. Null when read, else
// errorText.
typedef const char *QzSamplesRead(QzSamplesReader *reader, int32_t firstRow, int32_t lastRow, uint32_t *counts,
                                  const QzSamplesChannels *channels, void *words, char *errorText, size_t errorSize);

typedef void QzSamplesClose(QzSamplesReader *reader);

#ifdef __cplusplus
}
#endif
