// Every operation is rounded by itself in the order written (the build
// forbids contraction into fused multiply-adds), and none calls the C
// runtime's mathematics: the results are the same bits on every platform.
//
// log: x = 2^k (1 + f) with 1 + f in [sqrt(1/2), sqrt(2)); with
// s = f / (2 + f), log(1 + f) = 2 atanh(s) = 2s + s R(s^2), where
// R(z) = sum over j >= 1 of 2 z^j / (2j + 1), and 2s = f - s f gives
// log(1 + f) = f - f^2/2 + s (f^2/2 + R). Here |s| <= 0.1716, so z <= 0.0295
// and ten terms of R leave a relative error below 2^-60. f is exact, and the
// two correction terms are at most an eighth of the result, so their
// roundings weigh little: the last addition's rounding dominates.
// k ln 2 is added in two parts, the first exact for every k.
//
// atan2: the quotient t = a / b of the smaller by the larger modulus is
// carried as a pair of doubles (hi + lo, about 106 bits), as is every
// quantity up to the final rounding: atan(t) = atan(c) + atan(u) with c the
// nearest multiple of 1/8 and u = (t - c) / (1 + t c), |u| <= 1/16, whose
// odd series needs eight terms to reach 2^-70 relative. The quadrant is then
// set by pi/2 - and pi - in the same pairs, so that only the very last
// addition rounds to the result.
#include "portable_math.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace qzfractal {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ln 2 rounded to 32 bits, so that k * kLn2Hi is exact for |k| < 2^21, and
// the rest.
constexpr double kLn2Hi = 0x1.62e42ffp-1;
constexpr double kLn2Lo = -0x1.718432a1b0e26p-35;
// 1 / ln 2 the same way: a factor of 32 bits times one of 21 is exact.
constexpr double kInvLn2Hi = 0x1.7154765200000p+0;
constexpr double kInvLn2Lo = 0x1.705fc2eefa200p-33;

constexpr uint64_t kExponentMask = 0x7ff0000000000000;
constexpr uint64_t kMantissaMask = 0x000fffffffffffff;
constexpr uint64_t kSmallestNormalBits = 0x0010000000000000;
constexpr uint64_t kExponentOfOne = 0x3ff0000000000000;
constexpr uint64_t kExponentOfHalf = 0x3fe0000000000000;
// The mantissa field of sqrt(2): above it, 1 + f is taken in [1/2, 1).
constexpr uint64_t kSqrt2Mantissa = 0x6a09e667f3bcd;
constexpr int kExponentBias = 1023;

// x = 2^k (1 + f), for a finite x > 0.
struct Reduced {
  double f;
  int k;
};

Reduced reduce(double x) {
  int k = 0;
  if (std::bit_cast<uint64_t>(x) < kSmallestNormalBits) { // subnormal
    x *= 0x1p54;
    k = -54;
  }
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const uint64_t mantissa = bits & kMantissaMask;
  k += static_cast<int>(bits >> 52) - kExponentBias;
  if (mantissa > kSqrt2Mantissa)
    return Reduced{std::bit_cast<double>(mantissa | kExponentOfHalf) - 1.0, k + 1};
  return Reduced{std::bit_cast<double>(mantissa | kExponentOfOne) - 1.0, k};
}

// log(1 + f) = f - halfSquare + correction.
struct Log1pParts {
  double halfSquare, correction;
};

Log1pParts log1pParts(double f) {
  const double s = f / (2.0 + f);
  const double z = s * s;
  // R(z) / z = sum of 2 z^j / (2j + 3) for j = 0..9, in Estrin's order: the
  // pairs, then the pairs of pairs, so that few operations wait on each
  // other (a shader calls this for every escaping sample).
  const double z2 = z * z;
  const double z4 = z2 * z2;
  const double z8 = z4 * z4;
  const double p01 = 2.0 / 3.0 + z * (2.0 / 5.0);
  const double p23 = 2.0 / 7.0 + z * (2.0 / 9.0);
  const double p45 = 2.0 / 11.0 + z * (2.0 / 13.0);
  const double p67 = 2.0 / 15.0 + z * (2.0 / 17.0);
  const double p89 = 2.0 / 19.0 + z * (2.0 / 21.0);
  const double series = z * (((p01 + z2 * p23) + z4 * (p45 + z2 * p67)) + z8 * p89);
  const double halfSquare = 0.5 * f * f;
  return Log1pParts{halfSquare, s * (halfSquare + series)};
}

