// qzFractalMandelbrotFields: smooth escape value, distance estimate and
// angle of z <- z^2 + c over a rectangle of the complex plane mapped onto
// texture space (qzFractalMandelbrotFields.h defines each member).
//
// Every operation below is rounded by itself in the order written, and the
// logarithms and the angle come from portable_math, not the C runtime: the
// result is bit-exact on every platform.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fields_orbit.h"
#include "portable_math.h"
#include "qzFractalMandelbrotFields.h"
#include "qzfractal/shader_frame.h"
#include "view_point.h"

static_assert(sizeof(qzFractalMandelbrotFieldsParams) == 32, "the host lays the block out without gaps");
static_assert(sizeof(qzFractalMandelbrotFieldsResult) == 12 &&
                  offsetof(qzFractalMandelbrotFieldsResult, distance) == 4 &&
                  offsetof(qzFractalMandelbrotFieldsResult, angle) == 8,
              "the host lays a struct result out as its members in order, 4 bytes each");

// The frame clears the whole record before the work begins.
static inline void qzClearResult(qzFractalMandelbrotFieldsResult *result) {
  *result = qzFractalMandelbrotFieldsResult{0.0f, 0.0f, 0.0f};
}

namespace {

constexpr miInteger kMinIterations = 11;
constexpr miInteger kMaxIterations = 9999;
// R^2 >= 16 keeps the escape loop's shortcuts exact; at most 2^16, so that
// no iterate that reaches the test can overflow a square.
constexpr miScalar kMinBailout = 4.0f;
constexpr miScalar kMaxBailout = 65536.0f;
constexpr double kTwoPi = 0x1.921fb54442d18p+2;

using qzfractal::portableAtan2;
using qzfractal::portableLog;
using qzfractal::portableLog2;

// log2 R: for a power of two (the default 256), its exponent, which is
// exactly what portableLog2 returns for it, without the call.
double log2Radius(miScalar radius) {
  const uint32_t bits = std::bit_cast<uint32_t>(radius); // a normal float: R >= 4
  if ((bits & 0x7fffff) == 0)
    return static_cast<double>(static_cast<int>(bits >> 23) - 127);
  return portableLog2(static_cast<double>(radius));
}

// (m + 1) - log2(log2 |z_m| / log2 R), floored at 0, over the budget.
double smoothValue(const EscapedOrbit &orbit, double log2R, miInteger iterations) {
  const double log2Modulus = 0.5 * portableLog2(orbit.x * orbit.x + orbit.y * orbit.y);
  const double nu = static_cast<double>(orbit.step) - portableLog2(log2Modulus / log2R);
  return nu > 0.0 ? nu / static_cast<double>(iterations) : 0.0;
}

// |z| ln|z| / |dz/dc| in widths of the view, clamped to 0..1; 0 where the
// derivative overflowed (the point is then far closer than a width).
double distanceValue(const EscapedOrbit &orbit, double width) {
  // |dz/dc| scaled by its larger part, so that squaring cannot overflow.
  const double largest = std::fabs(orbit.derivativeX) > std::fabs(orbit.derivativeY) ? std::fabs(orbit.derivativeX)
                                                                                     : std::fabs(orbit.derivativeY);
  if (!(largest > 0.0 && largest <= 0x1.fffffffffffffp+1023))
    return 0.0;
  const double partX = orbit.derivativeX / largest;
  const double partY = orbit.derivativeY / largest;
  const double derivativeModulus = largest * std::sqrt(partX * partX + partY * partY);
  const double modulusSquared = orbit.x * orbit.x + orbit.y * orbit.y;
  const double distance = std::sqrt(modulusSquared) * (0.5 * portableLog(modulusSquared)) / derivativeModulus / width;
  if (!(distance >= 0.0))
    return 0.0;
  return distance < 1.0 ? distance : 1.0;
}

// arg(z) in turns, in [0, 1) also once rounded to a float.
miScalar angleValue(const EscapedOrbit &orbit) {
  double turns = portableAtan2(orbit.y, orbit.x) / kTwoPi;
  if (turns < 0.0)
    turns += 1.0;
  const miScalar angle = static_cast<miScalar>(turns + 0.0); // + 0.0: no -0
  return angle < 1.0f ? angle : 0.0f;
}

void shadeFields(qzFractalMandelbrotFieldsResult *result, miState *state,
                 const qzFractalMandelbrotFieldsParams *params) {
  if (qzStateTextureList(state) == nullptr)
    return;

  const miInteger iterations = readParameter(state, &params->iterations);
  if (iterations < kMinIterations || iterations > kMaxIterations)
    return;
  const miScalar bailout = readParameter(state, &params->bailout);
  if (!(bailout >= kMinBailout && bailout <= kMaxBailout))
    return;
  const miInteger estimateDistance = readParameter(state, &params->estimateDistance);
  if (estimateDistance != 0 && estimateDistance != 1)
    return;
  ViewPoint point;
  if (!readViewPoint(state, params, &point))
    return;

  const double radius = static_cast<double>(bailout);
  const EscapedOrbit orbit = qzFieldsEscape(point.cr, point.ci, iterations, radius * radius, estimateDistance == 1);
  if (orbit.step == 0)
    return;
  result->smooth = static_cast<miScalar>(smoothValue(orbit, log2Radius(bailout), iterations));
  if (estimateDistance == 1)
    result->distance = static_cast<miScalar>(distanceValue(orbit, static_cast<double>(point.width)));
  result->angle = angleValue(orbit);
}

} // namespace

QZ_DEFINE_SHADER(qzFractalMandelbrotFields, qzFractalMandelbrotFieldsResult, qzFractalMandelbrotFieldsParams,
                 shadeFields)
