// A tile's scalars as the page fetches them (GET /scalars/Z/X/Y.bin): the
// view instance's result for each pixel, lossless and small.
//
// 16 bytes of header, little-endian: "QZS1", the width, the height and the
// flags (bit 0: a known-mask follows), then one zlib stream of: the mask
// when flagged (one byte a pixel, 1 where the view instance gave the value;
// left out when it gave every one), then the results' 32-bit patterns, each
// XORed with the pixel's before it in row order (neighbours share their
// high bits), as four planes of bytes (all lowest bytes first): the planes
// of high bytes are long runs, which zlib packs well.
#pragma once

#include <string>

namespace qzexplore {

// `keptTable`: per pixel its known flag, then per pixel the result's 4
// bytes (tile_service.cpp's kept table of a scalar result).
std::string encodeScalarTile(const std::string &keptTable, int width, int height);

} // namespace qzexplore
