// Every sample that one instance of a network (the source, whose results
// the rest of the network reads) gave for the pixels of a render: what a
// samples file holds, so that the network below the source can be run again
// over them without calling it (qzhost::KeptResults).
#pragma once

#include <cstdint>
#include <vector>

namespace qzrender {

// Where an adaptive render's sample lies: its level, and its cell (i, j) in
// that level's grid.
inline uint32_t sampleCell(int level, int i, int j) {
  return static_cast<uint32_t>(level) << 16 | static_cast<uint32_t>(j) << 8 | static_cast<uint32_t>(i);
}
inline int cellLevel(uint32_t cell) { return static_cast<int>(cell >> 16); }
inline int cellRow(uint32_t cell) { return static_cast<int>(cell >> 8 & 0xff); }
inline int cellColumn(uint32_t cell) { return static_cast<int>(cell & 0xff); }

struct SourceSamples {
  int instance = -1; // in the network; never its root
  // Filled by the render, per pixel of the region (row by row): how many
  // samples, and their words one pixel after the other, in the order the
  // render took them. A sample's words are the instance's result (1 word,
  // or 4 for a colour, as the runtime keeps it), then, for an adaptive
  // render, its sampleCell.
  std::vector<uint32_t> counts;
  std::vector<uint32_t> words;
  int wordsPerSample = 0;
  // Samples at which the network did not call the instance: their words
  // are 0, and they are no result of it.
  uint64_t missing = 0;
};

} // namespace qzrender
