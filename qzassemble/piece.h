// A piece of a frame: an EXR that qzrender wrote for a region or a tile,
// as its header describes it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exr_header.h"
#include "render_settings.h"
#include "shown_text.h"
#include "tiles.h"

namespace qzassemble {

// Which file a path led to when it was checked.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity &) const = default;
};

struct Piece {
  std::string path;
  FileIdentity identity;   // the file whose header was checked
  qzrender::Region window; // the data window, in the frame
  int fullWidth = 0, fullHeight = 0;
  int channels = 0;                    // every channel, the image's own first
  std::vector<std::string> extraNames; // the output channels after them (--aov)
  // What must be the same in every piece of a frame: qzrender's attributes
  // (but those of the piece alone), the software, the channels and layout.
  std::map<std::string, std::string> shared;
  // Of the piece alone.
  qzrender::TileGrid grid; // columns 0 when it is no tile
  int tile = -1;
  std::string command;      // renders it again; empty when unknown
  uint64_t sampleCount = 0; // samples taken for its pixels
  std::string dateTime;
};

// A piece that cannot be used; the message names the file.
class PieceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class PieceFile;

// What qzassemble takes from a piece's EXR header.
struct PieceHeader {
  int x = 0, y = 0, width = 0, height = 0;                 // the data window
  int fullX = 0, fullY = 0, fullWidth = 0, fullHeight = 0; // the display window
  // R, G, B and A first, in that order (the order of a piece's pixels),
  // then any other channels in the file's order.
  std::vector<std::string> channelNames;
  bool floatChannels = false; // every channel 32-bit float, one sample a pixel
  // Attributes by name with their values as text (numbers in decimal); the
  // time under its TIFF name, DateTime, as qzrender's writer is given it.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string attribute(const std::string &name) const;
};

// A piece opened by OpenEXR.
class PieceImage {
public:
  ~PieceImage();
  const PieceHeader &header() const { return header_; }
  // Reads the rows y0 to y1 (frame coordinates) of the piece's channels, in
  // the header's order, to `at`, where the band's first pixel (the piece's
  // left edge, row y0) goes; pixels lie xStride bytes apart, rows yStride.
  // Empty when read, else why not.
  std::string readRows(int y0, int y1, float *at, size_t xStride, size_t yStride);

private:
  struct Reader;
  PieceImage();
  // Opens what `reader` reads; empty, with `error` set, when it cannot.
  static std::unique_ptr<PieceImage> open(std::unique_ptr<Reader> reader, std::string *error);
  friend class PieceFile;
  friend std::unique_ptr<PieceImage> openPieceInMemory(std::string_view, std::string *);
  std::unique_ptr<Reader> reader_;
  PieceHeader header_;
};

// OpenEXR's reading of an EXR file held in memory, as of a piece's file;
// empty, with `error` set, when it cannot.
std::unique_ptr<PieceImage> openPieceInMemory(std::string_view bytes, std::string *error);

// A piece's file, open for reading. It is opened without blocking and taken
// only when it is a regular file: a FIFO or a device given as a piece would
// otherwise hold qzassemble forever, waiting for a writer or for data.
// OpenEXR then reads this very file, through a copy of the descriptor.
class PieceFile {
public:
  explicit PieceFile(const std::string &path);
  ~PieceFile();
  PieceFile(const PieceFile &) = delete;
  PieceFile &operator=(const PieceFile &) = delete;

  // Why the file cannot be read ("cannot be read: ..." or "is no regular
  // file"), or empty.
  const std::string &problem() const { return problem_; }
  int openError() const { return openError_; }    // errno when open failed, else 0
  bool notRegular() const { return notRegular_; } // open, but a FIFO, device or folder
  int descriptor() const { return descriptor_; }
  FileIdentity identity() const { return identity_; }
  unsigned long long size() const { return size_; }
  // OpenEXR's reader on this file; empty, with `error` set, when it cannot
  // open it.
  std::unique_ptr<PieceImage> openImage(std::string *error) const;

private:
  std::string path_;
  std::string problem_;
  int descriptor_ = -1;
  int openError_ = 0;
  bool notRegular_ = false;
  FileIdentity identity_;
  unsigned long long size_ = 0;
};

// Why the start of an EXR file cannot be a piece's header (exr_header.h).
using qzrender::headerProblem;

// Why a file of `fileSize` bytes whose header (`head`, well formed by
// headerProblem) claims its data window and channels cannot hold that many
// pixels, as stored (uncompressed) or as compressed at best by the codec
// the header names; empty when it can. A short file claiming a vast frame
// is refused before the frame is allocated.
std::string dataProblem(std::string_view head, unsigned long long fileSize);

// Why the pixel data of a file (`descriptor`, of `fileSize` bytes) whose
// header is `head` (well formed by headerProblem) cannot be what the header
// describes, or empty: a tiled file (qzrender writes scanlines), a chunk
// offset outside the file, a chunk of other rows than its place says, or
// of fewer bytes than its codec can hold its rows in. A few bytes read per
// chunk, so that forged pieces are refused before any output is made.
std::string chunkProblem(std::string_view head, int descriptor, unsigned long long fileSize);

// Reads the start of the file and checks it with headerProblem, dataProblem
// and chunkProblem; throws PieceError naming the file as `path`.
void checkPieceFile(const PieceFile &file, const std::string &path);

// Bounds OpenEXR's reading to what a qzrender piece can be (a frame of at
// most 65536 x 65536), so that a corrupt or hostile header claiming more is
// refused before memory is committed for it. Call once, before reading.
// openImage also refuses a piece of more than 4 channels or 2 GiB of floats.
void limitPieceReading();

// Throws PieceError when the header is no piece of a qzrender frame.
Piece describePiece(const std::string &path, const PieceHeader &header);

// Output channels a piece may hold beside the image's own.
inline constexpr int kMaxOutputChannels = 64;

// Attribute names.
inline constexpr const char *kSampleCountAttribute = "qzrender:sampleCount";
inline constexpr const char *kSamplesAttribute = "qzrender:samples";
inline constexpr const char *kSamplingAttribute = "qzrender:sampling";

} // namespace qzassemble
