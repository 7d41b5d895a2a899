// Adaptive sampling: each pixel takes as many samples as its neighbourhood
// asks for, between N x N and M x M (RenderSettings::samples, maxSamples).
//
// Levels: N, 3N, 9N, ... and last M (1 to 9 goes 1, 3, 9; 2 to 18 goes 2,
// 6, 18; 1 to 16 goes 1, 3, 9, 16). Level k of pixel (x, y) takes n x n
// samples at the centres of equal cells, exactly where the uniform n x n
// grid puts them. A grid three times as fine (any odd multiple) holds every
// sample of the one before at the same position bit for bit
// (sample_position.h), so a pixel that goes on keeps the samples it has and
// takes only the new ones: with M = N 3^k a pixel refined all the way costs
// M x M samples, as the uniform M x M render does. A last level that is no
// odd multiple of the one before (16 after 9) starts its grid afresh.
//
// Level 0: the N x N samples of every pixel form one grid over the frame,
// the uniform render's. Each two neighbouring samples in it, side by side
// or one above the other, within a pixel or across its border, that differ
// by more than the contrast in any channel send the pixels of both on to
// level 1. From there a pixel looks only at its own samples: it takes its
// next grid and goes on to the next level as soon as two neighbouring
// samples of that grid differ (the rest of that grid is not shaded until a
// later level needs it); the last level is taken in full. The pixel's
// value is the average of the last grid it took in full, summed in double
// precision in the uniform render's order: the uniform N x N value where
// nothing differed, the uniform M x M value where it went all the way.
//
// So a pixel's value and its count of samples depend on its own samples and
// on the level-0 samples next to it, nothing else: a region shades those
// neighbours beyond its edges too (without counting them), and every crop,
// tile, band and thread count gives the same pixels and the same counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "qzhost/network.h"
#include "render_settings.h"
#include "row_queue.h"
#include "source_samples.h"

namespace qzrender {

// The grid sizes of the levels from `minimum` to `maximum` (above it).
std::vector<int> samplingLevels(int minimum, int maximum);

// Whether every sample of the coarse grid is one of the fine grid's: the
// fine grid is an odd multiple of it.
bool nests(int coarse, int fine);

// Rows per band of work: a band shades one sample row above it and one below
// it that belong to other bands, so a band is 32 sample rows (rounded up to
// whole pixel rows), shorter only where the region is too short to give
// every thread four bands of that size.
int adaptiveBandRows(const RenderSettings &settings, int threads);

// The source instance's samples of each pixel of the region, as an adaptive
// render takes them: per sample its result's words, then its sampleCell.
// Threads write the pixels of their own bands alone; `missing` counts the
// samples at which the network did not call the source.
struct PixelSampleRecords {
  int instance = -1;
  int resultWords = 1;
  std::vector<std::vector<uint32_t>> pixels;
  std::atomic<uint64_t> missing{0};
};

// Run by each render thread: shades bands of `bandRows` rows of the region,
// taken from `queue`, into `image`, and adds their samples to queue.samples;
// with `records`, keeps the source's samples there.
void shadeAdaptiveBands(const qzhost::Network &network, const RenderSettings &settings, int bandRows, Image &image,
                        RowQueue &queue, PixelSampleRecords *records = nullptr);

} // namespace qzrender
