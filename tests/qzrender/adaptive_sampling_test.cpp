// Adaptive sampling, through the renderer itself: where it refines, what a
// pixel's value is, and that no split of the work (threads, crops, tiles)
// changes a pixel or the count of samples.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "adaptive_sampler.h"
#include "network_builder.h"
#include "parser.h"
#include "renderer.h"
#include "sample_position.h"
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

INSTANTIATE_TEST_SUITE_P(Levels, AdaptiveSampling,
                         ::testing::Values(Levels{1, 8}, Levels{2, 6}, Levels{3, 4}, Levels{1, 9}, Levels{3, 9}),
                         [](const auto &levels) {
                           return std::to_string(levels.param.samples) + "to" + std::to_string(levels.param.maxSamples);
                         });

struct Ladder {
  int samples, maxSamples;
  std::vector<int> levels;
  bool nestsToTheEnd; // every level's samples are among the last level's
};

void PrintTo(const Ladder &ladder, std::ostream *out) { *out << ladder.samples << " to " << ladder.maxSamples; }

const std::vector<Ladder> kLadders{
    {1, 3, {1, 3}, true},          {1, 9, {1, 3, 9}, true},      {3, 9, {3, 9}, true},
    {2, 18, {2, 6, 18}, true},     {1, 27, {1, 3, 9, 27}, true}, {5, 25, {5, 15, 25}, false},
    {1, 16, {1, 3, 9, 16}, false}, {2, 4, {2, 4}, false},        {4, 4, {4}, true},
};

// Levels three times as fine hold the samples of the one before at the same
// positions, bit for bit in double precision and so in the floats the
// shaders get: at a frame's edges, in its middle and for odd sizes.
TEST(AdaptiveLevels, GrowByThreeAndNestBitForBit) {
  for (const Ladder &ladder : kLadders) {
    const std::vector<int> levels = qzrender::samplingLevels(ladder.samples, ladder.maxSamples);
    EXPECT_EQ(levels, ladder.levels) << ladder.samples << " to " << ladder.maxSamples;
    bool allNest = true;
    for (size_t k = 0; k + 1 < levels.size(); ++k) {
      const int coarse = levels[k], fine = levels[k + 1];
      allNest = allNest && qzrender::nests(coarse, fine);
      if (!qzrender::nests(coarse, fine))
        continue;
      const int f = fine / coarse;
      for (const int size : {1, 3, 7, 1000, 1024, 4097})
        for (const int x : {0, 1, size / 2, size - 1})
          for (int i = 0; i < coarse; ++i) {
            const int cell = f * i + (f - 1) / 2;
            ASSERT_EQ(std::bit_cast<uint64_t>(qzrender::cellCentre(x, i, coarse, size)),
                      std::bit_cast<uint64_t>(qzrender::cellCentre(x, cell, fine, size)))
                << coarse << " into " << fine << ", size " << size << ", pixel " << x << ", cell " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(qzrender::sampleU(x, i, coarse, size)),
                      std::bit_cast<uint32_t>(qzrender::sampleU(x, cell, fine, size)));
            ASSERT_EQ(std::bit_cast<uint32_t>(qzrender::sampleV(x, i, coarse, size)),
                      std::bit_cast<uint32_t>(qzrender::sampleV(x, cell, fine, size)));
          }
    }
    EXPECT_EQ(allNest, ladder.nestsToTheEnd) << ladder.samples << " to " << ladder.maxSamples;
  }
  EXPECT_FALSE(qzrender::nests(2, 4));
  EXPECT_FALSE(qzrender::nests(3, 4));
  EXPECT_TRUE(qzrender::nests(3, 15));
}

class AdaptiveNesting : public ::testing::TestWithParam<Ladder> {};

// Pixel by pixel, through one-pixel crops, which give each pixel's own
// count: a pixel left at level 0 is the uniform N x N render's, one that
// reached the last level the uniform M x M render's and, where the levels
// nest, cost exactly M x M samples, none taken twice; every other pixel is
// the uniform render of one of the levels between.
TEST_P(AdaptiveNesting, EachPixelIsTheUniformRenderOfItsLastGrid) {
  const auto network = loadNetwork("shader \"fractal\" \"qzFractalMandelbrot\" ( \"left\" -0.76, \"right\" "
                                   "-0.73, \"bottom\" 0.09, \"top\" 0.12, \"iterations\" 500 )\n"
                                   "shader \"ramp\" \"qzFractalColorizerArea5\" ( \"value\" = \"fractal\", "
                                   "\"limit1\" 0.01, \"limit2\" 0.02, \"limit3\" 0.04, \"limit4\" 0.1 )\n");
  const Ladder &ladder = GetParam();
  const int n = ladder.samples, m = ladder.maxSamples;
  const int width = 12, height = 10;
  const Rendered full = render(*network, frame(width, height, n, m));
  std::vector<Image> uniform;
  for (const int level : ladder.levels)
    uniform.push_back(render(*network, frame(width, height, level, 0)).image);

  int unrefined = 0, fullyRefined = 0;
  uint64_t total = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      RenderSettings one = frame(width, height, n, m);
      one.region = Region{x, y, x, y};
      const Rendered pixel = render(*network, one);
      total += pixel.samples;
      ASSERT_TRUE(samePixels(pixel.image, cut(full.image, one.region))) << x << " " << y;
      if (ladder.nestsToTheEnd) {
        EXPECT_LE(pixel.samples, static_cast<uint64_t>(m) * m) << x << " " << y;
      }
      if (pixel.samples == static_cast<uint64_t>(n) * n) {
        ++unrefined;
        EXPECT_TRUE(samePixels(pixel.image, cut(uniform.front(), one.region))) << x << " " << y;
      } else if (pixel.samples >= static_cast<uint64_t>(m) * m) {
        ++fullyRefined;
        EXPECT_TRUE(samePixels(pixel.image, cut(uniform.back(), one.region))) << x << " " << y;
      } else {
        bool some = false;
        for (size_t k = 1; k + 1 < uniform.size(); ++k)
          some = some || samePixels(pixel.image, cut(uniform[k], one.region));
        EXPECT_TRUE(some) << x << " " << y << ": " << pixel.samples << " samples";
      }
    }
  EXPECT_EQ(total, full.samples);
  EXPECT_GT(unrefined, 0);
  EXPECT_GT(fullyRefined, 0);
}

INSTANTIATE_TEST_SUITE_P(Ladders, AdaptiveNesting, ::testing::ValuesIn(kLadders.begin(), kLadders.begin() + 8),
                         [](const auto &ladder) {
                           return std::to_string(ladder.param.samples) + "to" + std::to_string(ladder.param.maxSamples);
                         });

} // namespace
