// Reads a scalar tile (qzexplore/scalar_tile.h) as the page does, for the
// tests: its size, flags, known-mask and 32-bit patterns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qztest {

struct ScalarTile {
  uint32_t width = 0, height = 0, flags = 0;
  std::vector<unsigned char> known; // empty when every pixel's scalar is known
  std::vector<uint32_t> bits;
};

// Throws std::runtime_error for bytes that are no scalar tile.
ScalarTile readScalarTile(const std::string &bytes);

} // namespace qztest
