// Where a sample lies: sample (i, j) of the n x n grid of pixel (x, y) of a
// W x H frame, row 0 at the top, at the centre of its cell,
//   u = (x + (i + 0.5) / n) / W,  v = 1 - (y + (j + 0.5) / n) / H,
// computed in double precision and rounded once to float. Every sampler
// places its samples through these two, so that a level of adaptive
// sampling lies exactly where the uniform grid of its size does.
//
// Grids nest when one is an odd multiple f of the other: the centre of cell
// i of n is the centre of cell f i + (f - 1) / 2 of f n. Both quotients are
// of the same real number with exactly represented operands, so the
// correctly rounded division gives the same double bit for bit, and so the
// same float.
#pragma once

namespace qzrender {

// The centre of cell i of the n cells of pixel x of `size`, over the frame.
inline double cellCentre(int x, int i, int n, int size) { return (x + (i + 0.5) / n) / size; }

inline float sampleU(int x, int i, int n, int width) { return static_cast<float>(cellCentre(x, i, n, width)); }

inline float sampleV(int y, int j, int n, int height) { return static_cast<float>(1.0 - cellCentre(y, j, n, height)); }

} // namespace qzrender
