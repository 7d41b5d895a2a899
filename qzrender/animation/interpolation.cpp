#include "interpolation.h"

#include <cmath>

namespace qzanim {
namespace {

double ease(Ease kind, double t) {
  switch (kind) {
  case Ease::Linear:
    return t;
  case Ease::In:
    return t * t;
  case Ease::Out:
    return t * (2.0 - t);
  case Ease::InOut:
    return t * t * (3.0 - 2.0 * t);
  case Ease::Hold:
    break;
  }
  return 0.0;
}

// from + (to - from) x the fraction. A linear segment multiplies before it
// divides, as the zoom's budget always has, so that whole steps stay exact.
double mix(double from, double to, const SegmentTime &time) {
  if (time.ease == Ease::Hold)
    return from;
  if (time.ease == Ease::Linear)
    return from + (to - from) * time.step / time.steps;
  return from + (to - from) * easedFraction(time);
}

// One axis: the span [low, high] moved from one to the other at fraction t.
void moveAxis(double low0, double high0, double low1, double high1, double t, float *low, float *high) {
  const double size0 = high0 - low0, size1 = high1 - low1;
  const double centre0 = (low0 + high0) / 2, centre1 = (low1 + high1) / 2;
  const double ratio = size1 / size0;
  const double scale = std::pow(ratio, t);
  // Without a change of size there is no fixed point: the centre moves straight.
  const double travelled = ratio == 1.0 ? t : (1.0 - scale) / (1.0 - ratio);
  const double centre = centre0 + (centre1 - centre0) * travelled;
  const double size = size0 * scale;
  *low = static_cast<float>(centre - size / 2);
  *high = static_cast<float>(centre + size / 2);
}

} // namespace

double easedFraction(const SegmentTime &time) { return ease(time.ease, static_cast<double>(time.step) / time.steps); }

float mixScalar(float from, float to, const SegmentTime &time) { return static_cast<float>(mix(from, to, time)); }

int32_t mixInteger(int32_t from, int32_t to, const SegmentTime &time) {
  return static_cast<int32_t>(std::lround(mix(from, to, time)));
}

qzscene::ViewRectangle mixView(const qzscene::ViewRectangle &from, const qzscene::ViewRectangle &to,
                               const SegmentTime &time) {
  // The ends exactly: the geometry would round them anew.
  if (time.step <= 0 || time.ease == Ease::Hold)
    return from;
  if (time.step >= time.steps)
    return to;
  const double t = easedFraction(time);
  qzscene::ViewRectangle view;
  moveAxis(from.left, from.right, to.left, to.right, t, &view.left, &view.right);
  moveAxis(from.bottom, from.top, to.bottom, to.top, t, &view.bottom, &view.top);
  return view;
}

} // namespace qzanim
