// Animation files and their frames: what lies between two keys (a steady
// zoom, straight lines eased or not, integers rounded, connections held),
// a key's frame exactly as --param and the view set it, --zoom-to as the
// two-key case, and every mistake in a file named by its key and field.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "animation.h"
#include "frame_network.h"
#include "interpolation.h"
#include "network_builder.h"
#include "parser.h"
#include "scene_folder.h"
#include "zoom.h"

namespace {

using namespace qztest;
using qzanim::Ease;
using qzanim::SegmentTime;
using qzscene::ViewRectangle;

// The scene every test here loads unless given another text: "fractal" spans 3 by 3 with 100
// iterations, "ramp" reads "fractal", and "other" sets only its iterations, so its bounds and
// every parameter left unset elsewhere are the declarations' defaults, which several expected
// values below depend on.
const std::string kScene = "link \"qzFractalMandelbrot.so\"\nlink \"qzFractalColorizerArea5.so\"\n"
                           "$include \"qzFractalMandelbrot.mi\"\n$include \"qzFractalColorizerArea5.mi\"\n"
                           "shader \"other\" \"qzFractalMandelbrot\" (\"iterations\" 50)\n"
                           "shader \"fractal\" \"qzFractalMandelbrot\" (\"left\" -2, \"right\" 1, \"bottom\" -1.5,"
                           " \"top\" 1.5, \"iterations\" 100)\n"
                           "shader \"ramp\" \"qzFractalColorizerArea5\" (\"value\" = \"fractal\")\n";

// The parsed scene with the root index that chooseRoot picks; root stays -1 only until readScene
// fills it in.
struct LoadedScene {
  qzscene::Scene scene;
  int root = -1;
};

// Writes the text to a fresh SceneFolder, reads it with the plug-in and declaration folders as
// search paths, and picks the root with no name given; the scene is parsed while the folder is
// still in scope and is returned by value.
LoadedScene readScene(const std::string &text = kScene) {
  SceneFolder folder;
  folder.write("scene.mi", text);
  LoadedScene loaded{qzscene::readScene(folder.file("scene.mi"), qzscene::SearchPath({QZ_PLUGIN_DIR}),
                                        qzscene::SearchPath({QZ_DECLARATION_DIR})),
                     -1};
  // chooseRoot needs the scene already read, so the root cannot be set in the aggregate
  // initialiser above and is filled in here.
  loaded.root = qzscene::chooseRoot(loaded.scene, "");
  return loaded;
}

// Wraps `keys` in a version-1 animation object named "anim.json", the name every expected error
// message begins with; `more` is spliced in before "keys" and so must end in ", " when given, as
// the view_instance member does in WrittenBackAsTheSameAnimation.
qzanim::Animation animation(const std::string &keys, const std::string &more = "") {
  return qzanim::readAnimation("{\"qzfractal_animation\": 1, " + more + "\"keys\": [" + keys + "]}", "anim.json");
}

// What the network gets: every parameter's bytes or connection.
std::string network(const qzscene::Scene &scene, int root) {
  // Concatenates, over every instance the built network holds and each of its parameters in order,
  // either "@instance.member" for a connection or the value's raw bytes, so two scenes compare
  // equal only when their networks carry the same bytes and the same connections in the same
  // order; the member part is what lets KeysConnectMembers tell member 1 from member 0.
  std::string bytes;
  for (const qzhost::InstanceDescription &instance : qzscene::buildNetwork(scene, root).instances)
    for (const qzhost::ParameterDescription &parameter : instance.parameters)
      if (parameter.connection >= 0)
        bytes.append("@")
            .append(std::to_string(parameter.connection))
            .append(".")
            .append(std::to_string(parameter.member));
      else
        bytes.append(reinterpret_cast<const char *>(parameter.value.data()), parameter.value.size());
  return bytes;
}

// Copies sizeof(T) bytes starting at 4 * channel, so channel 2 of a colour starts at byte 8; a
// parameter with no assignment or with a connection fails the test and yields T{}, zero, rather
// than reading anything.
template <typename T> T valueOf(const qzscene::Scene &scene, const std::string &name, size_t channel = 0) {
  const qzscene::ParameterRef parameter = qzscene::findParameter(scene, name, {});
  const qzscene::Assignment *assignment = scene.instances[parameter.instance].find(parameter.parameter);
  EXPECT_TRUE(assignment && !assignment->connected) << name;
  T value{};
  if (assignment)
    std::memcpy(&value, assignment->value.data() + 4 * channel, sizeof value);
  return value;
}

// Returns the name a connected parameter reads from; an unassigned parameter or one holding a
// value gives the empty string, so a comparison with "fractal" or "other" fails in both cases.
std::string sourceOf(const qzscene::Scene &scene, const std::string &name) {
  const qzscene::ParameterRef parameter = qzscene::findParameter(scene, name, {});
  const qzscene::Assignment *assignment = scene.instances[parameter.instance].find(parameter.parameter);
  return assignment && assignment->connected ? assignment->source : "";
}

// Applies frame `number` to a copy, so the loaded scene is never changed and every call starts
// from the scene as read.
qzscene::Scene frame(const LoadedScene &loaded, const qzanim::Animation &animation, int number) {
  qzscene::Scene scene = loaded.scene;
  qzanim::applyFrame(scene, loaded.root, animation, number);
  return scene;
}

// One interpolation check: the scalar pair and the integer pair are mixed with the same step,
// steps and ease, and each has its own expected result.
struct MixCase {
  const char *what;
  Ease ease;
  int step, steps;
  float from, to, scalar; // mixScalar
  int32_t integerFrom, integerTo, integer;
};

void PrintTo(const MixCase &c, std::ostream *out) { *out << c.what; }

class Mix : public ::testing::TestWithParam<MixCase> {};

// Both results are compared with EXPECT_EQ, not within a tolerance, so every expected float in the
// cases below is exactly representable and must come out to the bit.
TEST_P(Mix, BetweenTwoKeys) {
  const MixCase &c = GetParam();
  const SegmentTime time{c.step, c.steps, c.ease};
  EXPECT_EQ(qzanim::mixScalar(c.from, c.to, time), c.scalar) << c.what;
  EXPECT_EQ(qzanim::mixInteger(c.integerFrom, c.integerTo, time), c.integer) << c.what;
}

// Worked cases: a third of 0 to 10 is 3.33 and rounds to 3, down from 10 it is 6.67 and rounds to
// 7; 100 + 300 * 7 / 9 = 333.33 gives 333; -100 to -101 halfway is -100.5, rounded away from zero
// to -101; in at one half gives 0.25 and out 0.75; in-out at a quarter gives 0.15625, which is
// 3t^2 - 2t^3 at t = 0.25, and 0.15625 * 64 is exactly 10; hold stays on the first key's values.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mix,
    ::testing::Values(MixCase{"linear midpoint", Ease::Linear, 1, 2, 0.0f, 1.0f, 0.5f, 100, 101, 101},
                      MixCase{"halves round away from zero", Ease::Linear, 1, 2, -2.0f, -4.0f, -3.0f, -100, -101, -101},
                      MixCase{"a third", Ease::Linear, 1, 3, 0.0f, 3.0f, 1.0f, 0, 10, 3},
                      MixCase{"a third down", Ease::Linear, 1, 3, 3.0f, 0.0f, 2.0f, 10, 0, 7},
                      MixCase{"whole steps stay whole", Ease::Linear, 7, 9, 0.0f, 9.0f, 7.0f, 100, 400, 333},
                      MixCase{"in: slow start", Ease::In, 1, 2, 0.0f, 1.0f, 0.25f, 0, 100, 25},
                      MixCase{"out: slow end", Ease::Out, 1, 2, 0.0f, 1.0f, 0.75f, 0, 100, 75},
                      MixCase{"in-out midpoint", Ease::InOut, 1, 2, 0.0f, 1.0f, 0.5f, 0, 100, 50},
                      MixCase{"in-out a quarter", Ease::InOut, 1, 4, 0.0f, 1.0f, 0.15625f, 0, 64, 10},
                      MixCase{"hold", Ease::Hold, 1, 2, 3.0f, 5.0f, 3.0f, 7, 9, 7}));

