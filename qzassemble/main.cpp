// qzassemble: checks that pieces of a frame rendered apart (qzrender
// --tiles or --region) belong together and cover the frame exactly once,
// and only then writes the frame, as one qzrender run would have written it;
// or, given a movie's name, encodes an animation's PNG frames into it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "command_line.h"
#include "frame_reader.h"
#include "image_writer.h"
#include "install_paths.h"
#include "movie_assembly.h"
#include "movie_writer.h"
#include "numbers.h"
#include "options.h"
#include "output_file.h"
#include "piece_check.h"
#include "samples_assembly.h"
#include "scene_error.h"
#include "signal_cleanup.h"

namespace {

using namespace qzassemble;

constexpr int kFailure = 1;
constexpr int kUsage = 2;
// Rows read from the pieces at a time, as the streamed writers take them.
constexpr int kAssemblyBandRows = 64;

const char *kUsageText =
    "usage: qzassemble -o OUT [--quiet] PIECE.exr ...\n"
    "       qzassemble --samples -o OUT.exr [--quiet] PIECE.exr ...\n"
    "       qzassemble -o MOVIE [--fps N] [--crf N] [--quiet] FRAME.png ...\n"
    "       qzassemble -o MOVIE [--fps N] [--crf N] --check --res W H\n"
    "\n"
    "Checks that the pieces (EXR tiles or regions from qzrender) are of one frame, with the same scene,\n"
    "instance, parameters and samples, and that they cover every pixel exactly once; then writes the\n"
    "frame to OUT (.exr, .tif, .tiff, .png or .pfm) as a single qzrender run would have. Nothing is\n"
    "written when a piece is missing, doubled, overlapping, foreign or unreadable: each is named, with\n"
    "the command that renders it again.\n"
    "\n"
    "With --samples, assembles the samples files of the pieces (qzrender --samples-file) into the frame's\n"
    "samples file, after the same checks.\n"
    "\n"
    "With a movie's name (.mp4, .mkv, .webm or .mov), encodes the PNG frames of an animation, in the\n"
    "order given, as qzrender -o MOVIE would (--fps, default 25; --crf, the codec's quality). Nothing is\n"
    "written when a frame is missing, unreadable or of another size than the first: each is named.\n"
    "--check --res W H checks the movie's settings for frames of W x H (ffmpeg found, the codec's size,\n"
    "rate and quality, the folder writable) and writes nothing.\n";

struct Arguments {
  std::string output;
  std::vector<std::string> pieces; // or a movie's frames
  bool quiet = false;
  bool movie = false;
  int fps = 25;
  int crf = -1;
  // --check --res W H: the movie's settings checked for frames of that size
  // (a farm tool's question before it submits the frames), nothing written.
  bool check = false;
  int width = 0, height = 0;
  bool samples = false; // --samples: the pieces are samples files
};

// A message fit for the terminal, line by line: the libraries' messages
// quote file names as given. What is escaped already passes unchanged.
std::string shown(const std::string &message) {
  std::string lines;
  for (size_t start = 0;;) {
    const size_t end = message.find('\n', start);
    lines += qzscene::printableText(std::string_view(message).substr(start, end - start));
    if (end == std::string::npos)
      return lines;
    lines += '\n';
    start = end + 1;
  }
}

// Through the project's one number reader; the movie writer checks the
// ranges. Throws qzrender::OptionError.
int wholeNumber(const std::string &option, const std::string &text) {
  int64_t number = 0;
  if (qzscene::readWholeNumber(text, INT_MIN, INT_MAX, &number) != qzscene::NumberRead::ok)
    throw qzrender::OptionError(option + ": \"" + qzscene::shownText(text) + "\" is not a whole number");
  return static_cast<int>(number);
}

// Throws qzrender::OptionError.
Arguments parse(int argc, char **argv) {
  Arguments arguments;
  qzrender::CommandLine line("qzassemble", [](const std::string &message) { throw qzrender::OptionError(message); });
  line.option("-o", 1, [&](const std::vector<std::string> &values) { arguments.output = values[0]; });
  line.flag("--quiet", [&] { arguments.quiet = true; });
  std::string fps, crf;
  std::vector<std::string> size;
  line.option("--fps", 1, [&](const std::vector<std::string> &values) { fps = values[0]; });
  line.option("--crf", 1, [&](const std::vector<std::string> &values) { crf = values[0]; });
  line.option("--res", 2, [&](const std::vector<std::string> &values) { size = values; });
  line.flag("--check", [&] { arguments.check = true; });
  line.flag("--samples", [&] { arguments.samples = true; });
  line.flag("-h,--help", [] {}); // answered before the rest is read
  line.positional([&](const std::string &piece) { arguments.pieces.push_back(piece); });
  line.parse(std::vector<std::string>(argv + 1, argv + argc));
  if (arguments.output.empty())
    throw qzrender::OptionError("-o: no output image given");
  // A check is of a movie's settings, and names an extension that is none.
  arguments.movie = qzrender::isMovieName(arguments.output) || arguments.check;
  if (!arguments.movie && (!fps.empty() || !crf.empty()))
    throw qzrender::OptionError(std::string(fps.empty() ? "--crf" : "--fps") +
                                ": only for a movie (-o .mp4, .mkv, .webm or .mov)");
  if (!fps.empty())
    arguments.fps = wholeNumber("--fps", fps);
  if (!crf.empty())
    arguments.crf = wholeNumber("--crf", crf);
  if (arguments.check != !size.empty())
    throw qzrender::OptionError("--check --res W H: only together");
  if (arguments.check) {
    arguments.width = wholeNumber("--res", size[0]);
    arguments.height = wholeNumber("--res", size[1]);
    if (!arguments.pieces.empty())
      throw qzrender::OptionError("--check: takes no frames");
  } else if (arguments.pieces.empty()) {
    throw qzrender::OptionError(arguments.movie ? "no frames given" : "no pieces given");
  }
  if (arguments.samples && (arguments.movie || !arguments.output.ends_with(".exr")))
    throw qzrender::OptionError("--samples: samples files assemble into a samples file; name it .exr");
  if (!arguments.movie)
    if (const std::string problem = qzrender::checkImageName(arguments.output); !problem.empty())
      throw qzrender::OptionError("-o: " + problem);
  // Writing the output over a piece would lose the piece.
  for (const std::string &piece : arguments.pieces) {
    std::error_code error;
    if (std::filesystem::equivalent(arguments.output, piece, error))
      throw qzrender::OptionError("-o: \"" + qzscene::printableText(arguments.output) + "\" is the piece \"" +
                                  qzscene::printableText(piece) + "\"; give the frame a name of its own");
  }
  return arguments;
}

// The headers of every piece, and a problem for each that is none.
std::vector<Piece> readHeaders(const std::vector<std::string> &paths, std::vector<std::string> *problems) {
  std::vector<Piece> pieces;
  for (const std::string &path : paths) {
    try {
      const PieceFile file(path);
      checkPieceFile(file, path);
      std::string error;
      auto input = file.openImage(&error);
      if (!input) {
        problems->push_back(qzscene::printableText(path) + ": cannot be read: " + qzscene::printableText(error));
        continue;
      }
      pieces.push_back(describePiece(path, input->header()));
      pieces.back().identity = file.identity();
    } catch (const PieceError &error) {
      problems->push_back(error.what());
    }
  }
  return pieces;
}

// The metadata one qzrender run of the whole frame writes: what the pieces
// share, their summed sample count, and their latest time.
qzrender::ImageMetadata frameMetadata(const Frame &frame) {
  auto shared = [&](const std::string &name) {
    const auto found = frame.shared.find(name);
    return found == frame.shared.end() ? std::string() : found->second;
  };
  qzrender::ImageMetadata metadata;
  metadata.scene = shared("qzrender:scene");
  metadata.shader = shared("qzrender:shader");
  metadata.parameters = shared("qzrender:parameters");
  const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
  metadata.dateTime = (epoch && *epoch) || frame.dateTime.empty() ? qzrender::imageDateTime() : frame.dateTime;
  // Attributes qzrender writes that this build does not know by name go
  // through as the pieces have them.
  metadata.sampleCount = frame.sampleCount;
  for (const auto &[name, value] : frame.shared)
    if (name.starts_with("qzrender:") && name != "qzrender:scene" && name != "qzrender:shader" &&
        name != "qzrender:parameters" && name != kSamplesAttribute && name != kSamplingAttribute &&
        name != qzrender::kTilesAttribute)
      metadata.pieceAttributes.emplace_back(name, value);
  return metadata;
}

int run(const Arguments &arguments) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> problems;
  limitPieceReading();
  std::vector<Piece> pieces = readHeaders(arguments.pieces, &problems);
  Frame frame;
  for (const std::string &problem : checkPieces(std::move(pieces), &frame))
    problems.push_back(problem);
  if (!problems.empty()) {
    for (const std::string &problem : problems)
      std::fprintf(stderr, "qzassemble: error: %s\n", shown(problem).c_str());
    std::fprintf(stderr, "qzassemble: nothing written to \"%s\"\n", qzscene::printableText(arguments.output).c_str());
    return kFailure;
  }

