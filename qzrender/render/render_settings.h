// What to render: the full frame, the crop of it that is computed, and how.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include "large_page_allocator.h"
#endif

namespace qzrender {

// Pixels, inclusive, top-left origin.
struct Region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
  bool operator==(const Region &) const = default;
};

// Contrast thresholds per channel (R, G, B, A) when none are given.
constexpr std::array<float, 4> kDefaultContrast{0.1f, 0.1f, 0.1f, 0.1f};

struct RenderSettings {
  int width = 512, height = 512; // the full frame
  Region region{0, 0, 511, 511}; // the part computed
  int samples = 1;               // N: N x N samples per pixel
  int threads = 1;
  // Adaptive sampling when above `samples`: every pixel starts with N x N
  // samples and is refined, level by level, up to maxSamples x maxSamples
  // where neighbouring samples differ by more than `contrast` in a channel
  // (adaptive_sampler.h). 0, or N, is the uniform N x N grid.
  int maxSamples = 0;
  std::array<float, 4> contrast = kDefaultContrast; // R G B A; a one-channel result uses R
  bool adaptive() const { return maxSamples > samples; }
};

// The sampling in one fixed text, the same for every piece of a frame:
// "uniform 4x4", or "adaptive 1x1 to 16x16, contrast 0.1 0.1 0.1 0.1" with
// each threshold in the shortest form that reads back as the same float.
std::string samplingText(const RenderSettings &settings);

// Reads samplingText's text back into `settings` (samples, maxSamples,
// contrast): false, and `settings` untouched, for any other text.
bool parseSamplingText(const std::string &text, RenderSettings *settings);

// The sampling as the summary line and the image description state it:
// "4x4 samples" for a uniform grid, else samplingText and the mean samples
// per pixel, "..., 3.27 samples per pixel".
std::string samplingSummary(const RenderSettings &settings, uint64_t samples, uint64_t pixels);

// Image memory: large buffers in huge pages (large_page_allocator.h) where
// the system offers them to a program.
#ifdef _WIN32
using PixelBuffer = std::vector<float>;
#else
using PixelBuffer = std::vector<float, LargePageAllocator<float>>;
#endif

// The computed region's pixels, row 0 at the top, channels interleaved.
struct Image {
  int width = 0, height = 0, channels = 1;
  PixelBuffer pixels;
  // Float channels beside the image's own (--aov), by name, each pixel's
  // values one after another: width x height x extraNames.size().
  std::vector<std::string> extraNames = {};
  std::vector<float> extra = {};
};

} // namespace qzrender
