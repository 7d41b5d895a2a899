/*
 * Parses a whole string as one number with std::from_chars. A result is accepted only when the
 * text is non-empty, every character is consumed and the value is finite. readWholeNumber adds a
 * bounds check, and every reader writes its output only on success.
 */
#include "numbers.h"

#include <charconv>
#include <cmath>

namespace qzscene {
namespace {

// The whole text as one number of type T, finite.
template <typename T> bool readAll(std::string_view text, T *value) {
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return !text.empty() && error == std::errc() && stop == end && std::isfinite(static_cast<double>(*value));
}

} // namespace

NumberRead readWholeNumber(std::string_view text, int64_t low, int64_t high, int64_t *value) {
  int64_t number = 0;
  if (!readAll(text, &number))
    return NumberRead::malformed;
  // "120000" with bounds 11 to 9999 parses, but returns outOfRange and leaves *value untouched.
  if (number < low || number > high)
    return NumberRead::outOfRange;
  *value = number;
  return NumberRead::ok;
}

bool readFiniteNumber(std::string_view text, float *value) {
  float number = 0.0f;
  if (!readAll(text, &number))
    return false;
  *value = number;
  return true;
}

bool readFiniteNumber(std::string_view text, double *value) {
  double number = 0.0;
  if (!readAll(text, &number))
    return false;
  *value = number;
  return true;
}

} // namespace qzscene