// Every ease starts at 0 and ends at 1; in-out is symmetric, and out is in
// mirrored.
TEST(Ease, EndPointsAndSymmetry) {
  // Hold is left out of this loop; its fraction at the last step is not checked here.
  for (Ease ease : {Ease::Linear, Ease::In, Ease::Out, Ease::InOut}) {
    EXPECT_EQ(qzanim::easedFraction({0, 8, ease}), 0.0) << qzanim::easeName(ease);
    EXPECT_EQ(qzanim::easedFraction({8, 8, ease}), 1.0) << qzanim::easeName(ease);
  }
  // Exact sums for every step from 0 to 8: in-out must give f(s) + f(8 - s) = 1, and out must
  // mirror in, In(s) + Out(8 - s) = 1, with no rounding error in either.
  for (int step = 0; step <= 8; ++step) {
    EXPECT_EQ(qzanim::easedFraction({step, 8, Ease::InOut}) + qzanim::easedFraction({8 - step, 8, Ease::InOut}), 1.0);
    EXPECT_EQ(qzanim::easedFraction({step, 8, Ease::In}) + qzanim::easedFraction({8 - step, 8, Ease::Out}), 1.0);
  }
}

// Halfway through a zoom to a quarter of the width the view is half as wide,
// every frame the same factor smaller, and the point of the plane that the
// zoom closes in on keeps its place in the frame.
TEST(ViewMix, SteadyZoomTowardsAFixedPoint) {
  // The width goes from 4 to 1, so a steady zoom is 2 wide halfway, the geometric mean, and
  // 0.25^0.1, about 0.8706, narrower at each of ten steps. The fixed point is (0.5 * 4 + 2 * 1) /
  // (4 - 1) = 4/3, five sixths of the way across `from`; halfway its left edge is 4/3 - 5/6 * 2 =
  // -1/3 and its right edge 5/3. Vertically the fixed point is 0, so the halfway view is -1 to 1.
  const ViewRectangle from{-2.0f, 2.0f, -2.0f, 2.0f}, to{0.5f, 1.5f, -0.5f, 0.5f};
  const ViewRectangle middle = qzanim::mixView(from, to, {1, 2, Ease::Linear});
  EXPECT_FLOAT_EQ(middle.left, -1.0f / 3);
  EXPECT_FLOAT_EQ(middle.right, 5.0f / 3);
  EXPECT_EQ(middle.bottom, -1.0f);
  EXPECT_EQ(middle.top, 1.0f);
  const double fixedX = 4.0 / 3; // (to.left w0 - from.left w1) / (w0 - w1)
  // Each step compares frame `step` with the frame before: the ratio of their widths, and the
  // fixed point's share of the width, which must stay at the 5/6 it has in `from`.
  for (int step = 1; step <= 10; ++step) {
    const ViewRectangle a = qzanim::mixView(from, to, {step - 1, 10, Ease::Linear});
    const ViewRectangle b = qzanim::mixView(from, to, {step, 10, Ease::Linear});
    EXPECT_NEAR((b.right - b.left) / static_cast<double>(a.right - a.left), std::pow(0.25, 0.1), 1e-6) << step;
    EXPECT_NEAR((fixedX - b.left) / (b.right - b.left), (fixedX - from.left) / (from.right - from.left), 1e-6);
  }
  // The end steps give the keys' rectangles exactly under in-out, and hold keeps the first key's
  // view even halfway through.
  EXPECT_EQ(qzanim::mixView(from, to, {0, 10, Ease::InOut}), from);
  EXPECT_EQ(qzanim::mixView(from, to, {10, 10, Ease::InOut}), to);
  EXPECT_EQ(qzanim::mixView(from, to, {5, 10, Ease::Hold}), from);
}

