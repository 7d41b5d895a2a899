// Reads an assembled frame band by band from its pieces, opening each piece
// only while the band crosses it: at most a band of the frame and the
// pieces of one band's rows are held at once.
#pragma once

#include <memory>

#include "piece_check.h"

namespace qzassemble {

class FrameReader {
public:
  explicit FrameReader(const Frame &frame);
  ~FrameReader();
  FrameReader(const FrameReader &) = delete;
  FrameReader &operator=(const FrameReader &) = delete;

  // Fills rows firstRow .. firstRow + rowCount - 1 of the frame, top down,
  // into `pixels` (rowCount x width x channels floats). Rows are asked for
  // in order. Throws PieceError naming the piece that cannot be read and
  // the command that renders it again.
  void read(int firstRow, int rowCount, float *pixels);

private:
  struct Open;
  const Frame &frame_;
  std::vector<std::unique_ptr<Open>> open_;
  size_t next_ = 0; // the first piece not yet opened (pieces are top down)
};

} // namespace qzassemble
