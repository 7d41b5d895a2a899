// The bounds of a render job, shared by every tool and the Python module.
#pragma once

namespace qzrender {

// Bounds on what one run may ask for; beyond them the answer is an error
// that says how to do it instead, not an attempt to allocate it.
constexpr int kMaxResolution = 65536;
constexpr long long kMaxImagePixels = 1LL << 27; // one image in memory: 2 GiB of RGBA floats
constexpr int kMaxSamples = 64;
constexpr int kMaxThreads = 1024;
constexpr int kMaxTiles = 1 << 20;
constexpr int kMaxFrames = 1000000;
constexpr int kMaxFramesPerSecond = 1000;
constexpr int kMaxCrf = 63; // the largest any movie codec takes (VP9's); each codec checks its own

} // namespace qzrender
