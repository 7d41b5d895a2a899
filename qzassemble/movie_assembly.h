// A movie from an animation's PNG frames rendered apart (a farm's tasks):
// every frame checked first, then the frames given to qzrender's movie
// writer in order, so that the movie is the one qzrender writes when it
// renders the frames and encodes them itself.
#pragma once

#include <string>
#include <vector>

namespace qzassemble {

struct MovieAssembly {
  std::string output; // .mp4 .mkv .webm .mov
  std::vector<std::string> frames;
  int fps = 25;
  int crf = -1; // -1: the codec's default
  bool quiet = false;
};

// Writes the movie, or nothing: every frame that is missing, unreadable or of
// another size or channels than the first is named on stderr. Returns the
// exit status, 0 or 1; throws std::runtime_error when the movie cannot be
// written (ffmpeg's message).
int assembleMovie(const MovieAssembly &movie);

} // namespace qzassemble
