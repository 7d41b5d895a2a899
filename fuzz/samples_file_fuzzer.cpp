// Fuzz target: what qzrender reads from a samples file before OpenEXR does:
// the EXR header's sizes, its qzrender attributes (sampling, levels,
// source, channels) against its windows, and every chunk's table of sizes
// against the file; then, as a pixel's samples, the words after the header
// through the reading of an adaptive pixel's cells.
//
// Any input may be refused with a problem; a crash, a sanitizer report, a
// hang, or an accepted file whose header breaks what the reader relies on is
// a finding.
//
// Input: the bytes of one samples file, read from memory as the reader
// reads the file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "samples_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view file(reinterpret_cast<const char *>(data), size);
  const qzrender::ReadAt readAt = [&](uint64_t offset, size_t count, char *bytes) {
    if (offset > size || count > size - offset)
      return false;
    std::memcpy(bytes, data + offset, count);
    return true;
  };
  qzrender::SamplesHeader header;
  std::vector<uint64_t> chunkSamples;
  if (!qzrender::samplesFileProblem(file, size, readAt, &header, &chunkSamples).empty())
    return 0;
  const qzrender::Region &region = header.region;
  // What the reader sizes its reads by must hold.
  if (region.x0 < 0 || region.y0 < 0 || region.x1 >= header.width || region.y1 >= header.height ||
      region.width() <= 0 || region.height() <= 0 || header.levels.empty() || header.maxPerPixel() == 0 ||
      chunkSamples.size() != static_cast<size_t>(region.height()))
    __builtin_trap();
  for (const uint64_t samples : chunkSamples)
    if (samples > static_cast<uint64_t>(region.width()) * header.maxPerPixel())
      __builtin_trap();
  if (!header.adaptive())
    return 0;
  // The file's last bytes as one pixel's samples, at most as many as a
  // pixel holds.
  const auto words = static_cast<size_t>(header.sampleWords());
  const size_t count = std::min<size_t>(size / 4 / words, header.maxPerPixel());
  if (count == 0)
    return 0;
  std::vector<uint32_t> pixel(count * words);
  std::memcpy(pixel.data(), data + size - pixel.size() * 4, pixel.size() * 4);
  int n = 0;
  std::vector<int> atCell;
  if (qzrender::finalGrid(header.levels, pixel.data(), header.sampleWords(), count, &n, atCell).empty() &&
      std::find(atCell.begin(), atCell.end(), -1) != atCell.end())
    __builtin_trap();
  return 0;
}