  qzrender::RenderSettings settings;
  settings.width = frame.width;
  settings.height = frame.height;
  settings.region = qzrender::Region{0, 0, frame.width - 1, frame.height - 1};
  settings.samples = std::atoi(frame.shared[kSamplesAttribute].c_str());
  // The sampling the pieces were rendered with, which the writer states as
  // one run of the frame would.
  if (const auto sampling = frame.shared.find(kSamplingAttribute);
      sampling != frame.shared.end() && !qzrender::parseSamplingText(sampling->second, &settings))
    throw std::runtime_error(frame.pieces.front().path + ": its " + kSamplingAttribute + " \"" +
                             qzscene::printableText(sampling->second) + "\" is not qzrender's");
  const qzrender::ImageMetadata metadata = frameMetadata(frame);
  if (!frame.extraNames.empty() && !arguments.output.ends_with(".exr"))
    throw std::runtime_error("the pieces hold output channels (" + frame.extraNames.front() +
                             ", ...), which only EXR keeps; assemble them to .exr");

  qzrender::OutputFile output(arguments.output);
  // The module's formats are the ones written as a stream of bands.
  const bool streamed = qzrender::needsImageModule(arguments.output);
  std::optional<qzrender::ImageModule> module;
  if (streamed)
    module = qzrender::loadImageModule(qzrender::installedFolders().libraries);
  FrameReader reader(frame);
  if (streamed) {
    qzrender::StreamedImage image{frame.width,
                                  frame.height,
                                  frame.channels - static_cast<int>(frame.extraNames.size()),
                                  [&](int row, int count, float *pixels) { reader.read(row, count, pixels); },
                                  kAssemblyBandRows,
                                  frame.extraNames};
    qzrender::writeStreamedImage(output.temporaryPath(), arguments.output, image, settings, metadata,
                                 module ? &*module : nullptr);
  } else {
    // Written from the bottom up: the whole frame at once.
    if (static_cast<long long>(frame.width) * frame.height > qzrender::kMaxImagePixels)
      throw std::runtime_error("cannot write \"" + arguments.output + "\": a PFM of " + std::to_string(frame.width) +
                               "x" + std::to_string(frame.height) +
                               " would be assembled in memory; assemble it to .exr, which streams");
    qzrender::Image image{frame.width, frame.height, frame.channels, {}};
    image.pixels.resize(static_cast<size_t>(frame.width) * frame.height * frame.channels);
    // Band by band all the same, so that only the pieces of one band are
    // open at a time.
    for (int row = 0; row < frame.height; row += kAssemblyBandRows)
      reader.read(row, std::min(kAssemblyBandRows, frame.height - row),
                  image.pixels.data() + static_cast<size_t>(row) * frame.width * frame.channels);
    qzrender::writeImage(output.temporaryPath(), arguments.output, image, settings, metadata,
                         module ? &*module : nullptr);
  }
  output.commit();
  if (!arguments.quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("qzassemble: %s %dx%d from %zu pieces, %.3f s, %.1f Mpixel/s\n",
                qzscene::printableText(arguments.output).c_str(), frame.width, frame.height, frame.pieces.size(),
                seconds, static_cast<double>(frame.width) * frame.height / 1e6 / seconds);
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // An interrupted assembly leaves no temporary file and no encoder running.
  qzrender::cleanUpOnSignals();
  // A band of a wide grid opens a piece for every column: take every file
  // descriptor the system allows this process, not only the soft limit.
  if (rlimit files; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(kUsageText, stdout);
      return 0;
    }
  Arguments arguments;
  try {
    arguments = parse(argc, argv);
  } catch (const qzrender::OptionError &error) {
    std::fprintf(stderr, "qzassemble: error: %s\n", shown(error.what()).c_str());
    return kUsage;
  }
  try {
    if (arguments.check) {
      qzrender::checkMovieOutput({arguments.output, arguments.width, arguments.height, arguments.fps, arguments.crf});
      return 0;
    }
    if (arguments.samples) {
      const std::string summary = assembleSamples(arguments.pieces, arguments.output);
      if (!arguments.quiet)
        std::printf("qzassemble: %s\n", summary.c_str());
      return 0;
    }
    if (arguments.movie)
      return assembleMovie({arguments.output, arguments.pieces, arguments.fps, arguments.crf, arguments.quiet});
    return run(arguments);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "qzassemble: error: %s\nqzassemble: nothing written to \"%s\"\n", shown(error.what()).c_str(),
                 qzscene::printableText(arguments.output).c_str());
    return kFailure;
  }
}
