// The network of an animation's frames: loaded for the first frame, then
// given each frame's values in place, and loaded anew only for a frame whose
// connections differ (the one before stays loaded meanwhile, so that its
// plug-ins are not closed and opened again).
#pragma once

#include <memory>

#include "qzhost/network.h"
#include "scene.h"

namespace qzrender {

class FrameNetwork {
public:
  // The network of `scene`'s `root` (rendering `rootMember` of a struct
  // result), as qzscene::loadNetwork loads it and with its errors. Valid
  // until the next call.
  const qzhost::Network &prepare(const qzscene::Scene &scene, int root, int rootMember = 0);
  // Networks loaded so far: 1 for an animation whose connections never change.
  int loads() const { return loads_; }

private:
  std::unique_ptr<qzhost::Network> network_;
  int loads_ = 0;
};

} // namespace qzrender
