// 8-bit encoding of linear values for images meant to be looked at.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzrender {

// The sRGB transfer curve: 12.92 x up to 0.0031308, 1.055 x^(1/2.4) - 0.055
// above; clamped to 0..1 first (NaN counts as 0), rounded to the nearest of
// 0..255.
uint8_t encodeSrgb8(float linear);

// Alpha and other data are not curved: clamped and rounded alike.
uint8_t encodeLinear8(float value);

// A whole image of `count` values (whole pixels) as PNG output holds it:
// colour channels on the sRGB curve, a fourth channel (alpha) linear.
void encodeLook8(const float *values, size_t count, int channels, uint8_t *bytes);

} // namespace qzrender
