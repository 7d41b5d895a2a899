// A tile's scalars as the page fetches them (GET /scalars/Z/X/Y.bin): the
// view instance's result for each pixel, lossless and small.
//
// 16 bytes of header, little-endian: "QZS1", the width, the height and the
// flags, then one zlib stream of: a known-mask when flag 1 is set (one byte
// a pixel, 1 where the view instance gave the value; left out when it gave
// every one), then the results' 32-bit patterns, either
// - (flag 2) as a table: their count N, the N distinct patterns ascending,
//   then the pixels' indices in the table as runs in row order: their
//   count R, each run's index (two bytes), then each run's length (seven
//   bits a byte, low first, the top bit set on all bytes but the last). A
//   view holds few distinct values (steps of the budget) in long runs
//   (bands), so this is a tenth of the patterns, and quick to inflate; or
// - (more than 65536 distinct values) the patterns, each XORed with the
//   pixel's before it in row order, as four planes of bytes.
#pragma once

#include <string>

namespace qzexplore {

// `keptTable`: per pixel its known flag, then per pixel the result's 4
// bytes (tile_service.cpp's kept table of a scalar result).
std::string encodeScalarTile(const std::string &keptTable, int width, int height);

} // namespace qzexplore
