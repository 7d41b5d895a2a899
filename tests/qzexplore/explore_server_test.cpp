// qzexplore as a user and a browser meet it: started on a free port, asked
// over HTTP, stopped by its process id.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "explore_process.h"
#include "image_file.h"
#include "qzrender_run.h"
#include "scalar_tile_reader.h"
#include "scene_folder.h"

namespace {

using qztest::ExploreProcess;
using qztest::threadTicks;

const std::string kFullView = QZ_EXAMPLES_DIR "/full_view_ramp.mi";
const std::string kCloseup = QZ_EXAMPLES_DIR "/boundary_closeup.mi";
const std::string kGradient = QZ_EXAMPLES_DIR "/gradient.mi";
const std::string kSmooth = QZ_EXAMPLES_DIR "/smooth_closeup.mi";

httplib::Result get(int port, const std::string &target, const std::string &host = "") {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  httplib::Headers headers;
  if (!host.empty())
    headers.emplace("Host", host);
  return client.Get(target.c_str(), headers);
}

std::vector<float> decodedPng(const std::string &bytes, const qztest::SceneFolder &folder, const std::string &name) {
  const std::string path = folder.write(name, bytes);
  const qztest::ImageFile image = qztest::readImageFile(path);
  EXPECT_TRUE(image.eightBit);
  return image.pixels;
}

std::string scalar(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(value)));
  return text;
}

// A tile as docs/explore.md states it: the region of its block's frame, a
// level less deep for every side but 256 (a fine 512 tile's frame is that of
// the 2 x 2 tiles of the next zoom that it covers).
struct TileCase {
  const char *name;
  std::string scene;
  std::vector<std::string> serverArguments;
  int z;
  long long x, y;
  int size;
  std::vector<std::string> values; // INSTANCE.PARAM=VALUE
  std::string viewInstance = "fractal";
};

std::vector<std::string> qzrenderArguments(const TileCase &tile, const std::string &output) {
  const int levels = std::min(tile.z, tile.size == 256 ? 8 : 7);
  const long long bx = tile.x >> levels, by = tile.y >> levels;
  const double side = std::ldexp(1.0, 8 - (tile.z - levels));
  const int frame = tile.size << levels;
  const long long x0 = (tile.x - (bx << levels)) * tile.size, y0 = (tile.y - (by << levels)) * tile.size;
  std::vector<std::string> arguments{tile.scene,
                                     "-o",
                                     output,
                                     "--res",
                                     std::to_string(frame),
                                     std::to_string(frame),
                                     "--region",
                                     std::to_string(x0),
                                     std::to_string(y0),
                                     std::to_string(x0 + tile.size - 1),
                                     std::to_string(y0 + tile.size - 1),
                                     "--param",
                                     tile.viewInstance + ".left=" + scalar(static_cast<double>(bx) * side),
                                     "--param",
                                     tile.viewInstance + ".right=" + scalar(static_cast<double>(bx + 1) * side),
                                     "--param",
                                     tile.viewInstance + ".bottom=" + scalar(-static_cast<double>(by + 1) * side),
                                     "--param",
                                     tile.viewInstance + ".top=" + scalar(-static_cast<double>(by) * side),
                                     "--quiet"};
  for (size_t i = 0; i + 1 < tile.serverArguments.size(); i += 2)
    if (tile.serverArguments[i] == "--shader")
      arguments.insert(arguments.end(), {"--shader", tile.serverArguments[i + 1]});
  for (const std::string &value : tile.values)
    arguments.insert(arguments.end(), {"--param", value});
  return arguments;
}

void PrintTo(const TileCase &tile, std::ostream *out) { *out << tile.name; }

class TileMatchesQzrender : public testing::TestWithParam<TileCase> {};

TEST_P(TileMatchesQzrender, ByteForByte) {
  const TileCase &tile = GetParam();
  ExploreProcess server([&] {
    std::vector<std::string> arguments{tile.scene, "-t", "2"};
    arguments.insert(arguments.end(), tile.serverArguments.begin(), tile.serverArguments.end());
    return arguments;
  }());
  std::string target = "/tile/" + std::to_string(tile.z) + "/" + std::to_string(tile.x) + "/" + std::to_string(tile.y) +
                       ".png?size=" + std::to_string(tile.size);
  for (const std::string &value : tile.values)
    target += "&p=" + httplib::detail::encode_query_param(value);
  const auto answer = get(server.port(), target);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(answer->get_header_value("Content-Type"), "image/png");

  qztest::SceneFolder folder;
  const auto run = qztest::runQzrender(qzrenderArguments(tile, folder.file("region.png")));
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  const qztest::ImageFile expected = qztest::readImageFile(folder.file("region.png"));
  const std::vector<float> served = decodedPng(answer->body, folder, "tile.png");
  EXPECT_EQ(static_cast<int>(served.size()), tile.size * tile.size * expected.channels);
  EXPECT_TRUE(served == expected.pixels) << "the tile differs from qzrender's region render";
}

INSTANTIATE_TEST_SUITE_P(
    Tiles, TileMatchesQzrender,
    testing::Values(TileCase{"FullView", kFullView, {}, 9, -3, -2, 256, {}},
                    TileCase{"Coarse", kFullView, {}, 9, -3, -2, 32, {}},
                    TileCase{"FineDeepCloseup", kCloseup, {}, 23, -24497, -3609, 512, {}},
                    TileCase{"FineZoomZero", kFullView, {}, 0, -1, -1, 512, {}},
                    TileCase{"ZoomFour", kFullView, {}, 4, -1, -1, 256, {}},
                    TileCase{
                        "PageState", kFullView, {}, 10, -6, -3, 256, {"fractal.iterations=200", "ramp.color0=1 0 0 1"}},
                    TileCase{"DeepCloseup", kCloseup, {}, 24, -48993, -7218, 256, {}},
                    TileCase{"ScalarRoot", kGradient, {"--shader", "fractal"}, 9, -2, -1, 256, {}},
                    // The smooth value of the fields shader through the ramp,
                    // and one member of it rendered alone.
                    TileCase{"FieldsSmooth", kSmooth, {}, 16, -192, -29, 256, {"fields.iterations=400"}, "fields"},
                    TileCase{"FieldsDistanceMember",
                             kSmooth,
                             {"--shader", "fields.distance"},
                             16,
                             -192,
                             -29,
                             256,
                             {"fields.iterations=400"},
                             "fields"}),
    [](const auto &test) { return std::string(test.param.name); });

// The scalars the page colours itself (GET /scalars/Z/X/Y.bin) are the view
// instance's region render at the tile, bit for bit, whatever the state
// downstream of it; a coarse size or a path of another ending is refused.
TEST(ExploreScalarTiles, AreTheViewInstancesRegionRender) {
  const std::vector<TileCase> cases{
      TileCase{"FullView", kFullView, {"--shader", "fractal"}, 0, -1, -1, 512, {"fractal.iterations=300"}},
      TileCase{"DeepCloseup", kCloseup, {"--shader", "fractal"}, 23, -24497, -3609, 512, {}},
  };
  for (const TileCase &tile : cases) {
    ExploreProcess server({tile.scene, "-t", "2"});
    qztest::SceneFolder folder;
    const auto run = qztest::runQzrender(qzrenderArguments(tile, folder.file("region.exr")));
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    const qztest::ImageFile expected = qztest::readImageFile(folder.file("region.exr"));
    ASSERT_EQ(expected.pixels.size(), size_t{512} * 512);
    // Asked with a palette of its own: the scalars do not depend on it.
    for (const std::string palette : {"", "&p=ramp.color0%3D1%200%200%201"}) {
      std::string target = "/scalars/" + std::to_string(tile.z) + "/" + std::to_string(tile.x) + "/" +
                           std::to_string(tile.y) + ".bin?size=512" + palette;
      for (const std::string &value : tile.values)
        target += "&p=" + httplib::detail::encode_query_param(value);
      const auto answer = get(server.port(), target);
      ASSERT_TRUE(answer);
      ASSERT_EQ(answer->status, 200) << answer->body;
      const qztest::ScalarTile scalars = qztest::readScalarTile(answer->body);
      EXPECT_EQ(scalars.flags, 2u) << "every pixel's scalar known, the values as a table";
      const std::vector<uint32_t> &bits = scalars.bits;
      EXPECT_EQ(std::memcmp(bits.data(), expected.pixels.data(), 4 * bits.size()), 0)
          << tile.name << ": the scalars differ from qzrender's render of the view instance";
    }
    for (const std::string bad : {"/scalars/0/-1/-1.bin?size=64", "/scalars/0/-1/-1.png?size=512"}) {
      const auto refused = get(server.port(), bad);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, bad.find(".png") != std::string::npos ? 404 : 400) << bad;
    }
  }
}

