#include "shown_text.h"

#include <cstdio>

#include "scene_error.h"

namespace qzanim {
namespace {

// The control character at `at` (its code) and its length in bytes, or 0.
size_t controlAt(const std::string &text, size_t at, unsigned *code) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) {
    *code = byte;
    return 1;
  }
  // C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F in UTF-8.
  if (byte == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) {
      *code = next;
      return 2;
    }
  }
  return 0;
}

} // namespace

std::string printable(const std::string &text) { return qzscene::shownText(escapedControls(text)); }

std::string escapedControls(const std::string &text) {
  std::string shown;
  for (size_t at = 0; at < text.size();) {
    unsigned code = 0;
    if (const size_t length = controlAt(text, at, &code)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      shown += escape;
      at += length;
    } else {
      shown += text[at++];
    }
  }
  return shown;
}

bool hasControlCharacters(const std::string &text) {
  unsigned code = 0;
  for (size_t at = 0; at < text.size(); ++at)
    if (controlAt(text, at, &code))
      return true;
  return false;
}

} // namespace qzanim
