#include "scalar_tile_reader.h"

#include <zlib.h>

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
    uint32_t entries = 0;
    std::memcpy(&entries, at, 4);
    if (end - at != static_cast<std::ptrdiff_t>(4 + 4 * size_t{entries} + 2 * samples))
      throw std::runtime_error("the scalar tile's table has the wrong size");
    std::vector<uint32_t> table(entries);
    std::memcpy(table.data(), at + 4, 4 * size_t{entries});
    const unsigned char *low = at + 4 + 4 * size_t{entries}, *high = low + samples;
    for (size_t i = 0; i < samples; ++i)
      tile.bits[i] = table.at(low[i] | static_cast<size_t>(high[i]) << 8);
  } else {
    if (end - at != static_cast<std::ptrdiff_t>(4 * samples))
      throw std::runtime_error("the scalar tile's planes have the wrong size");
    uint32_t before = 0;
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
