// The escape loop of the fields shader: the escape shader's loop, with its
// exact shortcuts, at radius R, keeping the escaping iterate and, on
// request, the derivative dz/dc beside z.
#ifndef QZFRACTAL_FIELDS_ORBIT_H
#define QZFRACTAL_FIELDS_ORBIT_H

#include "qzfractal/host_types.h"

struct EscapedOrbit {
  miInteger step;                  // m + 1 for the escaping z_m; 0: none below the budget
  double x, y;                     // z_m
  double derivativeX, derivativeY; // dz_m/dc; 0 unless asked for
};

// radiusSquared: R^2, at least 16. The derivative follows
// d' = 2 z d + 1 as ((x*dx - y*dy) * 2 + 1, (x*dy + y*dx) * 2), each
// operation rounded by itself.
EscapedOrbit qzFieldsEscape(double cr, double ci, miInteger iterations, double radiusSquared, bool derivative);

#endif
