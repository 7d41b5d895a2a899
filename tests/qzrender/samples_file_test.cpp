// Samples files and recolouring, from the outside: the deep file holds every
// sample the render took, each the view instance's own result there; a
// recolouring of a uniform render with another palette is the full render
// with that palette, byte for byte; and a file that does not belong to the
// scene, or is no honest samples file, is refused and nothing is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "exr_header.h"
#include "image_file.h"
#include "image_module.h"
#include "network_builder.h"
#include "parser.h"
#include "qzrender_run.h"
#include "sample_position.h"
#include "samples_file.h"
#include "scene_folder.h"

namespace {

using namespace qztest;
namespace fs = std::filesystem;

const std::string kEpoch = "SOURCE_DATE_EPOCH=1700000000";

// The boundary close-up at a budget a test can afford; the budget comes
// from an instance of its own, so that a change upstream of the source can
// be made.
const char *const kScene = R"(link "qztest_shaders.so"
$include "qztest_shaders.mi"
link "qzFractalMandelbrot.so"
link "qzFractalColorizerArea5.so"
$include "qzFractalMandelbrot.mi"
$include "qzFractalColorizerArea5.mi"
shader "budget" "qzTestInteger" ( "value" 300 )
shader "fractal" "qzFractalMandelbrot" (
    "left" -0.752, "right" -0.742, "bottom" 0.105, "top" 0.115, "iterations" = "budget" )
shader "ramp" "qzFractalColorizerArea5" (
    "value" = "fractal", "limit1" 0.01, "limit2" 0.02, "limit3" 0.04, "limit4" 0.1, "limit5" 1,
    "color0" 0 0 0 1, "color1" 0.02 0 0.1 1, "color2" 0.35 0.05 0.45 1, "color3" 0.95 0.45 0.3 1,
    "color4" 1 0.95 0.7 1, "color5" 1 1 1 1 )
)";

