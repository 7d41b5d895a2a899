/*
 * Assembles the samples files of a frame's pieces into one samples file for the whole frame.
 * assembleSamples opens every piece and collects open failures instead of stopping at the first
 * one. It sorts the pieces by their top-left corner and checks each for the same render as the
 * first, for overlaps and for exact coverage, then throws all problems together. Otherwise it
 * writes a full-frame header and feeds writeSamplesFile bands of rows gathered from the pieces.
 * The file is written to the output's temporary path and committed at the end.
 */
#include "samples_assembly.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "install_paths.h"
#include "output_file.h"
#include "samples_file.h"
#include "shown_text.h"

namespace qzassemble {
namespace {

using qzrender::SamplesHeader;

// What every piece of one render shares.
std::string renderOf(const SamplesHeader &header) {
  // Size, sampling, source and its type, network, scene, shader and parameters are joined by
  // newlines. Two pieces belong to one render when their texts are equal.
  return std::to_string(header.width) + "x" + std::to_string(header.height) + "\n" +
         qzrender::samplingText(header.sampling) + "\n" + header.source + "\n" +
         qzhost::valueTypeName(header.sourceType) + "\n" + header.sourceNetwork + "\n" + header.scene + "\n" +
         header.shader + "\n" + header.parameters;
}

// Inclusive on both ends, so pieces that share a single edge row or column overlap.
bool overlap(const qzrender::Region &a, const qzrender::Region &b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

} // namespace

std::string assembleSamples(const std::vector<std::string> &paths, const std::string &output) {
  const qzrender::ImageModule module = qzrender::loadImageModule(qzrender::installedFolders().libraries);
  std::vector<std::unique_ptr<qzrender::SamplesFile>> pieces;
  std::vector<std::string> problems;
  for (const std::string &path : paths) {
    try {
      pieces.push_back(std::make_unique<qzrender::SamplesFile>(module, path));
    } catch (const std::runtime_error &error) {
      problems.emplace_back(error.what());
    }
  }
  // An empty path list is reported here, so `pieces.front()` below is only reached with at least
  // one piece.
  if (pieces.empty() && problems.empty())
    problems.emplace_back("no pieces given");
  // Top down, left to right: the order a row crosses them in.
  std::sort(pieces.begin(), pieces.end(), [](const auto &a, const auto &b) {
    const qzrender::Region &ra = a->header().region, &rb = b->header().region;
    return std::pair(ra.y0, ra.x0) < std::pair(rb.y0, rb.x0);
  });
  uint64_t covered = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const SamplesHeader &header = pieces[i]->header();
    // After sorting, the front is the top-left piece, and every piece, the front included, is
    // compared with it.
    if (renderOf(header) != renderOf(pieces.front()->header()))
      problems.push_back(qzscene::printableText(pieces[i]->path()) + ": is a piece of another render than " +
                         qzscene::printableText(pieces.front()->path()) +
                         " (its frame, sampling, source or network differ)");
    covered += static_cast<uint64_t>(header.region.width()) * header.region.height();
    // Each piece is compared with every earlier one, so each overlapping pair is reported once.
    for (size_t j = 0; j < i; ++j)
      if (overlap(header.region, pieces[j]->header().region))
        problems.push_back(qzscene::printableText(pieces[i]->path()) + ": overlaps " +
                           qzscene::printableText(pieces[j]->path()));
  }
  // Coverage is checked only once the pieces agree and do not overlap. Otherwise a foreign frame
  // size or a doubly counted area would make the sum meaningless. For example, two 4x2 pieces of a
  // 4x4 frame cover 16 of 16.
  if (problems.empty()) {
    const SamplesHeader &first = pieces.front()->header();
    const uint64_t frame = static_cast<uint64_t>(first.width) * first.height;
    if (covered != frame)
      problems.push_back("the pieces cover " + std::to_string(covered) + " of the frame's " + std::to_string(frame) +
                         " pixels");
  }
  if (!problems.empty()) {
    std::string all;
    for (const std::string &problem : problems)
      all += (all.empty() ? "" : "\n") + problem;
    throw std::runtime_error(all);
  }

  SamplesHeader header = pieces.front()->header();
  // The written file describes the whole frame, not the first piece's region.
  header.region = qzrender::Region{0, 0, header.width - 1, header.height - 1};
  qzrender::OutputFile file(output);
  qzrender::SourceSamples band, part;
  qzrender::writeSamplesFile(module, file.temporaryPath(), header, qzrender::samplesBandRows(header, header.width),
                             [&](int firstRow, int rowCount) -> const qzrender::SourceSamples & {
                               // `band` is reused for every band and returned by reference, so it
                               // lives outside the callback and is emptied at each call.
                               band.counts.clear();
                               band.words.clear();
                               // For each row of the band, every piece crossing that row adds that
                               // row's counts and words, in the pieces' sorted order.
                               for (int y = firstRow; y < firstRow + rowCount; ++y)
                                 for (const auto &piece : pieces) {
                                   const qzrender::Region &region = piece->header().region;
                                   if (y < region.y0 || y > region.y1)
                                     continue;
                                   // Reads a single row into `part`, which is reused across rows.
                                   piece->read(y, y, part);
                                   band.counts.insert(band.counts.end(), part.counts.begin(), part.counts.end());
                                   band.words.insert(band.words.end(), part.words.begin(), part.words.end());
                                 }
                               return band;
                             });
  file.commit();
  // The summary counts the pieces actually opened, which here is every path given.
  return qzscene::printableText(output) + " " + std::to_string(header.width) + "x" + std::to_string(header.height) +
         " samples from " + std::to_string(pieces.size()) + " pieces";
}

} // namespace qzassemble