// The page shows fine tiles in place of its own zoom's: a 512 tile must be
// its 2 x 2 tiles of 256 of the next zoom, pixel for pixel, wherever it
// lies (zoom 0, where the blocks are the whole plane; deep, where a block
// is a single tile of zoom z - 7).
TEST(ExploreFineTiles, AreTheirFourTilesOfTheNextZoom) {
  struct Case {
    std::string scene;
    int z;
    long long x, y;
  };
  for (const Case &fine : {Case{kFullView, 0, -1, -1}, Case{kFullView, 9, -3, -2}, Case{kCloseup, 23, -24497, -3609}}) {
    SCOPED_TRACE(std::to_string(fine.z) + "/" + std::to_string(fine.x) + "/" + std::to_string(fine.y));
    ExploreProcess server({fine.scene, "-t", "2"});
    qztest::SceneFolder folder;
    auto tile = [&](int z, long long x, long long y, int size) {
      const std::string target = "/tile/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) +
                                 ".png?size=" + std::to_string(size);
      const auto answer = get(server.port(), target);
      EXPECT_TRUE(answer && answer->status == 200) << target;
      return answer ? decodedPng(answer->body, folder, "tile.png") : std::vector<float>{};
    };
    const std::vector<float> whole = tile(fine.z, fine.x, fine.y, 512);
    ASSERT_EQ(whole.size() % (512 * 512), 0u);
    const size_t channels = whole.size() / (512 * 512);
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        const std::vector<float> quarter = tile(fine.z + 1, 2 * fine.x + i, 2 * fine.y + j, 256);
        ASSERT_EQ(quarter.size(), 256 * 256 * channels);
        for (size_t row = 0; row < 256; ++row) {
          const auto from = whole.begin() + static_cast<std::ptrdiff_t>(((256 * j + row) * 512 + 256 * i) * channels);
          ASSERT_TRUE(std::equal(from, from + static_cast<std::ptrdiff_t>(256 * channels),
                                 quarter.begin() + static_cast<std::ptrdiff_t>(row * 256 * channels)))
              << "quarter (" << i << ", " << j << "), row " << row;
        }
      }
  }
}

// A tile whose state differs from one already rendered only downstream of
// the view instance is recoloured from the view instance's kept results:
// still qzrender's region render byte for byte, with no call of the source
// (X-Qz-Source-Calls counts them through the host runtime). A change to the
// source itself iterates again, and so does a tile whose earlier states
// never called the source (a constant value): nothing was kept for it.
TEST(ExploreRecolour, PaletteChangesCallNoSourceAndEqualQzrender) {
  ExploreProcess server({kFullView, "-t", "2"});
  struct Step {
    std::vector<std::string> values;
    int size;
    bool iterates;
  };
  const std::vector<Step> steps{
      {{"ramp.value=0.5"}, 256, false},
      {{}, 256, true},
      {{"ramp.color2=0.9 0.1 0.3 1"}, 256, false},
      {{"ramp.limit1=0.001", "ramp.limit3=0.05", "ramp.color0=0 1 0 1"}, 256, false},
      {{"ramp.color2=0.9 0.1 0.3 1", "fractal.iterations=300"}, 256, true},
      {{"ramp.color5=0 0 1 1", "fractal.iterations=300"}, 256, false},
      {{"ramp.value=0.25", "fractal.iterations=300"}, 256, false},
      {{"ramp.limit2=0.5"}, 256, false},
      {{"ramp.value=0.25"}, 32, false},
      {{}, 32, true},
      {{"ramp.limit2=0.5"}, 32, false},
  };
  qztest::SceneFolder folder;
  for (const Step &step : steps) {
    const TileCase tile{"", kFullView, {}, 9, -3, -2, step.size, step.values};
    std::string target = "/tile/9/-3/-2.png?size=" + std::to_string(step.size);
    for (const std::string &value : step.values)
      target += "&p=" + httplib::detail::encode_query_param(value);
    const auto answer = get(server.port(), target);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const uint64_t calls = std::stoull(answer->get_header_value("X-Qz-Source-Calls"));
    if (step.iterates)
      EXPECT_EQ(calls, static_cast<uint64_t>(step.size) * step.size) << target;
    else
      EXPECT_EQ(calls, 0u) << target;
    const auto run = qztest::runQzrender(qzrenderArguments(tile, folder.file("region.png")));
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_TRUE(decodedPng(answer->body, folder, "tile.png") == qztest::readImageFile(folder.file("region.png")).pixels)
        << target << ": the tile differs from qzrender's region render";
  }
}

// The histogram counts the source's results over the view exactly as a
// count over qzrender's EXR of the source instance, for the same view, page
// state and size; the readout at a pixel is qzrender's one-pixel region
// render there, and its bands follow the ramp's limits.
class ExploreViewValues : public testing::Test {
protected:
  static void SetUpTestSuite() { server_ = new ExploreProcess({kFullView, "-t", "2"}); }
  static void TearDownTestSuite() { delete server_; }
  static ExploreProcess *server_;

