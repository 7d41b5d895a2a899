// Numbers written as text by a user or another tool: command-line values,
// request fields, image attributes. One reading for all of them, so that
// "+3", " 3", "3x" or "0x10" mean the same (nothing) wherever they appear;
// each caller words its own error.
#pragma once

#include <cstdint>
#include <string_view>

namespace qzscene {

enum class NumberRead {
  ok,
  malformed,  // empty, not digits with an optional leading '-', or beyond 64 bits
  outOfRange, // a whole number, outside the bounds the caller gave
};

// A whole number in [low, high], written as decimal digits with an optional
// leading '-' and nothing else (no '+', spaces or trailing text). `*value`
// is set only when the answer is ok.
NumberRead readWholeNumber(std::string_view text, int64_t low, int64_t high, int64_t *value);

// A finite number as C++ reads one (from_chars: decimal or exponent form,
// no '+' or spaces), rounded once to the type's precision. False for
// anything else, for infinities and NaN, and for magnitudes the type does
// not hold.
bool readFiniteNumber(std::string_view text, float *value);
bool readFiniteNumber(std::string_view text, double *value);

} // namespace qzscene
