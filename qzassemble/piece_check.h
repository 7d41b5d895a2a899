// Whether pieces make a frame: the same frame, scene, instance, parameters
// and samples in every one, and every pixel of the frame in exactly one.
#pragma once

#include <string>
#include <vector>

#include "piece.h"

namespace qzassemble {

struct Frame {
  int width = 0, height = 0, channels = 0;   // every channel, the image's own first
  std::vector<std::string> extraNames;       // the output channels after them
  std::map<std::string, std::string> shared; // the pieces' common metadata
  uint64_t sampleCount = 0;                  // the pieces' sum
  std::string dateTime;                      // the latest piece's
  std::vector<Piece> pieces;                 // top down, left to right
};

// Every problem found, each naming its piece and, where it can be known, the
// command that renders the piece again; none when `frame` can be assembled.
std::vector<std::string> checkPieces(std::vector<Piece> pieces, Frame *frame);

} // namespace qzassemble