// --zoom-to is the animation of two keys, the scene's view and the target:
// the very same rectangle and budget at every frame, and the same frame
// found too deep.
TEST(Frames, ZoomIsTheTwoKeyCase) {
  const LoadedScene loaded = readScene();
  const ViewRectangle from{-2.0f, 1.0f, -1.5f, 1.5f};
  const ViewRectangle to{-0.75f, -0.75f + 1e-6f, 0.1f, 0.1f + 1e-6f};
  const qzanim::Animation zoom = animation(
      "{\"frame\": 0, \"values\": {\"fractal.iterations\": 100}},"
      "{\"frame\": 29, \"view\": [-0.75, -0.749999, 0.1, 0.100001], \"values\": {\"fractal.iterations\": 400}}");
  ASSERT_EQ(*zoom.keys[1].view, to);
  for (int number = 0; number < 30; ++number) {
    const qzscene::Scene scene = frame(loaded, zoom, number);
    const int view = qzscene::findViewInstance(scene, loaded.root, "", "");
    EXPECT_EQ(qzscene::viewRectangle(scene, view), qzrender::zoomFrame(from, to, 30, number)) << number;
    EXPECT_EQ(valueOf<int32_t>(scene, "fractal.iterations"), qzrender::zoomIterations(100, 400, 30, number));
  }
  // The animation and the two-rectangle zoom must name the same first frame too deep for 64 by 64,
  // and that frame is not frame 0; at 16 by 16, whose pixels span more of the plane, the same zoom
  // gives -1.
  EXPECT_EQ(qzanim::firstUnresolvedFrame(loaded.scene, loaded.root, zoom, 64, 64),
            qzrender::firstUnresolvedFrame(from, to, 30, 64, 64));
  EXPECT_GT(qzanim::firstUnresolvedFrame(loaded.scene, loaded.root, zoom, 64, 64), 0);
  EXPECT_EQ(qzanim::firstUnresolvedFrame(loaded.scene, loaded.root, zoom, 16, 16), -1);
}

