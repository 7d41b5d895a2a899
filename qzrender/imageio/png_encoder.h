// PNG encoding, one way for qzrender's image files (written by the image
// module) and for PNG in memory (the explorer's tiles, the Python module's
// png_bytes): 8-bit grey (one channel) or RGBA (four), the bytes given as
// qzrender's lookBytes makes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qzrender {

struct PngEncoding {
  int width = 0, height = 0;
  int channels = 4; // 1 or 4
  // In memory, speed over size: what is written once and read at once
  // (tiles) takes zlib's level 1 with run-length matching alone and the Sub
  // filter, a quarter less time than the fastest full search at much the
  // same size, and an sRGB chunk. A file takes level 2 (2.8 times as fast
  // as zlib's default 6, for files 8 to 20% larger: an animation's frame is
  // written while the next renders, on the same cores), the sRGB, gAMA and
  // cHRM chunks, a zero offset and `texts`.
  bool forFile = false;
  std::vector<std::pair<std::string, std::string>> texts; // key and text, in order
};

// Rows `first` to `first + count - 1`, top down, width * channels bytes
// each, valid until the next call; null with `*error` set when they cannot
// be had.
using PngRows = std::function<const uint8_t *(int first, int count, std::string *error)>;

// Encodes the image, asking for `band` rows at a time, into `file` when it
// is given, else onto the end of `*out`. Returns why it failed, or "".
std::string writePng(const PngEncoding &encoding, int band, const PngRows &rows, std::FILE *file, std::string *out);

// `bytes` as a PNG in memory. Throws std::runtime_error when it cannot be made.
std::string encodePng(const std::vector<uint8_t> &bytes, int width, int height, int channels);

} // namespace qzrender
