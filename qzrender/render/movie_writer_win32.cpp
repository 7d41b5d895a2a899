// The Windows side of movie_writer.h: this build does not run ffmpeg, so
// every movie is refused before anything renders, saying what to do instead.
#include <stdexcept>

#include "movie_format.h"
#include "movie_writer.h"

namespace qzrender {
namespace {

[[noreturn]] void refuse(const MovieSettings &settings) {
  throw std::runtime_error(movieFailure(settings.output, "movies need ffmpeg, which the Windows build of qzrender "
                                                         "does not run (render numbered PNG frames and encode "
                                                         "them with ffmpeg)"));
}

} // namespace

struct MovieWriter::Encoder {
  MovieSettings settings;
};

void checkMovieOutput(const MovieSettings &settings) {
  checkMovieSettings(settings);
  refuse(settings);
}

MovieWriter::MovieWriter(const MovieSettings &settings) {
  checkMovieSettings(settings);
  refuse(settings);
}

void MovieWriter::addFrame(const unsigned char *) { refuse(encoder_->settings); }

void MovieWriter::finish() { refuse(encoder_->settings); }

void MovieWriter::cancel() {}

MovieWriter::~MovieWriter() = default;

} // namespace qzrender