std::string bytesOf(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> withShaders(std::vector<std::string> arguments) {
  for (const std::string &folder : testShaderFolders())
    arguments.push_back(folder);
  return arguments;
}

RunResult qzrender(const std::vector<std::string> &arguments) { return runQzrender(withShaders(arguments), {kEpoch}); }

qzrender::ImageModule imageModule() {
  return qzrender::loadImageModule({fs::path(QZIMAGEIO_MODULE).parent_path().string()});
}

class SamplesFiles : public ::testing::Test {
protected:
  void SetUp() override { scene_ = folder_.write("scene.mi", kScene); }
  std::string file(const std::string &name) const { return folder_.file(name); }
  SceneFolder folder_;
  std::string scene_;
};

struct Sampling {
  std::vector<std::string> samples; // --samples
};

class SamplesOfARender : public SamplesFiles, public ::testing::WithParamInterface<Sampling> {};

// Every pixel of a crop holds the samples its sampling took (N x N, or
// what the adaptive render counted), and each is the fractal's own result
// at that sample's place: a render of the fractal alone there gives it bit
// for bit.
TEST_P(SamplesOfARender, HoldEverySampleTheRenderTook) {
  std::vector<std::string> arguments{scene_,
                                     "-o",
                                     file("image.exr"),
                                     "--res",
                                     "40",
                                     "30",
                                     "--region",
                                     "7",
                                     "5",
                                     "22",
                                     "16",
                                     "-t",
                                     "2",
                                     "--samples-file",
                                     file("samples.exr"),
                                     "--quiet",
                                     "--samples"};
  arguments.insert(arguments.end(), GetParam().samples.begin(), GetParam().samples.end());
  const RunResult run = qzrender(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;

  const qzrender::ImageModule module = imageModule();
  qzrender::SamplesFile samples(module, file("samples.exr"));
  const qzrender::SamplesHeader &header = samples.header();
  EXPECT_EQ(header.region, (qzrender::Region{7, 5, 22, 16}));
  EXPECT_EQ(header.source, "fractal");
  ASSERT_EQ(header.sourceType, qzhost::ValueType::Scalar);

  const qzscene::Scene scene = qzscene::readScene(scene_, qzscene::SearchPath({QZ_TEST_SHADERS_DIR, QZ_PLUGIN_DIR}),
                                                  qzscene::SearchPath({QZ_TEST_SCENES_DIR, QZ_DECLARATION_DIR}));
  const auto fractal = qzscene::loadNetwork(scene, qzscene::chooseRoot(scene, "fractal"));
  qzhost::Evaluator evaluator(*fractal);
  uint64_t total = 0;
  const int n = header.sampling.samples;
  for (int y = header.region.y0; y <= header.region.y1; ++y) {
    qzrender::SourceSamples row;
    samples.read(y, y, row);
    const uint32_t *words = row.words.data();
    for (int x = header.region.x0; x <= header.region.x1; ++x) {
      const uint32_t count = row.counts[static_cast<size_t>(x - header.region.x0)];
      ASSERT_GE(count, static_cast<uint32_t>(n * n)) << x << " " << y;
      if (!header.adaptive()) {
        ASSERT_EQ(count, static_cast<uint32_t>(n * n)) << x << " " << y;
      }
      total += count;
      for (uint32_t s = 0; s < count; ++s, words += row.wordsPerSample) {
        // Uniform samples come in the grid's order; adaptive ones say where.
        const uint32_t cell =
            header.adaptive() ? words[1] : qzrender::sampleCell(0, static_cast<int>(s) % n, static_cast<int>(s) / n);
        const int grid = header.levels[static_cast<size_t>(qzrender::cellLevel(cell))];
        float expected = 0.0f;
        evaluator.shade(qzrender::sampleU(x, qzrender::cellColumn(cell), grid, header.width),
                        qzrender::sampleV(y, qzrender::cellRow(cell), grid, header.height), &expected);
        ASSERT_EQ(words[0], std::bit_cast<uint32_t>(expected)) << "pixel " << x << " " << y << ", sample " << s;
      }
    }
  }
  EXPECT_EQ(std::to_string(total), readImageFile(file("image.exr")).attribute("qzrender:sampleCount"));
}

INSTANTIATE_TEST_SUITE_P(Samplings, SamplesOfARender,
                         ::testing::Values(Sampling{{"3"}}, Sampling{{"2", "6"}}, Sampling{{"1", "4"}}));

// One render's samples, recoloured with other limits and colours, give the
// very files that full renders with those values write: PNG byte for byte,
// EXR float for float (and byte for byte, the time fixed).
TEST_F(SamplesFiles, RecolouringIsTheFullRenderForEveryPalette) {
  const std::vector<std::string> frame{"--res", "36", "24", "--samples", "2", "-t", "2", "--quiet"};
  std::vector<std::string> first{scene_, "-o", file("first.png"), "--samples-file", file("samples.exr")};
  first.insert(first.end(), frame.begin(), frame.end());
  ASSERT_EQ(qzrender(first).exitCode, 0);

  const std::vector<std::vector<std::string>> palettes{
      {},
      {"--param", "ramp.color2=0 1 0 1", "--param", "ramp.color5=0.5 0.5 1 1"},
      {"--param", "ramp.limit1=0.002", "--param", "ramp.limit3=0.3", "--param", "ramp.limit4=0.5"},
      {"--param", "ramp.limit2=0.015", "--param", "ramp.color0=1 0 0 0.5", "--param", "ramp.color4=0 0 0"}};
  for (const auto &palette : palettes)
    for (const std::string format : {".png", ".exr"}) {
      std::vector<std::string> full{scene_, "-o", file("full" + format)};
      full.insert(full.end(), frame.begin(), frame.end());
      full.insert(full.end(), palette.begin(), palette.end());
      ASSERT_EQ(qzrender(full).exitCode, 0);
      std::vector<std::string> recolour{
          scene_, "-o", file("recoloured" + format), "--recolour", file("samples.exr"), "-t", "1", "--quiet"};
      recolour.insert(recolour.end(), palette.begin(), palette.end());
      const RunResult run = qzrender(recolour);
      ASSERT_EQ(run.exitCode, 0) << run.standardError;
      EXPECT_EQ(bytesOf(file("recoloured" + format)), bytesOf(file("full" + format)))
          << format << " with " << ::testing::PrintToString(palette);
    }
}

// An adaptive render recolours as it was taken: with its own palette, to
// its own pixels.
TEST_F(SamplesFiles, AdaptiveRenderRecoloursToItsOwnPixels) {
  ASSERT_EQ(qzrender({scene_, "-o", file("full.exr"), "--res", "30", "20", "--samples", "1", "9", "--quiet",
                      "--samples-file", file("samples.exr")})
                .exitCode,
            0);
  ASSERT_EQ(qzrender({scene_, "-o", file("recoloured.exr"), "--recolour", file("samples.exr"), "--quiet"}).exitCode, 0);
  EXPECT_EQ(readImageFile(file("recoloured.exr")).pixels, readImageFile(file("full.exr")).pixels);
}

// Every refusal names what is wrong, and writes no image.
TEST_F(SamplesFiles, RefusesWhatIsNotThisScenesSamples) {
  ASSERT_EQ(qzrender({scene_, "-o", file("full.exr"), "--res", "32", "32", "--samples", "2", "--quiet",
                      "--samples-file", file("samples.exr")})
                .exitCode,
            0);
  const std::string good = bytesOf(file("samples.exr"));
  const auto variant = [&](const std::string &name, const std::string &bytes) {
    std::ofstream(file(name), std::ios::binary) << bytes;
    return file(name);
  };
  const auto replaced = [&](const std::string &from, const std::string &to) {
    std::string bytes = good;
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
    return bytes;
  };
  ASSERT_EQ(::mkfifo(file("fifo.exr").c_str(), 0600), 0);
  // The first chunk's header claims a vast unpacked size.
  std::string vast = good;
  {
    const size_t chunkAt = qzrender::headerEnd(good); // the first chunk's offset
    uint64_t offset = 0;
    std::memcpy(&offset, good.data() + chunkAt, 8);
    const uint64_t huge = uint64_t{1} << 40;
    std::memcpy(vast.data() + offset + 20, &huge, 8);
  }
  const std::string samples = file("samples.exr");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--recolour", samples, "--param", "fractal.right=-0.7"},
       "the source \"fractal\" is not the one the samples were rendered with (\"fractal\": the file has \"right "
       "-0.742\", the scene \"right -0.7\")"},
      {{"--recolour", samples, "--param", "budget.value=301"},
       "an instance upstream of the source \"fractal\" is not as the samples were rendered with it (\"budget\": the "
       "file has \"value 300\", the scene \"value 301\")"},
      {{"--recolour", samples, "--shader", "fractal"}, "is the rendered instance itself"},
      {{"--recolour", file("full.exr")}, "is no samples file of qzrender's (it has no qzrender:samplesFormat)"},
      {{"--recolour", variant("cut.exr", good.substr(0, good.size() * 2 / 3))}, "cut.exr: its chunk"},
      {{"--recolour", variant("header.exr", good.substr(0, 300))}, "header.exr: has a header"},
      {{"--recolour", variant("sampling.exr", replaced("uniform 2x2", "uniform 9x9"))},
       "has levels \"2\" that are not those of its uniform 9x9"},
      {{"--recolour", variant("escape.exr", replaced("uniform 2x2", "\x1b[2Jxxx 2x2"))},
       "has a sampling \"\\x1b[2Jxxx 2x2\" that qzrender never writes"},
      {{"--recolour", variant("vast.exr", vast)}, "vast.exr: its chunk 0 of 32 claims"},
      {{"--recolour", file("fifo.exr")}, "fifo.exr: is no regular file"},
  };
  for (const auto &[options, message] : cases) {
    std::vector<std::string> arguments{scene_, "-o", file("out.png"), "--quiet"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const RunResult run = qzrender(arguments);
    EXPECT_EQ(run.exitCode, 1) << message;
    EXPECT_NE(run.standardError.find(message), std::string::npos) << run.standardError;
    EXPECT_FALSE(fs::exists(file("out.png"))) << message;
  }
}

// A samples file holds one value (or colour) a sample: a source with a
// struct result would lose its other members, so it is refused up front.
TEST_F(SamplesFiles, RefusesAStructSource) {
  const RunResult run = qzrender({QZ_EXAMPLES_DIR "/smooth_closeup.mi", "-o", file("out.exr"), "--res", "8", "8",
                                  "--samples-file", file("samples.exr")});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find("the view instance \"fields\" returns a struct"), std::string::npos)
      << run.standardError;
  EXPECT_FALSE(fs::exists(file("out.exr")));
  EXPECT_FALSE(fs::exists(file("samples.exr")));
}

