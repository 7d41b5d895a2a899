// Finding the instance whose view a zoom moves, and moving it: every choice
// that cannot be made is a message naming why, and a moved view changes the
// four bounds and nothing else.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "network_builder.h"
#include "parser.h"
#include "scene_folder.h"
#include "view_rectangle.h"

namespace {

using namespace qztest;

const std::string kHeader = "link \"qzFractalMandelbrot.so\"\nlink \"qzFractalColorizerSimple.so\"\n"
                            "$include \"qzFractalMandelbrot.mi\"\n$include \"qzFractalColorizerSimple.mi\"\n";

// Writes the header and `text` as scene.mi in the folder, then parses it with the plug-ins and
// declarations from the build's folders.
qzscene::Scene readScene(const SceneFolder &folder, const std::string &text) {
  folder.write("scene.mi", kHeader + text);
  return qzscene::readScene(folder.file("scene.mi"), qzscene::SearchPath({QZ_PLUGIN_DIR}),
                            qzscene::SearchPath({QZ_DECLARATION_DIR}));
}

TEST(ViewRectangle, FoundBehindTheRootAndMovedInPlace) {
  SceneFolder folder;
  qzscene::Scene scene = readScene(folder, "shader \"f\" \"qzFractalMandelbrot\" (\"left\" -2, \"top\" 1.5)\n"
                                           "shader \"other\" \"qzFractalMandelbrot\" ()\n"
                                           "shader \"ramp\" \"qzFractalColorizerSimple\" (\"value\" = \"f\")\n");
  // With an empty name the root is chosen by chooseRoot itself; here that is "ramp", so the search
  // reaches "f" through ramp's connection and passes over "other", which no connection reaches.
  const int root = qzscene::chooseRoot(scene, "");
  const int view = qzscene::findViewInstance(scene, root, "", "--view-instance");
  EXPECT_EQ(scene.instances[view].name, "f");
  // Unset bounds come from the declaration's defaults.
  const qzscene::ViewRectangle defaults = qzscene::viewRectangle(scene, view);
  EXPECT_EQ(defaults.left, -2.0f);
  EXPECT_EQ(defaults.top, 1.5f);

  const std::string before = qzscene::describeNetwork(scene, root);
  // The fields run left, right, bottom, top, as the description line checked below shows: left
  // -0.75, right -0.5, bottom 0.125, top 0.25.
  const qzscene::ViewRectangle moved{-0.75f, -0.5f, 0.125f, 0.25f};
  qzscene::setViewRectangle(scene, view, moved);
  EXPECT_EQ(qzscene::viewRectangle(scene, view), moved);
  const std::string after = qzscene::describeNetwork(scene, root);
  // The description must change with the bounds, while "iterations" still appearing shows that the
  // instance's other parameters are still described.
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("left -0.75, right -0.5, top 0.25, bottom 0.125"), std::string::npos) << after;
  EXPECT_NE(after.find("iterations"), std::string::npos);
}

// One refused choice: the scene's instances after the header, the --view-instance name (empty for
// none) and the exact message expected.
struct ChoiceCase {
  const char *name;
  std::string instances;
  std::string chosen; // --view-instance
  std::string expected;
};

