// Adaptive sampling, through the renderer itself: where it refines, what a
// pixel's value is, and that no split of the work (threads, crops, tiles)
// changes a pixel or the count of samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "network_builder.h"
#include "parser.h"
#include "renderer.h"
#include "scene_folder.h"

namespace {

using qzrender::Image;
using qzrender::Region;
using qzrender::RenderSettings;

// Loads `instances` after the test shaders' and the plug-ins' declarations;
// the last instance is rendered.
std::unique_ptr<qzhost::Network> loadNetwork(const std::string &instances) {
  qztest::SceneFolder folder;
  folder.write("scene.mi", "link \"qztest_shaders.so\"\n$include \"qztest_shaders.mi\"\n"
                           "link \"qzFractalMandelbrot.so\"\n$include \"qzFractalMandelbrot.mi\"\n"
                           "link \"qzFractalColorizerArea5.so\"\n$include \"qzFractalColorizerArea5.mi\"\n" +
                               instances);
  const qzscene::Scene scene =
      qzscene::readScene(folder.file("scene.mi"), qzscene::SearchPath({QZ_TEST_SHADERS_DIR, QZ_PLUGIN_DIR}),
                         qzscene::SearchPath({QZ_TEST_SCENES_DIR, QZ_DECLARATION_DIR}));
  return qzscene::loadNetwork(scene, qzscene::chooseRoot(scene, ""));
}

struct Rendered {
  Image image;
  uint64_t samples = 0;
};

RenderSettings frame(int width, int height, int samples, int maxSamples, int threads = 1) {
  RenderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.region = Region{0, 0, width - 1, height - 1};
  settings.samples = samples;
  settings.maxSamples = maxSamples;
  settings.threads = threads;
  return settings;
}

Rendered render(const qzhost::Network &network, const RenderSettings &settings) {
  qzrender::RenderStats stats;
  Rendered rendered{qzrender::render(
                        network, settings, [](double) {}, &stats),
                    0};
  rendered.samples = stats.samples;
  return rendered;
}

bool samePixels(const Image &a, const Image &b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(float)) == 0;
}

// The pixels of `region` cut out of a render of the whole frame.
Image cut(const Image &full, const Region &region) {
  Image part;
  part.width = region.width();
  part.height = region.height();
  part.channels = full.channels;
  for (int y = region.y0; y <= region.y1; ++y) {
    const float *row = full.pixels.data() + (static_cast<size_t>(y) * full.width + region.x0) * full.channels;
    part.pixels.insert(part.pixels.end(), row, row + static_cast<size_t>(part.width) * full.channels);
  }
  return part;
}

struct Levels {
  int samples, maxSamples;
};

class AdaptiveSampling : public ::testing::TestWithParam<Levels> {};

// A view wholly inside the set is one colour: nothing differs, so every
// pixel keeps its N x N samples, and its value is the uniform grid's.
TEST_P(AdaptiveSampling, FlatColourKeepsTheLeastSamples) {
  const auto network = loadNetwork("shader \"fractal\" \"qzFractalMandelbrot\" ( \"left\" -0.2, \"right\" -0.1, "
                                   "\"bottom\" -0.1, \"top\" 0, \"iterations\" 100 )\n"
                                   "shader \"ramp\" \"qzFractalColorizerArea5\" ( \"value\" = \"fractal\", "
                                   "\"color0\" 0.25 0.5 0.75 1 )\n");
  const auto [n, m] = GetParam();
  const Rendered adaptive = render(*network, frame(9, 7, n, m));
  EXPECT_EQ(adaptive.samples, 9u * 7u * n * n);
  for (size_t i = 0; i < adaptive.image.pixels.size(); i += 4)
    ASSERT_EQ(std::vector<float>(&adaptive.image.pixels[i], &adaptive.image.pixels[i + 4]),
              (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}))
        << "pixel " << i / 4;
}

