#include "scalar_tile.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qzexplore {
namespace {

void putWord(std::string &out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((word >> shift) & 0xFFu));
}

} // namespace

std::string encodeScalarTile(const std::string &keptTable, int width, int height) {
  const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (keptTable.size() != 5 * samples)
    throw std::logic_error("a scalar tile's table has the wrong size");
  const auto *known = reinterpret_cast<const unsigned char *>(keptTable.data());
  const auto *results = known + samples;
  bool allKnown = true;
  for (size_t i = 0; i < samples && allKnown; ++i)
    allKnown = known[i] != 0;

  std::vector<unsigned char> plain((allKnown ? 0 : samples) + 4 * samples);
  if (!allKnown)
    std::memcpy(plain.data(), known, samples);
  unsigned char *planes = plain.data() + (allKnown ? 0 : samples);
  uint32_t before = 0;
  for (size_t i = 0; i < samples; ++i) {
    uint32_t bits;
    std::memcpy(&bits, results + 4 * i, sizeof bits);
    const uint32_t delta = bits ^ before;
    before = bits;
    for (size_t plane = 0; plane < 4; ++plane)
      planes[plane * samples + i] = static_cast<unsigned char>(delta >> (8 * plane));
  }

  uLongf packed = compressBound(static_cast<uLong>(plain.size()));
  std::string out;
  out.reserve(16 + packed);
  out.append("QZS1");
  putWord(out, static_cast<uint32_t>(width));
  putWord(out, static_cast<uint32_t>(height));
  putWord(out, allKnown ? 0u : 1u);
  out.resize(16 + packed);
  // Level 1: a tile is made while the page waits, and the planes of high
  // bytes pack almost as well at once as at the highest level.
  if (compress2(reinterpret_cast<Bytef *>(out.data() + 16), &packed, plain.data(), static_cast<uLong>(plain.size()),
                1) != Z_OK)
    throw std::runtime_error("zlib could not pack a scalar tile");
  out.resize(16 + packed);
  return out;
}

} // namespace qzexplore