// A frame rendered in tiles, each with its samples file: qzassemble puts
// the samples together into the frame's samples file, which recolours to
// the assembled frame; pieces that do not make the frame write nothing.
TEST_F(SamplesFiles, AssembledPiecesRecolourToTheAssembledFrame) {
  for (int tile = 0; tile < 6; ++tile)
    ASSERT_EQ(qzrender({scene_, "-o", file("tile.%d.exr"), "--res", "31", "22", "--samples", "2", "--tiles", "3x2",
                        "--tile", std::to_string(tile), "--samples-file", file("samples.%d.exr"), "--quiet"})
                  .exitCode,
              0);
  std::vector<std::string> tiles, samples;
  for (int tile = 0; tile < 6; ++tile) {
    tiles.push_back(file("tile." + std::to_string(tile) + ".exr"));
    samples.push_back(file("samples." + std::to_string(tile) + ".exr"));
  }
  std::vector<std::string> assemble{"-o", file("frame.exr"), "--quiet"},
      assembleSamples{"--samples", "-o", file("frame.samples.exr"), "--quiet"};
  assemble.insert(assemble.end(), tiles.begin(), tiles.end());
  assembleSamples.insert(assembleSamples.end(), samples.begin(), samples.end());
  ASSERT_EQ(runProgram(QZASSEMBLE_EXE, assemble, {kEpoch}).exitCode, 0);
  const RunResult assembled = runProgram(QZASSEMBLE_EXE, assembleSamples, {kEpoch});
  ASSERT_EQ(assembled.exitCode, 0) << assembled.standardError;
  ASSERT_EQ(
      qzrender({scene_, "-o", file("recoloured.exr"), "--recolour", file("frame.samples.exr"), "--quiet"}).exitCode, 0);
  EXPECT_EQ(bytesOf(file("recoloured.exr")), bytesOf(file("frame.exr")));

  const RunResult short_ = runProgram(QZASSEMBLE_EXE, {"--samples", "-o", file("part.exr"), samples[0], samples[4]});
  EXPECT_EQ(short_.exitCode, 1);
  EXPECT_NE(short_.standardError.find("the pieces cover 220 of the frame's 682 pixels"), std::string::npos)
      << short_.standardError;
  EXPECT_FALSE(fs::exists(file("part.exr")));
}

