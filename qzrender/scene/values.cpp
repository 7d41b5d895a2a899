/*
 * Turns number tokens into Values and back. readValue pulls the tokens for a scalar, integer or
 * colour and checks each one with expectNumber. It converts each with from_chars and stores the
 * raw bytes through put: a scalar or integer at offset 0, and colour channels at 0, 4, 8 and 12.
 * formatValue reads the same layout back with get. outsideRange and rangeText apply it to a
 * GuiControl's range.
 */
#include "values.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qzscene {
namespace {

std::string article(ValueType type) { return type == ValueType::Integer ? "an " : "a "; }

Token expectNumber(TokenStream &tokens, ValueType type, const std::string &what) {
  Token token = tokens.next();
  if (token.kind != Token::Kind::Number) {
    const std::string expected =
        type == ValueType::Color ? "a color (3 or 4 numbers)" : article(type) + valueTypeName(type);
    throw SceneError(token.location, what + " takes " + expected + ", found " + token.describe());
  }
  return token;
}

// A leading '+' is valid scene text but not for from_chars.
const char *numberStart(const Token &token) { return token.text.c_str() + (token.text[0] == '+' ? 1 : 0); }

float toScalar(const Token &token) {
  float value = 0.0f;
  const char *end = token.text.c_str() + token.text.size();
  const auto [stop, error] = std::from_chars(numberStart(token), end, value);
  if (error == std::errc::result_out_of_range) {
    // from_chars reports underflow as out of range too; such a number is
    // simply zero (with its sign) in a scalar.
    double wide = std::strtod(token.text.c_str(), nullptr);
    // from_chars gives the same error for underflow and overflow, so strtod decides: "1e-50" has a
    // magnitude below 1 and becomes a zero float, while "1e50" is out of range.
    if (std::isfinite(wide) && std::fabs(wide) < 1.0)
      return static_cast<float>(wide);
    throw SceneError(token.location, "number " + token.text + " is out of range for a scalar");
  }
  // Any text the parse leaves unread makes the number malformed.
  if (error != std::errc() || stop != end)
    throw SceneError(token.location, "malformed number " + token.text);
  return value;
}

int32_t toInteger(const Token &token, const std::string &what) {
  // The token's integer flag decides, not the value, and it is checked before any parsing.
  if (!token.integer)
    throw SceneError(token.location, what + " takes an integer, found " + token.text);
  int32_t value = 0;
  const char *end = token.text.c_str() + token.text.size();
  const auto [stop, error] = std::from_chars(numberStart(token), end, value);
  // For example, "2147483648" overflows int32_t and is reported with the allowed range.
  if (error == std::errc::result_out_of_range)
    throw SceneError(token.location, "integer " + token.text + " is out of range (-2147483648 to 2147483647)");
  if (error != std::errc() || stop != end)
    throw SceneError(token.location, "malformed number " + token.text);
  return value;
}

// memcpy copies the field bytewise into the Value's storage, so no alignment or type is assumed
// for that storage.
template <typename T> void put(Value &value, size_t offset, T field) {
  std::memcpy(value.data() + offset, &field, sizeof field);
}

template <typename T> T get(const Value &value, size_t offset) {
  T field;
  std::memcpy(&field, value.data() + offset, sizeof field);
  return field;
}

// to_chars without a precision gives the shortest text that from_chars
// reads back to the same float, which is what the scene reader does too.
std::string formatScalar(float scalar) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, scalar);
  return std::string(text, written.ptr);
}

} // namespace

Value readValue(TokenStream &tokens, ValueType type, const std::string &what) {
  // Zero-filled, so a colour's omitted alpha reads back as 0.
  Value value{};
  switch (type) {
  case ValueType::Scalar:
    put(value, 0, toScalar(expectNumber(tokens, type, what)));
    break;
  case ValueType::Integer:
    put(value, 0, toInteger(expectNumber(tokens, type, what), what));
    break;
  case ValueType::Color:
    // Three channels are required. A fourth Number is taken as alpha only if peek shows one, so
    // any other token stays for the caller.
    for (size_t channel = 0; channel < 3; ++channel)
      put(value, 4 * channel, toScalar(expectNumber(tokens, type, what)));
    if (tokens.peek().kind == Token::Kind::Number)
      put(value, 12, toScalar(tokens.next()));
    break;
  }
  return value;
}

std::string formatValue(const Value &value, ValueType type) {
  switch (type) {
  case ValueType::Scalar:
    return formatScalar(get<float>(value, 0));
  case ValueType::Integer:
    return std::to_string(get<int32_t>(value, 0));
  // Colours always print four channels, including an alpha that was left out.
  case ValueType::Color:
    return formatScalar(get<float>(value, 0)) + " " + formatScalar(get<float>(value, 4)) + " " +
           formatScalar(get<float>(value, 8)) + " " + formatScalar(get<float>(value, 12));
  }
  // Reached only for a type outside the three cases.
  return {};
}

bool outsideRange(const GuiControl &control, ValueType type, const Value &value) {
  if (!control.hasRange)
    return false;
  // Integers compare as int32_t and scalars as float; a colour has no range and is never outside.
  if (type == ValueType::Integer) {
    const int32_t at = get<int32_t>(value, 0);
    // Both ends are inclusive: with a range of 0 to 10, 10 is inside and 11 is outside.
    return at < get<int32_t>(control.rangeMin, 0) || at > get<int32_t>(control.rangeMax, 0);
  }
  if (type == ValueType::Scalar) {
    const float at = get<float>(value, 0);
    // A NaN value fails both comparisons, so it is never reported as outside the range.
    return at < get<float>(control.rangeMin, 0) || at > get<float>(control.rangeMax, 0);
  }
  return false;
}

std::string rangeText(const GuiControl &control, ValueType type) {
  return formatValue(control.rangeMin, type) + " to " + formatValue(control.rangeMax, type);
}

} // namespace qzscene
