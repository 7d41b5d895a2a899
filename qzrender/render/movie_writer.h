// Movies: frames as the 8-bit bytes a PNG of them would hold, piped raw to
// Debian's ffmpeg (QZ_FFMPEG if set, else the first "ffmpeg" on PATH), which
// encodes them beside the render into a temporary file in the output's
// folder, put in place like every output of qzrender (output_file.h).
//
//   .mp4   H.264 (libx264) in yuv420p, which needs an even width and height:
//          an odd one is refused before anything renders; --crf 0..51
//   .mkv   FFV1, lossless: a decoded frame gives back exactly the bytes
//          given (RGBA as BGRA, one channel as gray); no --crf
//   .webm  VP9 (libvpx-vp9) in yuv420p at constant quality; --crf 0..63,
//          31 unless given (libvpx's own default is a fixed low bit rate)
//   .mov   ProRes 4444 (prores_ks), the editors' intermediate: full chroma,
//          10 bits, alpha kept; no --crf
// H.264 and VP9 leave alpha out. The lossy formats are converted with the
// BT.709 matrix and tagged BT.709 with the sRGB transfer curve, as the bytes
// are, so players show the colours the PNG frames show.
//
// The Windows build does not run ffmpeg: checkMovieOutput and MovieWriter
// refuse every movie there, saying so.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace qzrender {

struct MovieSettings {
  std::string output;
  int width = 0, height = 0;
  int fps = 25;
  int crf = -1;     // -1: the codec's default
  int channels = 4; // of the frames: 4 RGBA (a colour shader), 1 gray (scalar, integer)
  // Set from any thread: as MovieWriter::cancel, seen within a quarter of a
  // second.
  const std::atomic<bool> *cancel = nullptr;
};

// .mp4 .mkv .webm .mov, in any case.
bool isMovieName(const std::string &output);

// What a render must know before it starts: ffmpeg is there, the extension
// is a movie's, the size, rate, quality and channels suit its codec, and
// the output's folder takes a new file. Throws std::runtime_error.
void checkMovieOutput(const MovieSettings &settings);

// Starts ffmpeg writing a temporary file beside the output. A thread of its
// own feeds ffmpeg, so the render goes on while ffmpeg encodes; addFrame
// waits only while kQueuedFrames frames are already waiting for it.
//
// An encoder that takes none of its input for 60 s while frames wait for
// it (QZ_ENCODER_STALL_SECONDS, a whole number of seconds, sets another
// limit) is killed with its process group, and the movie fails saying so.
// ffmpeg runs in a process group of its own, which a program that called
// cleanUpOnSignals (signal_cleanup.h) kills when a signal ends it.
class MovieWriter {
public:
  static constexpr int kQueuedFrames = 2;

  // Checks as checkMovieOutput does, then starts ffmpeg. Throws
  // std::runtime_error.
  explicit MovieWriter(const MovieSettings &settings);
  // Copies width x height x channels bytes, rows from the top. Throws
  // std::runtime_error, with ffmpeg's message, once ffmpeg has failed.
  void addFrame(const unsigned char *bytes);
  // Ends the input and waits for ffmpeg; on success the movie takes the
  // output's name. On failure (ffmpeg's, or no frames at all) throws
  // std::runtime_error with the end of ffmpeg's message, and nothing is left.
  void finish();
  // From any thread, while the writer lives: kills ffmpeg's process group
  // at once, and makes the owner's addFrame or finish, waiting or next
  // called, fail with "the movie was cancelled", leaving nothing. A movie
  // that finish has already put in place stays.
  void cancel();
  // Unfinished: ffmpeg is stopped and the temporary file removed.
  ~MovieWriter();
  MovieWriter(const MovieWriter &) = delete;
  MovieWriter &operator=(const MovieWriter &) = delete;

private:
  struct Encoder; // ffmpeg's process and the thread that feeds it
  std::unique_ptr<Encoder> encoder_;
};

} // namespace qzrender
