#include "fields_orbit.h"

#include "escape_loop.h"

namespace {

template <bool kDerivative> struct FieldsOrbit {
  double radiusSquared;
  double x = 0.0, y = 0.0;
  double derivativeX = 0.0, derivativeY = 0.0;

  void beforeStep(double zx, double zy) {
    if constexpr (kDerivative) {
      // Neither product waits for the other, nor for the step of z: the
      // derivative adds work beside the loop's chain, not to it.
      const double nextX = (zx * derivativeX - zy * derivativeY) * 2.0 + 1.0;
      const double nextY = (zx * derivativeY + zy * derivativeX) * 2.0;
      derivativeX = nextX;
      derivativeY = nextY;
    }
  }
  void escaped(double zx, double zy) {
    x = zx;
    y = zy;
  }
};

template <bool kDerivative> EscapedOrbit follow(double cr, double ci, miInteger iterations, double radiusSquared) {
  FieldsOrbit<kDerivative> orbit{radiusSquared};
  const miInteger step = qzorbit::escapeStep(cr, ci, iterations, orbit);
  return EscapedOrbit{step, orbit.x, orbit.y, orbit.derivativeX, orbit.derivativeY};
}

} // namespace

EscapedOrbit qzFieldsEscape(double cr, double ci, miInteger iterations, double radiusSquared, bool derivative) {
  return derivative ? follow<true>(cr, ci, iterations, radiusSquared)
                    : follow<false>(cr, ci, iterations, radiusSquared);
}