// NaN for NaN and negative x, -inf for zeros, +inf for +inf; 0 when x is
// finite and positive, which the caller then computes.
bool special(double x, double &result) {
  if (x > 0.0 && x < kInfinity)
    return false;
  if (x == 0.0)
    result = -kInfinity;
  else if (x == kInfinity)
    result = x;
  else
    result = x != x ? x : kNaN;
  return true;
}

// An unevaluated sum hi + lo.
struct Pair {
  double hi, lo;
};

// a + b exactly.
Pair twoSum(double a, double b) {
  const double sum = a + b;
  const double bPart = sum - a;
  return Pair{sum, (a - (sum - bPart)) + (b - bPart)};
}

// a + b exactly, for |a| >= |b| or a == 0.
Pair fastTwoSum(double a, double b) {
  const double sum = a + b;
  return Pair{sum, b - (sum - a)};
}

// a = hi + lo with hi of 26 bits (Veltkamp); |a| < 2^995.
Pair split(double a) {
  const double scaled = 134217729.0 * a; // 2^27 + 1
  const double hi = scaled - (scaled - a);
  return Pair{hi, a - hi};
}

// a * b exactly (Dekker), barring underflow and overflow.
Pair twoProduct(double a, double b) {
  const double product = a * b;
  const Pair as = split(a);
  const Pair bs = split(b);
  return Pair{product, ((as.hi * bs.hi - product) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo};
}

// c - v for the constant c = cHi + cLo.
Pair subtractFrom(double cHi, double cLo, Pair v) {
  const Pair difference = twoSum(cHi, -v.hi);
  return fastTwoSum(difference.hi, difference.lo + (cLo - v.lo));
}

constexpr double kPiHi = 0x1.921fb54442d18p+1;
constexpr double kPiLo = 0x1.1a62633145c07p-53;
constexpr double kHalfPiHi = 0x1.921fb54442d18p+0;
constexpr double kHalfPiLo = 0x1.1a62633145c07p-54;

// atan(j / 8) for j = 0..8, as hi + lo.
constexpr Pair kAtanEighths[] = {
    {0.0, 0.0},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};

// atan(t) for t = hi + lo in [0, 1].
Pair atanOfPair(Pair t) {
  const int j = static_cast<int>(t.hi * 8.0 + 0.5);
  Pair u = t;
  if (j > 0) {
    // u = (t - c) / (1 + t c). t.hi - c is exact: t.hi lies within 1/16
    // of c >= 1/8, so within a factor of 2 of it.
    const double c = static_cast<double>(j) * 0.125;
    const double numerator = t.hi - c;
    Pair product = twoProduct(c, t.hi);
    product.lo += c * t.lo;
    const Pair sum = twoSum(1.0, product.hi);
    const double denominatorLo = sum.lo + product.lo;
    const double quotient = numerator / sum.hi;
    const Pair back = twoProduct(quotient, sum.hi);
    const double remainder = (((numerator - back.hi) - back.lo) + t.lo) - quotient * denominatorLo;
    u = Pair{quotient, remainder / sum.hi};
  }
  // atan(u) = u + u^3 (-1/3 + u^2/5 - ...), the tail from u.hi alone.
  const double z = u.hi * u.hi;
  const double tail =
      u.hi * z *
      (-1.0 / 3.0 +
       z * (1.0 / 5.0 +
            z * (-1.0 / 7.0 +
                 z * (1.0 / 9.0 + z * (-1.0 / 11.0 + z * (1.0 / 13.0 + z * (-1.0 / 15.0 + z * (1.0 / 17.0))))))));
  const Pair base = kAtanEighths[j];
  const Pair head = twoSum(base.hi, u.hi);
  return fastTwoSum(head.hi, head.lo + (u.lo + (tail + base.lo)));
}

int exponentOf(double a) { return static_cast<int>((std::bit_cast<uint64_t>(a) & kExponentMask) >> 52); }

// atan(a / b) for 0 < a <= b, both finite, as a pair.
Pair atanOfQuotient(double a, double b) {
  // Below 2^-27, atan(t) = t (1 - t^2/3 + ...) rounds within half an ulp
  // of t; the quotient of the operands themselves also handles underflow.
  // (A subnormal's exponent field understates its size: the test errs on
  // the safe side.)
  if (exponentOf(b) - exponentOf(a) > 28)
    return Pair{a / b, 0.0};
  // Scale both by a power of two so that the products below neither
  // overflow nor underflow; a stays normal, being within 2^-29 of b.
  if (b > 0x1p512) {
    a *= 0x1p-600;
    b *= 0x1p-600;
  } else if (b < 0x1p-512) {
    a *= 0x1p600;
    b *= 0x1p600;
  }
  const double quotient = a / b;
  const Pair back = twoProduct(quotient, b);
  // a - back.hi is exact: back.hi is within an ulp of a.
  return atanOfPair(Pair{quotient, ((a - back.hi) - back.lo) / b});
}

} // namespace

