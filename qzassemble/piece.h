// A piece of a frame: an EXR that qzrender wrote for a region or a tile,
// as its header describes it.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "render_settings.h"
#include "tiles.h"

namespace qzassemble {

struct Piece {
  std::string path;
  qzrender::Region window; // the data window, in the frame
  int fullWidth = 0, fullHeight = 0;
  int channels = 0;
  // What must be the same in every piece of a frame: qzrender's attributes
  // (but those of the piece alone), the software, the channels and layout.
  std::map<std::string, std::string> shared;
  // Of the piece alone.
  qzrender::TileGrid grid; // columns 0 when it is no tile
  int tile = -1;
  std::string command;      // renders it again; empty when unknown
  uint64_t sampleCount = 0; // samples taken for its pixels
  std::string dateTime;
};

// A piece that cannot be used; the message names the file.
class PieceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Why the start of an EXR file (`head`, of a file of `fileSize` bytes)
// cannot be a piece's, or empty: its header must be one part's, each
// attribute must fit in the file, and each value of a type OpenEXR knows
// must be well formed and as long as stated. OpenEXR allocates an
// attribute's size as the header states it, and reads a known type by its
// own layout, so a corrupt piece could otherwise cost gigabytes before it
// is found short.
std::string headerProblem(std::string_view head, unsigned long long fileSize);

// Reads the start of the file and checks it with headerProblem; throws
// PieceError naming the file.
void checkPieceFile(const std::string &path);

// Bounds OpenImageIO's reading to what a qzrender piece can be (4 channels,
// 2 GiB of floats), so that a corrupt or hostile header claiming more is
// refused before memory is committed for it. Call once, before reading.
void limitPieceReading();

// Throws PieceError when the header is no piece of a qzrender frame.
Piece describePiece(const std::string &path, const OIIO::ImageSpec &header);

// Attribute names.
inline constexpr const char *kSampleCountAttribute = "qzrender:sampleCount";
inline constexpr const char *kSamplesAttribute = "qzrender:samples";
inline constexpr const char *kSamplingAttribute = "qzrender:sampling";

} // namespace qzassemble
