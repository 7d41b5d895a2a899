// The point c of the complex plane at a sample, as the Mandelbrot shaders
// map it: texture space `texSpace` onto the rectangle left..right (u),
// bottom..top (v).
#ifndef QZFRACTAL_VIEW_POINT_H
#define QZFRACTAL_VIEW_POINT_H

#include "qzfractal/shader_frame.h"

struct ViewPoint {
  double cr, ci;
  miScalar width; // right - left, in single precision
};

// Reads texSpace, the texture coordinates, then left, right, top and bottom,
// stopping at the first invalid one (texSpace below 0, no texture list,
// left >= right, bottom >= top). `Params` has the members of those names.
template <class Params> inline bool readViewPoint(miState *state, const Params *params, ViewPoint *point) {
  const miInteger texSpace = readParameter(state, &params->texSpace);
  if (texSpace < 0)
    return false;

  // Read the list anew: evaluating a connected parameter ran another shader.
  // A connected shader's host may have taken the list away meanwhile: that
  // is invalid input like a null list, not a null pointer to read through.
  miScalar u;
  miScalar v;
  if (!qzReadTextureSpace(state, texSpace, &u, &v))
    return false;

  const miScalar left = readParameter(state, &params->left);
  const miScalar right = readParameter(state, &params->right);
  if (left >= right)
    return false;
  const miScalar top = readParameter(state, &params->top);
  const miScalar bottom = readParameter(state, &params->bottom);
  if (bottom >= top)
    return false;

  const miScalar width = right - left;
  const miScalar height = top - bottom;
  point->cr = static_cast<double>(u) * static_cast<double>(width) + static_cast<double>(left);
  point->ci = static_cast<double>(v) * static_cast<double>(height) + static_cast<double>(bottom);
  point->width = width;
  return true;
}

#endif
