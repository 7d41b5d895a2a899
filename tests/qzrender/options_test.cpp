// qzrender's command line: what it accepts, and one message naming the
// option for each mistake.
#include <gtest/gtest.h>

#include <sstream>

#include "options.h"

namespace {

using qzrender::OptionError;
using qzrender::Options;
using qzrender::parseOptions;

// Splits a line into words at runs of whitespace, with no quoting, so each test can write its
// command line as one string. Leading and trailing spaces add no empty word, and an empty line
// gives none.
std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  // Extraction fails only at end of input, which ends the loop.
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// Checks the defaults with only a scene and -o, then sets every option at once and checks each
// field it lands in.
TEST(Options, DefaultsAndEveryOption) {
  // The second argument to parseOptions becomes the thread count when -t is absent: 6 here, and -t
  // 2 overrides it below.
  const Options defaults = parseOptions(split("s.mi -o o.exr"), 6);
  EXPECT_EQ(defaults.render.width, 512);
  EXPECT_EQ(defaults.render.height, 512);
  EXPECT_EQ(defaults.render.samples, 1);
  EXPECT_FALSE(defaults.render.adaptive());
  EXPECT_EQ(defaults.render.threads, 6);
  // The default region is the whole frame with inclusive corners, so X1 = 512 - 1 = 511 and Y1
  // likewise.
  EXPECT_EQ(defaults.render.region, (qzrender::Region{0, 0, 511, 511}));
  EXPECT_TRUE(defaults.shader.empty());

  // The scene file may come after the options. --param, -L and -I may repeat and collect their
  // values in order; the other options take one setting each.
  const Options all = parseOptions(split("-o o.png --shader ramp --res 64 32 --samples 3 -t 2 --region 1 2 10 20 "
                                         "--param a.b=1 --param c.d=2 -L l1 -L l2 -I i1 --progress --quiet s.mi"),
                                   6);
  EXPECT_EQ(all.scene, "s.mi");
  EXPECT_EQ(all.output, "o.png");
  EXPECT_EQ(all.shader, "ramp");
  EXPECT_EQ(all.render.width, 64);
  EXPECT_EQ(all.render.height, 32);
  EXPECT_EQ(all.render.samples, 3);
  EXPECT_EQ(all.render.threads, 2);
  // The four --region values fill the Region in the order given: X0 Y0 X1 Y1.
  EXPECT_EQ(all.render.region, (qzrender::Region{1, 2, 10, 20}));
  // Overrides are kept as the raw "name=value" words; they are not split here.
  EXPECT_EQ(all.overrides, (std::vector<std::string>{"a.b=1", "c.d=2"}));
  EXPECT_EQ(all.libraryFolders, (std::vector<std::string>{"l1", "l2"}));
  EXPECT_EQ(all.includeFolders, (std::vector<std::string>{"i1"}));
  EXPECT_TRUE(all.progress && all.quiet);
  // A single --samples value is a uniform grid, not adaptive sampling.
  EXPECT_FALSE(all.render.adaptive());
}

// --samples N M is adaptive, and M = N the uniform grid again; an option
// after N is not taken for M.
TEST(Options, AdaptiveSamplingAndContrast) {
  // -0 parses as a float, and float == treats -0 and 0 as equal, so the array check below passes
  // whatever the sign bit. The expected sampling text shows the fourth contrast as 0.
  const Options adaptive = parseOptions(split("s.mi -o o.exr --samples 2 16 --contrast 0.05 0 1e-3 -0"), 2);
  EXPECT_EQ(adaptive.render.samples, 2);
  EXPECT_EQ(adaptive.render.maxSamples, 16);
  EXPECT_TRUE(adaptive.render.adaptive());
  EXPECT_EQ(adaptive.render.contrast, (std::array<float, 4>{0.05f, 0.0f, 0.001f, 0.0f}));
  // Each sample count N is shown as an N x N grid: --samples 2 16 reads as 2x2 to 16x16.
  EXPECT_EQ(qzrender::samplingText(adaptive.render), "adaptive 2x2 to 16x16, contrast 0.05 0 0.001 0");
  // Adaptive sampling with no --contrast falls back to kDefaultContrast.
  EXPECT_EQ(parseOptions(split("s.mi -o o.exr --samples 1 4"), 2).render.contrast, qzrender::kDefaultContrast);

  // With M equal to N, sampling is uniform even though --contrast is given, and samplingText
  // prints no contrast.
  const Options same = parseOptions(split("s.mi -o o.exr --samples 4 4 --contrast 1 1 1 1"), 2);
  EXPECT_FALSE(same.render.adaptive());
  EXPECT_EQ(qzrender::samplingText(same.render), "uniform 4x4");
  // "-t" after 3 is an option, not M, so sampling stays uniform and -t still sets the threads.
  const Options uniform = parseOptions(split("s.mi --samples 3 -t 2 -o o.exr"), 2);
  EXPECT_EQ(uniform.render.samples, 3);
  EXPECT_FALSE(uniform.render.adaptive());
  EXPECT_EQ(uniform.render.threads, 2);
}

// The number goes into the one field of -o; %% is a percent sign; the tile
// sets the region; the name stays as given without a number.
TEST(Options, TilesAndFramesNumberTheOutput) {
  // With --res 10 7 and a 3x2 grid, tile 4 is column 1, row 1 when tiles are numbered row by row.
  // Column 1 spans x 3 to 5 and row 1 spans y 3 to 6, which gives the expected Region{3, 3, 5, 6}.
  // %03d turns 4 into 004.
  const Options tile = parseOptions(split("s.mi -o 100%%/t.%03d.exr --res 10 7 --tiles 3x2 --tile 4"), 1);
  EXPECT_EQ(tile.output, "100%/t.004.exr");
  // outputPattern keeps -o exactly as written, %% and field included, while output holds the
  // filled-in name.
  EXPECT_EQ(tile.outputPattern, "100%%/t.%03d.exr");
  EXPECT_EQ(tile.render.region, (qzrender::Region{3, 3, 5, 6}));
  // A tile counts as a given region even though --region is absent.
  EXPECT_TRUE(tile.regionGiven);

  // --zoom-to takes L R B T in that order. --frame 11 is the last of 12 frames (0 to 11), and
  // --check asks for checking only.
  const Options frame =
      parseOptions(split("s.mi -o z%d.png --zoom-to -1 1 -0.5 0.5 --frames 12 --frame 11 --zoom-iterations 5 50 "
                         "--view-instance f --check"),
                   1);
  EXPECT_EQ(frame.output, "z11.png");
  EXPECT_EQ(frame.zoom.to, (qzscene::ViewRectangle{-1.0f, 1.0f, -0.5f, 0.5f}));
  EXPECT_EQ(frame.zoom.frames, 12);
  // Of the two --zoom-iterations values, the second is the one stored as iterationsTo.
  EXPECT_EQ(frame.zoom.iterationsTo, 50);
  EXPECT_EQ(frame.zoom.viewInstance, "f");
  EXPECT_TRUE(frame.checkOnly);

  // With no tiles, zoom or animation, -o is used as written: its "%d" is not filled in.
  EXPECT_EQ(parseOptions(split("s.mi -o 50%d.png"), 1).output, "50%d.png");

  // Several frames are numbered as each is rendered.
  const Options range = parseOptions(split("s.mi -o f.%03d.png --animation a.json --frame-range 3 7 --resume"), 1);
  // --frame-range gives the first and last frame, both included, so 3 7 is five frames.
  EXPECT_EQ(range.animationFile, "a.json");
  EXPECT_EQ(range.firstFrame, 3);
  EXPECT_EQ(range.lastFrame, 7);
  EXPECT_TRUE(range.frameRangeGiven && range.resume);
  EXPECT_FALSE(qzrender::singleFrame(range));
  // A zoom without --frame or --frame-range is animated, and firstFrame stays -1 because no range
  // was given.
  const Options all = parseOptions(split("s.mi -o z%d.png --zoom-to -1 1 -0.5 0.5 --frames 12"), 1);
  EXPECT_TRUE(qzrender::animated(all));
  EXPECT_EQ(all.firstFrame, -1);
  // --frame picks one frame inside the range, and its number fills the field: 4 becomes f.004.png.
  EXPECT_EQ(parseOptions(split("s.mi -o f.%03d.png --animation a.json --frame-range 3 7 --frame 4"), 1).output,
            "f.004.png");
}

// A value starting with '-' is still the value; a value may be joined to
// its option; a repeated option's last value counts.
TEST(Options, ValuesAsWritten) {
  // -t appears twice, joined as -t4 and then as -t 3; the later one wins. "--param=a.b=-1" splits
  // only at the first '=', so the value keeps its own '=' and minus sign. "-x.exr" is taken as
  // -o's value even though it starts with '-'.
  const Options options = parseOptions(split("s.mi -o -x.exr -t4 -Llib --shader=ramp -t 3 --param=a.b=-1"), 1);
  EXPECT_EQ(options.output, "-x.exr");
  EXPECT_EQ(options.render.threads, 3);
  EXPECT_EQ(options.libraryFolders, (std::vector<std::string>{"lib"}));
  EXPECT_EQ(options.shader, "ramp");
  EXPECT_EQ(options.overrides, (std::vector<std::string>{"a.b=-1"}));
}

// --help and --version are accepted with no scene and no -o.
TEST(Options, HelpAndVersionNeedNothingElse) {
  EXPECT_TRUE(parseOptions({"--help"}, 1).help);
  EXPECT_TRUE(parseOptions({"--version"}, 1).version);
}

// One bad command line and the exact text its OptionError must carry.
struct OptionCase {
  const char *arguments;
  const char *message;
};

// A parameterized fixture with no setup of its own; each row of the table below becomes one test.
class OptionErrors : public ::testing::TestWithParam<OptionCase> {};

// A case fails if parseOptions returns normally. Any exception other than OptionError escapes the
// catch and also fails the test, and the message must match exactly.
TEST_P(OptionErrors, NameTheOption) {
  try {
    parseOptions(split(GetParam().arguments), 2);
    ADD_FAILURE() << "accepted: " << GetParam().arguments;
  } catch (const OptionError &error) {
    EXPECT_STREQ(error.what(), GetParam().message);
  }
}

// Cases are named Case0, Case1 and so on by index, because the argument text cannot be a test
// name. The pixel limit is checked per render: --res 20000 20000 gives 400000000 pixels, over
// 134217728. With --tiles 2x2 on 32768x32768, one tile is 16384 x 16384 = 268435456 pixels. A
// 2048x1024 grid is 2097152 tiles, over 1048576. "-4" reads as a whole number and fails on its
// range, not its form. "3x" is not a whole number, so it is not taken as M and is counted as a
// second scene file. Only the first mistake on the line is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionErrors,
    ::testing::Values(
        OptionCase{"-o o.exr", "no scene file given (see qzrender --help)"},
        OptionCase{"s.mi", "-o: no output image given"},
        OptionCase{"s.mi t.mi -o o.exr", "more than one scene file: \"s.mi\" and \"t.mi\""},
        OptionCase{"s.mi -o o.exr --fast", "unknown option \"--fast\" (see qzrender --help)"},
        OptionCase{"s.mi -o o.jpg",
                   "-o: unsupported file type \".jpg\" (qzrender writes .exr, .tif, .tiff, .png and .pfm)"},
        OptionCase{"s.mi -o image", "-o: no file extension (qzrender writes .exr, .tif, .tiff, .png and .pfm)"},
        OptionCase{"s.mi -o o.exr --res 64", "--res: expects 2 values"},
        OptionCase{"s.mi -o o.exr --res 0 64", "--res: 0 is outside 1 to 65536"},
        OptionCase{"s.mi -o o.exr --res 64 70000", "--res: 70000 is outside 1 to 65536"},
        OptionCase{"s.mi -o o.exr --res 64 6x4", "--res: \"6x4\" is not a whole number"},
        OptionCase{"s.mi -o o.exr --res 64 -4", "--res: -4 is outside 1 to 65536"},
        OptionCase{"s.mi -o o.exr --res 99999999999999999999 4",
                   "--res: \"99999999999999999999\" is not a whole number"},
        OptionCase{"s.mi -o o.exr --res 20000 20000",
                   "--res: 400000000 pixels are more than the 134217728 qzrender renders at once; split the frame "
                   "with --region or --tiles"},
        OptionCase{"s.mi -o t%d.exr --res 32768 32768 --tiles 2x2 --tile 0",
                   "--tiles: 268435456 pixels are more than the 134217728 qzrender renders at once; cut the frame "
                   "into more tiles"},
        OptionCase{"s.mi -o o.exr --samples 0", "--samples: 0 is outside 1 to 64"},
        OptionCase{"s.mi -o o.exr --samples 65", "--samples: 65 is outside 1 to 64"},
        OptionCase{"s.mi -o o.exr --samples 4 2", "--samples: 4 2: M must be N or more"},
        OptionCase{"s.mi -o o.exr --samples 1 65", "--samples: 65 is outside 1 to 64"},
        OptionCase{"s.mi -o o.exr --samples 1 -4", "--samples: -4 is outside 1 to 64"},
        OptionCase{"s.mi -o o.exr --samples 1 4 --contrast 0.1 0.1 -0.1 0.1",
                   "--contrast: -0.1 is negative; a contrast is 0 or more"},
        OptionCase{"s.mi -o o.exr --contrast 0.1 0.1 0.1", "--contrast: expects 4 values"},
        OptionCase{"s.mi -o o.exr --contrast 0.1 x 0.1 0.1", "--contrast: \"x\" is not a finite number"},
        OptionCase{"s.mi -o o.exr --contrast 0.1 nan 0.1 0.1", "--contrast: \"nan\" is not a finite number"},
        OptionCase{"s.mi -o o.exr --contrast 1e99 0.1 0.1 0.1", "--contrast: \"1e99\" is not a finite number"},
        OptionCase{"s.mi -o o.exr -t 0", "-t: 0 is outside 1 to 1024"},
        OptionCase{"s.mi -o o.exr -t", "-t: expects 1 value"},
        OptionCase{"s.mi -o o.exr --res 64 64 --region 0 0 64 10", "--region: 0 0 64 10 lies outside the 64x64 frame"},
        OptionCase{"s.mi -o o.exr --res 64 64 --region 10 0 5 10",
                   "--region: X0 Y0 X1 Y1 must have X0 <= X1 and Y0 <= Y1"},
        OptionCase{"s.mi -o o.exr --region -1 0 5 5", "--region: -1 is outside 0 to 65535"},
        OptionCase{"s.mi -o o.exr --param", "--param: expects 1 value"},
        OptionCase{"s.mi -o t%d.exr --tiles 4x4", "--tiles: give the tile to render with --tile K"},
        OptionCase{"s.mi -o t%d.exr --tile 3", "--tile: give the grid with --tiles CxR"},
        OptionCase{"s.mi -o t%d.exr --tiles 4by4 --tile 0", "--tiles: \"4by4\" is not COLUMNSxROWS, such as 4x4"},
        OptionCase{"s.mi -o t%d.exr --res 64 64 --tiles 4x4 --tile 16", "--tile: 16 is outside 0 to 15"},
        OptionCase{"s.mi -o t%d.exr --res 8 8 --tiles 9x1 --tile 0", "--tiles: 9x1 tiles do not fit the 8x8 frame"},
        OptionCase{"s.mi -o t%d.exr --res 65536 65536 --tiles 2048x1024 --tile 0",
                   "--tiles: 2048x1024 is more than 1048576 tiles"},
        OptionCase{"s.mi -o t%d.png --tiles 2x2 --tile 0", "-o: tiles are EXR pieces for qzassemble; name them .exr"},
        OptionCase{"s.mi -o t%d.exr --tiles 2x2 --tile 0 --region 0 0 5 5",
                   "--tiles: the tile is the region (leave out --region)"},
        OptionCase{"s.mi -o t.exr --tiles 2x2 --tile 0",
                   "-o: \"t.exr\" has no field for the tile number, such as %04d"},
        OptionCase{"s.mi -o z%s.png --zoom-to 0 1 0 1 --frames 3 --frame 0",
                   "-o: \"z%s.png\" has \"%s\", which is no number field (give one %d or %0Nd, and %% for a percent "
                   "sign)"},
        OptionCase{"s.mi -o z%d%d.png --zoom-to 0 1 0 1 --frames 3 --frame 0",
                   "-o: \"z%d%d.png\" has more than one number field (give one %d or %0Nd, and %% for a percent sign)"},
        OptionCase{"s.mi -o z%5d.png --zoom-to 0 1 0 1 --frames 3 --frame 0",
                   "-o: \"z%5d.png\" has \"%5\", which is no number field (give one %d or %0Nd, and %% for a "
                   "percent sign)"},
        OptionCase{"s.mi -o z%d.png --zoom-to 0 1 0 1 --frame 0",
                   "--zoom-to: give the number of frames with --frames N"},
        OptionCase{"s.mi -o z%d.png --zoom-to 0 1 0 1 --frames 3 --frame 3", "--frame: 3 is outside 0 to 2"},
        OptionCase{"s.mi -o z%d.png --zoom-to 0 1 0 1 --frames 3 --frame-range 1 3",
                   "--frame-range: 1 3 is outside 0 to 2"},
        OptionCase{"s.mi -o z%d.png --animation a.json --frame-range 5 3", "--frame-range: 5 3: B must be A or more"},
        OptionCase{"s.mi -o z%d.png --frame-range 0 3", "--frame-range: only with --zoom-to or --animation"},
        OptionCase{"s.mi -o z%d.png --resume", "--resume: only with --zoom-to or --animation"},
        OptionCase{"s.mi -o z%d.png --animation a.json --zoom-to 0 1 0 1 --frames 3",
                   "--animation: a zoom is an animation of its own (give --animation or --zoom-to)"},
        OptionCase{"s.mi -o z.png --animation a.json", "-o: \"z.png\" has no field for the frame number, such as %04d"},
        OptionCase{"s.mi -o z%d.jpg --animation a.json",
                   "-o: unsupported file type \".jpg\" (qzrender writes .exr, .tif, .tiff, .png and .pfm)"},
        OptionCase{"s.mi -o z%d.exr --tiles 2x2 --tile 0 --animation a.json",
                   "--tiles: an animation's frames are rendered whole (leave out --tiles or --animation)"},
        OptionCase{"s.mi -o z%d.png --zoom-to 1 0 0 1 --frames 3 --frame 0",
                   "--zoom-to: L R B T must have L < R and B < T"},
        OptionCase{"s.mi -o z%d.png --zoom-to 0 1 0 nan --frames 3 --frame 0",
                   "--zoom-to: \"nan\" is not a finite number"},
        OptionCase{"s.mi -o z%d.png --frames 3 --frame 0", "--frames: only with --zoom-to"},
        OptionCase{"s.mi -o z.png --zoom-iterations 10 20", "--zoom-iterations: only with --zoom-to"},
        OptionCase{"s.mi -o z%d.exr --tiles 2x2 --tile 0 --zoom-to 0 1 0 1 --frames 3 --frame 0",
                   "--tiles: a zoom's frames are rendered whole (leave out --tiles or --zoom-to)"},
        // What an option takes, and what is left for the scene: values are
        // taken as written, M only when it is a whole number, and the first
        // mistake on the line is the one named.
        OptionCase{"s.mi -o o.exr --samples 2 3x", "more than one scene file: \"s.mi\" and \"3x\""},
        OptionCase{"s.mi -o o.exr --samples 2 -t", "-t: expects 1 value"},
        OptionCase{"s.mi -o o.exr --contrast 0.1 0.1 0.1 -x", "--contrast: \"-x\" is not a finite number"},
        OptionCase{"s.mi -o o.exr --region 0 0 -x 5", "--region: \"-x\" is not a whole number"},
        OptionCase{"--sample 3 s.mi -o o.exr", "unknown option \"--sample\" (see qzrender --help)"},
        OptionCase{"s.mi --fast --res 0 0 -o o.exr", "unknown option \"--fast\" (see qzrender --help)"},
        OptionCase{"s.mi t.mi --res 0 0 -o o.exr", "more than one scene file: \"s.mi\" and \"t.mi\""},
        OptionCase{"-5 -o o.exr", "unknown option \"-5\" (see qzrender --help)"},
        OptionCase{"s.mi -o o.exr -- t.mi", "unknown option \"--\" (see qzrender --help)"},
        OptionCase{"s.mi -o o.exr --res 64 64 --res 0 64", "--res: 0 is outside 1 to 65536"},
        OptionCase{"s.mi -o o.exr --quiet=x", "--quiet: takes no value"}),
    [](const auto &caseInfo) { return "Case" + std::to_string(caseInfo.index); });

} // namespace
