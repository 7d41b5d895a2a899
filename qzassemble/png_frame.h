// The frames of an animation as qzrender writes them to PNG: 8-bit sRGB,
// RGBA for a colour shader or gray for a scalar one, not interlaced. Read
// back without any conversion, they are the very bytes a movie writer is
// given when qzrender encodes the frames itself.
#pragma once

#include <string>
#include <vector>

namespace qzassemble {

struct PngFrame {
  int width = 0, height = 0;
  int channels = 0; // 4 (RGBA) or 1 (gray)
};

// The frame's size and channels. Throws PieceError naming the file when it
// is no regular file, no PNG, not of qzrender's layout, or not of the size
// and channels of `sameAs` when given.
PngFrame readPngHeader(const std::string &path, const PngFrame *sameAs = nullptr);

// The frame's bytes, rows from the top. Throws PieceError naming the file
// when it cannot be read or is not of the size and channels of `expected`.
std::vector<unsigned char> readPngFrame(const std::string &path, const PngFrame &expected);

} // namespace qzassemble
