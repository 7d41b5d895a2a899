// qzFractalMandelbrot: escape value of z <- z^2 + c over a rectangle of the
// complex plane mapped onto texture space.
//
// Every operation below is rounded by itself in the order written; the build
// forbids contraction into fused multiply-adds so the result is bit-exact on
// every platform.
#include "escape_step.h"
#include "qzFractalMandelbrot.h"
#include "qzfractal/shader_frame.h"
#include "view_point.h"

static_assert(sizeof(qzFractalMandelbrotParams) == 24, "the host lays the block out without gaps");

namespace {

constexpr miInteger kMinIterations = 11;
constexpr miInteger kMaxIterations = 9999;

void shadeMandelbrot(miScalar *result, miState *state, const qzFractalMandelbrotParams *params) {
  if (qzStateTextureList(state) == nullptr)
    return;

  const miInteger iterations = readParameter(state, &params->iterations);
  if (iterations < kMinIterations || iterations > kMaxIterations)
    return;
  ViewPoint point;
  if (!readViewPoint(state, params, &point))
    return;

  const miInteger n = qzEscapeStep(point.cr, point.ci, iterations);
  if (n != 0)
    *result = static_cast<miScalar>(n) / static_cast<miScalar>(iterations);
}

} // namespace

QZ_DEFINE_SHADER(qzFractalMandelbrot, miScalar, qzFractalMandelbrotParams, shadeMandelbrot)
