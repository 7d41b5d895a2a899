// Fuzz target: what qzassemble reads from a piece before it trusts it: the
// EXR header as OpenEXR parses it, then qzassemble's reading of its
// windows and qzrender attributes (tile grid, tile number, command, sample
// count), the check that the file can hold the pixels it claims, and the
// check of pieces against each other.
//
// Any input may be refused, but only as a PieceError or a problem in the
// check's list; anything else that escapes, a crash, a sanitizer report or a
// hang is a finding.
//
// Input: the bytes of one EXR file, read from memory as qzassemble reads a
// piece: its header's sizes checked first, then opened by OpenEXR.
#include <cstdint>
#include <string>

#include "piece.h"
#include "piece_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool limited = (qzassemble::limitPieceReading(), true);
  (void)limited;
  const std::string_view head(reinterpret_cast<const char *>(data), size);
  if (!qzassemble::headerProblem(head, size).empty())
    return 0;
  // Read for its own sake: refusing here would hide describePiece from
  // inputs without pixel data.
  (void)qzassemble::dataProblem(head, size);
  std::string error;
  const auto input = qzassemble::openPieceInMemory(head, &error);
  if (!input)
    return 0;
  try {
    const qzassemble::Piece piece = qzassemble::describePiece("piece.exr", input->header());
    // The piece alone, and given twice, which the check must name.
    qzassemble::Frame frame;
    qzassemble::checkPieces({piece}, &frame);
    if (qzassemble::checkPieces({piece, piece}, &frame).empty())
      __builtin_trap();
  } catch (const qzassemble::PieceError &) {
  }
  return 0;
}
