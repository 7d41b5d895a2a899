// The keyframe panel's requests: a frame's state from qzanim's applyFrame,
// preview frames from the tiles' renderer, and the render dialog's movies
// from qzrender's renderAnimation, each against qzrender's own reading of the
// same animation file.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "explore_process.h"
#include "image_file.h"
#include "qzrender_run.h"
#include "scene_folder.h"

namespace {

using qztest::ExploreProcess;

const std::string kFullView = QZ_EXAMPLES_DIR "/full_view_ramp.mi";

// Two keys 10 frames apart: a zoom, the budget and a colour moving.
const std::string kTwoKeys = R"({"qzfractal_animation": 1, "keys": [
  {"frame": 0, "view": [-2.25, 0.75, -1.125, 1.125],
   "values": {"fractal.iterations": "100", "ramp.color5": "1 0.25 0 1"}},
  {"frame": 10, "view": [-0.75, -0.5, 0, 0.1875],
   "values": {"fractal.iterations": "300", "ramp.color5": "0 0.75 1 0.5"}, "connections": {}}]})";

httplib::Result post(httplib::Client &client, const std::string &target, const std::string &body) {
  return client.Post(target.c_str(), body, "application/json");
}

// The value a state answer gives "INSTANCE.PARAM", or "" when it gives none.
std::string stateValue(const nlohmann::json &state, const std::string &field) {
  for (const std::string entry : state["values"])
    if (entry.rfind(field + "=", 0) == 0)
      return entry.substr(field.size() + 1);
  return {};
}

