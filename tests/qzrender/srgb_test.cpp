// The 8-bit sRGB encoding of PNG output and explorer tiles, against the
// curve computed directly for every input where a faster method could
// part from it: the floats around each of the 255 steps, a spread over
// 0..1, and the inputs outside it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "srgb.h"

namespace {

int curve(float linear) {
  const double x = linear > 0.0f ? std::min(static_cast<double>(linear), 1.0) : 0.0;
  const double encoded = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
  return static_cast<int>(std::lround(encoded * 255.0));
}

TEST(Srgb8, EqualsTheCurveAroundEveryStepAndAcrossTheRange) {
  constexpr uint32_t kOne = 0x3F800000;
  int steps = 0;
  for (uint32_t bits = 0; bits < kOne; bits += 997) {
    const float x = std::bit_cast<float>(bits);
    ASSERT_EQ(qzrender::encodeSrgb8(x), curve(x)) << x;
    // Where the curve moves on, the floats just around the step.
    const float next = std::bit_cast<float>(std::min(bits + 997, kOne));
    if (curve(next) == curve(x))
      continue;
    uint32_t low = bits, high = bits + 997;
    while (low + 1 < high) {
      const uint32_t middle = low + (high - low) / 2;
      (curve(std::bit_cast<float>(middle)) == curve(x) ? low : high) = middle;
    }
    for (uint32_t near = high - 64; near < high + 64; ++near)
      ASSERT_EQ(qzrender::encodeSrgb8(std::bit_cast<float>(near)), curve(std::bit_cast<float>(near)))
          << std::bit_cast<float>(near);
    steps += curve(next) - curve(x);
  }
  EXPECT_EQ(steps, 255);

  const float inf = std::numeric_limits<float>::infinity();
  for (const float x : {-inf, -1.0f, -0.0f, 0.0f, std::numeric_limits<float>::denorm_min(), 1.0f, 1.5f, inf,
                        std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(qzrender::encodeSrgb8(x), curve(x)) << x;
}

} // namespace
