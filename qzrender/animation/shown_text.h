// Text from an animation file as a message quotes it: cut short as
// qzscene::shownText cuts, with control characters (C0, DEL, C1) written as
// \u escapes, so that a name in a file cannot reach the terminal as an
// escape sequence.
#pragma once

#include <string>

namespace qzanim {

std::string printable(const std::string &text);

// `text` whole with its control characters (C0, DEL, C1) written as \u
// escapes, as printable() writes them: for a message that goes out as it
// is, to a terminal or a client, long or short.
std::string escapedControls(const std::string &text);

// Whether `text` holds a control character (C0, DEL or C1).
bool hasControlCharacters(const std::string &text);

} // namespace qzanim
