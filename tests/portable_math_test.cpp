// The fields shader's own log, log2 and atan2 against glibc: within 1 ulp
// over a table of special and boundary arguments and over random ones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "portable_math.h"

namespace {

using qzfractal::portableAtan2;
using qzfractal::portableLog;
using qzfractal::portableLog2;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxUlps = 1.0;

// Distance in units in the last place, counted along the doubles in order;
// 0 for two NaNs or equal values (also -0 against +0 is reported: a signed
// zero must match in sign, which the ordering counts as 1 step).
double ulpsBetween(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b) ? 0.0 : kInf;
  if (std::isinf(a) || std::isinf(b))
    return a == b ? 0.0 : kInf;
  const auto ordered = [](double v) {
    const int64_t bits = std::bit_cast<int64_t>(v);
    return bits < 0 ? -(bits & std::numeric_limits<int64_t>::max()) - 1 : bits;
  };
  const int64_t difference = ordered(a) - ordered(b);
  return std::fabs(static_cast<double>(difference));
}

// Powers of two from the smallest subnormal to the largest, subnormals
// between, 0, 1 and its neighbours, and the ends of the range.
std::vector<double> logTable() {
  std::vector<double> table{0.0,
                            -0.0,
                            std::numeric_limits<double>::denorm_min(),
                            3.0 * std::numeric_limits<double>::denorm_min(),
                            0x1.fffffffffffffp-1023,
                            0x1.23456789abcdep-1030,
                            std::numeric_limits<double>::min(),
                            1.0,
                            std::nextafter(1.0, 0.0),
                            std::nextafter(1.0, 2.0),
                            1.0 + 1e-9,
                            1.0 - 1e-9,
                            0x1.6a09e667f3bcdp0, // the reduction's boundary
                            0x1.6a09e667f3bcep0,
                            0x1.6a09e667f3bccp-1,
                            std::numeric_limits<double>::max(),
                            1e300,
                            256.0,
                            65536.0,
                            std::exp(1.0)};
  for (int e = -1074; e <= 1023; ++e)
    table.push_back(std::ldexp(1.0, e));
  return table;
}

TEST(PortableMath, LogAndLog2OverTheTable) {
  double worstLog = 0.0;
  double worstLog2 = 0.0;
  for (const double x : logTable()) {
    const double logUlps = ulpsBetween(portableLog(x), std::log(x));
    const double log2Ulps = ulpsBetween(portableLog2(x), std::log2(x));
    EXPECT_LE(logUlps, kMaxUlps) << std::hexfloat << x;
    EXPECT_LE(log2Ulps, kMaxUlps) << std::hexfloat << x;
    worstLog = std::fmax(worstLog, logUlps);
    worstLog2 = std::fmax(worstLog2, log2Ulps);
  }
  // Exact where the value is: powers of two in log2, 1 in both.
  for (int e = -1074; e <= 1023; ++e)
    EXPECT_EQ(portableLog2(std::ldexp(1.0, e)), static_cast<double>(e)) << e;
  EXPECT_EQ(std::bit_cast<uint64_t>(portableLog(1.0)), 0u);
  std::cout << "log table: worst " << worstLog << " ulp; log2: " << worstLog2 << " ulp\n";
}

TEST(PortableMath, LogSpecialValues) {
  for (const auto f : {portableLog, portableLog2}) {
    EXPECT_EQ(f(0.0), -kInf);
    EXPECT_EQ(f(-0.0), -kInf);
    EXPECT_EQ(f(kInf), kInf);
    EXPECT_TRUE(std::isnan(f(-1.0)));
    EXPECT_TRUE(std::isnan(f(-std::numeric_limits<double>::denorm_min())));
    EXPECT_TRUE(std::isnan(f(-kInf)));
    EXPECT_TRUE(std::isnan(f(kNaN)));
  }
}

TEST(PortableMath, LogAndLog2OverRandomArguments) {
  std::mt19937_64 random(20261214);
  // Any positive finite double (uniform in the bit pattern, so every
  // exponent alike), and arguments near 1, where the result is small and
  // only the reduction's own precision holds it.
  std::uniform_int_distribution<uint64_t> anyPositive(1, 0x7fefffffffffffff);
  std::uniform_real_distribution<double> nearOne(0.5, 2.0);
  double worstLog = 0.0;
  double worstLog2 = 0.0;
  for (int i = 0; i < 400000; ++i) {
    const double x = i % 2 == 0 ? std::bit_cast<double>(anyPositive(random)) : nearOne(random);
    const double logUlps = ulpsBetween(portableLog(x), std::log(x));
    const double log2Ulps = ulpsBetween(portableLog2(x), std::log2(x));
    ASSERT_LE(logUlps, kMaxUlps) << std::hexfloat << x;
    ASSERT_LE(log2Ulps, kMaxUlps) << std::hexfloat << x;
    worstLog = std::fmax(worstLog, logUlps);
    worstLog2 = std::fmax(worstLog2, log2Ulps);
  }
  std::cout << "log random: worst " << worstLog << " ulp; log2: " << worstLog2 << " ulp\n";
}

TEST(PortableMath, Atan2OverTheTable) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double huge = std::numeric_limits<double>::max();
  const double values[] = {0.0,  -0.0, tiny, -tiny, 0x1p-1022, 1e-300, 1e-20, 0.0625, 0.1875, 0.5,  1.0,
                           -1.0, 1.5,  2.0,  1e20,  1e300,     huge,   -huge, kInf,   -kInf,  kNaN, -3.0};
  double worst = 0.0;
  for (const double y : values)
    for (const double x : values) {
      const double ulps = ulpsBetween(portableAtan2(y, x), std::atan2(y, x));
      // Signed zeros and infinities are exact in C99: no ulp of slack.
      const bool exact = y == 0.0 || x == 0.0 || std::isinf(x) || std::isinf(y);
      EXPECT_LE(ulps, exact ? 0.0 : kMaxUlps) << std::hexfloat << y << ", " << x;
      worst = std::fmax(worst, ulps);
    }
  std::cout << "atan2 table: worst " << worst << " ulp\n";
}

TEST(PortableMath, Atan2OverRandomArguments) {
  std::mt19937_64 random(14122026);
  std::uniform_real_distribution<double> mantissa(-2.0, 2.0);
  std::uniform_int_distribution<int> moderate(-8, 8);
  std::uniform_int_distribution<int> wide(-1100, 1023);
  double worst = 0.0;
  for (int i = 0; i < 400000; ++i) {
    // Mostly moduli of similar size (every reduction interval, and the
    // escaping iterates the shader measures), some of any size.
    const bool anySize = i % 8 == 0;
    const double y = std::ldexp(mantissa(random), anySize ? wide(random) : moderate(random));
    const double x = std::ldexp(mantissa(random), anySize ? wide(random) : moderate(random));
    const double ulps = ulpsBetween(portableAtan2(y, x), std::atan2(y, x));
    ASSERT_LE(ulps, kMaxUlps) << std::hexfloat << y << ", " << x;
    worst = std::fmax(worst, ulps);
  }
  std::cout << "atan2 random: worst " << worst << " ulp\n";
}

} // namespace