// A key's frame holds what --param and the view would set, to the bit, its
// numbers read from their text (a double between would round
// 1.00000017881393432617187499 up to a tie, and then to the wrong float);
// a parameter no key of the segment names keeps the scene's value.
TEST(Frames, KeysAreExactlyTheirState) {
  // Key 3 is built a second time the way the command line does it, with applyOverride and
  // setViewRectangle, and the two are compared through their networks' bytes.
  const LoadedScene loaded = readScene();
  const qzanim::Animation keys = animation(
      "{\"frame\": 3, \"view\": [-0.75, -0.74, 0.1, 0.11], \"values\": {\"fractal.iterations\": 2000, "
      "\"ramp.limit1\": 1.00000017881393432617187499, \"ramp.limit2\": -0, \"ramp.color5\": [1, 0.8, 0.2, 1]}},"
      "{\"frame\": 9, \"values\": {\"ramp.color5\": \"0.1 0.2 0.3\"}, \"connections\": {\"ramp.value\": \"other\"}}");
  qzscene::Scene still = loaded.scene;
  for (const char *option : {"fractal.iterations=2000", "ramp.limit1=1.00000017881393432617187499", "ramp.limit2=-0",
                             "ramp.color5=1 0.8 0.2 1"})
    qzscene::applyOverride(still, option);
  qzscene::setViewRectangle(still, still.findInstance("fractal"), {-0.75f, -0.74f, 0.1f, 0.11f});
  EXPECT_EQ(network(frame(loaded, keys, 3), loaded.root), network(still, loaded.root));
  // The text lies just below the midpoint between 1 + 2^-23 and 1 + 2^-22, so the float nearest it
  // is 1.00000011920928955078125; parsing through a double would land on the midpoint itself, and
  // ties-to-even would then give 1.0000002384185791015625.
  EXPECT_EQ(valueOf<float>(frame(loaded, keys, 3), "ramp.limit1"), 1.00000011920928955078125f);
  // "-0" must keep its sign bit, which only signbit can see, since -0.0f == 0.0f.
  EXPECT_TRUE(std::signbit(valueOf<float>(frame(loaded, keys, 3), "ramp.limit2")));

  // Key 9's state as --param would set it: three colour numbers, and ramp's assignment 0, which
  // these tests take to be its "value" connection, pointed at "other".
  qzscene::Scene last = loaded.scene;
  qzscene::applyOverride(last, "ramp.color5=0.1 0.2 0.3");
  qzscene::Assignment &value = *last.instances[last.findInstance("ramp")].find(0);
  value.source = "other";
  EXPECT_EQ(network(frame(loaded, keys, 9), loaded.root), network(last, loaded.root));
  // At key 9 only what key 9 names is set; iterations is named only by key 3, so it falls back to
  // the scene's 100, not key 3's 2000.
  EXPECT_EQ(valueOf<int32_t>(frame(loaded, keys, 9), "fractal.iterations"), 100); // the scene's
}

// Between keys: colours channel by channel in a straight line, integers
// rounded, a parameter one key leaves out moving from or to the scene's
// value, and a connection held until the key that changes it.
TEST(Frames, BetweenKeys) {
  // Three keys: frame 0 to 2 is linear, the key at frame 2 holds until frame 4, and the key at
  // frame 4 sets only limit1.
  const LoadedScene loaded = readScene();
  const qzanim::Animation keys =
      animation("{\"frame\": 0, \"values\": {\"ramp.color1\": \"0 0 0 1\", \"fractal.iterations\": 101}},"
                "{\"frame\": 2, \"values\": {\"ramp.color1\": \"1 0.5 0.25 0\", \"fractal.iterations\": 200, "
                "\"ramp.limit1\": 0.5}, \"connections\": {\"ramp.value\": \"other\"}, \"ease\": \"hold\"},"
                "{\"frame\": 4, \"values\": {\"ramp.limit1\": 1}}");
  const qzscene::Scene middle = frame(loaded, keys, 1);
  const float halfway[4] = {0.5f, 0.25f, 0.125f, 0.5f};
  for (size_t c = 0; c < 4; ++c)
    EXPECT_EQ(valueOf<float>(middle, "ramp.color1", c), halfway[c]) << c;
  // Frame 1 is halfway: the colour channels average to 0.5, 0.25, 0.125 and 0.5, and iterations
  // 101 to 200 gives 150.5, which rounds to 151.
  EXPECT_EQ(valueOf<int32_t>(middle, "fractal.iterations"), 151);                                  // 150.5
  // Key 0 leaves limit1 out, so it moves from the scene's value, which this expectation takes to
  // be 0.02, to key 1's 0.5; the midpoint is computed in double and then cast, giving 0.26 as a
  // float.
  EXPECT_EQ(valueOf<float>(middle, "ramp.limit1"), static_cast<float>(0.02f + (0.5 - 0.02f) / 2)); // the default on
  // The connection that key 2 makes is not half made at frame 1: ramp still reads "fractal".
  EXPECT_EQ(sourceOf(middle, "ramp.value"), "fractal");
  // A held segment stays on its first key, connection and all.
  const qzscene::Scene held = frame(loaded, keys, 3);
  EXPECT_EQ(valueOf<float>(held, "ramp.limit1"), 0.5f);
  EXPECT_EQ(sourceOf(held, "ramp.value"), "other");
  EXPECT_EQ(valueOf<float>(frame(loaded, keys, 4), "ramp.limit1"), 1.0f);
}

