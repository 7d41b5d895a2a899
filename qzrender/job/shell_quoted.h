// Text quoted for a POSIX shell, as one word whatever it holds.
#pragma once

#include <string>

namespace qzrender {

inline std::string shellQuoted(const std::string &text) {
  std::string quoted(1, '\'');
  for (char c : text) {
    if (c == '\'')
      quoted.append("'\\''");
    else
      quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

} // namespace qzrender
