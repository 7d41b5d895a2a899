// A table of points for qzFractalMandelbrotFields, each with its own view:
// the point is c = (left, bottom), sampled at (u, v) = (0, 0) of a view one
// unit (or `width`) wide. The shader test checks the plug-in against a
// reference at them; the render grid records their bits for every platform.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace qztest {

struct FieldsPoint {
  const char *what;
  float left, bottom;
  int32_t iterations = 1000;
  float bailout = 256.0f;
  float width = 1.0f;
  bool inside = false; // all three members must be 0
};

inline const std::vector<FieldsPoint> &fieldsPoints() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  static const std::vector<FieldsPoint> points{
      {"far outside", 3.0f, 2.0f},
      {"far outside, left half plane", -10.0f, 0.5f},
      {"above R^4: nu floored at 0", 1e10f, -3.0f, 1000, 256.0f, 1e4f},
      {"escapes at z_1, smallest bailout", 5.0f, 0.0f, 100, 4.0f},
      {"largest bailout", 0.5f, 0.5f, 100, 65536.0f},
      {"real axis right of the cusp", 0.26f, 0.0f},
      {"real axis beyond -2", -2.1f, 0.0f},
      {"real axis, negative imaginary zero", 0.5f, -0.0f},
      {"near the boundary, valley", -0.75f, 0.01f, 9999, 256.0f, 1e-3f},
      {"near the boundary, seahorse", -0.743643887f, 0.131825904f, 9999, 256.0f, 1e-5f},
      {"near the boundary, cusp", 0.2501f, 0.0f, 9999},
      {"near the boundary, below the axis", -0.1011f, -0.9563f, 5000, 256.0f, 1e-4f},
      {"on the real axis, -2 (z stays at 2)", -2.0f, 0.0f, 1000, 256.0f, 1.0f, true},
      {"inside the main cardioid", -0.2f, 0.1f, 9999, 256.0f, 1.0f, true},
      {"inside the period-2 bulb", -1.0f, 0.1f, 9999, 256.0f, 1.0f, true},
      {"inside a period-3 bulb", -0.1225f, 0.745f, 9999, 256.0f, 1.0f, true},
      {"NaN left", nan, 0.0f, 1000, 256.0f, 1.0f, true},
      {"NaN bottom", 0.5f, nan, 1000, 256.0f, 1.0f, true},
  };
  return points;
}

} // namespace qztest