  // qzrender's float image of `shader` for the scene text of this view and state.
  static qztest::ImageFile render(const qztest::SceneFolder &folder, const std::string &view, int width, int height,
                                  const std::string &state, const std::string &shader,
                                  std::vector<std::string> more = {}) {
    const auto text = get(server_->port(), "/scene.mi?view=" + view + "&width=" + std::to_string(width) + "&" + state);
    EXPECT_EQ(text->status, 200) << text->body;
    const std::string scene = folder.write("view.mi", text->body);
    std::vector<std::string> arguments{
        scene,  "-o",     folder.file("values.exr"), "--res", std::to_string(width), std::to_string(height), "--shader",
        shader, "--quiet"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto run = qztest::runQzrender(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    return qztest::readImageFile(folder.file("values.exr"));
  }
};
ExploreProcess *ExploreViewValues::server_ = nullptr;

TEST_F(ExploreViewValues, HistogramCountsQzrendersExr) {
  struct Case {
    std::string view, query, state;
    int width, height, bins;
  };
  const std::vector<Case> cases{
      {"-2.25,0.75,-1.125,1.125", "width=1280&height=800&fraction=0.25", "p=fractal.iterations%3D1000", 320, 200, 256},
      {"-0.75,-0.74,0.1,0.106", "width=300&height=180&bins=7", "p=fractal.iterations%3D300", 300, 180, 7},
  };
  for (const Case &test : cases) {
    const auto answer =
        get(server_->port(), "/histogram?source=fractal&view=" + test.view + "&" + test.query + "&" + test.state);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const nlohmann::json histogram = nlohmann::json::parse(answer->body);
    ASSERT_EQ(histogram["width"], test.width);
    ASSERT_EQ(histogram["height"], test.height);

    qztest::SceneFolder folder;
    const qztest::ImageFile image = render(folder, test.view, test.width, test.height, test.state, "fractal");
    std::vector<uint64_t> bins(test.bins, 0);
    uint64_t zero = 0, outside = 0;
    for (const float value : image.pixels) {
      if (value == 0.0f)
        ++zero;
      else if (value < 0.0f || value > 1.0f || std::isnan(value))
        ++outside;
      else
        ++bins[std::min<size_t>(test.bins - 1, static_cast<size_t>(double{value} * test.bins))];
    }
    EXPECT_GT(zero, 0u);
    EXPECT_EQ(histogram["zero"], zero) << test.view;
    EXPECT_EQ(histogram["outside"], outside) << test.view;
    EXPECT_EQ(histogram["bins"].get<std::vector<uint64_t>>(), bins) << test.view;
  }
}

TEST_F(ExploreViewValues, ReadoutEqualsAOnePixelRender) {
  const std::string view = "-2.25,0.75,-1.125,1.125";
  const std::string state = "p=ramp.limit1%3D0.01&p=ramp.limit2%3D0.02";
  struct Point {
    int x, y;
  };
  for (const Point point : {Point{0, 0}, Point{1000, 130}, Point{900, 400}, Point{1279, 799}, Point{700, 520}}) {
    const auto answer =
        get(server_->port(), "/readout?view=" + view + "&width=1280&height=800&x=" + std::to_string(point.x) +
                                 "&y=" + std::to_string(point.y) + "&" + state);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const nlohmann::json readout = nlohmann::json::parse(answer->body);
    qztest::SceneFolder folder;
    const std::string x = std::to_string(point.x), y = std::to_string(point.y);
    const qztest::ImageFile pixel = render(folder, view, 1280, 800, state, "fractal", {"--region", x, y, x, y});
    ASSERT_EQ(pixel.pixels.size(), 1u);
    const float value = pixel.pixels[0];
    EXPECT_EQ(readout["value"].get<float>(), value) << x << "," << y;
    EXPECT_EQ(readout["step"].get<double>(), std::nearbyint(double{value} * 1000));
    EXPECT_NEAR(readout["re"].get<double>(), -2.25 + (point.x + 0.5) * 3.0 / 1280, 1e-6);
    EXPECT_NEAR(readout["im"].get<double>(), 1.125 - (point.y + 0.5) * 2.25 / 800, 1e-6);
    const float limits[] = {0.0f, 0.01f, 0.02f, 0.012f, 0.03f, 1.0f};
    nlohmann::json band = nullptr;
    if (value == 0.0f)
      band = 0;
    else
      for (int k = 1; k <= 5 && band.is_null(); ++k)
        if (limits[k] >= value)
          band = k;
    ASSERT_EQ(readout["ramps"].size(), 1u);
    EXPECT_EQ(readout["ramps"][0]["instance"], "ramp");
    EXPECT_EQ(readout["ramps"][0]["band"], band) << x << "," << y << " value " << value;
  }
}

// The scene text of a view, with the page's values and connections, read
// back by qzrender: rendered over a tile's block frame, it gives the tile.
TEST(ExploreSceneText, RendersAsTheTilesOfTheSameState) {
  ExploreProcess server({kFullView, "-t", "2"});
  const std::string state = "p=ramp.color0%3D1%200%200%201&c=ramp.limit5%3Dfractal";
  const auto tile = get(server.port(), "/tile/9/-3/-2.png?" + state);
  // Tile (9, -3, -2) is the region at (253 x 256, 254 x 256) of the 65536
  // pixels of its block, the tile (1, -1, -1): re -128..0, im 0..128.
  const std::string text = get(server.port(), "/scene.mi?view=-128,0,0,128&width=65536&" + state)->body;
  ASSERT_TRUE(tile);
  ASSERT_EQ(tile->status, 200) << tile->body;
  EXPECT_NE(text.find("\"limit5\" = \"fractal\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"color0\" 1 0 0 1"), std::string::npos) << text;

  qztest::SceneFolder folder;
  const std::string scene = folder.write("explored.mi", text);
  const auto run = qztest::runQzrender({scene, "-o", folder.file("region.png"), "--res", "65536", "65536", "--region",
                                        "64768", "65024", "65023", "65279", "--quiet"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(decodedPng(tile->body, folder, "tile.png") == qztest::readImageFile(folder.file("region.png")).pixels);
}

std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The scene text of scenes that name their files with folders, or include
// a file that defines an instance: qzrender reads it with the scene's own
// search paths and renders what the scene renders.
TEST(ExploreSceneText, RendersForScenesWhateverTheirFilesHold) {
  const std::string declarations = fileText(QZ_BUILD_DIR "/declarations/qzFractalMandelbrot.mi") +
                                   fileText(QZ_BUILD_DIR "/declarations/qzFractalColorizerArea5.mi");
  const std::string fractal = "shader \"fractal\" \"qzFractalMandelbrot\" (\"left\" -2.25, \"right\" 0.75, "
                              "\"bottom\" -1.125, \"top\" 1.125, \"iterations\" 200)\n";
  const std::string ramp = "shader \"ramp\" \"qzFractalColorizerArea5\" (\"value\" = \"fractal\")\n";
  const std::string links = "link \"plugins/qzFractalMandelbrot.so\"\nlink \"plugins/qzFractalColorizerArea5.so\"\n";
  struct Case {
    const char *name;
    std::string scene, includedName, included;
  };
  const std::vector<Case> cases = {
      {"names with folders", links + "$include \"sub/both.mi\"\n" + fractal + ramp, "sub/both.mi", declarations},
      {"an included instance", links + "$include \"sub/fractal.mi\"\n" + ramp, "sub/fractal.mi",
       declarations + fractal},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    qztest::SceneFolder folder;
    std::filesystem::create_directories(folder.file("sub"));
    folder.write(test.includedName, test.included);
    const std::string scene = folder.write("scene.mi", test.scene);
    const std::vector<std::string> paths = {"-L", QZ_BUILD_DIR, "-I", folder.path()};
    std::vector<std::string> arguments = {scene, "-t", "1"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    ExploreProcess server(arguments);
    const auto text = get(server.port(), "/scene.mi?view=-2.25,0.75,-1.125,1.125&width=64");
    ASSERT_TRUE(text);
    ASSERT_EQ(text->status, 200) << text->body;
    const std::string explored = folder.write("explored.mi", text->body);
    for (const auto &[input, output] : {std::pair{scene, "scene.exr"}, std::pair{explored, "explored.exr"}}) {
      std::vector<std::string> render = {input, "-o", folder.file(output), "--res", "64", "48", "--quiet"};
      render.insert(render.end(), paths.begin(), paths.end());
      const auto run = qztest::runQzrender(render);
      ASSERT_EQ(run.exitCode, 0) << run.standardError << text->body;
    }
    EXPECT_TRUE(qztest::readImageFile(folder.file("scene.exr")).pixels ==
                qztest::readImageFile(folder.file("explored.exr")).pixels);
  }
}

// Every bad request gets a 4xx with a short text, and the server goes on.
struct BadRequest {
  const char *name;
  std::string method, target, host;
  int status;
  httplib::Headers headers = {};
};

class BadRequestsAreRefused : public testing::Test {
protected:
  static void SetUpTestSuite() { server_ = new ExploreProcess({kFullView, "-t", "2"}); }
  static void TearDownTestSuite() { delete server_; }
  static ExploreProcess *server_;
};
ExploreProcess *BadRequestsAreRefused::server_ = nullptr;

TEST_F(BadRequestsAreRefused, WithA4xxAndAShortText) {
  const std::string own = "127.0.0.1:" + std::to_string(server_->port());
  httplib::Headers filler;
  for (int i = 0; i < 200; ++i)
    filler.emplace("X-Filler-" + std::to_string(i), std::string(100, 'a'));
  httplib::Headers largeFiller;
  for (int i = 0; i < 90; ++i)
    largeFiller.emplace("X-Filler-" + std::to_string(i), std::string(1000, 'a'));
  const std::vector<BadRequest> cases = {
      {"unknown path", "GET", "/nothing-here", own, 404},
      {"dot-dot", "GET", "/../../etc/passwd", own, 404},
      {"escaped dot-dot", "GET", "/leaflet/%2e%2e/%2e%2e/CMakeCache.txt", own, 404},
      {"bad escape", "GET", "/tile/9/0/0.png?p=%zz", own, 400},
      {"NUL byte", "GET", "/tile/9/0/0.png?p=a%00b", own, 400},
      {"tile column not a number", "GET", "/tile/9/x/0.png", own, 400},
      {"absurd zoom", "GET", "/tile/999999999999/0/0.png", own, 400},
      {"absurd column", "GET", "/tile/9/99999999999999999999/0.png", own, 400},
      {"absurd size", "GET", "/tile/9/0/0.png?size=100000", own, 400},
      {"deeper than scalars", "GET", "/tile/40/-3221225472/0.png", own, 422},
      {"budget too large", "GET", "/tile/9/-3/-2.png?p=fractal.iterations%3D20000", own, 400},
      {"limit above its declared range", "GET", "/tile/9/-3/-2.png?p=ramp.limit5%3D1.5", own, 400},
      {"text in a number", "GET", "/tile/9/-3/-2.png?p=fractal.iterations%3Dabc", own, 400},
      {"no such parameter", "GET", "/check?p=fractal.nothing%3D1", own, 400},
      {"wrong connection type", "GET", "/check?c=fractal.iterations%3Dramp", own, 400},
      {"connection cycle", "GET", "/check?c=fractal.iterations%3Dfractal", own, 400},
      {"malformed page view", "GET", "/tile/9/0/0.png?s=a&g=1&in=9,0", own, 400},
      {"empty scene view", "GET", "/scene.mi?view=1,0,0,1", own, 400},
      {"view not a number", "GET", "/scene.mi?view=a,b,c,d", own, 400},
      {"unknown render", "GET", "/render/12345", own, 404},
      {"render naming a file", "POST", "/render?view=-2,1,-1,1&a=-o&a=/tmp/x.png", own, 400},
      {"render too large", "POST", "/render?view=-2,1,-1,1&a=--res&a=65536&a=65536", own, 400},
      {"render bad samples", "POST", "/render?view=-2,1,-1,1&a=--samples&a=many", own, 400},
      {"very long request", "GET", "/tile/9/0/0.png?p=" + std::string(20000, 'a'), own, 414},
      {"other host", "GET", "/", "attacker.example:" + std::to_string(server_->port()), 421},
      {"other port", "GET", "/", "127.0.0.1:1", 421},
      {"no host", "GET", "/", "", 421},
      {"other method", "PUT", "/", own, 405},
      {"control characters in a value", "GET", "/check?p=%1b%5b2J%07%c2%9b", own, 400},
      {"texture space not served", "GET", "/check?p=fractal.texSpace%3D99999", own, 400},
      {"histogram without a view", "GET", "/histogram?source=fractal&width=100&height=100", own, 400},
      {"histogram of absurd size", "GET", "/histogram?source=fractal&view=-2,1,-1,1&width=65536&height=65536", own,
       400},
      {"histogram of too wide a map", "GET", "/histogram?source=fractal&view=-2,1,-1,1&width=99999999&height=1", own,
       400},
      {"histogram fraction of 0", "GET", "/histogram?source=fractal&view=-2,1,-1,1&width=9&height=9&fraction=0", own,
       400},
      {"histogram fraction NaN", "GET", "/histogram?source=fractal&view=-2,1,-1,1&width=9&height=9&fraction=nan", own,
       400},
      {"histogram bins beyond", "GET", "/histogram?source=fractal&view=-2,1,-1,1&width=9&height=9&bins=99999", own,
       400},
      {"histogram of a colour", "GET", "/histogram?source=ramp&view=-2,1,-1,1&width=9&height=9", own, 400},
      {"histogram of no instance", "GET", "/histogram?source=nothing&view=-2,1,-1,1&width=9&height=9", own, 400},
      {"histogram beyond scalars", "GET",
       "/histogram?source=fractal&view=0.75,0.7500001,0,0.0000001&width=4096&height=4096&fraction=0.5", own, 422},
      {"readout off the map", "GET", "/readout?view=-2,1,-1,1&width=100&height=100&x=100&y=0", own, 400},
      {"readout at a negative pixel", "GET", "/readout?view=-2,1,-1,1&width=100&height=100&x=0&y=-1", own, 400},
      {"readout of an empty view", "GET", "/readout?view=1,1,-1,1&width=100&height=100&x=0&y=0", own, 400},
      {"readout of an infinite view", "GET", "/readout?view=-1e300,1,-1,1&width=100&height=100&x=0&y=0", own, 400},
      {"readout of a huge map", "GET", "/readout?view=-2,1,-1,1&width=1e9&height=100&x=0&y=0", own, 400},
      {"another site's page",
       "POST",
       "/render?view=-2,1,-1,1&a=--res&a=16&a=16",
       own,
       403,
       {{"Origin", "https://attacker.example"}}},
      // Each range would be answered on its own, from memory.
      {"several ranges", "GET", "/", own, 416, {{"Range", "bytes=0-0,1-1"}}},
      {"body of no stated length", "POST", "/render?view=-2,1,-1,1", own, 411, {{"Transfer-Encoding", "chunked"}}},
      {"too many headers", "GET", "/", own, 431, filler},
      {"one header too large", "GET", "/", own, 431, {{"X-Large", std::string(17 * 1024, 'a')}}},
      // Beyond the connection's buffer the library refuses it itself.
      {"request line beyond the buffer", "GET", "/" + std::string(100 * 1024, 'a'), own, 414},
      {"headers beyond the buffer", "GET", "/", own, 431, largeFiller},
  };
  for (const BadRequest &bad : cases) {
    SCOPED_TRACE(bad.name);
    httplib::Client client("127.0.0.1", server_->port());
    httplib::Headers headers = bad.headers;
    headers.emplace("Host", bad.host);
    httplib::Result answer = bad.method == "POST"  ? client.Post(bad.target.c_str(), headers, "", "text/plain")
                             : bad.method == "PUT" ? client.Put(bad.target.c_str(), headers, "", "text/plain")
                                                   : client.Get(bad.target.c_str(), headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, bad.status) << answer->body;
    EXPECT_FALSE(answer->body.empty());
    EXPECT_LT(answer->body.size(), 400u) << answer->body;
    // Escaped: what a request sent cannot reach a terminal as a command.
    const std::string text = answer->body.substr(0, answer->body.size() - 1);
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) { return c > 0 && c < 0x20; }) &&
                text.find("\xc2\x9b") == std::string::npos && text.find('\x1b') == std::string::npos)
        << text;
  }
  const auto tile = get(server_->port(), "/tile/9/-3/-2.png");
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->status, 200);
}

// The answer to `request`, sent as it stands on a connection of its own;
// what the server sent until it closed the connection or went quiet.
std::string exchange(int port, const std::string &request, int timeoutMs = 5000) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  std::string answer;
  if (connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
      send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    pollfd wait{socket, POLLIN, 0};
    char buffer[4096];
    ssize_t got = 0;
    while (poll(&wait, 1, timeoutMs) > 0 && (got = recv(socket, buffer, sizeof buffer, 0)) > 0)
      answer.append(buffer, static_cast<size_t>(got));
  }
  close(socket);
  return answer;
}

