// qzrender's animations from the outside: a key's frame is the still render
// of its state, the frames of one run are those of separate --frame runs,
// --resume after a kill renders only the frames missing, and a mistake in
// the file or the frames asked for is refused before any frame renders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "image_file.h"
#include "qzrender_run.h"
#include "scene_folder.h"

namespace {

using namespace qztest;
namespace fs = std::filesystem;

// The full view through the ramp, and a second Mandelbrot to connect.
const std::string kScene = "link \"qzFractalMandelbrot.so\"\nlink \"qzFractalColorizerArea5.so\"\n"
                           "$include \"qzFractalMandelbrot.mi\"\n$include \"qzFractalColorizerArea5.mi\"\n"
                           "shader \"other\" \"qzFractalMandelbrot\" (\"left\" -1.5, \"right\" 0.5, \"bottom\" -1,"
                           " \"top\" 1, \"iterations\" 40)\n"
                           "shader \"fractal\" \"qzFractalMandelbrot\" (\"left\" -2.25, \"right\" 0.75,"
                           " \"bottom\" -1.125, \"top\" 1.125, \"iterations\" 100)\n"
                           "shader \"ramp\" \"qzFractalColorizerArea5\" (\"value\" = \"fractal\", \"limit1\" 0.01,"
                           " \"color0\" 0 0 0 1)\n";

// Three keys over frames 0 to 8: colour and budget, then a zoom eased in and
// out, then a connection to the other Mandelbrot.
const std::string kKeys =
    "{\"frame\": 0, \"values\": {\"fractal.iterations\": 150, \"ramp.color5\": \"1 0.8 0.2 1\"}},\n"
    "{\"frame\": 4, \"view\": [-0.8, -0.7, 0.05, 0.125], \"values\": {\"fractal.iterations\": 300,"
    " \"ramp.limit1\": 0.02}, \"ease\": \"in-out\"},\n"
    "{\"frame\": 8, \"view\": [-0.76, -0.74, 0.1, 0.115], \"connections\": {\"ramp.value\": \"other\"}}";

std::string animationText(const std::string &keys) {
  return "{\"qzfractal_animation\": 1, \"view_instance\": \"fractal\", \"keys\": [\n" + keys + "\n]}\n";
}

std::string bytesOf(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Animated {
  SceneFolder folder;
  std::string scene, animation;
  explicit Animated(const std::string &keys = kKeys)
      : scene(folder.write("scene.mi", kScene)), animation(folder.write("anim.json", animationText(keys))) {}

  RunResult run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {scene, "--res", "48", "36", "-t", "2"});
    return runQzrender(arguments);
  }
  // Frames present in the folder `sub`, sorted.
  std::vector<std::string> frames(const std::string &sub) const {
    std::vector<std::string> names;
    if (fs::exists(folder.file(sub)))
      for (const auto &entry : fs::directory_iterator(folder.file(sub)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// At each key the frame is the image a still render of the key's state
// writes, pixels and metadata: values through --param, the rectangle as
// the view's four values. A connection is no --param: that key's still
// render reads it from a scene file of its own, and its pixels must match.
TEST(AnimationRender, EachKeyIsTheStillRenderOfItsState) {
  const Animated animated;
  fs::create_directory(animated.folder.file("frames"));
  const RunResult all =
      animated.run({"--animation", animated.animation, "-o", animated.folder.file("frames/f.%d.png")});
  ASSERT_EQ(all.exitCode, 0) << all.standardError;

  struct Still {
    int frame;
    std::vector<std::string> parameters;
  };
  for (const Still &still : {Still{0, {"fractal.iterations=150", "ramp.color5=1 0.8 0.2 1"}},
                             Still{4,
                                   {"fractal.left=-0.8", "fractal.right=-0.7", "fractal.bottom=0.05",
                                    "fractal.top=0.125", "fractal.iterations=300", "ramp.limit1=0.02"}}}) {
    std::vector<std::string> arguments{"-o", animated.folder.file("still.png"), "--quiet"};
    for (const std::string &parameter : still.parameters)
      arguments.insert(arguments.end(), {"--param", parameter});
    ASSERT_EQ(animated.run(arguments).exitCode, 0);
    EXPECT_EQ(bytesOf(animated.folder.file("frames/f." + std::to_string(still.frame) + ".png")),
              bytesOf(animated.folder.file("still.png")))
        << "frame " << still.frame;
  }

  std::string connected = kScene;
  connected.replace(connected.find("\"value\" = \"fractal\""), 19, "\"value\" = \"other\"");
  const RunResult still =
      runQzrender({animated.folder.write("connected.mi", connected), "--res", "48", "36", "-o",
                   animated.folder.file("connected.png"), "--param", "fractal.left=-0.76", "--param",
                   "fractal.right=-0.74", "--param", "fractal.bottom=0.1", "--param", "fractal.top=0.115"});
  ASSERT_EQ(still.exitCode, 0) << still.standardError;
  EXPECT_TRUE(readImageFile(animated.folder.file("frames/f.8.png")).pixels ==
              readImageFile(animated.folder.file("connected.png")).pixels);
}

// One process, whose network takes each frame's values in place and is
// loaded anew where the connection changes, writes the very files that a
// process per frame writes; a zoom's frames likewise.
TEST(AnimationRender, OneRunEqualsARunPerFrame) {
  const Animated animated;
  struct Case {
    std::vector<std::string> arguments;
    int frames;
  };
  for (const Case &c :
       {Case{{"--animation", animated.animation}, 9},
        Case{{"--zoom-to", "-0.75", "-0.7", "0.05", "0.0875", "--frames", "5", "--zoom-iterations", "100", "400"},
             5}}) {
    fs::remove_all(animated.folder.file("all"));
    fs::remove_all(animated.folder.file("one"));
    fs::create_directory(animated.folder.file("all"));
    fs::create_directory(animated.folder.file("one"));
    std::vector<std::string> whole = c.arguments;
    whole.insert(whole.end(), {"-o", animated.folder.file("all/f.%02d.png")});
    const RunResult run = animated.run(whole);
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_NE(run.standardOutput.find(" frames 0 to " + std::to_string(c.frames - 1) + " (" + std::to_string(c.frames) +
                                      " rendered, 0 present), 48x36, "),
              std::string::npos)
        << run.standardOutput;
    for (int frame = 0; frame < c.frames; ++frame) {
      std::vector<std::string> single = c.arguments;
      single.insert(single.end(),
                    {"-o", animated.folder.file("one/f.%02d.png"), "--frame", std::to_string(frame), "--quiet"});
      ASSERT_EQ(animated.run(single).exitCode, 0);
      const std::string name = (frame < 10 ? "f.0" : "f.") + std::to_string(frame) + ".png";
      EXPECT_EQ(bytesOf(animated.folder.file("all/" + name)), bytesOf(animated.folder.file("one/" + name)))
          << c.arguments[0] << " frame " << frame;
    }
    EXPECT_EQ(animated.frames("all"), animated.frames("one"));
  }
}

// Killed outright between frames or within one, an animation leaves whole
// frames only; --resume then renders exactly the frames missing, leaves
// the others untouched, and the frames are those of an uninterrupted run.
TEST(AnimationRender, ResumeAfterAKillRendersOnlyTheMissingFrames) {
  const Animated animated("{\"frame\": 0, \"values\": {\"fractal.iterations\": 1000}},"
                          "{\"frame\": 11, \"view\": [-0.8, -0.7, 0.05, 0.125], \"values\": "
                          "{\"fractal.iterations\": 3000}}");
  const std::vector<std::string> arguments{animated.scene, "--animation", animated.animation, "--res", "160", "120",
                                           "-t",           "2",           "--quiet"};
  fs::create_directory(animated.folder.file("whole"));
  std::vector<std::string> whole = arguments;
  whole.insert(whole.end(), {"-o", animated.folder.file("whole/f.%02d.png")});
  ASSERT_EQ(runQzrender(whole).exitCode, 0);

  fs::create_directory(animated.folder.file("killed"));
  std::vector<std::string> killed = arguments;
  killed.insert(killed.end(), {"-o", animated.folder.file("killed/f.%02d.png")});
  const int pid = startQzrender(killed);
  // Killed once it has written a few frames, in the middle of the next.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (animated.frames("killed").size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);

  const std::vector<std::string> present = animated.frames("killed");
  ASSERT_GE(present.size(), 3u);
  std::vector<fs::file_time_type> times;
  for (const std::string &name : present) {
    EXPECT_EQ(bytesOf(animated.folder.file("killed/" + name)), bytesOf(animated.folder.file("whole/" + name))) << name;
    times.push_back(fs::last_write_time(animated.folder.file("killed/" + name)));
  }
  std::vector<std::string> resumed = killed;
  resumed.erase(std::find(resumed.begin(), resumed.end(), "--quiet"));
  resumed.push_back("--resume");
  const RunResult resume = runQzrender(resumed);
  ASSERT_EQ(resume.exitCode, 0) << resume.standardError;
  EXPECT_NE(resume.standardOutput.find("frames 0 to 11 (" + std::to_string(12 - present.size()) + " rendered, " +
                                       std::to_string(present.size()) + " present)"),
            std::string::npos)
      << resume.standardOutput;
  for (size_t f = 0; f < present.size(); ++f)
    EXPECT_EQ(fs::last_write_time(animated.folder.file("killed/" + present[f])), times[f]) << present[f];
  EXPECT_EQ(animated.frames("killed"), animated.frames("whole"));
  for (const std::string &name : animated.frames("whole"))
    EXPECT_EQ(bytesOf(animated.folder.file("killed/" + name)), bytesOf(animated.folder.file("whole/" + name))) << name;
}

struct RefusedCase {
  const char *what;
  std::string keys; // the animation file's keys; empty: kKeys
  std::vector<std::string> arguments;
  int exitCode;
  std::string message; // in standard error
};

void PrintTo(const RefusedCase &c, std::ostream *out) { *out << c.what; }

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Whatever is wrong, even only with the last key or frame, nothing renders.
TEST_P(Refused, BeforeAnyFrameRenders) {
  const RefusedCase &c = GetParam();
  const Animated animated(c.keys.empty() ? kKeys : c.keys);
  fs::create_directory(animated.folder.file("frames"));
  std::vector<std::string> arguments{"--animation", animated.animation, "-o", animated.folder.file("frames/f.%d.png")};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const RunResult run = animated.run(arguments);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError;
  EXPECT_NE(run.standardError.find(c.message), std::string::npos) << run.standardError;
  EXPECT_TRUE(animated.frames("frames").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusedCase{"unknown parameter in the last key",
                    "{\"frame\": 0}, {\"frame\": 8, \"values\": {\"fractal.budget\": 5}}",
                    {},
                    1,
                    "anim.json: key 1 (frame 8): \"values\": \"fractal.budget\": error: shader \"qzFractalMandelbrot\" "
                    "has no parameter \"budget\""},
        RefusedCase{"a value the host refuses",
                    "{\"frame\": 0}, {\"frame\": 8, \"values\": {\"fractal.texSpace\": 64}}",
                    {},
                    1,
                    "anim.json: key 1 (frame 8): \"values\": \"fractal.texSpace\": error: "},
        RefusedCase{"keys out of order",
                    "{\"frame\": 5}, {\"frame\": 2}",
                    {},
                    1,
                    "anim.json: key 1 (frame 2): \"frame\": keys must be in order of their frames"},
        RefusedCase{"too deep at the end",
                    "{\"frame\": 0}, {\"frame\": 8, \"view\": [-0.75, -0.7499999, 0.1, 0.1000001]}",
                    {},
                    1,
                    "anim.json: frame 7 ("},
        RefusedCase{"frames beyond the animation",
                    "",
                    {"--frame-range", "5", "9"},
                    2,
                    "--frame-range 5 9: error: the animation's frames are 0 to 8"},
        RefusedCase{"a folder that is not there", "", {"-o", "/nonexistent/f.%d.png"}, 1, "qzrender: error: "}));

// --check checks it all and names the frames the command renders.
TEST(AnimationRender, CheckNamesTheFrames) {
  const Animated animated;
  struct Case {
    std::vector<std::string> arguments;
    std::string frames;
  };
  for (const Case &c :
       {Case{{"--animation", animated.animation}, "frames 0 8\n"},
        Case{{"--animation", animated.animation, "--frame-range", "2", "5"}, "frames 2 5\n"},
        Case{{"--zoom-to", "-0.75", "-0.7", "0.05", "0.0875", "--frames", "5"}, "frames 0 4\n"},
        Case{{"--zoom-to", "-0.75", "-0.7", "0.05", "0.0875", "--frames", "5", "--frame", "3"}, "frames 3 3\n"}}) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"-o", animated.folder.file("f.%d.png"), "--check"});
    const RunResult run = animated.run(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(run.standardOutput, c.frames);
  }
  EXPECT_EQ(animated.folder.listing(), "anim.json scene.mi");
}

} // namespace
