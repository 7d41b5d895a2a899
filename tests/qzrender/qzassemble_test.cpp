// qzassemble from the outside: tiles assemble into exactly the file one
// qzrender run writes, in every format; and every way pieces fail to make a
// frame is named, with the command that renders the piece again, and
// leaves no output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "image_file.h"
#include "piece.h"
#include "qzrender_run.h"
#include "scene_error.h"
#include "scene_folder.h"

namespace {

using namespace qztest;
namespace fs = std::filesystem;

const std::string kEpoch = "SOURCE_DATE_EPOCH=1700000000";

std::string scene() { return std::string(QZ_EXAMPLES_DIR) + "/full_view_ramp.mi"; }

std::string bytesOf(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Adaptive, so that an assembled frame must also sum the pieces' sample
// counts and restate their sampling exactly.
void render(const std::vector<std::string> &options, const std::string &sceneFile = scene()) {
  std::vector<std::string> arguments{sceneFile,    "--res", "48",   "32",   "--samples", "1",      "3",
                                     "--contrast", "0.05",  "0.05", "0.05", "0.2",       "--quiet"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const RunResult run = runQzrender(arguments, {kEpoch});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
}

// The six tiles of a 3x2 grid, rendered once for every test.
class Assembly : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    tiles_ = new SceneFolder;
    for (int tile = 0; tile < 6; ++tile)
      render({"-o", tiles_->file("tile.%02d.exr"), "--tiles", "3x2", "--tile", std::to_string(tile)});
  }
  static void TearDownTestSuite() { delete tiles_; }

  // Copies of the tiles into this test's folder, in the order given.
  std::vector<std::string> pieces(const std::vector<int> &numbers) const {
    std::vector<std::string> paths;
    for (int tile : numbers) {
      const std::string name = "tile.0" + std::to_string(tile) + ".exr";
      fs::copy_file(tiles_->file(name), folder_.file(name), fs::copy_options::overwrite_existing);
      paths.push_back(folder_.file(name));
    }
    return paths;
  }

  RunResult assemble(const std::string &output, const std::vector<std::string> &paths) const {
    std::vector<std::string> arguments{"-o", folder_.file(output), "--quiet"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    return runProgram(QZASSEMBLE_EXE, arguments, {kEpoch});
  }

  static SceneFolder *tiles_;
  SceneFolder folder_;
};

SceneFolder *Assembly::tiles_ = nullptr;

TEST_F(Assembly, WritesTheFileOneRunWrites) {
  for (const char *format : {"exr", "png", "tif", "pfm"}) {
    const std::string single = folder_.file(std::string("single.") + format);
    render({"-o", single});
    const std::string output = std::string("poster.") + format;
    const RunResult run = assemble(output, pieces({5, 3, 1, 0, 2, 4}));
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_TRUE(bytesOf(folder_.file(output)) == bytesOf(single)) << format;
  }
}

struct Refusal {
  const char *name;
  // Makes the pieces in `folder` from copies of the good tiles.
  std::function<std::vector<std::string>(const std::function<std::vector<std::string>(std::vector<int>)> &,
                                         const SceneFolder &)>
      pieces;
  std::vector<std::string> said; // each must be in the message
  const char *output = "poster.png";
};

// Renders one more piece into the test's folder as `output`; returns the
// file written, `name`.
std::string extraPiece(const SceneFolder &folder, const std::string &output, const std::string &name,
                       std::vector<std::string> options) {
  options.insert(options.end(), {"-o", folder.file(output)});
  render(options);
  return folder.file(name);
}

// A copy of the scene whose name would retitle the terminal, ring its bell
// and clear its screen.
std::string hostileScene(const SceneFolder &folder) {
  const std::string name = folder.file("\x1b]0;owned\x07\x1b[2J.mi");
  fs::copy_file(scene(), name, fs::copy_options::overwrite_existing);
  return name;
}

// Sets the data and display windows of an EXR's header (x0 y0 x1 y1).
void claimWindows(const std::string &path, std::array<int32_t, 4> data, std::array<int32_t, 4> display) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string head(4096, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  file.clear();
  for (const auto &[attribute, box] : {std::pair{std::string("dataWindow\0box2i\0", 17), data},
                                       std::pair{std::string("displayWindow\0box2i\0", 20), display}}) {
    const size_t at = head.find(attribute);
    ASSERT_NE(at, std::string::npos) << path;
    file.seekp(static_cast<std::streamoff>(at + attribute.size() + 4));
    file.write(reinterpret_cast<const char *>(box.data()), sizeof box); // little-endian, as the file
  }
}

void claimWindow(const std::string &path, int32_t x1, int32_t y1) {
  claimWindows(path, {0, 0, x1, y1}, {0, 0, x1, y1});
}

// Four copies of a small piece, each claiming a quarter of an 11584 x 11584
// frame (2 GiB of floats), padded to `size` bytes: enough for that quarter
// as OpenEXR's best codec packs it, not as the piece's own ZIP can.
std::vector<std::string> forgedQuarters(const SceneFolder &folder, unsigned long long size) {
  render({"--region", "0", "0", "47", "31", "-o", folder.file("whole.exr")});
  std::vector<std::string> paths;
  for (int quarter = 0; quarter < 4; ++quarter) {
    const char name[] = {'q', static_cast<char>('0' + quarter), '.', 'e', 'x', 'r', '\0'};
    paths.push_back(folder.file(name));
    fs::copy_file(folder.file("whole.exr"), paths.back());
    const int32_t x0 = quarter % 2 * 5792, y0 = quarter / 2 * 5792;
    claimWindows(paths.back(), {x0, y0, x0 + 5791, y0 + 5791}, {0, 0, 11583, 11583});
    fs::resize_file(paths.back(), size);
  }
  fs::remove(folder.file("whole.exr"));
  return paths;
}

// Overwrites the last third of a file, within its compressed pixels.
void corruptTail(const std::string &path) {
  const auto size = static_cast<std::streamoff>(fs::file_size(path));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(size * 2 / 3);
  const std::string garbage(static_cast<size_t>(size - size * 2 / 3), '\xa5');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

const std::vector<Refusal> kRefusals{
    Refusal{"Missing",
            [](auto tiles, auto &) {
              return tiles({0, 1, 2, 3, 5});
            },
            {"tile 4 of 3x2 (pixels 16 16 to 31 31) is missing", "render it again: ", "--tile 4"}},
    Refusal{"Duplicated",
            [](auto tiles, auto &folder) {
              auto paths = tiles({0, 1, 2, 3, 4, 5});
              fs::copy_file(paths[1], folder.file("again.exr"));
              paths.push_back(folder.file("again.exr"));
              return paths;
            },
            {"again.exr: holds the same pixels 16 0 to 31 15 as "}},
    Refusal{"Overlapping",
            [](auto, auto &folder) {
              return std::vector<std::string>{
                  extraPiece(folder, "top.exr", "top.exr", {"--region", "0", "0", "47", "16"}),
                  extraPiece(folder, "bottom.exr", "bottom.exr", {"--region", "0", "15", "47", "31"})};
            },
            {"bottom.exr: its pixels 0 15 to 47 31 overlap ", "top.exr's pixels 0 0 to 47 16"}},
    Refusal{"Gap",
            [](auto, auto &folder) {
              return std::vector<std::string>{
                  extraPiece(folder, "top.exr", "top.exr", {"--region", "0", "0", "47", "15"}),
                  extraPiece(folder, "bottom.exr", "bottom.exr", {"--region", "0", "17", "47", "31"})};
            },
            {"the pieces leave 48 pixels of the 48x32 frame uncovered, pixel 0 16 the first of them"}},
    Refusal{"ForeignParameters",
            [](auto tiles, auto &folder) {
              auto paths = tiles({0, 1, 3, 4, 5});
              paths.push_back(extraPiece(folder, "tile.%02d.exr", "tile.02.exr",
                                         {"--tiles", "3x2", "--tile", "2", "--param", "fractal.iterations=50"}));
              return paths;
            },
            {"tile.02.exr: does not belong to the frame of ", "its qzrender:parameters is", "--tile 2",
             "tile 2 of 3x2 (pixels 32 0 to 47 15) is missing"}},
    Refusal{"ForeignFrame",
            [](auto tiles, auto &folder) {
              auto paths = tiles({0, 1, 2, 3, 4});
              paths.push_back(extraPiece(folder, "big.%d.exr", "big.5.exr",
                                         {"--res", "96", "64", "--tiles", "3x2", "--tile", "5"}));
              return paths;
            },
            {"big.5.exr: does not belong to the frame of ", "its frame is \"96x64\", not \"48x32\""}},
    // Refused from its chunk table, before any output is made.
    Refusal{"Truncated",
            [](auto tiles, auto &) {
              auto paths = tiles({0, 1, 2, 3, 4, 5});
              fs::resize_file(paths[4], fs::file_size(paths[4]) * 2 / 3);
              return paths;
            },
            {"tile.04.exr: is cut short: its chunk 0 of 1 ends past the file's end", "tile 4 of 3x2",
             "render it again: ", "--tile 4"}},
    // Damage the chunk table cannot show is found as the pixels are read.
    Refusal{"Corrupt",
            [](auto tiles, auto &) {
              auto paths = tiles({0, 1, 2, 3, 4, 5});
              corruptTail(paths[4]);
              return paths;
            },
            {"tile.04.exr: cannot be read: ", "render it again: ", "--tile 4"}},
    // The command to render the piece again is longer than any fixed
    // buffer of the writer's; it is given whole.
    Refusal{"CorruptWithALongCommand",
            [](auto tiles, auto &folder) {
              auto paths = tiles({0, 1, 2, 3, 5});
              std::vector<std::string> options{"--tiles", "3x2", "--tile", "4"};
              for (int i = 0; i < 40; ++i)
                options.insert(options.end(), {"--param", "fractal.iterations=1000"});
              paths.push_back(extraPiece(folder, "tile.%02d.exr", "tile.04.exr", options));
              corruptTail(paths.back());
              return paths;
            },
            {"tile.04.exr: cannot be read: ", "render it again: ", "--tile 4"}},
    Refusal{"HeaderCutShort",
            [](auto tiles, auto &) {
              auto paths = tiles({0, 1, 2, 3, 4, 5});
              fs::resize_file(paths[3], 200);
              return paths;
            },
            {"tile.03.exr: has a header attribute ", "more than the file holds", "tile 3 of 3x2",
             "render it again: ", "--tile 3"}},
    // A channel list shorter than its stated size: OpenEXR reads the list by
    // its own layout and would take the rest of it for the next attribute.
    Refusal{"HeaderOutOfStep",
            [](auto tiles, auto &) {
              auto paths = tiles({0, 1, 2, 3, 4, 5});
              std::fstream piece(paths[3], std::ios::in | std::ios::out | std::ios::binary);
              std::string bytes(512, '\0');
              piece.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
              const size_t size = bytes.find(std::string("chlist\0", 7)) + 7;
              bytes[size] = static_cast<char>(bytes[size] + 18); // little-endian, below 256
              piece.seekp(static_cast<std::streamoff>(size));
              piece.write(&bytes[size], 1);
              return paths;
            },
            {"tile.03.exr: has a header attribute \"channels\" whose ", " bytes are no chlist", "--tile 3"}},
    // A channel of another type: the header's format is only the first's.
    Refusal{"HalfChannel",
            [](auto tiles, auto &) {
              auto paths = tiles({0, 1, 2, 3, 4, 5});
              qztest::storeChannelAsHalf(paths[3], 1);
              return paths;
            },
            {"tile.03.exr: holds no float image"}},
    Refusal{"Folder",
            [](auto tiles, auto &folder) {
              auto paths = tiles({0, 1, 2, 3, 4, 5});
              fs::create_directory(folder.file("more.exr"));
              paths.push_back(folder.file("more.exr"));
              return paths;
            },
            {"more.exr: is no regular file"}},
    // What a piece says is shown with its control characters escaped.
    Refusal{"ControlCharactersInItsScene",
            [](auto tiles, auto &folder) {
              auto paths = tiles({0, 1, 3, 4, 5});
              render({"--tiles", "3x2", "--tile", "2", "-o", folder.file("tile.%02d.exr")}, hostileScene(folder));
              paths.push_back(folder.file("tile.02.exr"));
              return paths;
            },
            {"tile.02.exr: does not belong to the frame of ", "\\x1b]0;owned\\x07\\x1b[2J.mi"}},
    Refusal{"ControlCharactersInItsCommand",
            [](auto, auto &folder) {
              render({"--tiles", "1x1", "--tile", "0", "-o", folder.file("whole.%d.exr")}, hostileScene(folder));
              corruptTail(folder.file("whole.0.exr"));
              return std::vector<std::string>{folder.file("whole.0.exr")};
            },
            {"whole.0.exr: cannot be read: ", "render it again: ", "\\x1b]0;owned\\x07\\x1b[2J.mi"}},
    // A piece of a few kilobytes claiming 2 GiB of pixels is refused
    // before the frame, which PFM assembles in memory, is allocated.
    Refusal{"ClaimsMoreThanTheFileHolds",
            [](auto, auto &folder) {
              render({"--region", "0", "0", "47", "31", "-o", folder.file("whole.exr")});
              claimWindow(folder.file("whole.exr"), 65535, 2047);
              return std::vector<std::string>{folder.file("whole.exr")};
            },
            {"whole.exr: claims 65536x2048 pixels, which take at least "},
            "poster.pfm"},
    // Forged pieces of 300 KB claiming an 11584 x 11584 frame: each is
    // refused from its size and codec before the frame (2 GiB in memory for
    // PFM) is allocated or any output written; the table checks that no
    // output and no temporary file is left.
    Refusal{"ForgedPiecesOfAVastFrame",
            [](auto, auto &folder) { return forgedQuarters(folder, 300'000); },
            {"q0.exr: claims 5792x5792 pixels, which take at least 520", "q3.exr: claims 5792x5792 pixels"},
            "poster.pfm"},
    // Large enough for their claim, but their chunk table is the small
    // piece's: refused as well, streamed output or not.
    Refusal{"ForgedPiecesWithRoomForTheirClaim",
            [](auto, auto &folder) { return forgedQuarters(folder, 600'000); },
            {"q0.exr: its chunk 0 of 362 lies outside the file's pixel data", "q3.exr: its chunk 0 of 362"},
            "poster.exr"},
    Refusal{"NotAPiece",
            [](auto tiles, auto &folder) {
              auto paths = tiles({0, 1, 2, 3, 4, 5});
              paths.push_back(folder.write("notes.exr", "not an image"));
              return paths;
            },
            {"notes.exr: is no EXR file"}},
    // File names, the pieces' and the output's, reach the terminal escaped.
    Refusal{"ControlCharactersInFileNames",
            [](auto tiles, auto &folder) {
              auto paths = tiles({0, 1, 2, 3, 4, 5});
              paths.push_back(folder.write("\x1b]0;owned\x07.exr", "not an image"));
              return paths;
            },
            {"\\x1b]0;owned\\x07.exr: is no EXR file", "nothing written to \"", "poster\\x1b[2J.png\""},
            "poster\x1b[2J.png"},
    Refusal{"EightBit",
            [](auto tiles, auto &folder) {
              auto paths = tiles({0, 1, 2, 3, 4, 5});
              paths.push_back(extraPiece(folder, "look.png", "look.png", {}));
              return paths;
            },
            {"look.png: is no EXR file"}}};

// One fixture for the whole table: its tiles are rendered once.
TEST_F(Assembly, RefusesPiecesThatMakeNoFrameNamingThem) {
  for (const Refusal &c : kRefusals) {
    SCOPED_TRACE(c.name);
    for (const auto &entry : fs::directory_iterator(folder_.path()))
      fs::remove_all(entry.path());
    const std::vector<std::string> paths = c.pieces([&](std::vector<int> numbers) { return pieces(numbers); }, folder_);
    const RunResult run = assemble(c.output, paths);
    EXPECT_EQ(run.exitCode, 1);
    for (const std::string &text : c.said)
      EXPECT_NE(run.standardError.find(text), std::string::npos) << "no \"" << text << "\" in:\n" << run.standardError;
    EXPECT_NE(run.standardError.find("nothing written to"), std::string::npos) << run.standardError;
    // Nothing read from a piece reaches the terminal as a control character.
    for (const char character : run.standardError)
      EXPECT_TRUE(character == '\n' || (static_cast<unsigned char>(character) >= 0x20 && character != 0x7f))
          << "control character " << static_cast<int>(character) << " in:\n"
          << run.standardError;
    EXPECT_FALSE(fs::exists(folder_.file(c.output)));
    EXPECT_EQ(folder_.listing().find(".tmp"), std::string::npos) << folder_.listing();
  }
}

// A FIFO given as a piece is refused at once: opened for reading, it would
// wait for a writer. Should qzassemble wait all the same, a writer comes
// after a few seconds, so that the test ends; the piece is then empty.
TEST_F(Assembly, RefusesAFifoWithoutWaiting) {
  std::vector<std::string> paths = pieces({0, 1, 2, 3, 4, 5});
  const std::string fifo = folder_.file("tile.06.exr");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int wait = 0; wait < 50 && !done; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (const int descriptor = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); descriptor >= 0)
      close(descriptor);
  });
  const RunResult run = assemble("poster.png", paths);
  done = true;
  writer.join();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.standardError.find("tile.06.exr: is no regular file"), std::string::npos) << run.standardError;
  EXPECT_FALSE(fs::exists(folder_.file("poster.png")));
}

// Text from a piece reaches the terminal with every control character
// escaped, 8-bit ones (UTF-8 C1, a raw byte that is no UTF-8) included; any
// other character passes whole.
TEST(PieceText, ControlCharactersAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x80",
       "plain text, \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x80"},
      {"a\x1b]0;title\x07"
       "b\x1b[2J",
       "a\\x1b]0;title\\x07b\\x1b[2J"},
      {"one\ntwo\tthree\rfour", "one\\ntwo\\tthree\\rfour"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\u009b2J"},
      {"raw\x9b"
       "2J",
       "raw\\x9b2J"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"overlong\xc0\x9b", "overlong\\xc0\\x9b"},
  };
  for (const auto &[text, shown] : cases)
    EXPECT_EQ(qzassemble::printable(text), shown);
}

// The frame written over one of its pieces would lose the piece.
TEST_F(Assembly, RefusesToWriteOverAPiece) {
  const std::vector<std::string> paths = pieces({0, 1, 2, 3, 4, 5});
  const RunResult run = assemble("tile.02.exr", paths);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find("is the piece"), std::string::npos) << run.standardError;
  EXPECT_TRUE(bytesOf(paths[2]) == bytesOf(tiles_->file("tile.02.exr")));
}

// qzassemble's command line: each mistake named, with exit code 2, before
// any piece is opened.
TEST(AssembleCommandLine, NamesTheMistake) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"-o"}, "-o: expects 1 value"},
      {{"a.exr", "--fast", "-o", "x.png"}, "unknown option \"--fast\" (see qzassemble --help)"},
      {{"-o", "x.png", "-5"}, "unknown option \"-5\" (see qzassemble --help)"},
      {{"a.exr", "b.exr"}, "-o: no output image given"},
      {{"-o", "x.png"}, "no pieces given"},
      {{"-o", "x.mp4"}, "no frames given"},
      {{"-o", "x.png", "--fps", "30", "a.exr"}, "--fps: only for a movie (-o .mp4, .mkv, .webm or .mov)"},
      {{"-o", "x.mp4", "--crf", "high", "a.png"}, "--crf: \"high\" is not a whole number"},
      {{"-o", "x.mp4", "--check", "a.png"}, "--check --res W H: only together"},
      {{"-o", "x.mp4", "--check", "--res", "64", "48", "a.png"}, "--check: takes no frames"},
      // A runaway argument is cut short, as qzrender cuts it.
      {{"-o", "x.png", "--" + std::string(100000, 'x')},
       "unknown option \"" + qzscene::shownText("--" + std::string(100000, 'x')) + "\" (see qzassemble --help)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult run = runProgram(QZASSEMBLE_EXE, c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.standardError, "qzassemble: error: " + c.message + "\n");
  }
}

} // namespace
