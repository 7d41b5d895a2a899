// Movies through Debian's ffmpeg, read back with ffmpeg and ffprobe: the
// lossless container gives back the very bytes, the others the frames, size
// and colours given; a missing or failing ffmpeg is refused or reported with
// its message, and a movie that did not end leaves nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "movie_writer.h"
#include "qzrender_run.h"
#include "scene_folder.h"

namespace {

using qzrender::checkMovieOutput;
using qzrender::MovieSettings;
using qzrender::MovieWriter;
using qztest::RunResult;
using qztest::SceneFolder;
using Bytes = std::vector<unsigned char>;

// Sets (or, with nullopt, unsets) a variable for the scope's life.
class ScopedVariable {
public:
  ScopedVariable(const char *name, std::optional<std::string> value) : name_(name) {
    if (const char *before = std::getenv(name))
      before_ = before;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (before_)
      setenv(name_, before_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable &) = delete;
  ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
  const char *name_;
  std::optional<std::string> before_;
};

Bytes commandOutput(const std::string &command) {
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    throw std::runtime_error("cannot run " + command);
  Bytes output;
  unsigned char buffer[65536];
  for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.insert(output.end(), buffer, buffer + count);
  pclose(pipe);
  return output;
}

std::string commandText(const std::string &command) {
  const Bytes output = commandOutput(command);
  return std::string(output.begin(), output.end());
}

// Every frame of the movie as raw bytes of `pixelFormat`.
Bytes decoded(const std::string &movie, const char *pixelFormat) {
  return commandOutput("ffmpeg -v error -i '" + movie + "' -f rawvideo -pix_fmt " + pixelFormat + " -");
}

// Bytes that differ from channel to channel, pixel to pixel and frame to
// frame, over every value from 0 to 255.
Bytes patternFrame(const MovieSettings &settings, int frame) {
  Bytes bytes(static_cast<size_t>(settings.width) * settings.height * settings.channels);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>((i * 7 + static_cast<size_t>(frame) * 29) & 0xFF);
  return bytes;
}

// An executable script standing in for ffmpeg.
std::string fakeFfmpeg(const SceneFolder &folder, const std::string &body) {
  const std::string path = folder.write("ffmpeg", "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

std::string movieError(const MovieSettings &settings, int frames) {
  try {
    MovieWriter writer(settings);
    const Bytes frame = patternFrame(settings, 0);
    for (int i = 0; i < frames; ++i)
      writer.addFrame(frame.data());
    writer.finish();
  } catch (const std::runtime_error &error) {
    return error.what();
  }
  return "no error";
}

TEST(MovieWriter, LosslessMkvGivesBackTheBytesGiven) {
  struct Case {
    const char *name;
    int channels;
    const char *pixelFormat;
  };
  // An odd size, which FFV1 takes as it is.
  for (const Case &c : {Case{"colour.mkv", 4, "rgba"}, Case{"scalar.MKV", 1, "gray"}}) {
    SCOPED_TRACE(c.name);
    SceneFolder folder;
    const MovieSettings settings{folder.file(c.name), 7, 5, 25, -1, c.channels};
    Bytes expected;
    {
      MovieWriter writer(settings);
      for (int frame = 0; frame < 3; ++frame) {
        const Bytes bytes = patternFrame(settings, frame);
        writer.addFrame(bytes.data());
        expected.insert(expected.end(), bytes.begin(), bytes.end());
      }
      writer.finish();
    }
    EXPECT_EQ(folder.listing(), c.name);
    EXPECT_EQ(decoded(settings.output, c.pixelFormat), expected);
  }
}

// Flat frames of saturated colours, which a YUV matrix other than the one
// the file is tagged with shifts by a dozen levels.
TEST(MovieWriter, LossyContainersHoldTheFramesSizeAndColoursGiven) {
  struct Case {
    const char *name;
    int width, height;
    const char *probed; // codec, width, height, frames
  };
  const unsigned char colours[][4] = {{200, 40, 60, 255}, {30, 180, 220, 255}, {250, 240, 20, 255}};
  const int frames = 5;
  for (const Case &c : {Case{"zoom.mp4", 64, 48, "h264,64,48,5\n"}, Case{"zoom.webm", 63, 47, "vp9,63,47,5\n"},
                        Case{"zoom.mov", 64, 48, "prores,64,48,5\n"}}) {
    SCOPED_TRACE(c.name);
    SceneFolder folder;
    const MovieSettings settings{folder.file(c.name), c.width, c.height, 25, -1, 4};
    const size_t pixels = static_cast<size_t>(c.width) * c.height;
    {
      MovieWriter writer(settings);
      for (int frame = 0; frame < frames; ++frame) {
        Bytes bytes;
        for (size_t i = 0; i < pixels; ++i)
          bytes.insert(bytes.end(), colours[frame % 3], colours[frame % 3] + 4);
        writer.addFrame(bytes.data());
      }
      writer.finish();
    }
    EXPECT_EQ(commandText("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                          settings.output + "'"),
              c.probed);
    const Bytes decodedBytes = decoded(settings.output, "rgb24");
    ASSERT_EQ(decodedBytes.size(), pixels * 3 * frames);
    int worst = 0;
    for (size_t i = 0; i < decodedBytes.size(); ++i) {
      const int given = colours[(i / (pixels * 3)) % 3][i % 3];
      worst = std::max(worst, std::abs(decodedBytes[i] - given));
    }
    EXPECT_LE(worst, 4);
  }
}

TEST(MovieWriter, RefusesBeforeAnythingRenders) {
  SceneFolder folder;
  struct Case {
    const char *variable; // set to value for the case, when not null
    const char *value;
    const char *name; // in the folder
    int width, height, fps, crf, channels;
    const char *why;
  };
  const Case cases[] = {
      {"QZ_FFMPEG", "/nonexistent/ffmpeg", "zoom.mp4", 64, 48, 25, -1, 4,
       "movies need ffmpeg, and QZ_FFMPEG names \"/nonexistent/ffmpeg\", which is not an executable file"},
      {"PATH", "", "zoom.mp4", 64, 48, 25, -1, 4,
       "movies need ffmpeg, which is not on PATH (install Debian's ffmpeg, or name it in QZ_FFMPEG)"},
      {"QZ_FFMPEG", "no-such-encoder", "zoom.mp4", 64, 48, 25, -1, 4,
       "movies need ffmpeg, and QZ_FFMPEG names \"no-such-encoder\", which is not on PATH"},
      {nullptr, nullptr, "zoom.avi", 64, 48, 25, -1, 4,
       "\".avi\" is not a movie (movies are .mp4, .mkv, .webm and .mov)"},
      {nullptr, nullptr, "zoom.mp4", 65, 49, 25, -1, 4,
       "H.264 in yuv420p needs an even width and height, not 65 x 49 (render 64 x 48, or write .mkv, .webm or .mov)"},
      {nullptr, nullptr, "zoom.mkv", 64, 48, 25, 18, 4, "FFV1 (.mkv) takes no crf, not 18: it is lossless"},
      {nullptr, nullptr, "zoom.webm", 64, 48, 25, 64, 4, "crf 64 is outside VP9's 0..63 (or -1, its default)"},
      {nullptr, nullptr, "zoom.mkv", 64, 48, 0, -1, 4, "the frame rate must be at least 1 frame a second, not 0"},
      {nullptr, nullptr, "zoom.mkv", 64, 48, 25, -1, 3, "frames of 3 channels (a movie takes 1 or 4)"},
      {nullptr, nullptr, "missing/zoom.mp4", 64, 48, 25, -1, 4, "No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::optional<ScopedVariable> variable;
    if (c.variable != nullptr)
      variable.emplace(c.variable, c.value);
    const MovieSettings settings{folder.file(c.name), c.width, c.height, c.fps, c.crf, c.channels};
    const std::string expected = "cannot write \"" + settings.output + "\": " + c.why;
    try {
      checkMovieOutput(settings);
      ADD_FAILURE() << "checkMovieOutput took it";
    } catch (const std::runtime_error &error) {
      EXPECT_EQ(error.what(), expected);
    }
    // The writer checks the same before it starts ffmpeg.
    EXPECT_EQ(movieError(settings, 1), expected);
    EXPECT_EQ(folder.listing(), "");
  }
}

// ffmpeg's last words name the output as the user gave it, not the file
// ffmpeg was handed; an ffmpeg that stops reading at once must not take
// qzrender with it through SIGPIPE.
TEST(MovieWriter, FfmpegFailureIsReportedWithItsMessageAndLeavesNothing) {
  struct Case {
    const char *script;
    const char *why;
  };
  const Case cases[] = {
      {"echo \"Unknown encoder 'libx264'\" >&2; exit 1", "ffmpeg failed with exit status 1: Unknown encoder 'libx264'"},
      {"cat >/dev/null; for last; do :; done; echo \"frame=  40\" >&2; echo \"$last: No space left on device\" >&2; "
       "exit 3",
       "ffmpeg failed with exit status 3: frame=  40; OUTPUT: No space left on device"},
      {"cat >/dev/null; kill -KILL $$", "ffmpeg was killed by signal 9 (Killed)"},
      {"head -c 100 >/dev/null; exit 0", "ffmpeg stopped reading its input before the last frame"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    SceneFolder tools, folder;
    const ScopedVariable ffmpeg("QZ_FFMPEG", fakeFfmpeg(tools, c.script));
    const MovieSettings settings{folder.file("zoom.mp4"), 256, 256};
    std::string why = c.why;
    if (const size_t at = why.find("OUTPUT"); at != std::string::npos)
      why.replace(at, 6, settings.output);
    EXPECT_EQ(movieError(settings, 40), "cannot write \"" + settings.output + "\": " + why);
    EXPECT_EQ(folder.listing(), "");
  }
}

// A process that ignores SIGCHLD has its children reaped by the system, and
// never learns whether ffmpeg succeeded: the movie is not taken on trust.
TEST(MovieWriter, FfmpegOfUnknownEndIsAFailure) {
  SceneFolder tools, folder;
  const ScopedVariable ffmpeg("QZ_FFMPEG", fakeFfmpeg(tools, "cat >/dev/null; exit 1"));
  const MovieSettings settings{folder.file("zoom.mkv"), 8, 8};
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &before);
  const std::string error = movieError(settings, 2);
  sigaction(SIGCHLD, &before, nullptr);
  EXPECT_EQ(error, "cannot write \"" + settings.output + "\": how ffmpeg ended is unknown (No child processes)");
  EXPECT_EQ(folder.listing(), "");
}

TEST(MovieWriter, MovieWithoutFramesIsRefusedAndLeavesNothing) {
  SceneFolder folder;
  const MovieSettings settings{folder.file("empty.mkv"), 8, 8};
  EXPECT_EQ(movieError(settings, 0), "cannot write \"" + settings.output + "\": a movie needs at least one frame");
  EXPECT_EQ(folder.listing(), "");
}

TEST(MovieWriter, UnfinishedMovieLeavesNothing) {
  SceneFolder folder;
  const MovieSettings settings{folder.file("zoom.mp4"), 64, 48};
  {
    MovieWriter writer(settings);
    const Bytes frame = patternFrame(settings, 0);
    for (int i = 0; i < 3; ++i)
      writer.addFrame(frame.data());
  }
  EXPECT_EQ(folder.listing(), "");
}

// An ffmpeg that never reads: addFrame takes the frame being written and the
// queued ones without waiting for it (each larger than the pipe), and the
// writer's end stops it, leaving no process behind.
TEST(MovieWriter, AddFrameRunsAheadOfFfmpegAndTheEndStopsIt) {
  SceneFolder tools, folder;
  const std::string pidFile = tools.file("pid");
  const ScopedVariable ffmpeg("QZ_FFMPEG", fakeFfmpeg(tools, "echo $$ > '" + pidFile + ".part'; mv '" + pidFile +
                                                                 ".part' '" + pidFile + "'; exec sleep 600"));
  const MovieSettings settings{folder.file("zoom.mkv"), 1024, 1024};
  pid_t ffmpegPid = 0;
  {
    MovieWriter writer(settings);
    const Bytes frame = patternFrame(settings, 0);
    for (int i = 0; i < 1 + MovieWriter::kQueuedFrames; ++i)
      writer.addFrame(frame.data());
    while (!(std::ifstream(pidFile) >> ffmpegPid))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(kill(ffmpegPid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(folder.listing(), "");
}

// An encoder that never reads, with a process of its own in its group
// (standing for ffmpeg's helpers): it writes that process's id to `pidFile`.
std::string stalledFfmpeg(const SceneFolder &tools, const std::string &pidFile) {
  return fakeFfmpeg(tools,
                    "sleep 1000 & echo $! > '" + pidFile + ".part'; mv '" + pidFile + ".part' '" + pidFile + "'; wait");
}

pid_t waitForPid(const std::string &pidFile) {
  pid_t pid = 0;
  while (!(std::ifstream(pidFile) >> pid))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pid;
}

// Whether the process ends within a few seconds (a killed process's parent
// reaps it).
bool ends(pid_t pid) {
  for (int tick = 0; tick < 500; ++tick) {
    if (kill(pid, 0) != 0 && errno == ESRCH)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An encoder that stops reading fails the movie after the stall limit,
// whether frames wait to be written (large ones) or every frame sits in the
// pipe at the end (small ones), and its whole process group is killed.
TEST(MovieWriter, EncoderThatStopsReadingFailsTheMovieAndIsKilled) {
  const ScopedVariable limit("QZ_ENCODER_STALL_SECONDS", "1");
  for (const int size : {8, 1024}) {
    SCOPED_TRACE(size);
    SceneFolder tools, folder;
    const std::string pidFile = tools.file("pid");
    const ScopedVariable ffmpeg("QZ_FFMPEG", stalledFfmpeg(tools, pidFile));
    const MovieSettings settings{folder.file("zoom.mkv"), size, size};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(movieError(settings, 6), "cannot write \"" + settings.output +
                                           "\": ffmpeg took none of its input for 1 s, and was stopped (is "
                                           "QZ_FFMPEG an encoder that reads its standard input?)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(ends(waitForPid(pidFile)));
    EXPECT_EQ(folder.listing(), "");
  }
}

// cancel() from another thread, or the settings' cancel flag, stops a
// writer waiting on a stalled encoder at once: the owner's addFrame fails,
// the encoder's group is killed, and nothing is left.
TEST(MovieWriter, CancelFromAnotherThreadStopsAWaitingWriter) {
  for (const bool byFlag : {false, true}) {
    SCOPED_TRACE(byFlag ? "flag" : "cancel()");
    SceneFolder tools, folder;
    const std::string pidFile = tools.file("pid");
    const ScopedVariable ffmpeg("QZ_FFMPEG", stalledFfmpeg(tools, pidFile));
    std::atomic<bool> flag{false};
    MovieSettings settings{folder.file("zoom.mkv"), 1024, 1024};
    settings.cancel = &flag;
    std::string error = "no error";
    const auto start = std::chrono::steady_clock::now();
    {
      MovieWriter writer(settings);
      std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (byFlag)
          flag.store(true);
        else
          writer.cancel();
      });
      const Bytes frame = patternFrame(settings, 0);
      try {
        for (int i = 0; i < 20; ++i)
          writer.addFrame(frame.data());
        writer.finish();
      } catch (const std::runtime_error &failure) {
        error = failure.what();
      }
      canceller.join();
      EXPECT_TRUE(ends(waitForPid(pidFile)));
    }
    EXPECT_EQ(error, "cannot write \"" + settings.output + "\": the movie was cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(folder.listing(), "");
  }
}

// The tools that encode: a stalled encoder fails qzrender's and qzassemble's
// movie with the message, and a signal to qzrender kills the encoder's group.
TEST(MovieWriter, ToolsNeverWaitForeverOnAStalledEncoder) {
  SceneFolder tools, folder;
  const std::string pidFile = tools.file("pid");
  const std::string fake = stalledFfmpeg(tools, pidFile);
  const std::string scene = std::string(QZ_EXAMPLES_DIR) + "/full_view_ramp.mi";
  const std::vector<std::string> zoom{
      scene, "-o",   folder.file("m.mp4"), "--res", "8",      "8", "--zoom-to", "-0.75", "-0.74",
      "0.1", "0.11", "--frames",           "3",     "--quiet"};
  const std::vector<std::string> stalled{"QZ_FFMPEG=" + fake, "QZ_ENCODER_STALL_SECONDS=1"};
  const RunResult render = qztest::runQzrender(zoom, stalled);
  EXPECT_EQ(render.exitCode, 1);
  EXPECT_NE(render.standardError.find("ffmpeg took none of its input for 1 s"), std::string::npos)
      << render.standardError;
  std::vector<std::string> frames;
  for (const char *name : {"a.png", "b.png"}) {
    frames.push_back(tools.file(name));
    ASSERT_EQ(qztest::runQzrender({scene, "-o", frames.back(), "--res", "8", "8", "--quiet"}).exitCode, 0);
  }
  const RunResult assemble =
      qztest::runProgram(QZASSEMBLE_EXE, {"-o", folder.file("m.mkv"), "--quiet", frames[0], frames[1]}, stalled);
  EXPECT_EQ(assemble.exitCode, 1);
  EXPECT_NE(assemble.standardError.find("ffmpeg took none of its input for 1 s"), std::string::npos)
      << assemble.standardError;
  EXPECT_EQ(folder.listing(), "");

  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    std::filesystem::remove(pidFile);
    const ScopedVariable ffmpeg("QZ_FFMPEG", fake);
    const pid_t qzrender = qztest::startQzrender(zoom);
    const pid_t encoderHelper = waitForPid(pidFile);
    kill(qzrender, signalNumber);
    int status = 0;
    waitpid(qzrender, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);
    EXPECT_TRUE(ends(encoderHelper));
    EXPECT_EQ(folder.listing(), "");
  }
}

} // namespace