// An output channel is the per-pixel average of that instance's samples:
// the very floats a render of the instance alone gives; an integer's too.
TEST_F(SamplesFiles, OutputChannelsAverageTheInstancesSamples) {
  const std::vector<std::string> frame{"--res", "24", "18", "--samples", "3", "-t", "2", "--quiet"};
  std::vector<std::string> withChannels{scene_, "-o", file("image.exr"), "--aov", "fractal", "--aov", "budget"};
  withChannels.insert(withChannels.end(), frame.begin(), frame.end());
  const RunResult run = qzrender(withChannels);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  for (const std::string instance : {"fractal", "budget"}) {
    std::vector<std::string> alone{scene_, "-o", file(instance + ".exr"), "--shader", instance};
    alone.insert(alone.end(), frame.begin(), frame.end());
    ASSERT_EQ(qzrender(alone).exitCode, 0);
  }
  const ImageFile image = readImageFile(file("image.exr"));
  ASSERT_EQ(image.channelNames, (std::vector<std::string>{"R", "G", "B", "A", "budget", "fractal"}));
  const ImageFile fractal = readImageFile(file("fractal.exr")), budget = readImageFile(file("budget.exr"));
  for (size_t pixel = 0; pixel < fractal.pixels.size(); ++pixel) {
    ASSERT_EQ(std::bit_cast<uint32_t>(image.pixels[pixel * 6 + 5]), std::bit_cast<uint32_t>(fractal.pixels[pixel]))
        << "pixel " << pixel;
    ASSERT_EQ(image.pixels[pixel * 6 + 4], budget.pixels[pixel]) << "pixel " << pixel;
  }
  // Tiles keep the channels, and qzassemble keeps them: the frame is the
  // single run's file.
  std::vector<std::string> assemble{"-o", file("assembled.exr"), "--quiet"};
  for (const std::string tile : {"0", "1"}) {
    std::vector<std::string> arguments{scene_, "-o", file("tile.%d.exr"), "--tiles", "1x2", "--tile", tile};
    arguments.insert(arguments.end(), withChannels.begin() + 3, withChannels.end());
    ASSERT_EQ(qzrender(arguments).exitCode, 0);
    assemble.push_back(file("tile." + tile + ".exr"));
  }
  ASSERT_EQ(runProgram(QZASSEMBLE_EXE, assemble, {kEpoch}).exitCode, 0);
  EXPECT_EQ(bytesOf(file("assembled.exr")), bytesOf(file("image.exr")));

  // Only scalar outputs, by a name the network has; members are not yet.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"ramp", "--aov ramp: error: \"ramp\" gives a color; an output channel is one scalar"},
      {"fractal.distance", "--aov fractal.distance: error: shader instance \"fractal\" gives a scalar, not a struct"},
      {"nothing", "--aov nothing: error: the scene has no shader instance \"nothing\""}};
  for (const auto &[name, message] : refused) {
    std::vector<std::string> arguments{scene_, "-o", file("refused.exr"), "--aov", name};
    arguments.insert(arguments.end(), frame.begin(), frame.end());
    const RunResult refusal = qzrender(arguments);
    EXPECT_EQ(refusal.exitCode, 2) << name;
    EXPECT_NE(refusal.standardError.find(message), std::string::npos) << refusal.standardError;
    EXPECT_FALSE(fs::exists(file("refused.exr")));
  }
}

} // namespace
