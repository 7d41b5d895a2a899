// Where a sample lies: sample (i, j) of the n x n grid of pixel (x, y) of a
// W x H frame, row 0 at the top, at the centre of its cell,
//   u = (x + (i + 0.5) / n) / W,  v = 1 - (y + (j + 0.5) / n) / H,
// computed in double precision and rounded once to float. Every sampler
// places its samples through these two, so that a level of adaptive
// sampling lies exactly where the uniform grid of its size does.
#pragma once

namespace qzrender {

inline float sampleU(int x, int i, int n, int width) { return static_cast<float>((x + (i + 0.5) / n) / width); }

inline float sampleV(int y, int j, int n, int height) { return static_cast<float>(1.0 - (y + (j + 0.5) / n) / height); }

} // namespace qzrender