// A file written back from an animation must read again into the same keys and write the same text
// again; the escaped quote in the instance name and the string "1e-08" test that text survives the
// round trip unchanged.
TEST(Frames, WrittenBackAsTheSameAnimation) {
  const qzanim::Animation read = animation(
      "{\"frame\": 2, \"view\": [-0.75, -0.74, 0.1, 0.11], \"values\": {\"fractal.iterations\": 2000, "
      "\"ramp.color5\": [1, 0.8, 0.2, 1]}, \"ease\": \"in-out\"},"
      "{\"frame\": 40, \"values\": {\"ramp.limit1\": \"1e-08\"}, \"connections\": {\"ramp.value\": \"ot\\\"her\"}}",
      "\"view_instance\": \"fractal\", ");
  const std::string text = qzanim::animationText(read);
  const qzanim::Animation again = qzanim::readAnimation(text, "again.json");
  EXPECT_EQ(qzanim::animationText(again), text);
  EXPECT_EQ(again.viewInstance, "fractal");
  ASSERT_EQ(again.keys.size(), 2u);
  EXPECT_EQ(again.keys[0].view, read.keys[0].view);
  EXPECT_EQ(again.keys[0].values, read.keys[0].values);
  EXPECT_EQ(again.keys[0].ease, Ease::InOut);
  EXPECT_EQ(again.keys[1].connections, read.keys[1].connections);
  EXPECT_EQ(again.keys[1].frame, 40);
  EXPECT_EQ(qzanim::firstFrame(again), 2);
  EXPECT_EQ(qzanim::lastFrame(again), 40);
}

// One malformed file and the start of the error it must raise.
struct FileCase {
  const char *what;
  std::string text;
  std::string message;
};

void PrintTo(const FileCase &c, std::ostream *out) { *out << c.what; }

class BadFiles : public ::testing::TestWithParam<FileCase> {};

// Only the leading part of what() is compared, as long as the expected message, so a case may give
// just the start of a longer message.
TEST_P(BadFiles, AreRefusedNamingKeyAndField) {
  try {
    qzanim::readAnimation(GetParam().text, "anim.json");
    ADD_FAILURE() << "accepted: " << GetParam().text;
  } catch (const qzanim::AnimationError &error) {
    EXPECT_EQ(std::string(error.what()).substr(0, GetParam().message.size()), GetParam().message);
  }
}

// A version-1 file with no view_instance, holding the given keys.
std::string file(const std::string &keys) { return "{\"qzfractal_animation\": 1, \"keys\": [" + keys + "]}"; }

