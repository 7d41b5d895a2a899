// The samples files of a frame's pieces (qzrender --tiles ... --samples-file)
// assembled into the one samples file a render of the whole frame writes,
// so that the frame recolours as one (docs/farm.md).
#pragma once

#include <string>
#include <vector>

namespace qzassemble {

// Checks that the pieces are samples files of one render (frame, sampling,
// source and network) and cover the frame exactly once, then writes the
// frame's samples file to `output`, streaming a band of rows at a time.
// Returns the summary; throws std::runtime_error naming every problem, with
// nothing written.
std::string assembleSamples(const std::vector<std::string> &pieces, const std::string &output);

} // namespace qzassemble
