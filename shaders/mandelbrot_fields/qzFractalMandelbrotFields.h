/* qzFractalMandelbrotFields: smooth escape value, distance estimate and
 * angle of the Mandelbrot iteration at a sample's texture coordinates.
 *
 * With c mapped from (u, v) as in qzFractalMandelbrot, z_0 = 0 and
 * z_(k+1) = z_k^2 + c, let m be the first index with |z_m| > R (R =
 * bailout) and m + 1 < iterations. When there is none (in practice a point
 * of the set), all three members are 0. Otherwise, with N = iterations:
 *
 *   smooth   = max(0, nu) / N, nu = (m + 1) - log2(log2 |z_m| / log2 R).
 *              nu is m + 1 (the escape shader's step at R) when |z_m| is
 *              just above R and falls to m as |z_m| reaches R^2, so it is
 *              continuous where m changes; it lies in (m, m + 1] but for
 *              orbits thrown above R^2 by c itself (|c| > R).
 *   distance = min(1, |z_m| ln|z_m| / |dz_m/dc| / (right - left)), with
 *              dz_0/dc = 0, dz_(k+1)/dc = 2 z_k dz_k/dc + 1: the exterior
 *              distance estimate in widths of the view. 0 when
 *              estimateDistance is 0, and where |dz/dc| overflowed.
 *   angle    = arg(z_m) / (2 pi) in turns, taken in [0, 1).
 *
 * Every operation is a double rounded by itself (no fused multiply-adds),
 * ln, log2 and arg computed with the plug-in's own functions, each within 1
 * ulp; each member is rounded to a float last. */
#ifndef QZFRACTAL_MANDELBROT_FIELDS_H
#define QZFRACTAL_MANDELBROT_FIELDS_H

#include "qzfractal/host_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parameter block, 32 bytes, fields in declaration order. */
typedef struct qzFractalMandelbrotFieldsParams {
  miScalar left;              /* real part of c at u = 0 */
  miScalar right;             /* real part of c at u = 1; must exceed left */
  miScalar top;               /* imaginary part of c at v = 1; must exceed bottom */
  miScalar bottom;            /* imaginary part of c at v = 0 */
  miInteger iterations;       /* budget, 11 to 9999 */
  miInteger texSpace;         /* texture space to read u, v from; 0 or more */
  miScalar bailout;           /* escape radius R, 4 to 65536 */
  miInteger estimateDistance; /* 1: compute `distance`; 0: leave it 0 */
} qzFractalMandelbrotFieldsParams;

/* The result record, 12 bytes: three scalars in declaration order. */
typedef struct qzFractalMandelbrotFieldsResult {
  miScalar smooth;
  miScalar distance;
  miScalar angle;
} qzFractalMandelbrotFieldsResult;

#ifdef __cplusplus
}
#endif

#endif
