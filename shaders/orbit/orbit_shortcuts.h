// The early stops of the escape loop (escape_loop.h) for points whose orbit
// never escapes: the proofs are in orbit_shortcuts.cpp.
#ifndef QZFRACTAL_ORBIT_SHORTCUTS_H
#define QZFRACTAL_ORBIT_SHORTCUTS_H

#include <cstdint>
#include <cstring>
#include <limits>

#include "qzfractal/host_types.h"

namespace qzorbit {

constexpr miInteger kFirstSave = 7;
// A return to within this distance of the saved iterate suggests a period.
constexpr double kNearReturn = 0x1p-8;
// The loop looks for returns with integer operations only, leaving the
// floating-point units to the iteration: the bit patterns of the real parts
// of the iterate and of the saved iterate may differ only below this bit
// (relatively, about 2^-12). Each hit narrows the filter 4 times, down to
// equal patterns; each new saved iterate starts it afresh. A filter that
// misses a return costs time only: every shortcut is proven in full.
constexpr uint64_t kReturnFilter = uint64_t{1} << 40;
constexpr miInteger kNoAttempt = std::numeric_limits<miInteger>::max();

struct Point {
  double x, y;
};

inline uint64_t bitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A disc that every iterate entering it never leaves (provesTrap), given
// as its centre and the squared distance from it below which an iterate is
// surely inside. An empty trap has a negative limit, which no distance is
// below.
struct KnownTrap {
  Point centre;
  double limitSquared;
};

// The proven trap around the attracting cycle of the main cardioid or of
// the period-2 bulb when c lies in one of them; empty elsewhere.
KnownTrap knownCycleTrap(double cr, double ci);

// What the loop learnt from near returns: how close the next must come,
// the period they suggest (0: none yet), and the step of the next attempt.
struct ReturnWatch {
  double nearReturn;
  miInteger period;
  miInteger earliestAttempt;
  miInteger nextAttempt; // earliestAttempt once a period is known
};

// The tested iterate z_index has come back near the saved iterate z_savedAt
// (index > savedAt), at least in its real part. True when it is an exact
// return; when it is near, notes the period it suggests. Kept out of line,
// and given points as separate doubles, so that the loop keeps its state in
// registers.
[[gnu::noinline]] bool returnedExactly(ReturnWatch &watch, double x, double y, double savedX, double savedY,
                                       miInteger index, miInteger savedAt);

// An attempt is due at z_index: true when the orbit is proven trapped;
// otherwise schedules the next attempt, or none until the next near return
// when the period turned out to have no attracting cycle.
[[gnu::noinline]] bool attemptTrap(ReturnWatch &watch, double x, double y, miInteger index, double cr, double ci);

} // namespace qzorbit

#endif