// "a&a&...": `count` query fields.
std::string queryFields(int count) {
  std::string fields = "a";
  for (int i = 1; i < count; ++i)
    fields += "&a";
  return fields;
}

// What a client library would not send: requests written byte for byte.
TEST_F(BadRequestsAreRefused, AsSentOnTheWire) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  const std::string render = "POST /render?view=-2,1,-1,1&a=--res&a=16&a=16 HTTP/1.1\r\n" + host;
  // A target of 16 KiB and 100 headers of 16 KiB together (counting
  // 4 bytes for each header's ": " and line end): the most that is read.
  std::string atBound = "/scene.json?x=";
  atBound.append(16 * 1024 - atBound.size(), 'a');
  std::string boundHeaders;
  size_t headerBytes = host.size() + std::string("Connection: close\r\n").size();
  for (int i = 0; i < 98; ++i) {
    const std::string name = "X-Header-" + std::to_string(i) + ": ";
    const std::string value(i < 97 ? 150 : 16 * 1024 - headerBytes - name.size() - 2, 'v');
    boundHeaders += name + value + "\r\n";
    headerBytes += name.size() + value.size() + 2;
  }
  struct Case {
    const char *name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"conflicting lengths", render + "Content-Length: 0\r\nContent-Length: 5\r\n\r\n", 400},
      {"the same length twice", render + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n", 400},
      {"malformed length", render + "Content-Length: 1x\r\n\r\n", 400},
      {"body over its bound", render + "Content-Length: 70000\r\n\r\n", 413},
      {"host twice", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"no host", "GET / HTTP/1.0\r\n\r\n", 421},
      {"at every bound", "GET " + atBound + " HTTP/1.1\r\n" + host + boundHeaders + "Connection: close\r\n\r\n", 200},
      // Read as another header than the sender meant, the body would be
      // taken by its length: refused.
      {"a space before a header's colon", render + "Transfer-Encoding : chunked\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"988 query fields", "GET /scene.json?" + queryFields(988) + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       200},
      {"4096 query fields",
       "GET /scene.json?" + queryFields(4096) + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200},
      {"4097 query fields",
       "GET /scene.json?" + queryFields(4097) + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 414},
  };
  for (const Case &bad : cases) {
    SCOPED_TRACE(bad.name);
    const std::string answer = exchange(server_->port(), bad.request);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(bad.status)) << answer;
    // Refused before any body (or asked to): the connection ends with the answer.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    if (bad.status != 400 || bad.request.find("Content-Length: 1x") == std::string::npos) {
      EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "two answers: " << answer;
    }
  }
}

// One range of a file, as a download that was cut off asks for the rest;
// one beyond the file is refused.
TEST_F(BadRequestsAreRefused, ServesOneRangeOfAFile) {
  const std::string whole = get(server_->port(), "/explore.js")->body;
  ASSERT_GT(whole.size(), 100u);
  httplib::Client client("127.0.0.1", server_->port());
  const auto part = client.Get("/explore.js", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, whole.substr(10, 10));
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 10-19/" + std::to_string(whole.size()));
  const auto beyond = client.Get("/explore.js", {{"Range", "bytes=" + std::to_string(whole.size()) + "-"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
}

// Refused as qzrender refuses it, whether reading the value or loading the
// network finds the fault.
TEST_F(BadRequestsAreRefused, WithQzrendersMessageNamingTheField) {
  for (const std::string value : {"iterations=abc", "texSpace=99999"}) {
    SCOPED_TRACE(value);
    const auto answer = get(server_->port(), "/check?p=fractal." + value);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_header_value("X-Qz-Field"), "fractal." + value.substr(0, value.find('=')));
    qztest::SceneFolder folder;
    const auto run = qztest::runQzrender({kFullView, "-o", folder.file("x.png"), "--param", "fractal." + value});
    EXPECT_EQ(answer->body, run.standardError);
  }
}

// A typed value outside the range its declaration gives is refused at its
// field, naming the range; the range's own bounds pass.
TEST_F(BadRequestsAreRefused, OutsideItsDeclaredRangeAtItsField) {
  const std::pair<std::string, std::string> cases[] = {
      {"fractal.iterations=20000", "20000 is outside its range 11 to 9999"},
      {"fractal.iterations=10", "10 is outside its range 11 to 9999"},
      {"ramp.limit1=-0.5", "-0.5 is outside its range 0 to 1"},
      {"ramp.limit5=1.0000001", "1.0000001 is outside its range 0 to 1"},
      {"fractal.iterations=11", ""},
      {"ramp.limit5=1", ""},
  };
  for (const auto &[entry, message] : cases) {
    SCOPED_TRACE(entry);
    const std::string field = entry.substr(0, entry.find('='));
    const auto answer = get(server_->port(), "/check?p=" + field + "%3D" + entry.substr(field.size() + 1));
    ASSERT_TRUE(answer);
    if (message.empty()) {
      EXPECT_EQ(answer->status, 200) << answer->body;
      continue;
    }
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->get_header_value("X-Qz-Field"), field);
    EXPECT_EQ(answer->body, "--param " + entry + ": error: " + message + "\n");
  }
}

// A scene's own value outside its range is the scene's to keep (qzrender
// renders it with a warning): its tiles are served, only a change is held to
// the range.
TEST(ExploreRanges, TheScenesOwnValueIsServedOutsideItsRange) {
  qztest::SceneFolder folder;
  std::string text = fileText(kFullView);
  const size_t at = text.find("\"iterations\" 1000");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 17, "\"iterations\" 120000");
  const std::string scene = folder.write("deep.mi", text);
  ExploreProcess server({scene, "-t", "2", "-L", QZ_BUILD_DIR "/plugins", "-I", QZ_EXAMPLES_DIR});
  for (const auto &[request, status] :
       std::vector<std::pair<std::string, int>>{{"/check?p=fractal.iterations%3D120000", 200},
                                                {"/tile/3/-3/-2.png?size=32&p=fractal.iterations%3D120000", 200},
                                                {"/check?p=fractal.iterations%3D120001", 400}}) {
    const auto answer = get(server.port(), request);
    ASSERT_TRUE(answer) << request;
    EXPECT_EQ(answer->status, status) << request << ": " << answer->body;
  }
}

