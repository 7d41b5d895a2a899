// PNG files in memory, for tiles: 8-bit grey (one channel) or RGBA (four),
// the bytes given as qzrender's lookBytes makes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qzrender {

// Throws std::runtime_error when libpng fails.
std::string encodePng(const std::vector<uint8_t> &bytes, int width, int height, int channels);

} // namespace qzrender
