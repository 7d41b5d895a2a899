/*
 * Checks every PNG frame's header against the first good frame before anything is written,
 * collecting each failure instead of stopping at the first. Only when all frames pass is
 * qzrender's movie writer built, using the first frame's size and channels. The frames are then
 * read a second time for their pixels and passed to the writer in the given order. Unless quiet,
 * the elapsed time is reported.
 */
#include "movie_assembly.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "movie_writer.h"
#include "piece.h"
#include "png_frame.h"

namespace qzassemble {

int assembleMovie(const MovieAssembly &movie) {
  const auto start = std::chrono::steady_clock::now();
  // Every frame's header before ffmpeg starts, so that all that is wrong is
  // named at once and a movie never stops half way for a bad frame.
  std::vector<std::string> problems;
  // The first frame that reads well becomes the reference for every later header. A frame that
  // fails before any has succeeded leaves this empty, so the next good frame takes its place.
  std::optional<PngFrame> first;
  for (const std::string &path : movie.frames) {
    try {
      const PngFrame frame = readPngHeader(path, first ? &*first : nullptr);
      if (!first)
        first = frame;
    } catch (const PieceError &error) {
      problems.push_back(error.what());
    }
  }
  // Returning here, before the writer exists, is what keeps a bad set of frames from leaving any
  // output file.
  if (!problems.empty()) {
    for (const std::string &problem : problems)
      std::fprintf(stderr, "qzassemble: error: %s\n", problem.c_str());
    std::fprintf(stderr, "qzassemble: nothing written to \"%s\"\n", printable(movie.output).c_str());
    return 1;
  }
  qzrender::MovieSettings settings;
  settings.output = movie.output;
  settings.width = first->width;
  settings.height = first->height;
  settings.channels = first->channels;
  settings.fps = movie.fps;
  settings.crf = movie.crf;
  qzrender::MovieWriter writer(settings);
  // Each frame's pixels are read against the first frame's header, so a frame that changed since
  // the check can still throw.
  for (const std::string &path : movie.frames)
    writer.addFrame(readPngFrame(path, *first).data());
  writer.finish();
  if (!movie.quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("qzassemble: %s %dx%d from %zu frames at %d frames a second, %.3f s\n", printable(movie.output).c_str(),
                first->width, first->height, movie.frames.size(), movie.fps, seconds);
  }
  return 0;
}

} // namespace qzassemble