TEST(ViewRectangle, RefusesChoicesThatCannotBeMade) {
  const std::string twoViews = "shader \"inner\" \"qzFractalMandelbrot\" ()\n"
                               "shader \"outer\" \"qzFractalMandelbrot\" (\"left\" = \"inner\")\n";
  const ChoiceCase cases[] = {
      {"NoView", "shader \"ramp\" \"qzFractalColorizerSimple\" ()\n", "",
       "scene.mi:5:8: error: no shader instance in the network of \"ramp\" has the scalar parameters left, right, "
       "bottom and top of a view"},
      {"TwoViews", twoViews, "",
       "--view-instance: error: shader instances \"outer\" and \"inner\" both have a view rectangle; choose one with "
       "--view-instance"},
      {"Unknown", twoViews, "nothing", "--view-instance nothing: error: the scene has no shader instance \"nothing\""},
      {"OutsideTheNetwork", twoViews + "shader \"last\" \"qzFractalMandelbrot\" ()\n", "inner",
       "--view-instance inner: error: shader instance \"inner\" is not part of the rendered network of \"last\""},
      {"NoBounds",
       "shader \"f\" \"qzFractalMandelbrot\" ()\nshader \"ramp\" \"qzFractalColorizerSimple\" (\"value\" = \"f\")\n",
       "ramp",
       "--view-instance ramp: error: shader \"qzFractalColorizerSimple\" has no scalar parameters left, right, "
       "bottom and top"},
      {"ConnectedBound", twoViews, "outer",
       "scene.mi:6:39: error: parameter \"left\" is connected, so the view cannot be moved"},
  };
  // Each case reads its own scene in a fresh folder; a case that throws nothing keeps "no error",
  // which matches no expected message.
  for (const ChoiceCase &c : cases) {
    SCOPED_TRACE(c.name);
    SceneFolder folder;
    std::string message = "no error";
    try {
      const qzscene::Scene scene = readScene(folder, c.instances);
      const int view = qzscene::findViewInstance(scene, qzscene::chooseRoot(scene, ""), c.chosen, "--view-instance");
      // Reading the bounds is part of each attempt, so a refusal raised by viewRectangle counts as
      // well as one raised by findViewInstance.
      qzscene::viewRectangle(scene, view);
    } catch (const qzscene::SceneError &error) {
      message = error.what();
      // Messages that name the scene carry its full path; removing the folder's prefix leaves
      // scene.mi:line:column, which is the same in every run.
      const std::string prefix = folder.path() + "/";
      // rfind from position 0 matches only at the start, so this tests for a prefix; messages that
      // begin with the option name are kept whole.
      if (message.rfind(prefix, 0) == 0)
        message.erase(0, prefix.size());
    }
    EXPECT_EQ(message, c.expected);
  }
}

// The one test of depth that qzrender's zooms and qzexplore's tiles share:
// a pixel no finer than the scalars' spacing at its axis's farthest bound
// (2^-23 at 1, 2^-24 at 0.75, 2^-17 at 101).
TEST(ViewRectangle, HoldsPixelsNoFinerThanTheScalarsSpacing) {
  // One depth check: the view, the pixel width and height asked for, and whether the float bounds
  // can still tell such pixels apart.
  struct Case {
    qzscene::ViewRectangle view;
    double pixelWidth, pixelHeight;
    bool holds;
  };
  constexpr float kLargest = std::numeric_limits<float>::max();
  // Worked case: at bounds of magnitude 1 floats lie 2^-23 apart, so 2^-23 pixels hold and 2^-24
  // on either axis does not; in the fourth view the x axis reaches 0.75, where the spacing is
  // 2^-24, and the y axis reaches 101, where it is 2^-17, so each axis is judged alone.
  const Case cases[] = {
      {{-1.0f, 1.0f, -1.0f, 1.0f}, 0x1p-23, 0x1p-23, true},
      {{-1.0f, 1.0f, -1.0f, 1.0f}, 0x1p-24, 0x1p-23, false},
      {{-1.0f, 1.0f, -1.0f, 1.0f}, 0x1p-23, 0x1p-24, false},
      {{-0.75f, 0.5f, 100.0f, 101.0f}, 0x1p-24, 0x1p-17, true}, // each axis by its own bounds
      {{-0.75f, 0.5f, 100.0f, 101.0f}, 0x1p-24, 0x1p-18, false},
      {{0.0f, 0x1p-140f, 0.0f, 0x1p-140f}, 0x1p-149, 0x1p-149, true}, // subnormal scalars are 2^-149 apart
      {{1.0f, 1.0f, 0.0f, 1.0f}, 1.0, 1.0, false},                    // empty
      {{1.0f, 0.0f, 0.0f, 1.0f}, 1.0, 1.0, false},                    // inverted
      {{0.0f, 1.0f, 1.0f, 0.0f}, 1.0, 1.0, false},
      {{-kLargest, kLargest, -1.0f, 1.0f}, 1e300, 1.0, false}, // no gap above the largest scalar
  };
  for (const Case &c : cases) {
    // The trace prints the view and pixel size, so a failing case can be told from the others in
    // the output.
    SCOPED_TRACE(testing::Message() << c.view.left << " " << c.view.right << " " << c.view.bottom << " " << c.view.top
                                    << " / " << c.pixelWidth << " " << c.pixelHeight);
    EXPECT_EQ(qzscene::scalarsHoldPixels(c.view, c.pixelWidth, c.pixelHeight), c.holds);
  }
}

} // namespace
