/*
 * Parses a scalar tile: a 16-byte header of the tag QZS1 and three native-endian 32-bit words
 * (width, height, flags), then a zlib stream. Flag bit 1 puts a one-byte-per-pixel known-mask
 * first in the inflated data. Flag bit 2 chooses a table of patterns with run lengths; otherwise
 * four byte planes hold XOR deltas between neighbouring patterns. Each malformed layout throws
 * rather than returning a partial tile.
 */
#include "scalar_tile_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qztest {

ScalarTile readScalarTile(const std::string &bytes) {
  if (bytes.size() < 16 || bytes.compare(0, 4, "QZS1") != 0)
    throw std::runtime_error("no scalar tile's header");
  ScalarTile tile;
  std::memcpy(&tile.width, bytes.data() + 4, 4);
  std::memcpy(&tile.height, bytes.data() + 8, 4);
  std::memcpy(&tile.flags, bytes.data() + 12, 4);
  const size_t samples = static_cast<size_t>(tile.width) * tile.height;
  // Room for the largest layout accepted: the mask, the table's count, the 65536 entries a 16-bit
  // index can reach, and the samples' words; uncompress fails if the stream inflates larger.
  std::vector<unsigned char> plain(samples + 4 + 4 * 65536 + 4 * samples);
  uLongf length = static_cast<uLongf>(plain.size());
  if (uncompress(plain.data(), &length, reinterpret_cast<const Bytef *>(bytes.data() + 16),
                 static_cast<uLong>(bytes.size() - 16)) != Z_OK)
    throw std::runtime_error("the scalar tile's zlib stream does not inflate");
  const unsigned char *at = plain.data(), *end = plain.data() + length;
  if (tile.flags & 1) {
    tile.known.assign(at, at + samples);
    at += samples;
  }
  tile.bits.resize(samples);
  if (tile.flags & 2) {
    const auto word = [&](const unsigned char *from) {
      if (end - from < 4)
        throw std::runtime_error("the scalar tile ends early");
      uint32_t value;
      std::memcpy(&value, from, 4);
      return value;
    };
    const uint32_t entries = word(at);
    if (end - at < static_cast<std::ptrdiff_t>(8 + 4 * size_t{entries}))
      throw std::runtime_error("the scalar tile's table ends early");
    std::vector<uint32_t> table(entries);
    std::memcpy(table.data(), at + 4, 4 * size_t{entries});
    const uint32_t runs = word(at + 4 + 4 * size_t{entries});
    const unsigned char *indices = at + 8 + 4 * size_t{entries}, *lengths = indices + 2 * size_t{runs};
    size_t filled = 0;
    // Each run has a 16-bit little-endian table index, and after all indices a length in 7-bit
    // groups, low group first, the high bit set while more follow; 300 is the bytes 0xAC 0x02.
    for (uint32_t r = 0; r < runs; ++r) {
      size_t run = 0;
      for (int shift = 0;; shift += 7) {
        if (lengths >= end || shift > 28)
          throw std::runtime_error("a run's length ends early");
        run |= static_cast<size_t>(*lengths & 0x7Fu) << shift;
        if (!(*lengths++ & 0x80u))
          break;
      }
      const uint32_t pattern = table.at(indices[2 * r] | static_cast<size_t>(indices[2 * r + 1]) << 8);
      if (filled + run > samples)
        throw std::runtime_error("the runs cover more than the tile");
      std::fill_n(tile.bits.begin() + static_cast<std::ptrdiff_t>(filled), run, pattern);
      filled += run;
    }
    if (filled != samples || lengths != end)
      throw std::runtime_error("the runs do not cover the tile exactly");
  } else {
    if (end - at != static_cast<std::ptrdiff_t>(4 * samples))
      throw std::runtime_error("the scalar tile's planes have the wrong size");
    uint32_t before = 0;
    // Plane 0 holds each delta's low byte; patterns 5 then 7 are stored as deltas 5 and 2.
    for (size_t i = 0; i < samples; ++i) {
      uint32_t delta = 0;
      for (size_t plane = 0; plane < 4; ++plane)
        delta |= static_cast<uint32_t>(at[plane * samples + i]) << (8 * plane);
      tile.bits[i] = before ^= delta;
    }
  }
  return tile;
}

} // namespace qztest
