// log, log2 and atan2 in double precision written with + - * / and sqrt
// only, so that a plug-in gives the same bits wherever it runs: the C
// runtimes of Linux and Windows round these functions differently.
//
// Each result is within 1 ulp of the exact value (the tests measure it
// against glibc). Special values follow C99 Annex F: log(0) = -inf,
// log(x < 0) = NaN, atan2's signed zeros and infinities; no floating-point
// exception flags are promised.
#ifndef QZFRACTAL_PORTABLE_MATH_H
#define QZFRACTAL_PORTABLE_MATH_H

namespace qzfractal {

double portableLog(double x);
double portableLog2(double x);
double portableAtan2(double y, double x);

} // namespace qzfractal

#endif
