#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "movie_format.h"
#include "movie_writer.h"
#include "qzhost/utf8_path.h"

namespace qzrender {
namespace {

enum class Codec { H264, Ffv1, Vp9, ProRes };

struct Container {
  const char *extension;
  const char *muxer;
  Codec codec;
  const char *codecName;
  int maxCrf; // -1: the codec takes no crf
};

constexpr Container kContainers[] = {
    {".mp4", "mp4", Codec::H264, "H.264", 51},
    {".mkv", "matroska", Codec::Ffv1, "FFV1", -1},
    {".webm", "webm", Codec::Vp9, "VP9", 63},
    {".mov", "mov", Codec::ProRes, "ProRes 4444", -1},
};

// VP9's own default is a fixed, low bit rate; 31 is libvpx's suggested
// constant quality for HD.
constexpr int kVp9Crf = 31;

std::string lowerExtension(const std::string &path) {
  std::string extension = qzhost::utf8Text(qzhost::utf8Path(path).extension());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

const Container *containerOf(const std::string &output) {
  const std::string extension = lowerExtension(output);
  for (const Container &container : kContainers)
    if (extension == container.extension)
      return &container;
  return nullptr;
}

const Container &checkedContainer(const std::string &output) {
  if (const Container *container = containerOf(output))
    return *container;
  const std::string extension = lowerExtension(output);
  throw std::runtime_error(movieFailure(
      output, (extension.empty() ? std::string("no file extension") : "\"" + extension + "\" is not a movie") +
                  " (movies are .mp4, .mkv, .webm and .mov)"));
}

std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

int evenBelow(int size) { return size > 1 ? size & ~1 : 2; }

} // namespace

std::string movieFailure(const std::string &output, const std::string &why) {
  return "cannot write \"" + output + "\": " + why;
}

bool isMovieName(const std::string &output) { return containerOf(output) != nullptr; }

void checkMovieSettings(const MovieSettings &settings) {
  const Container &container = checkedContainer(settings.output);
  const auto refuse = [&](const std::string &why) { throw std::runtime_error(movieFailure(settings.output, why)); };
  if (settings.channels != 1 && settings.channels != 4)
    refuse("frames of " + std::to_string(settings.channels) + " channels (a movie takes 1 or 4)");
  if (settings.width < 1 || settings.height < 1)
    refuse("a movie of " + sizeText(settings.width, settings.height) + " pixels has no picture");
  if (container.codec == Codec::H264 && (settings.width % 2 != 0 || settings.height % 2 != 0))
    refuse("H.264 in yuv420p needs an even width and height, not " + sizeText(settings.width, settings.height) +
           " (render " + sizeText(evenBelow(settings.width), evenBelow(settings.height)) +
           ", or write .mkv, .webm or .mov)");
  if (settings.fps < 1)
    refuse("the frame rate must be at least 1 frame a second, not " + std::to_string(settings.fps));
  if (settings.crf == -1)
    return;
  if (container.maxCrf < 0)
    refuse(std::string(container.codecName) + " (" + container.extension + ") takes no crf, not " +
           std::to_string(settings.crf) + (container.codec == Codec::Ffv1 ? ": it is lossless" : ""));
  if (settings.crf < 0 || settings.crf > container.maxCrf)
    refuse("crf " + std::to_string(settings.crf) + " is outside " + container.codecName + "'s 0.." +
           std::to_string(container.maxCrf) + " (or -1, its default)");
}

std::vector<std::string> ffmpegArguments(const MovieSettings &settings, const std::string &file) {
  const Container &container = checkedContainer(settings.output);
  const bool colour = settings.channels == 4;
  std::vector<std::string> arguments = {"-hide_banner",
                                        "-nostdin",
                                        "-nostats",
                                        "-loglevel",
                                        "error",
                                        "-f",
                                        "rawvideo",
                                        "-pix_fmt",
                                        colour ? "rgba" : "gray",
                                        "-video_size",
                                        std::to_string(settings.width) + "x" + std::to_string(settings.height),
                                        "-framerate",
                                        std::to_string(settings.fps),
                                        "-i",
                                        "pipe:0",
                                        "-an"};
  const auto add = [&](std::initializer_list<std::string> more) { arguments.insert(arguments.end(), more); };
  // The bytes are sRGB: BT.709's primaries with the sRGB curve, which the
  // frames carry into the file's tags (ProRes takes its tags from the frames
  // alone). The conversion to YUV says its matrix, as ffmpeg would otherwise
  // take BT.601's, which players reading the BT.709 tag shift by a dozen
  // levels; and it takes the chroma of every pixel, as ffmpeg otherwise
  // takes every other one's and gets the last of an odd width or height
  // wrong.
  const std::string tags = "setparams=color_primaries=bt709:color_trc=iec61966-2-1";
  if (container.codec == Codec::Ffv1)
    add({"-vf", tags});
  else
    add({"-vf", "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_inp," + tags +
                    ":colorspace=bt709:range=tv"});
  const std::string crf = std::to_string(settings.crf);
  switch (container.codec) {
  case Codec::H264:
    add({"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    if (settings.crf >= 0)
      add({"-crf", crf});
    // The index first, so that a player starts before the whole file is in.
    add({"-movflags", "+faststart"});
    break;
  case Codec::Ffv1:
    // BGRA is FFV1's RGBA: the same bytes, in another order. Every frame a
    // key frame, as a lossless master is cut and seeked anywhere.
    add({"-c:v", "ffv1", "-level", "3", "-g", "1", "-pix_fmt", colour ? "bgra" : "gray"});
    break;
  case Codec::Vp9:
    // Speed 4 takes a quarter of the default's time for the same quality
    // within a tenth of a decibel, so that the encoder keeps up with the
    // render.
    add({"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-b:v", "0", "-crf",
         settings.crf >= 0 ? crf : std::to_string(kVp9Crf), "-row-mt", "1", "-cpu-used", "4"});
    break;
  case Codec::ProRes:
    add({"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", colour ? "yuva444p10le" : "yuv444p10le"});
    break;
  }
  add({"-f", container.muxer, "-y", file});
  return arguments;
}

} // namespace qzrender
