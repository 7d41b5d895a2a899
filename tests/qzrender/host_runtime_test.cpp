// libqzhost as the plug-ins see it: the host functions it exports, the
// records it lays out (seen through the test shaders), connections run for
// the same sample, texture spaces it cannot serve, and the lifecycle calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dynamic_library.h"
#include "module_exports.h"
#include "network_builder.h"
#include "parser.h"
#include "qzhost/messages.h"
#include "qzhost/network.h"
#include "renderer.h"
#include "scene_folder.h"
#include "stderr_capture.h"

namespace {

using namespace qztest;

// A scene of test shaders (and the real plug-ins), loaded with `root` (or
// the last instance) as the rendered one.
std::unique_ptr<qzhost::Network> loadScene(const std::string &instances, const std::string &root = "") {
  SceneFolder folder;
  folder.write("scene.mi", "link \"qztest_shaders.so\"\n$include \"qztest_shaders.mi\"\n"
                           "link \"qzFractalMandelbrot.so\"\n$include \"qzFractalMandelbrot.mi\"\n" +
                               instances);
  const qzscene::Scene scene =
      qzscene::readScene(folder.file("scene.mi"), qzscene::SearchPath({QZ_TEST_SHADERS_DIR, QZ_PLUGIN_DIR}),
                         qzscene::SearchPath({QZ_TEST_SCENES_DIR, QZ_DECLARATION_DIR}));
  return qzscene::loadNetwork(scene, qzscene::chooseRoot(scene, root), qzscene::chooseRootMember(scene, root));
}

std::array<float, 4> shade(const qzhost::Network &network, float u, float v) {
  qzhost::Evaluator evaluator(network);
  std::array<float, 4> out{};
  evaluator.shade(u, v, out.data());
  return out;
}

// A declaration shorter than the library's real block: the shader reads
// past the declared fields into zeros (invalid input, result 0), never into
// other memory. The sanitizer builds would see a read past the allocation.
TEST(HostRuntime, ShortDeclarationReadsZerosBeyondIt) {
  SceneFolder folder;
  folder.write("scene.mi", "link \"qzFractalMandelbrot.so\"\n"
                           "declare shader scalar \"qzFractalMandelbrot\" ( scalar \"left\" default -2 )\n"
                           "  version 1\nend declare\n"
                           "shader \"short\" \"qzFractalMandelbrot\" ( \"left\" -2 )\n");
  const qzscene::Scene scene = qzscene::readScene(folder.file("scene.mi"), qzscene::SearchPath({QZ_PLUGIN_DIR}),
                                                  qzscene::SearchPath({folder.path()}));
  const std::unique_ptr<qzhost::Network> network = qzscene::loadNetwork(scene, qzscene::chooseRoot(scene, ""));
  EXPECT_EQ(shade(*network, 1.0f, 0.5f)[0], 0.0f);
}

TEST(HostRuntime, ExportsExactlyTheHostFunctionsItImplements) {
  std::set<std::string> hostFunctions;
  for (const std::string &name : exportedNames(QZHOST_LIBRARY))
    if (name.rfind("mi", 0) == 0)
      hostFunctions.insert(name);
  EXPECT_EQ(hostFunctions, (std::set<std::string>{"mi_phen_eval", "mi_fatal", "mi_nfatal", "mi_error", "mi_nerror",
                                                  "mi_warning", "mi_nwarning", "mi_info", "mi_progress", "mi_debug",
                                                  "mi_vdebug", "mi_api_error", "mi_api_warning"}));
}

TEST(HostRuntime, MessagesArePrintfStyleLinesWithTheirSeverity) {
  DynamicLibrary host(QZHOST_LIBRARY);
  using Message = int32_t (*)(const char *, ...);
  using NumberedMessage = int32_t (*)(int32_t, const char *, ...);
  StderrCapture capture;
  EXPECT_EQ(host.symbol<Message>("mi_warning")("%d bands, %s", 5, "ascending"), 1);
  host.symbol<NumberedMessage>("mi_nerror")(5, "%d", 3);
  host.symbol<Message>("mi_info")("done\n");
  host.symbol<Message>("mi_debug")("hidden at the default level");
  qzhost::setMessageLevel(qzhost::MessageLevel::Warnings);
  host.symbol<Message>("mi_info")("hidden when quiet");
  qzhost::setMessageLevel(qzhost::MessageLevel::Info);
  EXPECT_EQ(capture.take(), "warning: 5 bands, ascending\nerror 5: 3\ninfo: done\n");
}

TEST(HostRuntime, FatalMessageIsRemembered) {
  EXPECT_FALSE(qzhost::fatalReported());
  DynamicLibrary host(QZHOST_LIBRARY);
  StderrCapture capture;
  host.symbol<int32_t (*)(const char *, ...)>("mi_fatal")("out of %s", "luck");
  EXPECT_EQ(capture.take(), "fatal: out of luck\n");
  EXPECT_TRUE(qzhost::fatalReported());
}

// A plug-in calls host functions through its own binding layer, which finds
// them in the module the runtime handed over: the messages the runtime
// implements arrive, one it does not gets the layer's diagnostic and zero.
TEST(HostRuntime, PluginsReachTheHostThroughTheirBindingLayer) {
  const auto network = loadScene("shader \"ask\" \"qzTestAskHost\" ()");
  StderrCapture capture;
  EXPECT_EQ(shade(*network, 0, 0)[0], 0.0f);
  const std::string said = capture.take();
  EXPECT_EQ(said.find("warning: qzTestAskHost asks at 100%\n"), 0u) << said;
  EXPECT_NE(said.find("dlsym failed on \"mi_noise_1d\" (handle: "), std::string::npos) << said;
}

// A network loaded or released while another holds the same plug-in leaves
// that plug-in's bound host functions alone: handing it the host's module
// again would empty its table under shaders that may be running (qzexplore
// loads networks while others render). Only a library that no network
// holds is handed the module.
TEST(HostRuntime, NetworksSharingAPluginKeepItsBindings) {
  DynamicLibrary shaders(std::string(QZ_TEST_SHADERS_DIR) + "/qztest_shaders.so");
  const auto bound = shaders.symbol<int (*)()>("qzTestBoundHostFunctions");
  const std::string scene = "shader \"ask\" \"qzTestAskHost\" ()";
  StderrCapture capture;
  auto first = loadScene(scene);
  shade(*first, 0, 0);
  const int boundByFirst = bound();
  ASSERT_GT(boundByFirst, 0);
  loadScene(scene).reset(); // loaded and released beside the first
  EXPECT_EQ(bound(), boundByFirst);
  first.reset();
  const auto alone = loadScene(scene);
  EXPECT_EQ(bound(), 0);
}

TEST(HostRuntime, EveryTextureSpaceHoldsTheSample) {
  EXPECT_EQ(shade(*loadScene("shader \"uv\" \"qzTestUv\" ()"), 0.25f, 0.75f),
            (std::array<float, 4>{0.25f, 0.75f, 0, 1}));
  const auto third = loadScene("shader \"uv\" \"qzTestUv\" ( \"texSpace\" 3 )");
  EXPECT_EQ(third->textureSpaces(), 4);
  EXPECT_EQ(shade(*third, 0.5f, 0.125f), (std::array<float, 4>{0.5f, 0.125f, 3, 1}));
}

// A connected texSpace can ask for any index; one the host does not serve
// reads as -1 (the shaders' invalid input), so nothing reads past the list.
TEST(HostRuntime, ConnectedTextureSpaceBeyondTheListReadsMinusOne) {
  const auto network = loadScene("shader \"index\" \"qzTestInteger\" ( \"value\" 5 )\n"
                                 "shader \"uv\" \"qzTestUv\" ( \"texSpace\" = \"index\" )");
  ASSERT_EQ(network->textureSpaces(), 1);
  qzhost::Evaluator evaluator(*network);
  float out[4] = {9, 9, 9, 9};
  evaluator.shade(0.5f, 0.5f, out);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(evaluator.unservedTextureSpaces(), 1u);

  const auto served = loadScene("shader \"index\" \"qzTestInteger\" ( \"value\" 0 )\n"
                                "shader \"uv\" \"qzTestUv\" ( \"texSpace\" = \"index\" )");
  EXPECT_EQ(shade(*served, 0.5f, 0.25f), (std::array<float, 4>{0.5f, 0.25f, 0, 1}));
}

// The outer shader's second parameter is connected too: it is only found
// connected if the host gave the outer shader its own record back after
// running the inner one.
TEST(HostRuntime, NestedConnectionsSeeTheirOwnRecords) {
  const auto network = loadScene("shader \"inner\" \"qzTestScale\" ( \"value\" 0.5, \"scale\" 3 )\n"
                                 "shader \"two\" \"qzTestScale\" ( \"value\" 2 )\n"
                                 "shader \"outer\" \"qzTestScale\" ( \"value\" = \"inner\", \"scale\" = \"two\" )");
  EXPECT_EQ(shade(*network, 0, 0)[0], 3.0f);
  const auto shared = loadScene("shader \"inner\" \"qzTestScale\" ( \"value\" 0.5, \"scale\" 3 )\n"
                                "shader \"square\" \"qzTestScale\" ( \"value\" = \"inner\", \"scale\" = \"inner\" )");
  EXPECT_EQ(shade(*shared, 0, 0)[0], 2.25f);
}

// The layout rule of struct results, against literal offsets: members in
// declaration order, each where the one before ends (4 bytes for a scalar
// or an integer, 16 for a colour).
TEST(HostRuntime, StructResultLayout) {
  using qzhost::ValueType;
  qzhost::InstanceDescription record;
  record.members = {
      {"a", ValueType::Scalar}, {"b", ValueType::Color}, {"c", ValueType::Integer}, {"d", ValueType::Scalar}};
  EXPECT_EQ(qzhost::memberOffset(record, 0), 0u);
  EXPECT_EQ(qzhost::memberOffset(record, 1), 4u);
  EXPECT_EQ(qzhost::memberOffset(record, 2), 20u);
  EXPECT_EQ(qzhost::memberOffset(record, 3), 24u);
  EXPECT_EQ(qzhost::resultSize(record), 28u);
  qzhost::InstanceDescription fields;
  fields.members = {{"smooth", ValueType::Scalar}, {"distance", ValueType::Scalar}, {"angle", ValueType::Scalar}};
  EXPECT_EQ(qzhost::memberOffset(fields, 2), 8u);
  EXPECT_EQ(qzhost::resultSize(fields), 12u);
  qzhost::InstanceDescription colour;
  colour.result = ValueType::Color;
  EXPECT_EQ(qzhost::resultSize(colour), 16u);
  EXPECT_EQ(qzhost::memberCount(colour), 1);
}

// The test shader writes its record { a, b, c, d } at literal offsets
// (0, 4, 20, 24): each member, rendered or connected, is read where it was
// written; the instance alone is its first member.
TEST(HostRuntime, StructMembersRenderedAndConnected) {
  const std::string record = "shader \"rec\" \"qzTestRecord\" ( \"value\" 0.5 )\n";
  struct Case {
    const char *root;
    std::array<float, 4> expected;
    qzhost::ValueType type;
  };
  const Case cases[] = {
      {"rec", {0.5f, 0, 0, 0}, qzhost::ValueType::Scalar},
      {"rec.a", {0.5f, 0, 0, 0}, qzhost::ValueType::Scalar},
      {"rec.b", {1.5f, 2.5f, 3.5f, 4.5f}, qzhost::ValueType::Color},
      {"rec.c", {7.0f, 0, 0, 0}, qzhost::ValueType::Integer},
      {"rec.d", {0.25f, 0, 0, 0}, qzhost::ValueType::Scalar},
  };
  for (const Case &c : cases) {
    const auto network = loadScene(record, c.root);
    EXPECT_EQ(shade(*network, 0.25f, 0.75f), c.expected) << c.root;
    EXPECT_EQ(network->resultType(), c.type) << c.root;
    EXPECT_EQ(network->instanceResultSize(0), 28u);
  }
  const auto scaled = loadScene(record + "shader \"s\" \"qzTestScale\" ( \"value\" = \"rec.d\", \"scale\" = \"rec\" )");
  EXPECT_EQ(shade(*scaled, 0.25f, 0.75f)[0], 0.25f * 0.5f);
  const auto integer = loadScene(record + "shader \"i\" \"qzTestInteger\" ( \"value\" = \"rec.c\" )");
  EXPECT_EQ(shade(*integer, 0.25f, 0.75f)[0], 7.0f);
}

// A kept struct source keeps its whole record: a member after the first
// reads back from the table as the shader wrote it.
TEST(HostRuntime, KeptStructResultsKeepEveryMember) {
  const auto network = loadScene("shader \"rec\" \"qzTestRecord\" ( \"value\" 0.5 )\n"
                                 "shader \"s\" \"qzTestScale\" ( \"value\" = \"rec.d\", \"scale\" 2 )");
  qzrender::RenderSettings settings;
  settings.width = 8;
  settings.height = 4;
  settings.region = {0, 0, 7, 3};
  settings.threads = 1;
  const auto quiet = [](double) {};
  qzhost::KeptResults kept;
  kept.instance = 0;
  qzrender::RenderStats stats;
  const qzrender::Image called = qzrender::render(*network, settings, quiet, &stats, nullptr, &kept);
  ASSERT_EQ(kept.bytes.size(), 32u * 28u);
  const qzrender::Image replayed = qzrender::render(*network, settings, quiet, &stats, nullptr, &kept);
  EXPECT_EQ(stats.keptInstanceCalls, 0u);
  EXPECT_TRUE(replayed.pixels == called.pixels);
  EXPECT_EQ(called.pixels[3], 2.0f * (3.5f / 8.0f)); // u of column 3
}

TEST(HostRuntime, ConnectedMandelbrotRunsForTheSameSample) {
  const auto network = loadScene("shader \"fractal\" \"qzFractalMandelbrot\" ( \"iterations\" 100 )\n"
                                 "shader \"half\" \"qzTestScale\" ( \"value\" = \"fractal\", \"scale\" 0.5 )");
  // u = 1, v = 0.5 is c = (1, 0): escapes at n = 4 (see the shader's tests).
  EXPECT_EQ(shade(*network, 1.0f, 0.5f)[0], 0.04f * 0.5f);
  EXPECT_EQ(shade(*network, 0.5f, 0.5f)[0], 0.0f);
}

// Kept results: a render records the connected fractal's result for each
// of its samples (N x N a pixel); a render of the same samples replays them
// to the shader downstream without calling the fractal, whatever the
// fractal's own parameters now say (the caller vouches that they are
// unchanged), and equals that network's render from the recorded fractal.
TEST(HostRuntime, KeptResultsStandInForTheSourceForTheSameSamples) {
  const std::string scaled = "shader \"half\" \"qzTestScale\" ( \"value\" = \"fractal\", \"scale\" ";
  const auto recorded =
      loadScene("shader \"fractal\" \"qzFractalMandelbrot\" ( \"iterations\" 100 )\n" + scaled + "0.5 )");
  const auto expected =
      loadScene("shader \"fractal\" \"qzFractalMandelbrot\" ( \"iterations\" 100 )\n" + scaled + "0.25 )");
  const auto replayed =
      loadScene("shader \"fractal\" \"qzFractalMandelbrot\" ( \"iterations\" 20 )\n" + scaled + "0.25 )");
  qzrender::RenderSettings settings;
  settings.width = 40;
  settings.height = 24;
  settings.region = {3, 2, 30, 20};
  settings.samples = 2;
  settings.threads = 2;
  const auto quiet = [](double) {};
  qzhost::KeptResults kept;
  kept.instance = 0;
  qzrender::RenderStats stats;
  qzrender::render(*recorded, settings, quiet, &stats, nullptr, &kept);
  const uint64_t samples = 28u * 19u * 4u;
  EXPECT_EQ(stats.keptInstanceCalls, samples);
  ASSERT_EQ(kept.bytes.size(), samples * 4);

  const qzrender::Image image = qzrender::render(*replayed, settings, quiet, &stats, nullptr, &kept);
  EXPECT_EQ(stats.keptInstanceCalls, 0u);
  EXPECT_TRUE(image.pixels == qzrender::render(*expected, settings, quiet, nullptr).pixels);
  EXPECT_FALSE(image.pixels == qzrender::render(*replayed, settings, quiet, nullptr).pixels);
}

// Kept results hold only what the source gave: renders of one table through
// states that call the source for no sample (a constant input), for some (a
// ramp whose last limit alone reads it, past the bands most samples stop
// in), for all, and back, each equal to the plain render of its state and
// calling the source exactly where the table did not know it yet.
TEST(HostRuntime, KeptResultsHoldOnlyWhatTheSourceGave) {
  const std::string head = "link \"qzFractalColorizerArea5.so\"\n$include \"qzFractalColorizerArea5.mi\"\n"
                           "shader \"fractal\" \"qzFractalMandelbrot\" ( \"iterations\" 100 )\n"
                           "shader \"other\" \"qzFractalMandelbrot\" ( \"iterations\" 40, \"left\" -1.5 )\n"
                           "shader \"ramp\" \"qzFractalColorizerArea5\" ( ";
  enum Calls { None, Some, Rest };
  struct Step {
    const char *name;
    std::string ramp;
    Calls calls;
  };
  const std::vector<Step> steps{
      {"constant input", "\"value\" 0.5 )", None},
      {"a band that reads it", "\"value\" = \"other\", \"limit4\" 0.1, \"limit5\" = \"fractal\" )", Some},
      {"connected", "\"value\" = \"fractal\" )", Rest},
      {"reconnected", "\"value\" = \"fractal\", \"color2\" 1 0 0 1 )", None},
      {"constant again", "\"value\" 0.25 )", None},
      {"connected again", "\"value\" = \"fractal\" )", None},
  };
  qzrender::RenderSettings settings;
  settings.width = 48;
  settings.height = 40;
  settings.region = {0, 0, 47, 39};
  settings.samples = 2;
  settings.threads = 2;
  const auto quiet = [](double) {};
  const uint64_t samples = 48u * 40u * 4u;
  qzhost::KeptResults kept;
  kept.instance = 0;
  uint64_t known = 0;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    const auto network = loadScene(head + step.ramp);
    qzrender::RenderStats stats;
    const qzrender::Image image = qzrender::render(*network, settings, quiet, &stats, nullptr, &kept);
    EXPECT_TRUE(image.pixels == qzrender::render(*network, settings, quiet, nullptr).pixels);
    switch (step.calls) {
    case None:
      EXPECT_EQ(stats.keptInstanceCalls, 0u);
      break;
    case Some:
      EXPECT_GT(stats.keptInstanceCalls, 0u);
      EXPECT_LT(stats.keptInstanceCalls, samples);
      break;
    case Rest:
      EXPECT_EQ(stats.keptInstanceCalls, samples - known);
      break;
    }
    known += stats.keptInstanceCalls;
    EXPECT_EQ(static_cast<uint64_t>(std::count(kept.known.begin(), kept.known.end(), 1)), known);
  }
  EXPECT_EQ(known, samples);
}

