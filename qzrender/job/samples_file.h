// Samples files: every sample of a render's source instance (the view
// instance, whose results the rest of the network reads), per pixel, in the
// order the renderer took them, in an OpenEXR deep scanline file, with what
// a reader needs to know the render's sampling (docs/qzrender.md, "Samples
// files"). Written beside the image (--samples-file), read to recolour the
// render without calling the source (--recolour).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image_module.h"
#include "qzhost/value_type.h"
#include "render_settings.h"
#include "source_samples.h"

namespace qzrender {

inline constexpr const char *kSamplesFormatAttribute = "qzrender:samplesFormat";
inline constexpr const char *kSamplesFormat = "qzrender samples 1";
inline constexpr const char *kSourceAttribute = "qzrender:source";
inline constexpr const char *kSourceTypeAttribute = "qzrender:sourceType";
inline constexpr const char *kSourceNetworkAttribute = "qzrender:sourceNetwork";
inline constexpr const char *kLevelsAttribute = "qzrender:levels";

// OpenEXR's codecs that deep files take, by the number OpenEXR gives them.
// (OpenEXR 3.1 takes no other codec for deep data.)
inline constexpr int kNoCompression = 0, kRleCompression = 1, kZipsCompression = 2;
inline constexpr int kDefaultSamplesCompression = kZipsCompression;

// What a samples file holds, beside the samples.
struct SamplesHeader {
  int width = 0, height = 0; // the frame
  Region region;             // its pixels
  RenderSettings sampling;   // samples, maxSamples and contrast; threads unset
  std::vector<int> levels;   // the grids of the adaptive levels (one, N, when uniform)
  std::string scene, shader, parameters;
  std::string source; // the instance whose samples these are
  qzhost::ValueType sourceType = qzhost::ValueType::Scalar;
  std::string sourceNetwork; // describeNetwork of the source: its line first, then those it reads
  int compression = kDefaultSamplesCompression;
  std::string dateTime, software;

  bool adaptive() const { return sampling.adaptive(); }
  // Words per sample: the result's (1, or 4 for a colour), and the cell of
  // an adaptive render.
  int resultWords() const { return qzhost::valueChannels(sourceType); }
  int sampleWords() const { return resultWords() + (adaptive() ? 1 : 0); }
  // The most samples a pixel can hold: N x N, or every level's grid.
  uint32_t maxPerPixel() const;
};

// The channels, in the order of a sample's words: "V" (a float, or an
// integer result's 32 bits), or "R", "G", "B", "A"; then "cell" when adaptive
// (sampleCell's level << 16 | j << 8 | i).
std::vector<std::string> samplesChannelNames(const SamplesHeader &header);

// The last grid an adaptive pixel took, from its `count` samples (`words`,
// sampleWords each, the last its sampleCell): its size n, and for each of
// its cells, row by row, the sample that lies there. Empty when every cell
// has one, else what is wrong with the pixel.
std::string finalGrid(const std::vector<int> &levels, const uint32_t *words, int sampleWords, size_t count, int *n,
                      std::vector<int> &atCell);

// Writes the samples of `header.region` to `path` (a temporary file): `band`
// fills a band's samples (rows from firstRow of the region) and is asked top
// down. Throws std::runtime_error; an exception `band` throws comes out as
// itself.
using SamplesBand = std::function<const SourceSamples &(int firstRow, int rowCount)>;
void writeSamplesFile(const ImageModule &module, const std::string &path, const SamplesHeader &header, int bandRows,
                      const SamplesBand &band);

// Rows per band for a frame `width` pixels wide with `header`'s samples:
// 64, fewer where a band's samples would take more than 64 MiB.
int samplesBandRows(const SamplesHeader &header, int width);

// A samples file open for reading. The file is read with the care of
// qzassemble's pieces: it must be a regular file (never waited on), its
// header and every chunk's sizes are checked against the file before
// OpenEXR reads or allocates anything, and a band's counts against the
// sampling before its samples are allocated. Messages name the file, with
// control characters escaped.
class SamplesFile {
public:
  // Throws std::runtime_error when the file is no samples file of qzrender's.
  SamplesFile(const ImageModule &module, const std::string &path);
  ~SamplesFile();
  SamplesFile(const SamplesFile &) = delete;
  SamplesFile &operator=(const SamplesFile &) = delete;

  const SamplesHeader &header() const { return header_; }
  const std::string &path() const { return path_; }
  // The samples of frame rows firstRow to lastRow (inclusive) into
  // `samples` (counts and words, wordsPerSample set). Throws
  // std::runtime_error.
  void read(int firstRow, int lastRow, SourceSamples &samples);

private:
  [[noreturn]] void refuse(const std::string &why) const;

  const ImageModule &module_;
  std::string path_;
  int descriptor_ = -1;
  uint64_t size_ = 0;
  QzSamplesReader *reader_ = nullptr;
  SamplesHeader header_;
  std::vector<std::string> channelNames_;
  std::vector<const char *> channelPointers_;
  std::vector<int32_t> channelIntegers_;
  std::vector<uint64_t> chunkSamples_;
};

// Checks a samples file's bytes before OpenEXR reads any of them: its
// header (`head`, the start of the file, checked by headerProblem), the
// qzrender attributes in it, read into *header and checked against its
// data window and channels, and every chunk's sizes, read through `readAt`
// (false when it cannot read the bytes). Empty when OpenEXR may read the
// file, else why not. Also the fuzz target's entry.
using ReadAt = std::function<bool(uint64_t offset, size_t count, char *bytes)>;
// `chunkSamples` (optional) gets each chunk's samples as it states them.
std::string samplesFileProblem(std::string_view head, uint64_t fileSize, const ReadAt &readAt, SamplesHeader *header,
                               std::vector<uint64_t> *chunkSamples = nullptr);

// Rows per chunk of a deep scanline file under `compression`: one under
// each codec deep files take.
int samplesChunkRows(int compression);

} // namespace qzrender
