// Extra output channels (--aov): beside the image's own, one float channel
// per named scalar output of the network, the average of that output over
// the samples each pixel's value averages.
#pragma once

#include <string>
#include <vector>

#include "render_settings.h"
#include "scene.h"
#include "source_samples.h"

namespace qzrender {

struct AovOutput {
  std::string name;  // the channel's: the text given, "fractal" or "fields.distance"
  int instance = -1; // whose result it is
};

// What `text` ("INSTANCE" or "INSTANCE.MEMBER") names in the root's
// network: an instance it reads (or the root) with a scalar or integer
// result. Throws qzscene::SceneError naming `--aov TEXT`. The one place a
// name becomes an output, so that struct results' members are resolved
// here once the runtime has them; until then a member is refused.
AovOutput resolveAov(const qzscene::Scene &scene, int root, const std::string &text);

// Each pixel's average of the instance's samples in `samples` (a render's
// of `settings`, whose levels are `levels`), as the renderer averages a
// pixel's values: over the N x N grid, or an adaptive pixel's last grid.
// Written to out[pixel * stride]. Throws std::runtime_error for samples no
// render took.
void averageSamples(const SourceSamples &samples, const RenderSettings &settings, const std::vector<int> &levels,
                    bool integer, float *out, size_t stride);

} // namespace qzrender
