/*
 * Escapes control characters in text before it is shown. printableText walks the bytes: it passes
 * printable ASCII and valid UTF-8 through and escapes the rest. utf8At decodes one sequence, so a
 * truncated, overlong, surrogate or out-of-range sequence counts as an invalid byte. shownText
 * bounds the escaped result. hasControlCharacters tests the same control classes without building
 * a string.
 */
#include "shown_text.h"

#include <cstdint>
#include <cstdio>

namespace qzscene {
namespace {

// The length of the whole, shortest UTF-8 sequence at `at` and its code
// point, or 0 when the bytes there are none.
size_t utf8At(std::string_view text, size_t at, uint32_t *point) {
  const auto byte = static_cast<unsigned char>(text[at]);
  // The lead byte fixes the length; ASCII and stray continuation bytes (0x80 to 0xbf) give 0.
  const size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 0;
  if (length == 0 || byte >= 0xf5 || at + length > text.size())
    return 0;
  uint32_t code = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0fu : byte & 0x1fu;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80)
      return 0;
    code = code << 6 | (next & 0x3fu);
  }
  // Rejects overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte sequence needs.
  const uint32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
    return 0;
  *point = code;
  return length;
}

void appendEscape(std::string &out, const char *format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

} // namespace

std::string printableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    uint32_t point = 0;
    if (byte == '\n' || byte == '\t' || byte == '\r') {
      out += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : "\\r";
      ++at;
    } else if (byte < 0x20 || byte == 0x7f) {
      appendEscape(out, "\\x%02x", byte);
      ++at;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++at;
    } else if (const size_t length = utf8At(text, at, &point); length == 0) {
      // Only the lead byte of a bad sequence is escaped, and scanning resumes at the next byte, so
      // its continuation bytes are escaped one by one.
      appendEscape(out, "\\x%02x", byte);
      ++at;
    } else if (point <= 0x9f) { // C1 controls, such as the CSI of 8-bit terminals
      appendEscape(out, "\\u%04x", point);
      at += length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string shownText(std::string_view text) {
  constexpr size_t kShownLength = 80;
  std::string shown = printableText(text);
  if (shown.size() <= kShownLength)
    return shown;
  // Cut where no UTF-8 sequence is cut through.
  size_t cut = kShownLength - 3;
  // Starting at 77 leaves room for "..." within 80 bytes. Stepping back over continuation bytes
  // drops whole any multi-byte sequence that the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80)
    --cut;
  return shown.substr(0, cut) + "...";
}

bool hasControlCharacters(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    uint32_t point = 0;
    // In UTF-8 every C1 control is C2 80 to C2 9F, so only 0xc2 lead bytes need decoding.
    if (byte < 0x20 || byte == 0x7f || (byte == 0xc2 && utf8At(text, at, &point) == 2 && point <= 0x9f))
      return true;
  }
  return false;
}

} // namespace qzscene
