// The escape loop of the Mandelbrot iteration, shared by the shaders that
// iterate it: the plain loop z <- z^2 + c with the exact shortcuts of
// orbit_shortcuts.cpp, and hooks through which a shader follows the orbit.
//
// An Orbit gives
//   radiusSquared           R^2 (at least 16, so that the shortcuts' discs,
//                           inside |z| <= 2, never pass the escape test);
//   beforeStep(x, y)        called with z_(n-1) just before it is updated;
//   escaped(x, y)           called with the first iterate above R.
// An Orbit of constants and empty hooks compiles to the bare loop.
#ifndef QZFRACTAL_ESCAPE_LOOP_H
#define QZFRACTAL_ESCAPE_LOOP_H

#include <cmath>

#include "orbit_shortcuts.h"

namespace qzorbit {

// The iteration, with the checks 1. and 2. of orbit_shortcuts.cpp and, when
// kKnownTrap, 3.
// One template for both, so the points outside the cardioid and the bulb
// (most of them) do not pay for a distance test at every step.
template <bool kKnownTrap, class Orbit>
inline miInteger iterate(double cr, double ci, miInteger iterations, KnownTrap trap, Orbit &orbit) {
  // The loop's state is kept in scalars, so that it stays in registers.
  double x = 0.0; // z_(n-1) at step n
  double y = 0.0;
  // The saved iterate. Nothing is saved before z_7 (most points escape
  // sooner, and each save is a branch the processor does not foresee); until
  // then the NaN pattern is far from every finite one.
  double savedX = std::numeric_limits<double>::quiet_NaN();
  double savedY = savedX;
  uint64_t savedBitsX = bitsOf(savedX);
  miInteger savedAt = 0;
  miInteger nextSave = kFirstSave;
  uint64_t returnFilter = kReturnFilter;
  ReturnWatch watch{kNearReturn, 0, 0, kNoAttempt};
  // The next step that saves the iterate or makes an attempt.
  miInteger nextEvent = kFirstSave;

  for (miInteger n = 1; n < iterations; ++n) {
    if (y * y + x * x > orbit.radiusSquared) {
      orbit.escaped(x, y);
      return n;
    }
    if constexpr (kKnownTrap) {
      const double dx = x - trap.centre.x;
      const double dy = y - trap.centre.y;
      if (dx * dx + dy * dy < trap.limitSquared) [[unlikely]]
        return 0;
    }
    const miInteger index = n - 1;
    if ((bitsOf(x) ^ savedBitsX) < returnFilter) [[unlikely]] {
      if (returnedExactly(watch, x, y, savedX, savedY, index, savedAt))
        return 0;
      returnFilter = returnFilter > 4 ? returnFilter >> 2 : 1;
      nextEvent = nextSave < watch.nextAttempt ? nextSave : watch.nextAttempt;
    }
    if (index >= nextEvent) [[unlikely]] {
      if (index >= watch.nextAttempt && attemptTrap(watch, x, y, index, cr, ci))
        return 0;
      if (index == nextSave) { // z_7, z_15, z_31, ...
        savedX = x;
        savedY = y;
        savedBitsX = bitsOf(x);
        savedAt = index;
        nextSave = 2 * index + 1;
        returnFilter = kReturnFilter;
      }
      nextEvent = nextSave < watch.nextAttempt ? nextSave : watch.nextAttempt;
    }
    orbit.beforeStep(x, y);
    const double nextX = (x * x - y * y) + cr;
    const double nextY = (x * 2.0) * y + ci;
    x = nextX;
    y = nextY;
  }
  return 0;
}

// The step n at which |z_(n-1)| is first found above R, for n below
// `iterations`; 0 when no such step exists (a shortcut returns 0 only where
// the plain loop provably would).
template <class Orbit> inline miInteger escapeStep(double cr, double ci, miInteger iterations, Orbit &orbit) {
  // A NaN in c makes z_1 hold a NaN, and F keeps a NaN in every iterate
  // after it; the escape test is false for NaN, so the budget runs out.
  // A finite c never produces a NaN: an iterate that passed the test has
  // |x|, |y| <= R, and one step from there stays finite.
  if (std::isnan(cr) || std::isnan(ci))
    return 0;

  const KnownTrap trap = knownCycleTrap(cr, ci);
  return trap.limitSquared > 0.0 ? iterate<true>(cr, ci, iterations, trap, orbit)
                                 : iterate<false>(cr, ci, iterations, trap, orbit);
}

} // namespace qzorbit

#endif
