// A zoom: frame K of N shows the view instance's rectangle moved
// from the scene's own (frame 0, exactly) to a given one (frame N - 1,
// exactly) at constant speed. Width and height change geometrically, by
// s(t) = (w1 / w0)^t with t = K / (N - 1), and the centre moves by
// c0 + (c1 - c0) (1 - s(t)) / (1 - s(1)): the zoom then closes in on a fixed
// point of the plane, which is what looks steady. Computed in double
// precision, each bound rounded to float once.
#pragma once

#include <string>

#include "animation.h"
#include "scene.h"
#include "view_rectangle.h"

namespace qzrender {

struct ZoomSettings {
  bool given = false;
  qzscene::ViewRectangle to;
  int frames = 0;
  bool iterationsGiven = false;
  int iterationsFrom = 0, iterationsTo = 0;
  std::string viewInstance; // empty: the network's only view instance
};

qzscene::ViewRectangle zoomFrame(const qzscene::ViewRectangle &from, const qzscene::ViewRectangle &to, int frames,
                                 int frame);

// The budget of the frame, moved in straight steps from `from` to `to`.
int zoomIterations(int from, int to, int frames, int frame);

// The first frame whose float bounds hold fewer distinct values across the
// frame than it has pixels (the image would break into blocks), or -1.
int firstUnresolvedFrame(const qzscene::ViewRectangle &from, const qzscene::ViewRectangle &to, int frames, int width,
                         int height);

// The zoom as an animation of two keys: frame 0 the scene's view (and the
// budget A), frame N - 1 the target (and B). Checks the view and every
// frame's depth at `width` x `height` first: qzscene::SceneError naming the
// option or the scene's place.
qzanim::Animation zoomAnimation(const qzscene::Scene &scene, int root, const ZoomSettings &zoom, int width, int height);

} // namespace qzrender
