/*
 * Splits a user's output name into the text before and after its single %d or %0Nd field, with
 * each %% already turned into %. It then builds names by zero-padding a number to that field's
 * width.
 */
#include "numbered_name.h"

namespace qzrender {

NumberedName parseNumberedName(const std::string &name, std::string *problem) {
  NumberedName parsed;
  problem->clear();
  std::string *text = &parsed.before;
  for (size_t at = 0; at < name.size(); ++at) {
    if (name[at] != '%') {
      text->push_back(name[at]);
      continue;
    }
    const size_t start = at++;
    if (at < name.size() && name[at] == '%') {
      text->push_back('%');
      continue;
    }
    int width = 0;
    bool padded = false;
    if (at < name.size() && name[at] == '0') {
      padded = true;
      // The digits after the leading 0 give the width. The loop stops once the width reaches 100,
      // so a long run of digits cannot overflow; a digit is then left where 'd' is expected, and
      // the name is refused. %0d gives width 0 and fails the 1 to 20 check.
      for (++at; at < name.size() && name[at] >= '0' && name[at] <= '9' && width < 100; ++at)
        width = width * 10 + (name[at] - '0');
    }
    const bool wellFormed = at < name.size() && name[at] == 'd' && (!padded || (width >= 1 && width <= 20));
    if (!wellFormed || parsed.hasField) {
      // The quoted field runs through the character that broke it, or to the end when the name
      // stops mid-field, as with a trailing %.
      const std::string field = name.substr(start, at < name.size() ? at - start + 1 : at - start);
      *problem = wellFormed ? "\"" + name + "\" has more than one number field"
                            : "\"" + name + "\" has \"" + field + "\", which is no number field";
      *problem += " (give one %d or %0Nd, and %% for a percent sign)";
      return {};
    }
    parsed.hasField = true;
    parsed.width = width;
    text = &parsed.after;
  }
  return parsed;
}

std::string numberedName(const NumberedName &name, long long number) {
  // Frame 7 at width 4 gives "7" plus three zeros, "0007". A number longer than the width is kept
  // whole.
  std::string digits = std::to_string(number);
  if (digits.size() < static_cast<size_t>(name.width))
    digits.insert(0, static_cast<size_t>(name.width) - digits.size(), '0');
  return name.before + digits + name.after;
}

} // namespace qzrender