// Tiles of a view that their page has left are dropped from the queue,
// not rendered; the page's new view is, whether its tile must be rendered
// or comes from the cache.
TEST(ExploreQueue, DropsTilesOfAViewThePageLeft) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "the new view's tile cached" : "the new view's tile rendered");
    ExploreProcess server({kCloseup, "-t", "1"});
    const std::string newView = "/tile/12/100/100.png";
    if (cached) {
      ASSERT_EQ(get(server.port(), newView)->status, 200);
    }
    // Slow tiles (a third of a second each in a release build) keep the one
    // renderer busy meanwhile: one before the page's tiles, which are sent
    // once the renderer is seen working on it, and one after them from
    // another page, whose newer view goes first, so that the renderer stays
    // busy past the page's move even where the first is quick.
    std::thread slow([&] { get(server.port(), "/tile/14/-48/-8.png?p=fractal.iterations%3D9999"); });
    const long ticksBefore = threadTicks(server.pid(), "qzexplore tile");
    for (int i = 0; i < 6000 && threadTicks(server.pid(), "qzexplore tile") < ticksBefore + 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<int> statuses(4, 0);
    std::vector<std::thread> left;
    for (int x = 0; x < 4; ++x)
      left.emplace_back([&, x] {
        const auto answer = get(server.port(), "/tile/9/" + std::to_string(x) + "/0.png?s=page&g=1&in=9,0,0,3,0");
        statuses[x] = answer ? answer->status : -1;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread other(
        [&] { get(server.port(), "/tile/14/-48/-7.png?p=fractal.iterations%3D9999&s=other&g=1&in=14,-48,-7,-48,-7"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto moved = get(server.port(), newView + "?s=page&g=2&in=12,100,100,100,100");
    for (std::thread &request : left)
      request.join();
    slow.join();
    other.join();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 200);
    EXPECT_EQ(statuses, std::vector<int>(4, 410));
  }
}

long residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

// A thousand tiles asked for at once: each is answered (rendered, or
// refused with 429 while the queue is full), memory stays bounded, and a
// page that asks meanwhile gets its tile.
TEST(ExploreFlood, KeepsMemoryBoundedAndAnswersOtherPages) {
  ExploreProcess server({kFullView, "-t", "2"});
  constexpr int kClients = 50, kEach = 20; // a thousand tiles, none the same
  std::atomic<int> answered{0}, failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", server.port());
      client.set_read_timeout(120, 0);
      for (int i = 0; i < kEach; ++i) {
        const int n = c * kEach + i;
        const auto answer = client.Get(("/tile/12/" + std::to_string(-32 + n % 40) + "/" +
                                        std::to_string(-13 + n / 40) + ".png?size=64&p=fractal.iterations%3D300")
                                           .c_str());
        if (answer && (answer->status == 200 || answer->status == 429))
          ++answered;
        else
          ++failed;
      }
    });
  const auto page = get(server.port(), "/tile/9/-3/-2.png?s=page&g=1&in=9,-3,-2,-3,-2");
  for (std::thread &client : clients)
    client.join();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(answered, kClients * kEach);
  EXPECT_EQ(failed, 0);
  EXPECT_LT(residentKilobytes(server.pid()), 512 * 1024);
}

// Starts the render dialog's render that `target` asks for; `status` is the
// answer expected (200, or a refusal).
testing::AssertionResult startRender(httplib::Client &client, const std::string &target, int status = 200) {
  const auto started = client.Post(target.c_str(), "", "text/plain");
  if (!started)
    return testing::AssertionFailure() << "no answer to " << target;
  if (started->status != status)
    return testing::AssertionFailure() << started->status << " " << started->body;
  return testing::AssertionSuccess() << started->body;
}

// The render's status once it is no longer running (or after half a minute).
std::string finishedRender(httplib::Client &client, int id) {
  std::string status;
  for (int i = 0; i < 600 && (status.empty() || status.find("\"running\"") != std::string::npos); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const httplib::Result answer = client.Get(("/render/" + std::to_string(id)).c_str());
    if (!answer)
      return "the server did not answer";
    status = answer->body;
  }
  return status;
}

// The dialog's image is qzrender's render of the dialog's scene text, float
// for float, with adaptive sampling too.
TEST(ExploreRender, EqualsQzrendersRenderOfItsSceneText) {
  ExploreProcess server({kFullView, "-t", "2"});
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(startRender(client, "/render?view=-2,1,-1,1&a=--res&a=1024&a=200&a=--samples&a=1&a=3&format=exr"));
  const std::string status = finishedRender(client, 1);
  ASSERT_NE(status.find("\"file\":\"/renders/render-1.exr\""), std::string::npos) << status;
  const auto image = client.Get("/renders/render-1.exr");
  ASSERT_TRUE(image);
  const std::string text = get(server.port(), "/scene.mi?view=-2,1,-1,1&width=1024")->body;

  qztest::SceneFolder folder;
  const auto run = qztest::runQzrender({folder.write("explored.mi", text), "-o", folder.file("whole.exr"), "--res",
                                        "1024", "200", "--samples", "1", "3", "--quiet"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(qztest::readImageFile(folder.write("dialog.exr", image->body)).pixels ==
              qztest::readImageFile(folder.file("whole.exr")).pixels);
}

// While the dialog renders a large image the map goes on: a tile whose
// network is not loaded yet is rendered long before the image is done.
TEST(ExploreRender, LeavesTheMapRenderingTiles) {
  ExploreProcess server({kFullView, "-t", "2"});
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(startRender(client, "/render?view=-2,1,-1,1&p=fractal.iterations%3D9999&a=--res&a=4096&a=4096&a="
                                  "--samples&a=4&format=exr"));
  // Once the image is under way.
  std::string status;
  for (int i = 0; i < 600 && (status.empty() || status.find("\"progress\":0,") != std::string::npos); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = client.Get("/render/1")->body;
  }
  const auto tile = get(server.port(), "/tile/0/0/0.png?size=32&p=fractal.iterations%3D50");
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->status, 200) << tile->body;
  status = client.Get("/render/1")->body;
  const size_t progress = status.find("\"progress\":");
  ASSERT_NE(progress, std::string::npos) << status;
  EXPECT_LT(std::stod(status.substr(progress + 11)), 0.5) << status;
  EXPECT_EQ(server.stop(SIGINT), 0); // the render is abandoned
}

// A rendered image goes out in pieces as each connection takes it: many
// downloads that read nothing yet do not each hold the image in memory.
TEST(ExploreRender, DownloadsDoNotEachHoldTheImage) {
  ExploreProcess server({kFullView, "-t", "2"});
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(startRender(client, "/render?view=-2,1,-1,1&a=--res&a=1024&a=1024&format=pfm"));
  ASSERT_NE(finishedRender(client, 1).find("\"done\""), std::string::npos); // 12 MiB of floats
  const long before = residentKilobytes(server.pid());

  std::vector<int> downloads;
  for (int i = 0; i < 16; ++i) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096; // so that the kernel cannot take the image off the server's hands
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    downloads.push_back(socket);
    const std::string request =
        "GET /renders/render-1.pfm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
    ASSERT_EQ(send(socket, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  }
  for (const int socket : downloads) {
    char first = 0; // the answer is under way
    ASSERT_EQ(recv(socket, &first, 1, MSG_PEEK), 1);
  }
  const long after = residentKilobytes(server.pid());
  for (const int socket : downloads)
    close(socket);
  EXPECT_LT(after - before, 32 * 1024) << "kilobytes more while 16 downloads wait";
}

// The files in a server's folder of renders (hidden ones too).
std::vector<std::string> renderFolderFiles(pid_t pid) {
  std::vector<std::string> files;
  const std::string prefix = "qzexplore-" + std::to_string(pid) + "-";
  for (const auto &folder : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    if (folder.path().filename().string().rfind(prefix, 0) == 0)
      for (const auto &file : std::filesystem::directory_iterator(folder.path()))
        files.push_back(file.path().filename().string());
  return files;
}

// Work beyond the bounds, and options the dialog does not list, are refused
// before anything renders: no render is started, no file made.
TEST(ExploreRender, RefusesBeforeRendering) {
  ExploreProcess server({kFullView, "-t", "2"});
  httplib::Client client("127.0.0.1", server.port());
  struct Case {
    const char *name;
    std::string options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"uniform over the samples' bound", "a=--res&a=4096&a=4096&a=--samples&a=5",
       "--samples: 4096x4096 pixels at up to 5x5"},
      {"adaptive over the samples' bound", "a=--res&a=4096&a=2048&a=--samples&a=1&a=8",
       "--samples: 4096x2048 pixels at up to 8x8 samples are 536870912 samples, more than the 268435456"},
      {"a wide row at many samples", "a=--res&a=65536&a=512&a=--samples&a=64",
       "--samples: 65536x512 pixels at up to 64x64 samples"},
      {"--check", "a=--res&a=64&a=48&a=--check", "the render dialog does not take --check"},
      {"an unlisted option", "a=--samples&a=2&a=--quiet", "the render dialog does not take --quiet"},
      {"a crop", "a=--region&a=0&a=0&a=1&a=1", "the render dialog does not take --region"},
      {"a word in place of an option", "a=--res&a=64&a=48&a=other.mi", "the render dialog does not take other.mi"},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    const auto answer = client.Post(("/render?view=-2,1,-1,1&" + test.options).c_str(), "", "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body.rfind(test.message, 0), 0u) << answer->body;
  }
  EXPECT_EQ(client.Get("/render/1")->status, 404);
  EXPECT_EQ(renderFolderFiles(server.pid()), std::vector<std::string>{});
  // The bound itself is allowed, uniform or adaptive. The second replaces the
  // first, waiting for a band of its rows: seconds under ThreadSanitizer.
  client.set_read_timeout(60, 0);
  for (const char *samples : {"a=4", "a=1&a=4"})
    EXPECT_TRUE(
        startRender(client, std::string("/render?view=-2,1,-1,1&s=page&a=--res&a=4096&a=4096&a=--samples&") + samples));
}

// The status a DELETE answers with, and how long it took.
std::pair<std::string, double> cancelRender(httplib::Client &client, int id) {
  const auto start = std::chrono::steady_clock::now();
  const auto answer = client.Delete(("/render/" + std::to_string(id)).c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {answer ? std::to_string(answer->status) + " " + answer->body : "no answer", seconds};
}

// Once the render is under way (its progress above 0), or after half a minute.
void awaitProgress(httplib::Client &client, int id) {
  std::string status;
  for (int i = 0; i < 1500 && (status.empty() || status.find("\"progress\":0,") != std::string::npos); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = client.Get(("/render/" + std::to_string(id)).c_str())->body;
  }
}

// A long render, uniform or adaptive, stops within a band of rows when it
// is cancelled, and leaves no file behind; the renderer is free at once.
TEST(ExploreRender, CancelStopsALongRenderAndRemovesItsFiles) {
  ExploreProcess server({kFullView, "-t", "2"});
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60, 0);
  const std::string slow =
      "/render?view=-2,1,-1,1&p=fractal.iterations%3D9999&a=--res&a=4096&a=4096&format=exr&a=--samples&";
  int id = 0;
  for (const char *samples : {"a=4", "a=1&a=4"}) {
    SCOPED_TRACE(samples);
    ASSERT_TRUE(startRender(client, slow + samples));
    ++id;
    awaitProgress(client, id);
    const auto [answer, seconds] = cancelRender(client, id);
    EXPECT_EQ(answer.rfind("200 {\"state\":\"cancelled\"", 0), 0u) << answer;
    EXPECT_LT(seconds, 10.0) << "to stop";
    const httplib::Result status = client.Get(("/render/" + std::to_string(id)).c_str());
    ASSERT_TRUE(status) << "the server did not answer";
    EXPECT_NE(status->body.find("\"cancelled\""), std::string::npos);
    EXPECT_EQ(renderFolderFiles(server.pid()), std::vector<std::string>{});
    EXPECT_EQ(client.Get(("/renders/render-" + std::to_string(id) + ".exr").c_str())->status, 404);
  }
  // Cancelling a finished render leaves it as it is.
  ASSERT_TRUE(startRender(client, "/render?view=-2,1,-1,1&a=--res&a=64&a=48&format=png"));
  ++id;
  ASSERT_NE(finishedRender(client, id).find("\"done\""), std::string::npos);
  EXPECT_EQ(cancelRender(client, id).first.rfind("200 {\"state\":\"done\"", 0), 0u);
  EXPECT_EQ(renderFolderFiles(server.pid()), std::vector<std::string>{"render-3.png"});
  EXPECT_EQ(cancelRender(client, 99).first.rfind("404", 0), 0u);
}

// A page's new render replaces its own unfinished one; another page (or a
// request without a page) still waits for it.
TEST(ExploreRender, ANewRenderOfThePageReplacesItsRunningOne) {
  ExploreProcess server({kFullView, "-t", "2"});
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60, 0);
  ASSERT_TRUE(startRender(client, "/render?view=-2,1,-1,1&s=page&p=fractal.iterations%3D9999&a=--res&a=4096&a=4096&"
                                  "a=--samples&a=4&format=exr"));
  awaitProgress(client, 1);
  const std::string small = "/render?view=-2,1,-1,1&a=--res&a=64&a=48&format=png";
  EXPECT_TRUE(startRender(client, small + "&s=other", 429));
  EXPECT_TRUE(startRender(client, small, 429));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(startRender(client, small + "&s=page"));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_NE(client.Get("/render/1")->body.find("\"state\":\"cancelled\""), std::string::npos);
  const std::string status = finishedRender(client, 2);
  EXPECT_NE(status.find("\"file\":\"/renders/render-2.png\""), std::string::npos) << status;
  EXPECT_EQ(renderFolderFiles(server.pid()), std::vector<std::string>{"render-2.png"});
}

// A render whose shader reports a fatal error writes nothing, as qzrender
// writes nothing; the page's next render, whose network is sound, is
// written: the error belongs to the render that reported it.
TEST(ExploreRender, WritesNothingAfterAFatalError) {
  qztest::SceneFolder folder;
  const std::string scene =
      folder.write("fatal_limit.mi",
                   "link \"qzFractalMandelbrot.so\"\nlink \"qzFractalColorizerArea5.so\"\n"
                   "link \"qztest_shaders.so\"\n$include \"qzFractalMandelbrot.mi\"\n"
                   "$include \"qzFractalColorizerArea5.mi\"\n$include \"qztest_shaders.mi\"\n"
                   "shader \"fatal\" \"qzTestFatal\" ()\n"
                   "shader \"fractal\" \"qzFractalMandelbrot\" (\"iterations\" 100)\n"
                   "shader \"ramp\" \"qzFractalColorizerArea5\" (\"value\" = \"fractal\", \"limit1\" = \"fatal\")\n");
  ExploreProcess server({scene, "-t", "2", "-L", QZ_TEST_SHADERS_DIR, "-I", QZ_TEST_SCENES_DIR});
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(startRender(client, "/render?view=-2,1,-1,1&a=--res&a=16&a=12&format=exr"));
  const std::string status = finishedRender(client, 1);
  EXPECT_NE(status.find("\"state\":\"failed\""), std::string::npos) << status;
  EXPECT_NE(status.find("a shader reported a fatal error; no image written"), std::string::npos) << status;
  EXPECT_EQ(renderFolderFiles(server.pid()), std::vector<std::string>{});
  EXPECT_EQ(client.Get("/renders/render-1.exr")->status, 404);

  ASSERT_TRUE(startRender(client, "/render?view=-2,1,-1,1&p=ramp.limit1%3D0.02&a=--res&a=16&a=12&format=exr"));
  const std::string sound = finishedRender(client, 2);
  EXPECT_NE(sound.find("\"state\":\"done\""), std::string::npos) << sound;
  EXPECT_EQ(renderFolderFiles(server.pid()), std::vector<std::string>{"render-2.exr"});
}

// Ctrl-C ends it cleanly, with the folder of its renders gone.
TEST(ExploreStop, OnSigintAfterARender) {
  ExploreProcess server({kFullView, "-t", "2"});
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(startRender(client, "/render?view=-2,1,-1,1&a=--res&a=64&a=48&format=png"));
  const std::string status = finishedRender(client, 1);
  ASSERT_NE(status.find("\"file\":\"/renders/render-1.png\""), std::string::npos) << status;
  const auto image = client.Get("/renders/render-1.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->body.substr(1, 3), "PNG");

  const pid_t pid = server.pid();
  EXPECT_EQ(server.stop(SIGINT), 0);
  EXPECT_NE(server.standardError().find("qzexplore: stopped"), std::string::npos);
  for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    EXPECT_NE(entry.path().filename().string().rfind("qzexplore-" + std::to_string(pid) + "-", 0), 0u) << entry.path();
}

// The scene as qzrender reads it: qzexplore refuses what qzrender refuses,
// with the same message and exit code.
TEST(ExploreStart, RefusesWhatQzrenderRefuses) {
  qztest::SceneFolder folder;
  const std::string scene = folder.write("broken.mi", "link \"qzFractalMandelbrot.so\"\nshader \"a\" \"nothing\" ()\n");
  const auto explore = qztest::runProgram(QZEXPLORE_EXE, {scene, "--port", "0"});
  const auto render = qztest::runQzrender({scene, "-o", folder.file("x.png")});
  EXPECT_EQ(explore.exitCode, render.exitCode);
  EXPECT_EQ(explore.standardError, render.standardError);
}

// qzexplore's command line: each mistake named, with exit code 2, before
// the scene is read.
TEST(ExploreStart, NamesTheCommandLinesMistake) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{kFullView, "--port", "70000"}, "--port: 70000 is outside 0 to 65535"},
      {{kFullView, "--port", "80x"}, "--port: \"80x\" is not a whole number"},
      {{kFullView, "-t", "0"}, "-t: 0 is outside 1 to 1024"},
      {{kFullView, "-t"}, "-t: expects 1 value"},
      {{"--fast", "3", kFullView}, "unknown option \"--fast\" (see qzexplore --help)"},
      {{kFullView, kGradient}, "more than one scene file: \"" + kFullView + "\" and \"" + kGradient + "\""},
      {{"--port", "0"}, "no scene file given (see qzexplore --help)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const auto run = qztest::runProgram(QZEXPLORE_EXE, c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.standardError, "qzexplore: error: " + c.message + "\n");
  }
}

// The page's picture of the scene: names and paths as the scene gives them
// (a byte that is no UTF-8 replaced, not the answer lost), the view's
// scalars exactly, and how deep the map may go.
TEST(ExploreSceneDescription, HoldsTheSceneAsJson) {
  qztest::SceneFolder folder;
  const std::string scene = folder.write("full \"view\"\xff.mi", fileText(kFullView));
  ExploreProcess server({scene, "-t", "1", "-L", QZ_BUILD_DIR});
  const auto answer = get(server.port(), "/scene.json");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  const nlohmann::json description = nlohmann::json::parse(answer->body);
  EXPECT_EQ(description["scene"], folder.file("full \"view\"\xEF\xBF\xBD.mi"));
  EXPECT_EQ(description["root"], "ramp");
  EXPECT_EQ(description["viewInstance"], "fractal");
  EXPECT_EQ(description["budget"], "fractal.iterations");
  EXPECT_EQ(description["view"], nlohmann::json({-2.25, 0.75, -1.125, 1.125}));
  const nlohmann::json &fractal = description["instances"][0];
  EXPECT_EQ(fractal["shader"], "qzFractalMandelbrot");
  EXPECT_EQ(fractal["result"], "scalar");
  EXPECT_EQ(description["instances"][1]["parameters"][0], nlohmann::json({{"name", "value"},
                                                                          {"type", "scalar"},
                                                                          {"connection", "fractal"},
                                                                          {"label", "Value"},
                                                                          {"category", "Input"},
                                                                          {"hidden", false},
                                                                          {"range", {0, 1}}}));
  // The controls' hints come from the declaration's gui section.
  const nlohmann::json &iterations = fractal["parameters"][4];
  EXPECT_EQ(iterations["label"], "Iterations");
  EXPECT_EQ(iterations["range"], nlohmann::json({11, 9999}));
  EXPECT_EQ(fractal["label"], "Mandelbrot escape value");
  const nlohmann::json &depths = description["deepestZoom"];
  ASSERT_TRUE(depths.is_array() && !depths.empty());
  EXPECT_EQ(depths[0]["zoom"], 80);
}

// A port that a running server holds is refused, not shared with it.
// A struct result's members as the page lists them, and the histogram of
// one member counted as over qzrender's EXR of that member.
TEST(ExploreStructMembers, DescribedAndCountedAsQzrenderRendersThem) {
  ExploreProcess server({kSmooth, "-t", "2"});
  const auto description = get(server.port(), "/scene.json");
  ASSERT_TRUE(description);
  ASSERT_EQ(description->status, 200) << description->body;
  const nlohmann::json scene = nlohmann::json::parse(description->body);
  EXPECT_EQ(scene["viewInstance"], "fields");
  const nlohmann::json &fields = scene["instances"][2];
  EXPECT_EQ(fields["name"], "fields");
  EXPECT_EQ(fields["result"], "scalar");
  EXPECT_EQ(fields["members"], nlohmann::json::parse(R"([{"name": "smooth", "type": "scalar"},
      {"name": "distance", "type": "scalar"}, {"name": "angle", "type": "scalar"}])"));
  EXPECT_EQ(scene["instances"][0]["members"], nlohmann::json::array());

  const auto histogram =
      get(server.port(), "/histogram?source=fields.distance&view=-1.25,-0.25,0,1&width=96&height=64&bins=16");
  ASSERT_TRUE(histogram);
  ASSERT_EQ(histogram->status, 200) << histogram->body;
  const nlohmann::json counted = nlohmann::json::parse(histogram->body);
  qztest::SceneFolder folder;
  const auto run =
      qztest::runQzrender({kSmooth, "-o", folder.file("distance.exr"), "--res", "96", "64", "--shader",
                           "fields.distance", "--param", "fields.left=-1.25", "--param", "fields.right=-0.25",
                           "--param", "fields.bottom=0", "--param", "fields.top=1", "--quiet"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  std::vector<uint64_t> bins(16, 0);
  uint64_t zero = 0;
  for (const float value : qztest::readImageFile(folder.file("distance.exr")).pixels)
    value == 0.0f ? ++zero : ++bins[std::min<size_t>(15, static_cast<size_t>(double{value} * 16))];
  EXPECT_EQ(counted["zero"], zero);
  EXPECT_EQ(counted["bins"].get<std::vector<uint64_t>>(), bins);

  const auto unknown = get(server.port(), "/histogram?source=fields.nothing&view=-1.25,-0.25,0,1&width=8&height=8");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400) << unknown->body;

  // The page's connections to members: checked, written as scene text, and
  // read by the readout's ramp as the member's value.
  const std::string member = "c=ramp.value%3Dfields.distance";
  const auto checked = get(server.port(), "/check?" + member);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->status, 200) << checked->body;
  const auto refused = get(server.port(), "/check?c=ramp.value%3Dfields.nothing");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_NE(refused->body.find("has no member \"nothing\""), std::string::npos) << refused->body;
  const auto text = get(server.port(), "/scene.mi?view=-1.25,-0.25,0,1&width=64&" + member);
  ASSERT_TRUE(text);
  EXPECT_NE(text->body.find("\"value\" = \"fields.distance\""), std::string::npos) << text->body;
  const auto readout = get(server.port(), "/readout?view=-1.25,-0.25,0,1&width=96&height=64&x=10&y=5&" + member);
  ASSERT_TRUE(readout);
  ASSERT_EQ(readout->status, 200) << readout->body;
  const nlohmann::json ramp = nlohmann::json::parse(readout->body)["ramps"][0];
  EXPECT_EQ(ramp["source"], "fields.distance");
  const auto pixel = qztest::runQzrender({kSmooth,
                                          "-o",
                                          folder.file("pixel.exr"),
                                          "--res",
                                          "96",
                                          "64",
                                          "--region",
                                          "10",
                                          "5",
                                          "10",
                                          "5",
                                          "--shader",
                                          "fields.distance",
                                          "--param",
                                          "fields.left=-1.25",
                                          "--param",
                                          "fields.right=-0.25",
                                          "--param",
                                          "fields.bottom=0",
                                          "--param",
                                          "fields.top=1",
                                          "--quiet"});
  ASSERT_EQ(pixel.exitCode, 0) << pixel.standardError;
  EXPECT_EQ(ramp["value"].get<float>(), qztest::readImageFile(folder.file("pixel.exr")).pixels.at(0));
}

TEST(ExploreStart, RefusesAPortInUse) {
  ExploreProcess first({kFullView, "-t", "1"});
  // Under timeout(1): a second server that took the port would serve on.
  const auto second =
      qztest::runProgram("/usr/bin/timeout", {"20", QZEXPLORE_EXE, kFullView, "--port", std::to_string(first.port())});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.standardError,
            "qzexplore: error: cannot listen on 127.0.0.1 port " + std::to_string(first.port()) + "\n");
}

// Installed, and the installed tree moved elsewhere: the program finds its
// page, Leaflet beside it, the plug-ins and its libraries where it lies.
TEST(ExploreInstalled, ServesFromAMovedTree) {
  qztest::SceneFolder folder;
  const auto installed = qztest::runProgram("cmake", {"--install", QZ_BUILD_DIR, "--prefix", folder.file("prefix")});
  ASSERT_EQ(installed.exitCode, 0) << installed.standardError;
  std::filesystem::rename(folder.file("prefix"), folder.file("moved"));
  ExploreProcess server({kFullView, "-t", "2"}, folder.file("moved/bin/qzexplore"));
  for (const char *path : {"/", "/explore.js", "/leaflet/leaflet.js", "/tile/8/-2/-1.png", "/scalars/8/-2/-1.bin"}) {
    SCOPED_TRACE(path);
    const auto answer = get(server.port(), path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  // The page's colorizers, where the build had the tool chain to make them.
  if (std::filesystem::exists(QZ_BUILD_DIR "/explore/colorizers.wasm")) {
    const auto wasm = get(server.port(), "/colorizers.wasm");
    ASSERT_TRUE(wasm);
    EXPECT_EQ(wasm->status, 200);
    EXPECT_EQ(wasm->body.substr(0, 4), std::string("\0asm", 4));
  }
}

// Only the page folder's regular files are served, as they are when asked
// for: a link or a FIFO there, found at the start or put in place of a
// file since, is no page (a FIFO would hold the request for ever).
TEST(ExplorePage, ServesOnlyRegularFilesOfItsFolder) {
  namespace fs = std::filesystem;
  qztest::SceneFolder folder;
  const fs::path page = folder.file("page");
  fs::copy(QZ_BUILD_DIR "/explore", page, fs::copy_options::recursive);
  fs::create_directories(page / "sub");
  fs::create_directories(folder.file("outside"));
  folder.write("outside/secret.html", "");
  for (const char *name : {"linked-later.html", "fifo-later.html", "sub/inside.html"})
    folder.write("page/" + std::string(name), "a page file\n");
  fs::create_symlink(folder.file("outside/secret.html"), page / "linked.html");
  ASSERT_EQ(mkfifo((page / "fifo.html").c_str(), 0600), 0);

  setenv("QZEXPLORE_PAGE", page.c_str(), 1);
  ExploreProcess server({kFullView, "-t", "1"});
  unsetenv("QZEXPLORE_PAGE");
  fs::remove(page / "linked-later.html");
  fs::create_symlink(folder.file("outside/secret.html"), page / "linked-later.html");
  fs::remove(page / "fifo-later.html");
  ASSERT_EQ(mkfifo((page / "fifo-later.html").c_str(), 0600), 0);
  fs::rename(page / "sub", folder.file("outside/sub"));
  fs::create_directory_symlink(folder.file("outside/sub"), page / "sub");

  const std::vector<std::pair<std::string, int>> cases = {
      {"/", 200},
      {"/linked.html", 404},
      {"/fifo.html", 404},
      {"/linked-later.html", 404},
      {"/fifo-later.html", 404},
      {"/sub/inside.html", 404},
  };
  for (const auto &[path, status] : cases) {
    SCOPED_TRACE(path);
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(10, 0);
    const auto answer = client.Get(path.c_str());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status);
  }
}

// Raises this process's limit of open files to what `wanted` needs, where
// the hard limit allows; returns how many connections it can hold.
int connectionsAllowed(int wanted) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < static_cast<rlim_t>(wanted) + 64) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, static_cast<rlim_t>(wanted) + 64);
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  return static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(wanted), files.rlim_cur - 64));
}