// A vertical edge 0.3 into pixel column 6: only the pixels beside it take
// more samples, those it crosses take M x M, and so the image is the
// uniform M x M image bit for bit.
TEST_P(AdaptiveSampling, SharpEdgeRefinesOnlyAlongIt) {
  const int width = 16, height = 3, edgeColumn = 6;
  const auto network =
      loadNetwork("shader \"step\" \"qzTestStep\" ( \"edge\" " + std::to_string((edgeColumn + 0.3) / width) + " )\n");
  const auto [n, m] = GetParam();
  const Rendered full = render(*network, frame(width, height, n, m));
  EXPECT_TRUE(samePixels(full.image, render(*network, frame(width, height, m, 0)).image));

  uint64_t columnsTotal = 0;
  for (int x = 0; x < width; ++x) {
    RenderSettings column = frame(width, height, n, m);
    column.region = Region{x, 0, x, height - 1};
    const Rendered part = render(*network, column);
    columnsTotal += part.samples;
    EXPECT_TRUE(samePixels(part.image, cut(full.image, column.region))) << "column " << x;
    if (x == edgeColumn) {
      EXPECT_GE(part.samples, static_cast<uint64_t>(height) * m * m);
    } else if (std::abs(x - edgeColumn) > 1) {
      EXPECT_EQ(part.samples, static_cast<uint64_t>(height) * n * n) << "column " << x;
    }
  }
  EXPECT_EQ(columnsTotal, full.samples);
}

// On the set's boundary, where pixels refine to every level: the same
// pixels for every thread count and every crop or tile of the frame, and
// tiles' counts of samples that add up to the whole frame's.
TEST_P(AdaptiveSampling, SamePixelsForEveryThreadCountCropAndTile) {
  const auto network = loadNetwork("shader \"fractal\" \"qzFractalMandelbrot\" ( \"left\" -0.752, \"right\" "
                                   "-0.742, \"bottom\" 0.105, \"top\" 0.115, \"iterations\" 2000 )\n"
                                   "shader \"ramp\" \"qzFractalColorizerArea5\" ( \"value\" = \"fractal\", "
                                   "\"limit1\" 0.01, \"limit2\" 0.02, \"limit3\" 0.04, \"limit4\" 0.1 )\n");
  const auto [n, m] = GetParam();
  const int width = 37, height = 29;
  const Rendered full = render(*network, frame(width, height, n, m));
  ASSERT_GT(full.samples, static_cast<uint64_t>(width) * height * n * n) << "nothing was refined";
  for (const int threads : {2, 3, 8})
    EXPECT_TRUE(samePixels(render(*network, frame(width, height, n, m, threads)).image, full.image))
        << threads << " threads";

  const std::vector<Region> crops{{17, 9, 17, 9}, {0, 12, 36, 12}, {5, 3, 30, 20}};
  const std::vector<Region> tiles{{0, 0, 11, 13},  {12, 0, 29, 13},  {30, 0, 36, 13},
                                  {0, 14, 11, 28}, {12, 14, 29, 28}, {30, 14, 36, 28}};
  uint64_t tilesTotal = 0;
  for (const std::vector<Region> *regions : {&crops, &tiles})
    for (const Region &region : *regions) {
      RenderSettings part = frame(width, height, n, m, 2);
      part.region = region;
      const Rendered rendered = render(*network, part);
      EXPECT_TRUE(samePixels(rendered.image, cut(full.image, region)))
          << region.x0 << " " << region.y0 << " " << region.x1 << " " << region.y1;
      if (regions == &tiles)
        tilesTotal += rendered.samples;
    }
  EXPECT_EQ(tilesTotal, full.samples);
}

INSTANTIATE_TEST_SUITE_P(Levels, AdaptiveSampling, ::testing::Values(Levels{1, 8}, Levels{2, 6}, Levels{3, 4}),
                         [](const auto &levels) {
                           return std::to_string(levels.param.samples) + "to" + std::to_string(levels.param.maxSamples);
                         });

} // namespace