double portableLog(double x) {
  double result;
  if (special(x, result))
    return result;
  const Reduced r = reduce(x);
  const Log1pParts parts = log1pParts(r.f);
  const double k = static_cast<double>(r.k);
  return k * kLn2Hi - ((parts.halfSquare - (parts.correction + k * kLn2Lo)) - r.f);
}

double portableLog2(double x) {
  double result;
  if (special(x, result))
    return result;
  const Reduced r = reduce(x);
  const Log1pParts parts = log1pParts(r.f);
  // log(1 + f) = hi + lo with hi of 21 bits, so that hi * kInvLn2Hi is exact.
  const double hi = std::bit_cast<double>(std::bit_cast<uint64_t>(r.f - parts.halfSquare) & 0xffffffff00000000);
  const double lo = ((r.f - hi) - parts.halfSquare) + parts.correction;
  const double k = static_cast<double>(r.k);
  const double productHi = hi * kInvLn2Hi;
  const double productLo = (lo + hi) * kInvLn2Lo + lo * kInvLn2Hi;
  // k + productHi exactly (|k| >= 1 > |productHi|, or k = 0), then the rest.
  const Pair sum = fastTwoSum(k, productHi);
  return (productLo + sum.lo) + sum.hi;
}

double portableAtan2(double y, double x) {
  if (x != x || y != y)
    return x + y;
  const bool negativeX = std::bit_cast<uint64_t>(x) >> 63 != 0;
  const bool negativeY = std::bit_cast<uint64_t>(y) >> 63 != 0;
  const double ax = negativeX ? -x : x;
  const double ay = negativeY ? -y : y;

  // The angle from the positive real axis in the half plane y >= 0.
  Pair angle;
  if (ay == 0.0)
    angle = Pair{0.0, 0.0};
  else if (ax == 0.0 || (ay == kInfinity && ax != kInfinity))
    angle = Pair{kHalfPiHi, kHalfPiLo};
  else if (ax == kInfinity)
    angle = ay == kInfinity ? kAtanEighths[8] : Pair{0.0, 0.0};
  else if (ay <= ax)
    angle = atanOfQuotient(ay, ax);
  else
    angle = subtractFrom(kHalfPiHi, kHalfPiLo, atanOfQuotient(ax, ay));
  if (negativeX)
    angle = subtractFrom(kPiHi, kPiLo, angle);
  const double result = angle.hi + angle.lo;
  return negativeY ? -result : result;
}

} // namespace qzfractal
