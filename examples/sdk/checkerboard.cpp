// qzCheckerboard: a shader of its own built on qzfractal's binding layer.
// The frame (QZ_DEFINE_SHADER) adds the entries the host calls; the shader
// only reads its parameters, each once, and writes its result.
#include <math.h>

#include "qzfractal/shader_frame.h"

namespace {

// The parameter block, laid out as the declaration lists the parameters.
struct CheckerboardParams {
  miInteger tiles;
  miColor even;
  miColor odd;
  miInteger texSpace;
};
static_assert(sizeof(CheckerboardParams) == 40, "the host lays the block out without gaps");

constexpr miInteger kMaxTiles = 65536;

void shadeCheckerboard(miColor *result, miState *state, const CheckerboardParams *params) {
  const miInteger tiles = readParameter(state, &params->tiles);
  const miInteger texSpace = readParameter(state, &params->texSpace);
  if (tiles < 1 || tiles > kMaxTiles || texSpace < 0)
    return;
  // The host serves at least texSpace + 1 texture spaces.
  miScalar u;
  miScalar v;
  if (!qzReadTextureSpace(state, texSpace, &u, &v))
    return;

  const double column = floor(static_cast<double>(u) * tiles);
  const double row = floor(static_cast<double>(v) * tiles);
  const bool odd = fmod(column + row, 2.0) != 0.0;
  *result = odd ? readParameter(state, &params->odd) : readParameter(state, &params->even);
}

} // namespace

QZ_DEFINE_SHADER(qzCheckerboard, miColor, CheckerboardParams, shadeCheckerboard)
