/*
 * Assembles bands of a frame from its pieces, keeping open only the pieces the requested rows
 * reach. Each read closes the pieces that end above the band. It then opens, in order, the pieces
 * starting at or before the band's last row, checking that each file still matches the identity
 * and header recorded for it. Finally it copies every open piece's overlapping rows into the
 * caller's buffer. Pieces must be sorted by top row, and bands asked for top down.
 */
#include "frame_reader.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace qzassemble {

// piece points into frame_.pieces, so the frame must outlive the reader.
struct FrameReader::Open {
  const Piece *piece;
  std::unique_ptr<PieceImage> input;
};

namespace {

PieceError unreadable(const Piece &piece, const std::string &why) {
  // An empty reason is shown as "unknown error", and the render command is appended only when the
  // piece records one.
  std::string message = printable(piece.path) + ": cannot be read: " + (why.empty() ? "unknown error" : printable(why));
  if (!piece.command.empty())
    message += "\n  render it again: " + printable(piece.command);
  return PieceError(message);
}

} // namespace

FrameReader::FrameReader(const Frame &frame) : frame_(frame) {}
FrameReader::~FrameReader() = default;

void FrameReader::read(int firstRow, int rowCount, float *pixels) {
  const int lastRow = firstRow + rowCount - 1;
  // Pieces above the band are done with; pieces the band reaches are opened.
  std::erase_if(open_, [&](const std::unique_ptr<Open> &open) { return open->piece->window.y1 < firstRow; });
  for (; next_ < frame_.pieces.size() && frame_.pieces[next_].window.y0 <= lastRow; ++next_) {
    const Piece &piece = frame_.pieces[next_];
    const PieceFile file(piece.path);
    // Out of file descriptors, the piece is not at fault.
    if (file.openError() == EMFILE || file.openError() == ENFILE)
      throw PieceError(printable(piece.path) + ": cannot be opened: too many open files (a band of the frame crosses " +
                       std::to_string(open_.size() + 1) + " pieces); allow more with ulimit -n");
    if (!file.problem().empty())
      throw unreadable(piece, file.problem().substr(file.problem().starts_with("cannot be read: ") ? 16 : 0));
    if (!(file.identity() == piece.identity))
      throw unreadable(piece, "it changed while the frame was assembled");
    std::string error;
    auto input = file.openImage(&error);
    if (!input)
      throw unreadable(piece, error);
    // The file may have changed since its header was checked.
    const PieceHeader &header = input->header();
    if (header.x != piece.window.x0 || header.y != piece.window.y0 || header.width != piece.window.width() ||
        header.height != piece.window.height() || static_cast<int>(header.channelNames.size()) != piece.channels ||
        !header.floatChannels)
      throw unreadable(piece, "it changed while the frame was assembled");
    open_.push_back(std::make_unique<Open>(Open{&piece, std::move(input)}));
  }
  const size_t pixelBytes = sizeof(float) * static_cast<size_t>(frame_.channels);
  const size_t rowBytes = pixelBytes * static_cast<size_t>(frame_.width);
  for (const std::unique_ptr<Open> &open : open_) {
    const qzrender::Region &window = open->piece->window;
    const int y0 = std::max(firstRow, window.y0), y1 = std::min(lastRow, window.y1);
    if (y0 > y1)
      continue;
    // Example: for a band from row 64 and a piece at x0 256, y0 100, in a frame 1024 wide with 4
    // channels, writing starts at float (36*1024+256)*4. rowBytes then steps one whole frame row
    // for each piece row.
    float *at = pixels + (static_cast<size_t>(y0 - firstRow) * frame_.width + window.x0) * frame_.channels;
    if (const std::string error = open->input->readRows(y0, y1, at, pixelBytes, rowBytes); !error.empty())
      throw unreadable(*open->piece, error);
  }
}

} // namespace qzassemble
