// The values between two keys. A segment of `steps` frames is at `step`
// (0 to steps) of them; its ease bends the fraction of the way done.
// Scalars, and colours channel by channel in the linear values the scene
// holds, move in straight lines; integers too, rounded to the nearest
// (halves away from zero); a rectangle moves as a steady zoom: width and
// height change geometrically and the centre so that the zoom closes in on
// one fixed point of the plane. All in double precision, each result rounded
// to the parameter's type once.
#pragma once

#include <cstdint>

#include "animation.h"
#include "view_rectangle.h"

namespace qzanim {

struct SegmentTime {
  int step = 0, steps = 1;
  Ease ease = Ease::Linear;
};

// The eased fraction of the way, 0 at step 0 and 1 at `steps`.
double easedFraction(const SegmentTime &time);

float mixScalar(float from, float to, const SegmentTime &time);
int32_t mixInteger(int32_t from, int32_t to, const SegmentTime &time);
qzscene::ViewRectangle mixView(const qzscene::ViewRectangle &from, const qzscene::ViewRectangle &to,
                               const SegmentTime &time);

} // namespace qzanim
