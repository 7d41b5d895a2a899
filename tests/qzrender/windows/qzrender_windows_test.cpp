// qzrender.exe from the outside, under Wine: the pixels it writes against
// the Linux build's reference images, and the file names and search lists
// of Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dynamic_library.h"
#include "exr_file.h"
#include "qzhost/utf8_path.h"
#include "run_program.h"

namespace qztest {
namespace {

namespace fs = std::filesystem;
using qzhost::utf8Path;
using qzhost::utf8Text;

// A fresh folder whose name holds a space and non-ASCII letters, removed at
// the end; paths in it are written the Windows way, with backslashes.
class TestFolder {
public:
  TestFolder() {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-'); // a parameterised test's name
    path_ = fs::temp_directory_path() /
            utf8Path("qzrender t\xC3\xA9st \xC3\xBC-" + std::to_string(GetCurrentProcessId()) + "-" + test);
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // The UTF-8 path of `name` in the folder, made if it is a folder.
  std::string file(const std::string &name) const { return utf8Text((path_ / utf8Path(name)).make_preferred()); }
  std::string folder(const std::string &name) const {
    fs::create_directories(path_ / utf8Path(name));
    return file(name);
  }

private:
  fs::path path_;
};

std::string example(const std::string &name) { return std::string(QZ_EXAMPLES_DIR) + "/" + name; }

// Bit for bit, with the same windows and channels.
void expectSameImage(const ExrFile &rendered, const ExrFile &expected, const std::string &what) {
  EXPECT_EQ(rendered.x, expected.x) << what;
  EXPECT_EQ(rendered.y, expected.y) << what;
  EXPECT_EQ(rendered.width, expected.width) << what;
  EXPECT_EQ(rendered.height, expected.height) << what;
  EXPECT_EQ(rendered.fullWidth, expected.fullWidth) << what;
  EXPECT_EQ(rendered.fullHeight, expected.fullHeight) << what;
  ASSERT_EQ(rendered.channels.size(), expected.channels.size()) << what;
  for (const auto &[name, pixels] : expected.channels) {
    ASSERT_TRUE(rendered.channels.count(name)) << what << " lacks channel " << name;
    const std::vector<float> &got = rendered.channels.at(name);
    EXPECT_EQ(std::memcmp(got.data(), pixels.data(), pixels.size() * sizeof(float)), 0)
        << what << ": channel " << name << " differs";
  }
}

struct ReferenceCase {
  const char *reference; // in tests/qzrender/reference, rendered on Linux
  const char *scene;     // in examples/
  std::vector<std::string> options;
};

void PrintTo(const ReferenceCase &c, std::ostream *out) { *out << c.reference; }

class LinuxReferences : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(LinuxReferences, RenderToTheSameFloats) {
  const ReferenceCase &c = GetParam();
  TestFolder folder;
  std::vector<std::string> arguments = {example(c.scene), "-o", folder.file("out.exr"), "--quiet"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  const ProgramRun run = runProgram(QZRENDER_EXE, arguments);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  expectSameImage(readExr(folder.file("out.exr")), readExr(std::string(QZ_REFERENCE_DIR) + "/" + c.reference),
                  c.reference);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, LinuxReferences,
    ::testing::Values(
        ReferenceCase{"full_view_escape.exr", "full_view_ramp.mi", {"--res", "64", "48", "--shader", "fractal"}},
        ReferenceCase{"full_view_ramp.exr", "full_view_ramp.mi", {"--res", "64", "48"}},
        ReferenceCase{
            "boundary_closeup_escape.exr", "boundary_closeup.mi", {"--res", "48", "48", "--shader", "fractal"}},
        ReferenceCase{"smooth_closeup_ramp.exr", "smooth_closeup.mi", {"--res", "48", "48"}},
        ReferenceCase{
            "smooth_closeup_distance.exr", "smooth_closeup.mi", {"--res", "48", "48", "--shader", "fields.distance"}}),
    [](const auto &caseInfo) {
      std::string name = caseInfo.param.reference;
      return name.substr(0, name.find('.'));
    });

// An animation file read from a folder with a non-ASCII name: its first
// key, the scene's own state, gives the Linux build's floats, and a frame
// between keys of the one run equals that frame rendered alone.
TEST(WindowsAnimation, FramesOfOneRunAsTheLinuxBuildAndAsAFrameAlone) {
  TestFolder folder;
  const std::string animation = folder.file("anim.json");
  std::ofstream(utf8Path(animation))
      << "{\"qzfractal_animation\": 1, \"keys\": [{\"frame\": 0}, {\"frame\": 3, "
         "\"view\": [-0.8, -0.7, 0.05, 0.125], \"values\": {\"fractal.iterations\": 300},"
         " \"ease\": \"in-out\"}]}";
  const std::vector<std::string> arguments{
      example("full_view_ramp.mi"), "--animation", animation, "--res", "64", "48", "--quiet", "-o"};
  std::vector<std::string> all = arguments;
  all.push_back(folder.folder("all") + "\\f.%d.exr");
  ProgramRun run = runProgram(QZRENDER_EXE, all);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  expectSameImage(readExr(folder.file("all/f.0.exr")), readExr(std::string(QZ_REFERENCE_DIR) + "/full_view_ramp.exr"),
                  "frame 0");
  std::vector<std::string> one = arguments;
  one.insert(one.end(), {folder.folder("one") + "\\f.%d.exr", "--frame", "2"});
  run = runProgram(QZRENDER_EXE, one);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  expectSameImage(readExr(folder.file("all/f.2.exr")), readExr(folder.file("one/f.2.exr")), "frame 2");
}

// A crop keeps its place in the full frame (tinyexr alone would write it at
// the origin of a frame of its own size), with the full render's pixels.
TEST(WindowsOutput, ACropLiesAtItsPlaceInTheFrame) {
  TestFolder folder;
  const ProgramRun run = runProgram(QZRENDER_EXE, {example("full_view_ramp.mi"), "-o", folder.file("crop.exr"), "--res",
                                                   "64", "48", "--region", "10", "5", "40", "30", "--quiet"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  const ExrFile crop = readExr(folder.file("crop.exr"));
  const ExrFile full = readExr(std::string(QZ_REFERENCE_DIR) + "/full_view_ramp.exr");
  ExrFile expected;
  expected.x = 10;
  expected.y = 5;
  expected.width = 31;
  expected.height = 26;
  expected.fullWidth = 64;
  expected.fullHeight = 48;
  for (const auto &[name, pixels] : full.channels)
    for (int y = 5; y <= 30; ++y)
      for (int x = 10; x <= 40; ++x)
        expected.channels[name].push_back(pixels[static_cast<size_t>(y) * 64 + x]);
  expectSameImage(crop, expected, "crop");
}

// A tile records the command that renders it again, naming the program by
// its own path, from which qzassemble and the farm tools repeat it.
TEST(WindowsOutput, ATileNamesTheProgramThatRendersIt) {
  TestFolder folder;
  const ProgramRun run = runProgram(QZRENDER_EXE, {example("full_view_ramp.mi"), "-o", folder.file("tile.%d.exr"),
                                                   "--res", "8", "8", "--tiles", "2x1", "--tile", "1", "--quiet"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  const std::string command = readExr(folder.file("tile.1.exr")).strings["qzrender:command"];
  EXPECT_NE(command.find("qzrender.exe' '"), std::string::npos) << command;
  EXPECT_TRUE(command.ends_with(" --tile 1")) << command;
}

// qzrender.exe and its runtime copied into a folder of a name with spaces
// and non-ASCII letters, without plug-ins beside them: the plug-ins come
// from the second entry of a ;-separated MI_LIBRARY_PATH, the declarations
// from -I, every path with backslashes; the image is the one the build's
// qzrender.exe makes.
TEST(WindowsPaths, SpacesNonAsciiLettersBackslashesAndSemicolonLists) {
  TestFolder folder;
  const std::string program = folder.folder("b\xC3\xADn");
  fs::copy_file(utf8Path(QZRENDER_EXE), utf8Path(program) / "qzrender.exe");
  fs::copy_file(utf8Path(QZHOST_DLL), utf8Path(program) / utf8Path(QZHOST_DLL).filename());
  const std::string plugins = folder.folder("plug-ins \xC3\xA9t\xC3\xA9");
  const std::string declarations = folder.folder("d\xC3\xA9\x63larations");
  for (const std::string &shader : shaderPlugins()) {
    fs::copy_file(utf8Path(pluginPath(shader)), utf8Path(plugins) / utf8Path(pluginPath(shader)).filename());
    fs::copy_file(utf8Path(declarationPath(shader)), utf8Path(declarations) / (shader + ".mi"));
  }
  const std::string scene = folder.file("sc\xC3\xA8ne \xC3\xB8.mi");
  fs::copy_file(utf8Path(example("full_view_ramp.mi")), utf8Path(scene));

  const std::string moved = folder.file("r\xC3\xA9sultat \xE2\x82\xAC.pfm");
  const ProgramRun run =
      runProgram(program + "\\qzrender.exe", {scene, "-o", moved, "--res", "40", "30", "-I", declarations},
                 {{"MI_LIBRARY_PATH", folder.file("missing") + ";" + plugins}, {"MI_RAY_INCPATH", ""}});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_NE(run.standardOutput.find(moved), std::string::npos) << run.standardOutput;

  const std::string built = folder.file("built.pfm");
  const ProgramRun reference =
      runProgram(QZRENDER_EXE, {example("full_view_ramp.mi"), "-o", built, "--res", "40", "30", "--quiet"});
  ASSERT_EQ(reference.exitCode, 0) << reference.standardError;
  auto bytes = [](const std::string &path) {
    std::ifstream in(utf8Path(path), std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_FALSE(bytes(built).empty());
  EXPECT_EQ(bytes(moved), bytes(built));
}

TEST(WindowsOutput, TiffIsRefusedBeforeRendering) {
  TestFolder folder;
  const ProgramRun run = runProgram(QZRENDER_EXE, {example("gradient.mi"), "-o", folder.file("out.tif")});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find("writes no TIFF"), std::string::npos) << run.standardError;
  EXPECT_FALSE(fs::exists(utf8Path(folder.file("out.tif"))));
}

} // namespace
} // namespace qztest