// Worked numbers: forty opening brackets exceed the nesting limit of 32; "1e39" exceeds the
// largest float, about 3.4e38; the NUL case builds its string with an explicit length of 9,
// because a string built from the literal alone would stop at the NUL and never contain it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFiles,
    ::testing::Values(
        FileCase{"not JSON", "{\"keys\": [}",
                 "anim.json: not JSON: parse error at line 1, column 11: syntax error while parsing value"},
        FileCase{"no version", "{\"keys\": []}", "anim.json: \"qzfractal_animation\" is missing"},
        FileCase{"later version", "{\"qzfractal_animation\": 2, \"keys\": []}",
                 "anim.json: \"qzfractal_animation\": version 2 is not one this qzrender reads (1)"},
        FileCase{"no keys", file(""), "anim.json: \"keys\": an animation needs at least one key"},
        FileCase{"keys out of order", file("{\"frame\": 10}, {\"frame\": 5}"),
                 "anim.json: key 1 (frame 5): \"frame\": keys must be in order of their frames, each after the one "
                 "before: key 0 is at frame 10"},
        FileCase{"two keys on a frame", file("{\"frame\": 10}, {\"frame\": 10}"),
                 "anim.json: key 1 (frame 10): \"frame\": keys must be in order"},
        FileCase{"negative frame", file("{\"frame\": -1}"),
                 "anim.json: key 0: \"frame\": takes a frame number, 0 to 999999, found -1"},
        FileCase{"fractional frame", file("{\"frame\": 0}, {\"frame\": 1.5}"),
                 "anim.json: key 1: \"frame\": takes a frame number, 0 to 999999, found 1.5"},
        FileCase{"no frame", file("{\"view\": [0, 1, 0, 1]}"), "anim.json: key 0: \"frame\" is missing"},
        FileCase{"three bounds", file("{\"frame\": 0, \"view\": [0, 1, 0]}"),
                 "anim.json: key 0 (frame 0): \"view\": takes four numbers, left right bottom top, found an array"},
        FileCase{"bound as text", file("{\"frame\": 0, \"view\": [0, 1, \"0\", 1]}"),
                 "anim.json: key 0 (frame 0): \"view\": \"0\" is not a finite number"},
        FileCase{"beyond a scalar", file("{\"frame\": 0, \"view\": [0, 1e39, 0, 1]}"),
                 "anim.json: key 0 (frame 0): \"view\": 1e39 is not a finite number"},
        FileCase{"inverted view", file("{\"frame\": 0, \"view\": [1, 0, 0, 1]}"),
                 "anim.json: key 0 (frame 0): \"view\": left right bottom top must have left < right"},
        FileCase{"value of no type", file("{\"frame\": 3, \"values\": {\"fractal.iterations\": true}}"),
                 "anim.json: key 0 (frame 3): \"values\": \"fractal.iterations\": takes the value as --param reads "
                 "it (a string, a number or an array of numbers), found true"},
        FileCase{"name without a dot", file("{\"frame\": 3, \"values\": {\"iterations\": 5}}"),
                 "anim.json: key 0 (frame 3): \"values\": \"iterations\" is no INSTANCE.PARAM name"},
        FileCase{"control characters", file("{\"frame\": 3, \"values\": {\"f.\\u001b[2J\\u009b\": 5}}"),
                 "anim.json: key 0 (frame 3): \"values\": \"f.\\x1b[2J\\u009b\" is no INSTANCE.PARAM name"},
        FileCase{"connection to a number", file("{\"frame\": 3, \"connections\": {\"ramp.value\": 1}}"),
                 "anim.json: key 0 (frame 3): \"connections\": \"ramp.value\": takes the name of the instance whose "
                 "result it reads, found 1"},
        FileCase{"value and connection",
                 file("{\"frame\": 3, \"values\": {\"r.v\": 1}, \"connections\": "
                      "{\"r.v\": \"f\"}}"),
                 "anim.json: key 0 (frame 3): \"connections\": \"r.v\": the key gives it a value too"},
        FileCase{"unknown ease", file("{\"frame\": 0, \"ease\": \"sideways\"}"),
                 "anim.json: key 0 (frame 0): \"ease\": takes \"linear\", \"in\", \"out\", \"in-out\" or \"hold\", "
                 "found \"sideways\""},
        FileCase{"misspelt field", file("{\"frame\": 0, \"veiw\": [0, 1, 0, 1]}"),
                 "anim.json: key 0 (frame 0): unknown member \"veiw\""},
        FileCase{"field given twice", file("{\"frame\": 0, \"frame\": 1}"),
                 "anim.json: not JSON: member \"frame\" is given twice"},
        FileCase{"nested too deep", std::string(40, '[') + std::string(40, ']'),
                 "anim.json: not JSON: nested more than 32 deep"},
        // nlohmann-json would end the text at the NUL and take what is before.
        FileCase{"NUL byte after the object", file("{\"frame\": 0}") + std::string("\n\0garbage", 9),
                 "anim.json: not JSON: parse error at line 2, column 1: a NUL byte, which JSON text never holds"},
        FileCase{"member given twice among many",
                 [] {
                   // A thousand distinct members f.p0 to f.p999 followed by a second f.p7, so the
                   // repeat is found a thousand members after the first occurrence.
                   std::string values;
                   for (int i = 0; i < 1000; ++i)
                     values += "\"f.p" + std::to_string(i) + "\": 1, ";
                   return file("{\"frame\": 0, \"values\": {" + values + "\"f.p7\": 2}}");
                 }(),
                 "anim.json: not JSON: member \"f.p7\" is given twice"}));

// One animation that parses as JSON but fails against kScene, and the exact message checkAnimation
// must give.
struct SceneCase {
  const char *what;
  std::string keys;
  std::string message;
};

void PrintTo(const SceneCase &c, std::ostream *out) { *out << c.what; }

class BadAgainstTheScene : public ::testing::TestWithParam<SceneCase> {};

