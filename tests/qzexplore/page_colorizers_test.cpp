// The page's colorizers, compiled to WebAssembly (colorizers.wasm) and laid
// out by the page's own module, run under node outside the browser, against
// the native plug-ins run by qzrender's renderer from kept scalars, as the
// explorer's tiles are: the same colour, float for float, and the same
// 8-bit pixel, over every class of float input and the values at and
// beside each limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "explore_scene.h"
#include "image_writer.h"
#include "network_builder.h"
#include "qzrender_run.h"
#include "renderer.h"
#include "scene_description.h"
#include "scene_folder.h"

namespace {

const std::string kPageFolder = QZ_BUILD_DIR "/explore";

struct PaletteCase {
  const char *name;
  std::string scene;
  std::vector<std::string> values; // INSTANCE.PARAM=VALUE
  std::vector<float> limits;       // the values at and beside which to colour
};

// The inputs: every class of float, and each limit with its neighbours.
std::vector<uint32_t> inputsFor(const std::vector<float> &limits) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values{0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            std::bit_cast<float>(0x007FFFFFu), // the largest subnormal
                            std::numeric_limits<float>::min(),
                            1e-7f,
                            0.25f,
                            0.5f,
                            1.0f,
                            std::nextafter(1.0f, 0.0f),
                            std::nextafter(1.0f, 2.0f),
                            -1.0f,
                            2.0f,
                            inf,
                            -inf};
  for (const float limit : limits)
    values.insert(values.end(), {limit, std::nextafter(limit, 0.0f), std::nextafter(limit, 1.0f)});
  std::vector<uint32_t> bits;
  for (const float value : values)
    bits.push_back(std::bit_cast<uint32_t>(value));
  // NaNs: quiet, negative, with a payload.
  bits.insert(bits.end(), {0x7FC00000u, 0xFFC00000u, 0x7FC12345u, 0x7F800001u});
  return bits;
}

struct NativeColours {
  std::vector<float> colours;
  std::vector<uint8_t> pixels;
};

// The scene's root over a row of pixels whose view-instance results are
// `scalars`, by qzrender's renderer and the native plug-ins.
NativeColours nativeColours(const qzexplore::ExploreScene &explore, const qzexplore::ParameterState &state,
                            const std::vector<uint32_t> &scalars) {
  const qzscene::Scene scene = qzexplore::sceneWithState(explore, state);
  const std::unique_ptr<qzhost::Network> network = qzscene::loadNetwork(scene, explore.root);
  const int width = static_cast<int>(scalars.size());
  qzrender::RenderSettings settings;
  settings.width = width;
  settings.height = 1;
  settings.region = {0, 0, width - 1, 0};
  qzhost::KeptResults kept;
  kept.instance = explore.viewInstance;
  kept.known.assign(scalars.size(), 1);
  kept.bytes.resize(4 * scalars.size());
  std::memcpy(kept.bytes.data(), scalars.data(), kept.bytes.size());
  qzrender::RenderStats stats;
  const qzrender::Image image = qzrender::render(
      *network, settings, [](double) {}, &stats, nullptr, &kept);
  EXPECT_EQ(stats.keptInstanceCalls, 0u) << "the renderer called the view instance itself";
  return {std::vector<float>(image.pixels.begin(), image.pixels.end()), qzrender::lookBytes(image)};
}

void PrintTo(const PaletteCase &palette, std::ostream *out) { *out << palette.name; }

class PageColorizers : public testing::TestWithParam<PaletteCase> {};

TEST_P(PageColorizers, EqualTheNativePlugins) {
  if (std::string(QZ_NODE).empty() || !std::filesystem::exists(kPageFolder + "/colorizers.wasm"))
    GTEST_SKIP() << "needs node (Debian's nodejs) and the WebAssembly build (clang-14, lld-14, wasi-libc)";
  const PaletteCase &palette = GetParam();
  qzrender::SceneSource source;
  source.scene = palette.scene;
  source.libraryFolders = {QZ_BUILD_DIR "/plugins"};
  source.includeFolders = {QZ_BUILD_DIR "/declarations"};
  const qzexplore::ExploreScene explore = qzexplore::loadExploreScene(source, "");
  qzexplore::ParameterState state;
  state.values = palette.values;
  const std::vector<uint32_t> scalars = inputsFor(palette.limits);
  const NativeColours native = nativeColours(explore, state, scalars);

  nlohmann::json values = nlohmann::json::object();
  for (const std::string &value : palette.values)
    values[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
  qztest::SceneFolder folder;
  const std::string input =
      folder.write("input.json", nlohmann::json{{"scene", nlohmann::json::parse(qzexplore::sceneDescription(explore))},
                                                {"values", values},
                                                {"scalars", scalars}}
                                     .dump());
  const auto run = qztest::runProgram(QZ_NODE, {QZ_PAGE_COLORIZERS_SCRIPT, kPageFolder, input});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  const nlohmann::json page = nlohmann::json::parse(run.standardOutput);
  const auto colours = page["colours"].get<std::vector<uint32_t>>();
  const auto pixels = page["pixels"].get<std::vector<uint8_t>>();
  ASSERT_EQ(colours.size(), 4 * scalars.size());
  ASSERT_EQ(pixels, native.pixels) << "the page's 8-bit pixels differ from qzrender's";
  std::vector<uint8_t> part = native.pixels;
  std::fill_n(part.begin(), 4, 255);
  std::fill_n(part.end() - 4, 4, 255);
  EXPECT_EQ(page["part"].get<std::vector<uint8_t>>(), part) << "a part of a tile is coloured otherwise";
  for (size_t i = 0; i < colours.size(); ++i) {
    // The renderer stores a sample plus +0 (-0 becomes +0). A NaN's sign
    // and payload are WebAssembly's own choice after arithmetic; every NaN
    // is encoded as 0.
    const float shown = std::bit_cast<float>(colours[i]) + 0.0f;
    const float expected = native.colours[i];
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(shown)) << "input " << std::hex << scalars[i / 4] << " channel " << i % 4;
      continue;
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(shown), std::bit_cast<uint32_t>(expected))
        << "input " << std::hex << scalars[i / 4] << " channel " << std::dec << i % 4 << ": " << shown << " and "
        << expected;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, PageColorizers,
    testing::Values(
        PaletteCase{"FiveBands", QZ_EXAMPLES_DIR "/full_view_ramp.mi", {}, {0.003f, 0.006f, 0.012f, 0.03f, 1.0f}},
        PaletteCase{"ZeroLimitAndAlpha",
                    QZ_EXAMPLES_DIR "/full_view_ramp.mi",
                    {"ramp.limit1=0", "ramp.limit2=1e-40", "ramp.limit5=0.5", "ramp.color0=0 0 0 0",
                     "ramp.color1=1 0.5 0.25 0.5", "ramp.color3=0.2 0.4 0.6 0.01"},
                    {0.0f, 1e-40f, 0.012f, 0.03f, 0.5f}},
        PaletteCase{"TwoColours", QZ_EXAMPLES_DIR "/gradient.mi", {"gradient.endColor=1 0.85 0.3 0.25"}, {}}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
