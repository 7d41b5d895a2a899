// The escape shader's loop: escape radius 4, nothing followed but the step.
#include "escape_step.h"

#include "escape_loop.h"

namespace {

struct StepOnly {
  static constexpr double radiusSquared = 16.0;
  void beforeStep(double, double) {}
  void escaped(double, double) {}
};

} // namespace

miInteger qzEscapeStep(double cr, double ci, miInteger iterations) {
  StepOnly orbit;
  return qzorbit::escapeStep(cr, ci, iterations, orbit);
}