// An animation of many keys, and a key of many names: each frame is the
// state of its own keys, found among all of them.
TEST(Frames, ManyKeysAndNames) {
  // Five thousand keys at even frames 0 to 9998, each with iterations 100 + 2 * (k % 7) and a view
  // whose left edge is -2 - k, so the views only widen and no frame is too deep.
  const LoadedScene loaded = readScene();
  std::string keys;
  for (int k = 0; k < 5000; ++k)
    keys += std::string(k ? ", " : "") + "{\"frame\": " + std::to_string(2 * k) +
            ", \"values\": {\"fractal.iterations\": " + std::to_string(100 + 2 * (k % 7)) + "}, \"view\": [" +
            std::to_string(-2 - k) + ", 1, -1, 1]}";
  const qzanim::Animation many = animation(keys);
  qzanim::checkAnimation(loaded.scene, loaded.root, many);
  for (const int k : {0, 1, 2500, 4998}) {
    EXPECT_EQ(valueOf<int32_t>(frame(loaded, many, 2 * k), "fractal.iterations"), 100 + 2 * (k % 7)) << k;
    // An odd frame lies halfway between keys k and k + 1; both values are even, so the midpoint
    // 100 + (k % 7) + ((k + 1) % 7) is exact and needs no rounding. For k = 4998, k % 7 is 0, so
    // frame 9996 has 100 iterations and frame 9997 has 101.
    EXPECT_EQ(valueOf<int32_t>(frame(loaded, many, 2 * k + 1), "fractal.iterations"),
              (200 + 2 * (k % 7) + 2 * ((k + 1) % 7)) / 2)
        << k;
    EXPECT_EQ(qzanim::frameView(loaded.scene, loaded.root, many, 2 * k)->left, static_cast<float>(-2 - k)) << k;
  }
  EXPECT_EQ(qzanim::firstUnresolvedFrame(loaded.scene, loaded.root, many, 64, 48), -1);

  // One key holding one value for each of 2000 parameters of as many
  // instances, and the next key a value and a connection among them.
  std::string scene = kScene, values;
  // Two thousand instances m0 to m1999 whose first key sets iterations to 11 + i; the second key
  // names only m5 and a connection for m6.
  for (int i = 0; i < 2000; ++i) {
    scene += "shader \"m" + std::to_string(i) + "\" \"qzFractalMandelbrot\" ()\n";
    values += std::string(i ? ", " : "") + "\"m" + std::to_string(i) + ".iterations\": " + std::to_string(11 + i);
  }
  const LoadedScene wide = readScene(scene + "shader \"last\" \"qzFractalMandelbrot\" ()\n");
  const qzanim::Animation named = animation("{\"frame\": 0, \"values\": {" + values +
                                            "}}, {\"frame\": 2, \"values\": {\"m5.iterations\": 26}, "
                                            "\"connections\": {\"m6.left\": \"m7\"}}");
  qzanim::checkAnimation(wide.scene, wide.root, named);
  const qzscene::Scene between = frame(wide, named, 1);
  // Key 1 leaves it at the declaration's default, 100.
  EXPECT_EQ(valueOf<int32_t>(between, "m1999.iterations"), (11 + 1999 + 100) / 2);
  EXPECT_EQ(valueOf<int32_t>(between, "m5.iterations"), (16 + 26) / 2);
  EXPECT_EQ(sourceOf(frame(wide, named, 2), "m6.left"), "m7");
}

