// Reads a value of one of the scene language's types: a scalar is a number,
// an integer a number without '.' or exponent, a colour three or four
// numbers (r g b [a], alpha 0 when left out).
#pragma once

#include <string>

#include "scene.h"
#include "token_stream.h"

namespace qzscene {

// `what` names the value in messages, e.g. `parameter "left"`.
Value readValue(TokenStream &tokens, ValueType type, const std::string &what);

// "-2", "0 0 1 1": the value as the scene language writes it, each scalar in
// the shortest decimal form that reads back to the same scalar ("0.003",
// "-0", "1e-08").
std::string formatValue(const Value &value, ValueType type);

// Whether `value`, of the parameter's type, lies outside the control's
// range; false when the control gives none.
bool outsideRange(const GuiControl &control, ValueType type, const Value &value);

// "MIN to MAX": the control's range as the scene language writes it.
std::string rangeText(const GuiControl &control, ValueType type);

} // namespace qzscene