int connectTo(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    close(socket);
    return -1;
  }
  return socket;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Clients that hold connections open, idle or sending a request's headers a
// line at a time, hold no thread of the server: the page's requests are
// answered at once meanwhile, a burst of new connections is accepted
// without the client's SYN retries (a second each), and SIGTERM ends the
// server at once. The bounds are generous; the figures are printed.
TEST(ExploreConnections, SlowClientsStarveNothing) {
  constexpr int kIdle = 200, kTrickling = 200, kBurst = 400;
  ASSERT_EQ(connectionsAllowed(kIdle + kTrickling + kBurst + 64), kIdle + kTrickling + kBurst + 64);
  ExploreProcess server({kFullView, "-t", "2"});
  std::vector<int> held;
  for (int i = 0; i < kIdle + kTrickling; ++i) {
    const int socket = connectTo(server.port());
    ASSERT_GE(socket, 0) << "connection " << i;
    held.push_back(socket);
  }
  const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  std::atomic<bool> trickling{true};
  const std::vector<int> slow(held.begin() + kIdle, held.end());
  std::thread trickle([&] {
    for (int line = 0; trickling; ++line) {
      for (const int socket : slow) {
        const std::string text = line == 0 ? start : "X-Slow-" + std::to_string(line) + ": 1\r\n";
        send(socket, text.data(), text.size(), MSG_NOSIGNAL);
      }
      for (int wait = 0; wait < 20 && trickling; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<double> times;
  for (const char *path : {"/scene.json", "/tile/9/-3/-2.png?size=32", "/scene.json", "/", "/scene.json"}) {
    SCOPED_TRACE(path);
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = get(server.port(), path);
    times.push_back(secondsSince(asked));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(times.back(), 2.0);
  }
  std::sort(times.begin(), times.end());
  std::printf("with %d idle and %d trickling connections: answers in %.1f ms (median), %.1f ms (slowest)\n", kIdle,
              kTrickling, times[times.size() / 2] * 1e3, times.back() * 1e3);

  double slowestConnect = 0;
  const auto burst = std::chrono::steady_clock::now();
  for (int i = 0; i < kBurst; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    const int socket = connectTo(server.port());
    ASSERT_GE(socket, 0) << "burst connection " << i;
    slowestConnect = std::max(slowestConnect, secondsSince(asked));
    held.push_back(socket);
  }
  std::printf("a burst of %d connections: %.1f ms in all, the slowest %.1f ms\n", kBurst, secondsSince(burst) * 1e3,
              slowestConnect * 1e3);
  EXPECT_LT(slowestConnect, 1.0) << "a connection waited for a SYN retry";
  const std::string request = start + "\r\n";
  ASSERT_EQ(send(held.back(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char answer[12] = {};
  ASSERT_EQ(recv(held.back(), answer, sizeof answer, MSG_WAITALL), static_cast<ssize_t>(sizeof answer));
  EXPECT_EQ(std::string(answer, sizeof answer), "HTTP/1.1 200");

  // Tiles queued and rendering too when the signal comes.
  std::vector<std::thread> tiles;
  for (int i = 0; i < 8; ++i)
    tiles.emplace_back(
        [&, i] { get(server.port(), "/tile/12/" + std::to_string(-40 + i) + "/-13.png?p=fractal.iterations%3D9999"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  const double stopTime = secondsSince(stopping);
  std::printf("SIGTERM with %zu connections open: ended in %.1f ms\n", held.size(), stopTime * 1e3);
  // Well under a second on a quiet machine (the figure above); the bound is
  // wide enough for a loaded one under a sanitizer, and still far below the
  // half minute that a server waiting for its clients would take.
  EXPECT_LT(stopTime, 10.0);
  trickling = false;
  trickle.join();
  for (std::thread &tile : tiles)
    tile.join();
  for (const int socket : held)
    close(socket);
}

// At the bound of 2048 connections a new one is closed at once, not left
// unanswered in the listen backlog; one of those held is still answered,
// and once one closes, a new one is served.
TEST(ExploreConnections, BeyondTheBoundClosedAtOnce) {
  constexpr int kBound = 2048;
  if (connectionsAllowed(kBound + 64) < kBound + 64)
    GTEST_SKIP() << "the limit of open files is too low";
  ExploreProcess server({kFullView, "-t", "1"});
  std::vector<int> held;
  for (int i = 0; i < kBound; ++i) {
    const int socket = connectTo(server.port());
    ASSERT_GE(socket, 0) << "connection " << i;
    held.push_back(socket);
  }
  // Answered on the first and the last: all are taken by then (in order
  // from the backlog), and the bound is reached.
  const std::string request =
      "GET /scene.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
  for (const int socket : {held.front(), held.back()}) {
    ASSERT_EQ(send(socket, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char status[12] = {};
    ASSERT_EQ(recv(socket, status, sizeof status, MSG_WAITALL), static_cast<ssize_t>(sizeof status));
    EXPECT_EQ(std::string(status, sizeof status), "HTTP/1.1 200");
  }
  const int refused = connectTo(server.port());
  ASSERT_GE(refused, 0);
  pollfd wait{refused, POLLIN, 0};
  char byte = 0;
  ASSERT_EQ(poll(&wait, 1, 5000), 1) << "a connection beyond the bound was left unanswered";
  EXPECT_EQ(recv(refused, &byte, 1, 0), 0) << "a connection beyond the bound was not closed";
  close(refused);
  for (const int socket : held)
    close(socket);
}

} // namespace
