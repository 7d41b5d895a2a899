// Renders a network's root shader over a frame: pixel (x, y), row 0 at the
// top, takes N x N samples (or, with adaptive sampling, N x N to M x M:
// adaptive_sampler.h) at the centres of equal cells,
//   u = (x + (i + 0.5) / N) / W,  v = 1 - (y + (j + 0.5) / N) / H,
// (so u = (x + 0.5) / W and v = 1 - (y + 0.5) / H for N = 1), computed in
// double precision and rounded once to float (sample_position.h), and
// averages them in double precision. Every pixel is computed by one thread
// alone from its own coordinates, so the image is bit-identical for any
// thread count and any crop of the frame.
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>

#include "qzhost/network.h"
#include "render_settings.h"
#include "source_samples.h"

namespace qzrender {

struct RenderStats {
  double seconds = 0.0;
  uint64_t samples = 0;               // taken for the image's pixels (not the neighbours beyond a region's edge)
  int threads = 0;                    // that shaded
  uint64_t unservedTextureSpaces = 0; // samples where a connected texSpace was out of range
  uint64_t fatalReports = 0;          // fatal errors the shaders reported while shading it
  uint64_t keptInstanceCalls = 0;     // calls of the kept instance's shader (render()'s `kept`)
};

// Thrown by render() when its cancel flag stopped it before every row was done.
class RenderCancelled : public std::runtime_error {
public:
  RenderCancelled() : std::runtime_error("the render was cancelled") {}
};

// `progress` is called on the calling thread with the fraction of rows done,
// now and then and once with 1 at the end. Once `cancel` (optional) is set,
// no thread takes another row or band of rows: the render stops within one
// and throws RenderCancelled.
// With `kept` (uniform sampling only; ignored when adaptive) the render reads
// the kept instance's known results from kept->bytes and records there, as
// known, every result it calls the instance for (qzhost::KeptResults):
// sample s of the region is ((row * width + column) * N + j) * N + i, row
// and column within the region. RenderStats::keptInstanceCalls counts the
// calls, so a caller knows whether the table grew.
// With `sourceSamples`, uniform or adaptive (and `kept` then unused), the
// render fills it with every result of sourceSamples->instance (source_samples.h).
Image render(const qzhost::Network &network, const RenderSettings &settings,
             const std::function<void(double)> &progress, RenderStats *stats, const std::atomic<bool> *cancel = nullptr,
             qzhost::KeptResults *kept = nullptr, SourceSamples *sourceSamples = nullptr);

} // namespace qzrender