// Init once per shader with no block, then per instance because the shader
// asks; exit per instance, then once per shader, when the network goes.
// Instances that the rendered one does not use are not initialised.
TEST(HostRuntime, LifecycleEntries) {
  DynamicLibrary shaders(std::string(QZ_TEST_SHADERS_DIR) + "/qztest_shaders.so");
  auto counts = shaders.symbol<void (*)(int *)>("qzTestLifecycleCounts");
  int seen[4];
  counts(seen);
  {
    const auto network = loadScene("shader \"a\" \"qzTestLifecycle\" ()\n"
                                   "shader \"b\" \"qzTestLifecycle\" ()\n"
                                   "shader \"unused\" \"qzTestLifecycle\" ()\n"
                                   "shader \"sum\" \"qzTestScale\" ( \"value\" = \"a\", \"scale\" = \"b\" )");
    counts(seen);
    EXPECT_EQ(std::vector<int>(seen, seen + 4), (std::vector<int>{1, 2, 0, 0}));
    EXPECT_EQ(shade(*network, 0, 0)[0], 1.0f);
  }
  counts(seen);
  EXPECT_EQ(std::vector<int>(seen, seen + 4), (std::vector<int>{0, 0, 2, 1}));
}

} // namespace

namespace {

qzscene::Scene readTestScene(const SceneFolder &folder, const std::string &instances) {
  folder.write("scene.mi",
               std::string("link \"qztest_shaders.so\"\n$include \"qztest_shaders.mi\"\n").append(instances));
  return qzscene::readScene(folder.file("scene.mi"), qzscene::SearchPath({QZ_TEST_SHADERS_DIR}),
                            qzscene::SearchPath({QZ_TEST_SCENES_DIR}));
}

// The next frame of an animation takes new values into the loaded network:
// the shaders see them, a shader that inits each instance is given its exit
// and init again for the changed one alone, and a description that connects
// otherwise, or holds a value a load refuses, leaves the values as they were.
TEST(HostRuntime, SetValuesOfTheSameNetwork) {
  DynamicLibrary shaders(std::string(QZ_TEST_SHADERS_DIR) + "/qztest_shaders.so");
  auto counts = shaders.symbol<void (*)(int *)>("qzTestLifecycleCounts");
  SceneFolder folder;
  qzscene::Scene scene = readTestScene(folder, "shader \"a\" \"qzTestLifecycle\" ()\n"
                                               "shader \"b\" \"qzTestLifecycle\" ()\n"
                                               "shader \"uv\" \"qzTestUv\" ()\n"
                                               "shader \"sum\" \"qzTestScale\" ( \"value\" = \"a\", \"scale\" 2 )");
  const int root = qzscene::chooseRoot(scene, "");
  const auto network = qzscene::loadNetwork(scene, root);
  int seen[4];
  counts(seen);
  ASSERT_EQ(shade(*network, 0, 0)[0], 2.0f);

  qzhost::LoadError error;
  qzscene::applyOverride(scene, "sum.scale=3");
  ASSERT_TRUE(network->setValues(qzscene::buildNetwork(scene, root), &error)) << error.message;
  EXPECT_EQ(shade(*network, 0, 0)[0], 3.0f);
  qzscene::applyOverride(scene, "a.value=5");
  qzscene::applyOverride(scene, "uv.texSpace=7");
  ASSERT_TRUE(network->setValues(qzscene::buildNetwork(scene, root), &error)) << error.message;
  counts(seen);
  EXPECT_EQ(std::vector<int>(seen, seen + 4), (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ(network->textureSpaces(), 8);

  qzscene::Scene refused = scene;
  // --param refuses a texture space beyond those served; one a scene file
  // gives reaches the runtime, which refuses it too.
  EXPECT_THROW(qzscene::applyOverride(refused, "uv.texSpace=64"), qzscene::SceneError);
  const int32_t unserved = 64;
  std::memcpy(refused.instances[refused.findInstance("uv")].assignments.back().value.data(), &unserved,
              sizeof unserved);
  EXPECT_FALSE(network->setValues(qzscene::buildNetwork(refused, root), &error));
  refused = scene;
  qzscene::applyOverride(refused, "sum.scale=4");
  refused.instances[refused.findInstance("sum")].find(0)->source = std::string("b");
  EXPECT_FALSE(network->setValues(qzscene::buildNetwork(refused, root), &error));
  EXPECT_EQ(error.message, "the network differs from the loaded one in more than its values");
  EXPECT_EQ(shade(*network, 0, 0)[0], 3.0f);
  EXPECT_EQ(network->textureSpaces(), 8);
}

} // namespace