class ExploreAnimation : public testing::Test {
protected:
  static void SetUpTestSuite() { server = new ExploreProcess({kFullView, "-t", "2"}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  httplib::Client client{"127.0.0.1", server->port()};
  static ExploreProcess *server;
};
ExploreProcess *ExploreAnimation::server = nullptr;

// At a key's frame the state is the key's, bit for bit (the view as the
// scalars the key's numbers read as, the values as the scene writes them);
// between keys it is interpolated, and a parameter no key names keeps the
// scene's value.
TEST_F(ExploreAnimation, StateAtAKeyIsTheKeyAndBetweenKeysInterpolated) {
  struct Case {
    int frame;
    std::vector<double> view;
    std::string iterations, color5;
  };
  for (const Case &test :
       {Case{0, {-2.25, 0.75, -1.125, 1.125}, "100", "1 0.25 0 1"},
        Case{10, {-0.75, -0.5, 0, 0.1875}, "300", "0 0.75 1 0.5"}, Case{5, {}, "200", "0.5 0.5 0.5 0.75"}}) {
    SCOPED_TRACE(test.frame);
    const auto answer = post(client, "/animation/state?frame=" + std::to_string(test.frame), kTwoKeys);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const nlohmann::json state = nlohmann::json::parse(answer->body);
    EXPECT_EQ(state["first"], 0);
    EXPECT_EQ(state["last"], 10);
    if (!test.view.empty()) {
      EXPECT_EQ(state["view"].get<std::vector<double>>(), test.view);
    }
    EXPECT_EQ(stateValue(state, "fractal.iterations"), test.iterations);
    EXPECT_EQ(stateValue(state, "ramp.color5"), test.color5);
    EXPECT_EQ(stateValue(state, "ramp.limit1"), "0.003");
    EXPECT_EQ(stateValue(state, "fractal.left"), "") << "the view's bounds are the map's, not values";
    EXPECT_EQ(state["connections"], nlohmann::json::array({"ramp.value=fractal"}));
  }
}

// A preview frame, at a key and between keys (the zoom's geometric
// midpoint), is qzrender's render of that frame of the same file.
TEST_F(ExploreAnimation, PreviewFrameIsQzrendersFrame) {
  qztest::SceneFolder folder;
  const std::string file = folder.write("anim.json", kTwoKeys);
  for (const int frame : {0, 5}) {
    SCOPED_TRACE(frame);
    const auto answer =
        post(client, "/animation/frame.png?frame=" + std::to_string(frame) + "&width=64&height=40&s=t", kTwoKeys);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "image/png");
    const auto run = qztest::runQzrender({kFullView, "--animation", file, "--frame", std::to_string(frame), "-o",
                                          folder.file("f.%02d.png"), "--res", "64", "40", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    char name[16];
    std::snprintf(name, sizeof name, "f.%02d.png", frame);
    const qztest::ImageFile expected = qztest::readImageFile(folder.file(name));
    const qztest::ImageFile served = qztest::readImageFile(folder.write("served.png", answer->body));
    EXPECT_EQ(served.width, 64);
    EXPECT_EQ(served.height, 40);
    EXPECT_TRUE(served.pixels == expected.pixels) << "the preview differs from qzrender's frame";
  }
}

// A mistake in the file is refused with the reader's message, which names
// the key and the field; so are frames outside it and previews too large.
TEST_F(ExploreAnimation, RefusesBadAnimationsNamingKeyAndField) {
  struct Case {
    const char *name;
    std::string target, body;
    int status;
    std::vector<std::string> said; // each somewhere in the answer
  };
  const std::string keyOne = R"({"qzfractal_animation": 1, "keys": [{"frame": 0}, )";
  const std::vector<Case> cases = {
      {"unknown parameter",
       "/animation/state?frame=0",
       keyOne + R"({"frame": 4, "values": {"fractal.budget": 1}}]})",
       400,
       {"key 1 (frame 4)", "\"values\"", "budget"}},
      {"wrong type",
       "/animation/state?frame=0",
       keyOne + R"({"frame": 4, "values": {"fractal.iterations": "x"}}]})",
       400,
       {"key 1 (frame 4)", "iterations", "integer"}},
      {"keys out of order", "/animation/state?frame=0", keyOne + R"({"frame": 0}]})", 400, {"key 1", "\"frame\""}},
      {"a texture space not served",
       "/animation/state?frame=0",
       keyOne + R"({"frame": 4, "values": {"fractal.texSpace": 64}}]})",
       400,
       {"key 1 (frame 4)", "texture space 64 is not served"}},
      {"a NUL byte ending the JSON", "/animation/state?frame=0", kTwoKeys + std::string("\0garbage", 8), 400, {"NUL"}},
      {"unknown instance",
       "/animation/state?frame=0",
       keyOne + R"({"frame": 4, "connections": {"ramp.value": "nothing"}}]})",
       400,
       {"key 1 (frame 4)", "nothing"}},
      // Escaped as every message is, whatever reads it.
      {"control characters in a name",
       "/animation/state?frame=0",
       keyOne + R"({"frame": 4, "connections": {"ramp.value": "\u001b[2J\u009b"}}]})",
       400,
       {"key 1 (frame 4)", "\\x1b[2J\\u009b"}},
      {"no keys", "/animation/state?frame=0", R"({"qzfractal_animation": 1, "keys": []})", 400, {"keys"}},
      {"not JSON", "/animation/state?frame=0", "{\"keys\": [", 400, {}},
      {"no body", "/animation/state?frame=0", "", 400, {}},
      {"a frame outside", "/animation/state?frame=11", kTwoKeys, 400, {"11"}},
      {"no frame", "/animation/state", kTwoKeys, 400, {"frame"}},
      {"a preview too large", "/animation/frame.png?frame=1&width=1024&height=1024", kTwoKeys, 400, {"pixels"}},
      {"a preview outside", "/animation/frame.png?frame=12&width=16&height=16", kTwoKeys, 400, {"12"}},
      {"the file of a bad animation", "/animation.json", keyOne + R"({"frame": 0}]})", 400, {"key 1"}},
      {"a still format for a movie", "/render?format=png&a=--res&a=64&a=48", kTwoKeys, 400, {"movie"}},
      {"a movie over the work's bound",
       "/render?format=mkv&a=--res&a=2048&a=2048&a=--samples&a=4",
       R"({"qzfractal_animation": 1, "keys": [{"frame": 0}, {"frame": 99}]})",
       400,
       {"100 frames", "4294967296"}},
      {"a path for --animation",
       "/render?format=mkv&a=--animation&a=/etc/passwd",
       kTwoKeys,
       400,
       {"does not take --animation"}},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    const auto answer = post(client, test.target, test.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, test.status) << answer->body;
    for (const std::string &said : test.said)
      EXPECT_NE(answer->body.find(said), std::string::npos) << answer->body;
  }
  EXPECT_EQ(client.Get("/render/1")->status, 404) << "nothing was started";
}

// The file the page downloads is qzanim's writing of it, which reads back
// to the same states.
TEST_F(ExploreAnimation, DownloadsTheFileAsQzanimWritesIt) {
  const auto file = post(client, "/animation.json", kTwoKeys);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->status, 200) << file->body;
  EXPECT_NE(file->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  for (const int frame : {0, 3, 10}) {
    const std::string target = "/animation/state?frame=" + std::to_string(frame);
    EXPECT_EQ(post(client, target, file->body)->body, post(client, target, kTwoKeys)->body);
  }
}

} // namespace
