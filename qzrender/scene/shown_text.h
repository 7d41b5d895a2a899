// Text that came from a user, a file or a client, as a message shows it on
// a terminal or in an answer: every tool and the Python module escape it
// here, so that no name, path or value can reach a terminal as an escape
// sequence.
#pragma once

#include <string>
#include <string_view>

namespace qzscene {

// `text` with its control characters escaped: \n, \t and \r as such, other
// C0 controls, DEL and bytes that are no valid UTF-8 as \xNN, C1 controls
// (U+0080 to U+009F) as \u00NN; everything else as it is. Escaping twice
// changes nothing more.
std::string printableText(std::string_view text);

// printableText, cut short, so that a runaway argument cannot flood the
// error output.
std::string shownText(std::string_view text);

// Whether `text` holds a control character (C0, DEL or C1).
bool hasControlCharacters(std::string_view text);

} // namespace qzscene