// Found by checkAnimation, before any frame renders.
TEST_P(BadAgainstTheScene, NamesKeyAndField) {
  // Unlike BadFiles this test compares the whole message, and the error must not be flagged as
  // coming from the command line, since it comes from the file.
  const LoadedScene loaded = readScene();
  try {
    qzanim::checkAnimation(loaded.scene, loaded.root, animation(GetParam().keys));
    ADD_FAILURE() << "accepted: " << GetParam().keys;
  } catch (const qzscene::SceneError &error) {
    EXPECT_EQ(error.what(), GetParam().message);
    EXPECT_FALSE(error.fromCommandLine());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadAgainstTheScene,
    ::testing::Values(
        SceneCase{"unknown instance", "{\"frame\": 0}, {\"frame\": 8, \"values\": {\"nothing.iterations\": 5}}",
                  "anim.json: key 1 (frame 8): \"values\": \"nothing.iterations\": error: the scene has no shader "
                  "instance \"nothing\""},
        SceneCase{"unknown parameter", "{\"frame\": 2, \"values\": {\"fractal.budget\": 5}}",
                  "anim.json: key 0 (frame 2): \"values\": \"fractal.budget\": error: shader \"qzFractalMandelbrot\" "
                  "has no parameter \"budget\""},
        SceneCase{"value of the wrong type", "{\"frame\": 2, \"values\": {\"fractal.iterations\": 1.5}}",
                  "anim.json: key 0 (frame 2): \"values\": \"fractal.iterations\": error: parameter \"iterations\" "
                  "takes an integer, found 1.5"},
        SceneCase{"colour of three words", "{\"frame\": 2, \"values\": {\"ramp.color1\": \"1 0 red\"}}",
                  "anim.json: key 0 (frame 2): \"values\": \"ramp.color1\": error: parameter \"color1\" takes a "
                  "color (3 or 4 numbers), found \"red\""},
        SceneCase{"connection of the wrong type", "{\"frame\": 2, \"connections\": {\"fractal.left\": \"ramp\"}}",
                  "anim.json: key 0 (frame 2): \"connections\": \"fractal.left\": error: shader instance \"ramp\" "
                  "gives a color, but parameter \"left\" is a scalar"},
        SceneCase{"member of a shader without a struct",
                  "{\"frame\": 2, \"connections\": {\"fractal.left\": \"other.smooth\"}}",
                  "anim.json: key 0 (frame 2): \"connections\": \"fractal.left\": error: shader instance \"other\" "
                  "gives a scalar, not a struct: it has no member \"smooth\""},
        SceneCase{"connection cycle",
                  "{\"frame\": 2, \"connections\": {\"other.left\": \"fractal\", \"fractal.left\": \"other\"}}",
                  "anim.json: key 0 (frame 2): \"connections\": \"other.left\": error: connecting it to \"fractal\" "
                  "makes a cycle"},
        // The range --param holds a texture space to, whoever sets it.
        SceneCase{"texture space not served", "{\"frame\": 2, \"values\": {\"fractal.texSpace\": 64}}",
                  "anim.json: key 0 (frame 2): \"values\": \"fractal.texSpace\": error: texture space 64 is not "
                  "served: qzrender gives every sample texture spaces 0 to 63"},
        SceneCase{"view bound as a value",
                  "{\"frame\": 2, \"view\": [0, 1, 0, 1]}, {\"frame\": 4, \"values\": {\"fractal.left\": 0}}",
                  "anim.json: key 1 (frame 4): \"values\": \"fractal.left\": error: the animation moves the view of "
                  "\"fractal\": give its rectangle as the key's \"view\""}));

// A key connects a member of a struct result as the scene's
// "value" = "fields.distance" does: the same network, member and all.
TEST(Frames, KeysConnectMembers) {
  // "fields" gives a struct, and the scene connects ramp's value to the whole instance; the key
  // instead names its "distance" member.
  const LoadedScene loaded =
      readScene("link \"qzFractalMandelbrotFields.so\"\nlink \"qzFractalColorizerArea5.so\"\n"
                "$include \"qzFractalMandelbrotFields.mi\"\n$include \"qzFractalColorizerArea5.mi\"\n"
                "shader \"fields\" \"qzFractalMandelbrotFields\" (\"estimateDistance\" 1)\n"
                "shader \"ramp\" \"qzFractalColorizerArea5\" (\"value\" = \"fields\")\n");
  const qzanim::Animation keys =
      animation("{\"frame\": 0}, {\"frame\": 4, \"connections\": {\"ramp.value\": \"fields.distance\"}}");
  // The expected scene is the loaded one with only the source of ramp's assignment 0 changed to
  // name the member.
  qzscene::Scene expected = loaded.scene;
  expected.instances[expected.findInstance("ramp")].find(0)->source = "fields.distance";
  const qzscene::Scene last = frame(loaded, keys, 4);
  EXPECT_EQ(sourceOf(last, "ramp.value"), "fields.distance");
  EXPECT_EQ(network(last, loaded.root), network(expected, loaded.root));
  EXPECT_NE(network(last, loaded.root), network(loaded.scene, loaded.root)); // member 1, not 0
}

// The keys span frames 5 to 9, so frames 4 and 10 each lie one frame outside; the message names
// the frame asked for and the span.
TEST(Frames, OutsideTheAnimationAreRefused) {
  const LoadedScene loaded = readScene();
  const qzanim::Animation keys = animation("{\"frame\": 5}, {\"frame\": 9}");
  qzscene::Scene scene = loaded.scene;
  EXPECT_THROW(qzanim::applyFrame(scene, loaded.root, keys, 4), qzanim::AnimationError);
  try {
    qzanim::applyFrame(scene, loaded.root, keys, 10);
  } catch (const qzanim::AnimationError &error) {
    EXPECT_STREQ(error.what(), "anim.json: frame 10 is outside the animation's frames 5 to 9");
  }
}

} // namespace

namespace {

// An animation's frames share one loaded network, given each frame's
// values; only a frame that connects otherwise loads it anew.
TEST(FrameNetwork, LoadsOnlyWhereAConnectionChanges) {
  // Frames 1 to 3 change only iterations, 200, 300 and 400 on the way from 100 to 500, and frame 4
  // also reconnects ramp to "other", so one load for frame 0 and one for frame 4 make two.
  const LoadedScene loaded = readScene();
  const qzanim::Animation keys = animation(
      "{\"frame\": 0, \"values\": {\"fractal.iterations\": 100}},"
      "{\"frame\": 4, \"values\": {\"fractal.iterations\": 500}, \"connections\": {\"ramp.value\": \"other\"}}");
  qzrender::FrameNetwork networks;
  // `previous` starts at all zeros, so frame 0 is checked against a colour of zero.
  std::array<float, 4> previous{};
  for (int number = 0; number <= 4; ++number) {
    const qzhost::Network &network = networks.prepare(frame(loaded, keys, number), loaded.root);
    // The point at u = 0.9, v = 0.5 escapes within a few steps, so each new
    // budget (and the other Mandelbrot's at the end) changes its colour.
    std::array<float, 4> colour{};
    qzhost::Evaluator(network).shade(0.9f, 0.5f, colour.data());
    EXPECT_NE(colour, previous) << number;
    previous = colour;
  }
  // Two loads: one for frame 0 and one for frame 4, where the connection changes; frames 1 to 3
  // reuse the loaded network with their new values.
  EXPECT_EQ(networks.loads(), 2);
}

} // namespace
