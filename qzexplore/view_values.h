// What the page's ramps are drawn over: the values that instances give over
// the page's view, computed by the same network and renderer as the tiles.
// GET /histogram counts a scalar instance's results over the view; GET
// /readout gives what the view instance and each ramp's source give at one
// pixel of the map. Both answer JSON; every mistake is a RequestError.
#pragma once

#include <string>

#include "explore_scene.h"
#include "request.h"

namespace qzexplore {

// The most pixels one histogram renders (the map's size times `fraction`):
// 8K UHD's 2^25 would hold 128 MiB of results; a screen's map is about 2^20.
constexpr uint64_t kMaxHistogramPixels = uint64_t{1} << 23;
constexpr int kMaxHistogramBins = 4096;

// GET /histogram?source=INSTANCE&view=L,R,B,T&width=W&height=H
//     [&fraction=F][&bins=N]&p=...&c=...
// SOURCE's results over the view, rendered as qzrender renders
// `--shader SOURCE --res w h` with w = max(1, round(W * F)), likewise h.
// Values are counted apart when exactly 0 ("zero") or outside 0..1 or NaN
// ("outside"); the rest fall into N equal bins over 0..1, value x in bin
// min(N - 1, floor(x * N)) (computed in double precision). Once `cancel`
// is set, stops within a band of rows (qzrender::RenderCancelled).
std::string histogramJson(const ExploreScene &explore, const Target &target, int threads,
                          const std::atomic<bool> *cancel);

// GET /readout?view=L,R,B,T&width=W&height=H&x=X&y=Y&p=...&c=...
// At pixel (X, Y) of the W x H map: the plane's coordinates of its centre,
// the view instance's value there (qzrender's one-pixel region render,
// `--region X Y X Y`), the step (value x budget) where the view instance
// has an integer budget, and for each ramp (a colour instance whose scalar
// `value` is connected) its source's value and the band it falls in.
std::string readoutJson(const ExploreScene &explore, const Target &target);

} // namespace qzexplore
