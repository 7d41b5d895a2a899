/*
 * Decides whether a set of rendered pieces makes one frame and, if it does, fills a Frame from
 * them. checkPieces groups the pieces by a signature of their shared attributes and takes the most
 * common signature as the frame. It reports every other piece with the first attribute it differs
 * in. It then sorts the members top down and left to right, reports overlapping or duplicated
 * windows, and looks for missing grid tiles or uncovered pixels. Only when no problem is found
 * does it write the size, channels, metadata, summed sample count, latest date and members into
 * `frame`.
 */
#include "piece_check.h"

#include <algorithm>

namespace qzassemble {
namespace {

// Missing tiles named one by one; any more are counted.
constexpr long long kTilesNamed = 32;

// Joins every shared name and value, each followed by a NUL byte, in the map's key order, so
// pieces with equal maps get equal text and a name cannot run into the next value.
std::string signature(const Piece &piece) {
  std::string text;
  for (const auto &[name, value] : piece.shared)
    text.append(name).append(1, '\0').append(value).append(1, '\0');
  return text;
}

std::string shortened(const std::string &value) {
  // Keeps only the first line, cut to 80 characters, and adds "..." when anything was dropped. For
  // example "ab\ncd" becomes "ab..." in quotes, because the kept line is shorter than the value.
  std::string line = value.substr(0, value.find('\n'));
  if (line.size() > 80 || line.size() < value.size())
    line = line.substr(0, 80) + "...";
  std::string quoted(1, '"');
  return quoted.append(qzscene::printableText(line)).append(1, '"');
}

std::string describe(const qzrender::Region &window) {
  return "pixels " + std::to_string(window.x0) + " " + std::to_string(window.y0) + " to " + std::to_string(window.x1) +
         " " + std::to_string(window.y1);
}

bool overlap(const qzrender::Region &a, const qzrender::Region &b) {
  // Regions are inclusive at both ends, so windows that only share an edge column, such as x1 = 9
  // and x0 = 9, count as overlapping.
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

std::string againLine(const std::string &command) {
  // An empty command adds no line, so problems without a known command end at their description.
  return command.empty() ? std::string() : "\n  render it again: " + qzscene::printableText(command);
}

// The first attribute in which `piece` differs from `reference`.
std::string difference(const Piece &piece, const Piece &reference) {
  // The reference's attributes are checked first, so a missing or changed value is named before an
  // attribute the piece has in addition.
  for (const auto &[name, value] : reference.shared) {
    const auto found = piece.shared.find(name);
    if (found == piece.shared.end())
      return "it lacks " + qzscene::printableText(name);
    if (found->second != value)
      return "its " + qzscene::printableText(name) + " is " + shortened(found->second) + ", not " + shortened(value);
  }
  for (const auto &[name, value] : piece.shared)
    if (!reference.shared.contains(name))
      return "it has " + qzscene::printableText(name) + ", which the others lack";
  return "it differs";
}

// A pixel no piece covers, for a frame whose pieces are fewer than its pixels.
std::string firstGap(const std::vector<Piece> &pieces, int width, int height) {
  // For each row, this gathers the x spans of the pieces crossing it and sorts them by start. It
  // extends x across every span that begins at or before it. With width 10 and spans [0,3], [4,6]
  // and [8,9], x becomes 4 and then 7, and 8 > 7 stops the walk, giving pixel 7.
  for (int y = 0; y < height; ++y) {
    std::vector<std::pair<int, int>> spans;
    for (const Piece &piece : pieces)
      if (piece.window.y0 <= y && y <= piece.window.y1)
        spans.emplace_back(piece.window.x0, piece.window.x1);
    std::sort(spans.begin(), spans.end());
    int x = 0;
    for (const auto &[x0, x1] : spans) {
      if (x0 > x)
        break;
      x = std::max(x, x1 + 1);
    }
    if (x < width)
      return "pixel " + std::to_string(x) + " " + std::to_string(y);
  }
  // Reached only when every row is covered from 0 to the width.
  return "no pixel";
}

} // namespace

std::vector<std::string> checkPieces(std::vector<Piece> pieces, Frame *frame) {
  std::vector<std::string> problems;
  // With no pieces there is no signature to take as the frame, so this is the only problem
  // reported.
  if (pieces.empty())
    return {"no piece could be read"};

  // The pieces that agree most are the frame; any other is foreign.
  std::map<std::string, int> agreeing;
  for (const Piece &piece : pieces)
    ++agreeing[signature(piece)];
  // max_element keeps the first of equal counts, so a tie goes to the signature that sorts first
  // in the map.
  const auto most = std::max_element(agreeing.begin(), agreeing.end(),
                                     [](const auto &a, const auto &b) { return a.second < b.second; });
  const std::string frameSignature = most->first;
  // This always finds a piece, since frameSignature came from one. It is a copy, so moving the
  // members out below leaves it intact.
  const Piece reference = *std::find_if(pieces.begin(), pieces.end(),
                                        [&](const Piece &piece) { return signature(piece) == frameSignature; });
  std::string referenceCommand;
  int referenceTile = -1;
  // The command that renders other tiles again is taken from the first member that carries one,
  // along with that member's tile number.
  for (const Piece &piece : pieces)
    if (signature(piece) == frameSignature && !piece.command.empty()) {
      referenceCommand = piece.command;
      referenceTile = piece.tile;
      break;
    }
  // Returns empty when the tile is negative or no member had a command, so againLine adds nothing.
  auto commandFor = [&](int tile) {
    return tile < 0 || referenceCommand.empty() ? std::string()
                                                : qzrender::commandForTile(referenceCommand, referenceTile, tile);
  };

  std::vector<Piece> members;
  // Each piece is moved out once and not read again; foreign pieces are reported against the
  // reference's path.
  for (Piece &piece : pieces) {
    if (signature(piece) == frameSignature)
      members.push_back(std::move(piece));
    else
      problems.push_back(qzscene::printableText(piece.path) + ": does not belong to the frame of " +
                         qzscene::printableText(reference.path) + ": " + difference(piece, reference) +
                         againLine(commandFor(piece.tile)));
  }
  // Sorting by top edge lets the overlap scan below stop at the first piece that starts below the
  // current one.
  std::sort(members.begin(), members.end(), [](const Piece &a, const Piece &b) {
    return std::pair(a.window.y0, a.window.x0) < std::pair(b.window.y0, b.window.x0);
  });

  // Exactly once: no two pieces share a pixel, and together they have as
  // many as the frame.
  long long covered = 0;
  // Problems found so far are all foreign pieces, so any growth past this count means overlaps
  // were found.
  const size_t foreign = problems.size();
  for (size_t i = 0; i < members.size(); ++i) {
    const Piece &piece = members[i];
    // Areas are summed in long long so that a large frame's total does not overflow int.
    covered += static_cast<long long>(piece.window.width()) * piece.window.height();
    // Later members start at or below this piece's top. Once one starts below its bottom, no later
    // one can overlap it. For a piece spanning rows 0 to 9, the scan ends at the first member with
    // y0 = 10.
    for (size_t j = i + 1; j < members.size() && members[j].window.y0 <= piece.window.y1; ++j) {
      const Piece &other = members[j];
      if (!overlap(piece.window, other.window))
        continue;
      // Each overlapping pair is reported once, under the later piece. Identical windows are
      // reported as a repeated piece rather than as an overlap.
      if (piece.window == other.window)
        problems.push_back(qzscene::printableText(other.path) + ": holds the same " + describe(other.window) + " as " +
                           qzscene::printableText(piece.path) + " (given twice?); leave one out");
      else
        problems.push_back(qzscene::printableText(other.path) + ": its " + describe(other.window) + " overlap " +
                           qzscene::printableText(piece.path) + "'s " + describe(piece.window) +
                           "; leave out the piece that does not belong");
    }
  }
  const long long pixels = static_cast<long long>(reference.fullWidth) * reference.fullHeight;
  // Every tile of a grid can be looked for whatever else is wrong; a gap
  // among pieces without one only when none overlap.
  if (reference.grid.columns > 0 || (problems.size() == foreign && covered < pixels)) {
    if (reference.grid.columns > 0) {
      // A piece of the grid holds its tile's pixels (describePiece): the
      // tiles missing are the numbers no piece has. The first of them are
      // named one by one; a grid of millions may miss millions.
      std::vector<long long> present;
      for (const Piece &piece : members)
        present.push_back(piece.tile);
      std::sort(present.begin(), present.end());
      // Duplicate tile numbers are counted once, so `missing` is the grid's count minus the
      // distinct tiles present.
      present.erase(std::unique(present.begin(), present.end()), present.end());
      const long long missing = reference.grid.count() - static_cast<long long>(present.size());
      long long named = 0;
      auto next = present.begin();
      // Walks tile numbers alongside the sorted present list, stopping after kTilesNamed names.
      // With 6 tiles and tiles 0, 2 and 5 present, it names 1, 3 and 4, and `missing` is 3.
      for (long long tile = 0; tile < reference.grid.count() && named < kTilesNamed; ++tile) {
        if (next != present.end() && *next == tile) {
          ++next;
          continue;
        }
        const int number = static_cast<int>(tile);
        const qzrender::Region window =
            qzrender::tileRegion(reference.grid, reference.fullWidth, reference.fullHeight, number);
        problems.push_back("tile " + std::to_string(number) + " of " + std::to_string(reference.grid.columns) + "x" +
                           std::to_string(reference.grid.rows) + " (" + describe(window) + ") is missing" +
                           againLine(commandFor(number)));
        ++named;
      }
      // Counts the tiles that were missing but not named, so a huge grid gets one summary line.
      if (missing > named)
        problems.push_back("and " + std::to_string(missing - named) + " more tiles of " +
                           std::to_string(reference.grid.columns) + "x" + std::to_string(reference.grid.rows) +
                           " are missing");
    } else {
      problems.push_back("the pieces leave " + std::to_string(pixels - covered) + " pixels of the " +
                         reference.shared.at("frame") + " frame uncovered, " +
                         firstGap(members, reference.fullWidth, reference.fullHeight) + " the first of them");
    }
  }
  // `frame` is left untouched unless every check passed.
  if (!problems.empty())
    return problems;

  frame->width = reference.fullWidth;
  frame->height = reference.fullHeight;
  frame->channels = reference.channels;
  frame->extraNames = reference.extraNames;
  frame->shared = reference.shared;
  // Both fields are reset because they accumulate over the members below.
  frame->sampleCount = 0;
  frame->dateTime.clear();
  for (const Piece &piece : members) {
    // The sum is checked for overflow, and a piece that would carry it past the type's range ends
    // assembly with that piece named.
    if (__builtin_add_overflow(frame->sampleCount, piece.sampleCount, &frame->sampleCount))
      return {qzscene::printableText(piece.path) + ": its qzrender:sampleCount takes the frame's past 2^64 samples"};
    // Dates are compared as strings, and the greatest one is kept.
    frame->dateTime = std::max(frame->dateTime, piece.dateTime);
  }
  // Members are already in the top-down, left-to-right order that Frame's pieces keep.
  frame->pieces = std::move(members);
  return problems;
}

} // namespace qzassemble
