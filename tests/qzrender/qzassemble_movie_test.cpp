// qzassemble's movie form from the outside: an animation's PNG frames,
// rendered apart, encoded into a lossless movie that decodes to exactly the
// frames' pixels, colour and scalar; and every frame that cannot go in is
// named before ffmpeg starts, with nothing written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qzrender_run.h"
#include "scene_folder.h"

namespace {

using namespace qztest;
namespace fs = std::filesystem;

std::string scene() { return std::string(QZ_EXAMPLES_DIR) + "/full_view_ramp.mi"; }

std::string commandOutput(const std::string &command) {
  std::string output;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return output;
  char buffer[65536];
  for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, count);
  pclose(pipe);
  return output;
}

// Frames 0 .. count - 1 of a short "animation": the budget differs from
// frame to frame, so that frames out of order or repeated would show.
std::vector<std::string> renderFrames(const SceneFolder &folder, const std::vector<std::string> &options, int count,
                                      const std::string &width = "40", const std::string &stem = "f") {
  std::vector<std::string> frames;
  for (int frame = 0; frame < count; ++frame) {
    frames.push_back(folder.file(stem + "." + std::to_string(frame) + ".png"));
    std::vector<std::string> arguments{scene(),   "-o",      frames.back(),
                                       "--res",   width,     "30",
                                       "--quiet", "--param", "fractal.iterations=" + std::to_string(20 + 15 * frame)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const RunResult run = runQzrender(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
  }
  return frames;
}

RunResult encode(const std::string &movie, const std::vector<std::string> &frames) {
  std::vector<std::string> arguments{"-o", movie, "--fps", "12", "--quiet"};
  arguments.insert(arguments.end(), frames.begin(), frames.end());
  return runProgram(QZASSEMBLE_EXE, arguments);
}

// FFV1 is lossless: the movie's frames are the PNG frames' bytes, read
// without any conversion, in the order given. A colour shader's frames are
// RGBA, a scalar one's gray.
TEST(MovieAssembly, LosslessMovieHoldsTheFramesBytes) {
  const struct {
    const char *name;
    std::vector<std::string> options;
    const char *pixelFormat;
  } cases[] = {{"colour", {}, "rgba"}, {"scalar", {"--shader", "fractal"}, "gray"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const SceneFolder folder;
    const std::vector<std::string> frames = renderFrames(folder, c.options, 4);
    const std::string movie = folder.file("anim.mkv");
    const RunResult run = encode(movie, frames);
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    // ffmpeg reads the PNGs itself, f.0.png to f.3.png, in one run.
    const std::string expected = commandOutput("ffmpeg -v error -i '" + folder.file("f.%d.png") +
                                               "' -f rawvideo -pix_fmt " + c.pixelFormat + " -");
    ASSERT_EQ(expected.size(), 4u * 40 * 30 * (c.pixelFormat == std::string("rgba") ? 4 : 1));
    EXPECT_TRUE(commandOutput("ffmpeg -v error -i '" + movie + "' -f rawvideo -pix_fmt " + c.pixelFormat + " -") ==
                expected);
    EXPECT_EQ(commandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 '" +
                            movie + "'"),
              "12/1\n");
  }
}

// Each frame that cannot go into the movie is named, all of them at once,
// and nothing is left: neither the movie nor ffmpeg's temporary file.
TEST(MovieAssembly, RefusesFramesThatMakeNoMovieNamingThem) {
  const SceneFolder folder;
  std::vector<std::string> frames = renderFrames(folder, {}, 2);
  const std::string wide = renderFrames(folder, {}, 1, "42", "wide").front();
  std::ofstream(folder.file("text.png")) << "no image";
  std::ofstream(folder.file("cut.png"), std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 16);
  frames.insert(frames.end(),
                {folder.file("absent.png"), wide, folder.file("text.png"), folder.file("cut.png"), folder.path()});
  const RunResult run = encode(folder.file("anim.mp4"), frames);
  EXPECT_EQ(run.exitCode, 1);
  for (const std::string &said :
       {folder.file("absent.png") + ": No such file or directory",
        wide + ": is 42x30 with 4 channels, the first frame 40x30 with 4", folder.file("text.png") + ": is not a PNG",
        folder.file("cut.png") + ": cannot be read", folder.path() + ": is not a regular file",
        "nothing written to \"" + folder.file("anim.mp4") + "\""})
    EXPECT_NE(run.standardError.find(said), std::string::npos) << "no \"" << said << "\" in:\n" << run.standardError;
  EXPECT_EQ(run.standardError.find("f.0.png"), std::string::npos) << run.standardError;
  EXPECT_FALSE(fs::exists(folder.file("anim.mp4")));
  EXPECT_EQ(folder.listing().find("anim"), std::string::npos) << folder.listing();
}

// The farm tool's question before it submits: can a movie of this size be
// written? Nothing is written either way.
TEST(MovieAssembly, CheckAnswersForTheSize) {
  const SceneFolder folder;
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string said;
  } cases[] = {
      {{"-o", folder.file("a.mp4"), "--check", "--res", "64", "48"}, 0, ""},
      {{"-o", folder.file("a.mp4"), "--check", "--res", "63", "48"}, 1, "needs an even width and height"},
      {{"-o", folder.file("a.mkv"), "--crf", "20", "--check", "--res", "63", "48"}, 1, "FFV1 (.mkv) takes no crf"},
      {{"-o", folder.file("none/a.webm"), "--check", "--res", "64", "48"}, 1, "none"},
      {{"-o", folder.file("a.avi"), "--check", "--res", "64", "48"}, 1, "\".avi\" is not a movie"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    const RunResult run = runProgram(QZASSEMBLE_EXE, c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError;
    EXPECT_NE(run.standardError.find(c.said), std::string::npos) << run.standardError;
  }
  EXPECT_EQ(folder.listing(), "");
}

} // namespace
