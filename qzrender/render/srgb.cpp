#include "srgb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace qzrender {
namespace {

double clamp01(float value) {
  if (!(value > 0.0f)) // also NaN
    return 0.0;
  return value < 1.0f ? static_cast<double>(value) : 1.0;
}

uint8_t quantise(double unit) { return static_cast<uint8_t>(std::lround(unit * 255.0)); }

uint8_t curveSrgb8(float linear) {
  const double x = clamp01(linear);
  return quantise(x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055);
}

// The curve's pow is most of the cost of a PNG or an explorer tile. Its
// result never falls as the input grows, so it equals the number of steps
// at or below the input, where step k is the least float the curve takes to
// k. The 255 steps are found once by bisection over the curve itself, so
// every result is exactly the curve's. A table by the input's exponent and
// top 8 bits of mantissa holds the count at the start of each interval; the
// curve rises by less than one step over 1/256 of its input, so no interval
// holds two steps and one comparison finishes the count.
constexpr uint32_t kOneBits = 0x3F800000;
constexpr uint32_t kFirstIntervalBits = 0x39000000; // 2^-13: the curve rounds all below it to 0
constexpr int kIntervalShift = 15;
constexpr size_t kIntervals = (kOneBits - kFirstIntervalBits) >> kIntervalShift;

struct SrgbSteps {
  float step[256]; // step[k] is the least float encoded as k + 1; step[255] is +inf
  uint8_t countAt[kIntervals];
};

SrgbSteps findSteps() {
  SrgbSteps steps;
  for (int k = 1; k <= 255; ++k) {
    uint32_t low = 0, high = kOneBits; // the curve takes 1.0 to 255
    while (low < high) {
      const uint32_t middle = low + (high - low) / 2;
      if (curveSrgb8(std::bit_cast<float>(middle)) >= k)
        high = middle;
      else
        low = middle + 1;
    }
    steps.step[k - 1] = std::bit_cast<float>(low);
  }
  steps.step[255] = std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < kIntervals; ++i) {
    const float first = std::bit_cast<float>(kFirstIntervalBits + static_cast<uint32_t>(i << kIntervalShift));
    steps.countAt[i] = static_cast<uint8_t>(std::upper_bound(steps.step, steps.step + 255, first) - steps.step);
  }
  return steps;
}

const SrgbSteps &srgbSteps() {
  static const SrgbSteps steps = findSteps();
  return steps;
}

inline uint8_t encodeWith(const SrgbSteps &steps, float linear) {
  if (!(linear > 0.0f)) // also NaN
    return 0;
  if (linear >= 1.0f)
    return 255;
  const uint32_t bits = std::bit_cast<uint32_t>(linear);
  if (bits < kFirstIntervalBits)
    return 0;
  const unsigned count = steps.countAt[(bits - kFirstIntervalBits) >> kIntervalShift];
  return static_cast<uint8_t>(linear >= steps.step[count] ? count + 1 : count);
}

} // namespace

uint8_t encodeSrgb8(float linear) { return encodeWith(srgbSteps(), linear); }

uint8_t encodeLinear8(float value) { return quantise(clamp01(value)); }

void encodeLook8(const float *values, size_t count, int channels, uint8_t *bytes) {
  // The table fetched once for the whole image, and the alpha channel found
  // by position rather than by a remainder for every value.
  const SrgbSteps &steps = srgbSteps();
  if (channels != 4) {
    for (size_t i = 0; i < count; ++i)
      bytes[i] = encodeWith(steps, values[i]);
    return;
  }
  for (size_t i = 0; i + 4 <= count; i += 4) {
    bytes[i] = encodeWith(steps, values[i]);
    bytes[i + 1] = encodeWith(steps, values[i + 1]);
    bytes[i + 2] = encodeWith(steps, values[i + 2]);
    bytes[i + 3] = encodeLinear8(values[i + 3]);
  }
}

} // namespace qzrender
