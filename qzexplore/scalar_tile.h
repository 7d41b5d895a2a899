// A tile's scalars as the page fetches them (GET /scalars/Z/X/Y.bin): the
// view instance's result for each pixel, lossless and small.
//
// 16 bytes of header, little-endian: "QZS1", the width, the height and the
// flags, then one zlib stream of: a known-mask when flag 1 is set (one byte
// a pixel, 1 where the view instance gave the value; left out when it gave
// every one), then the results' 32-bit patterns, either
// - (flag 2) as a table: their count N, the N distinct patterns ascending,
//   then each pixel's index in the table, as two planes of bytes (all low
//   bytes first): a view holds few distinct values (steps of the budget),
//   so this is a quarter of the patterns themselves and packs well; or
// - (more than 65536 distinct values) the patterns, each XORed with the
//   pixel's before it in row order, as four planes of bytes.
#pragma once

#include <string>

namespace qzexplore {

// `keptTable`: per pixel its known flag, then per pixel the result's 4
// bytes (tile_service.cpp's kept table of a scalar result).
std::string encodeScalarTile(const std::string &keptTable, int width, int height);

} // namespace qzexplore
