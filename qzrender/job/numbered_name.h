// Output names that take a number: "zoom.%04d.png" for frame 7 is
// "zoom.0007.png". The name is the user's text, so it is never handed to
// printf: exactly one field, %d or %0Nd, is replaced, %% stands for a percent
// sign, and any other use of % is refused.
#pragma once

#include <string>

namespace qzrender {

struct NumberedName {
  std::string before, after; // the text around the field, %% already made %
  int width = 0;             // of %0Nd; 0 for %d
  bool hasField = false;
};

// Empty `*problem` when the name parses; else why not (without the option).
NumberedName parseNumberedName(const std::string &name, std::string *problem);

std::string numberedName(const NumberedName &name, long long number);

} // namespace qzrender
