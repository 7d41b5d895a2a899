/*
 * Turns qzrender's argument list into one checked Options record. parseOptions registers a handler
 * for each option with a CommandLine, and that CommandLine's error callback throws OptionError.
 * Each handler only reads its values, range-checks them and sets a "given" flag. The cross-option
 * rules wait until every argument is read. Then the region defaults to the whole frame, and
 * checkSeries (which runs checkFrames), checkSamples, the image-name check and checkSizes run in
 * that order. checkSeries rewrites output and, for a tile, the region, and the later checks read
 * those.
 */
#include "options.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>

#include "command_line.h"
#include "image_writer.h"
#include "movie_writer.h"
#include "numbers.h"
#include "scene_error.h"

namespace qzrender {
namespace {

// Reads text as an integer through readWholeNumber with the bounds low and high. The result
// decides between returning and one of two messages. The malformed message shows the text through
// shownText; the out-of-range message quotes it as given and names the bounds, for example "-t: 0
// is outside 1 to N".
int wholeNumber(const std::string &option, const std::string &text, int low, int high) {
  int64_t number = 0;
  // The number is read into an int64_t, so an over-long value is reported as out of range rather
  // than wrapping in int.
  switch (qzscene::readWholeNumber(text, low, high, &number)) {
  case qzscene::NumberRead::ok:
    break;
  case qzscene::NumberRead::malformed:
    throw OptionError(option + ": \"" + qzscene::shownText(text) + "\" is not a whole number");
  case qzscene::NumberRead::outOfRange:
    throw OptionError(option + ": " + text + " is outside " + std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int>(number);
}

// A number as C++ reads a float, rounded to single precision once, and
// finite: a view's bounds, a contrast.
float finiteFloat(const std::string &option, const std::string &text) {
  float number = 0.0f;
  if (!qzscene::readFiniteNumber(text, &number))
    throw OptionError(option + ": \"" + qzscene::shownText(text) + "\" is not a finite number");
  return number;
}

// A contrast threshold: a finite number, 0 or more.
float threshold(const std::string &option, const std::string &text) {
  const float number = finiteFloat(option, text);
  // Only strictly negative values fail this test, because -0 compares equal to 0 and passes.
  if (number < 0.0f)
    throw OptionError(option + ": " + text + " is negative; a contrast is 0 or more");
  return number + 0.0f; // -0 reads as 0
}

// "CxR", each 1 to the frame's size.
TileGrid tileGrid(const std::string &text) {
  // The columns are the text before the first 'x' and the rows everything after it. With "4x4x2"
  // the rows text is "4x2", which wholeNumber rejects, and with "x4" the columns text is empty.
  const size_t x = text.find('x');
  if (x == std::string::npos)
    throw OptionError("--tiles: \"" + qzscene::shownText(text) + "\" is not COLUMNSxROWS, such as 4x4");
  // Each side is bounded only by kMaxResolution here. Whether the grid fits the frame is tested in
  // checkSeries, after --res has been read.
  const TileGrid grid{wholeNumber("--tiles", text.substr(0, x), 1, kMaxResolution),
                      wholeNumber("--tiles", text.substr(x + 1), 1, kMaxResolution)};
  // Every tile of the grid must be one --tile can name.
  if (grid.count() > kMaxTiles)
    throw OptionError("--tiles: " + text + " is more than " + std::to_string(kMaxTiles) + " tiles");
  return grid;
}

// --zoom-to, --frames and --animation go with --frame or --frame-range,
// within a zoom's frames (an animation's are checked against its file).
void checkFrames(Options &options) {
  ZoomSettings &zoom = options.zoom;
  // zoom.frames above 0 stands for --frames given, since its handler accepts only 2 or more. When
  // both options lack --zoom-to, --frames is the one named.
  if (!zoom.given && (zoom.frames > 0 || zoom.iterationsGiven))
    throw OptionError(std::string(zoom.frames > 0 ? "--frames" : "--zoom-iterations") + ": only with --zoom-to");
  // --view-instance also picks the instance whose samples --samples-file writes, so either of
  // those options makes it valid.
  if (!zoom.given && !zoom.viewInstance.empty() && options.samplesFilePattern.empty())
    throw OptionError("--view-instance: only with --zoom-to or --samples-file");
  if (zoom.given && !options.animationFile.empty())
    throw OptionError("--animation: a zoom is an animation of its own (give --animation or --zoom-to)");
  // firstFrame is -1 until --frame or --frame-range sets it to 0 or more. The message names
  // --resume first, then whichever frame option was last given.
  if (!animated(options) && (options.firstFrame >= 0 || options.resume))
    throw OptionError(std::string(options.resume            ? "--resume"
                                  : options.frameRangeGiven ? "--frame-range"
                                                            : "--frame") +
                      ": only with --zoom-to or --animation");
  if (options.movie && !animated(options))
    throw OptionError("-o: a movie is made of the frames of a zoom or an animation (give --zoom-to or --animation)");
  if (!options.movie && (options.fpsGiven || options.crfGiven))
    throw OptionError(std::string(options.fpsGiven ? "--fps" : "--crf") +
                      ": only with a movie (-o NAME.mp4, .mkv, .webm or .mov)");
  if (options.movie && options.resume)
    throw OptionError("--resume: a movie is written whole (leave out --resume, or write numbered frames)");
  // zoom.frames is still 0 when --frames was never given.
  if (zoom.given && zoom.frames == 0)
    throw OptionError("--zoom-to: give the number of frames with --frames N");
  if (zoom.given && !(zoom.to.left < zoom.to.right && zoom.to.bottom < zoom.to.top))
    throw OptionError("--zoom-to: L R B T must have L < R and B < T");
  // lastFrame is never below firstFrame, so testing it covers both ends. With --frames 10 --frame
  // 10, first and last are 10 and the message reads "outside 0 to 9". Without a frame option
  // lastFrame is -1 and never trips this. Animation frames are not bounded here.
  if (zoom.given && options.lastFrame >= zoom.frames) {
    if (!options.frameRangeGiven)
      throw OptionError("--frame: " + std::to_string(options.firstFrame) + " is outside 0 to " +
                        std::to_string(zoom.frames - 1));
    throw OptionError("--frame-range: " + std::to_string(options.firstFrame) + " " + std::to_string(options.lastFrame) +
                      " is outside 0 to " + std::to_string(zoom.frames - 1));
  }
}

// --tiles and --tile set the region; a number field in -o needs the number.
void checkSeries(Options &options) {
  RenderSettings &render = options.render;
  // tileGrid makes columns at least 1, so any --tiles sets tiled.
  const bool tiled = options.tiles.columns > 0;
  // --tiles and --tile come as a pair. The error names the half that is present and asks for the
  // other.
  if (tiled != (options.tile >= 0))
    throw OptionError(tiled ? "--tiles: give the tile to render with --tile K"
                            : "--tile: give the grid with --tiles CxR");
  checkFrames(options);
  if (tiled && animated(options))
    throw OptionError(options.zoom.given
                          ? "--tiles: a zoom's frames are rendered whole (leave out --tiles or --zoom-to)"
                          : "--tiles: an animation's frames are rendered whole (leave out --tiles or "
                            "--animation)");
  if (tiled && options.regionGiven)
    throw OptionError("--tiles: the tile is the region (leave out --region)");

  std::string problem;
  // The pattern is parsed even for a still or a movie, but its problem only counts when the output
  // is numbered.
  const NumberedName name = parseNumberedName(options.outputPattern, &problem);
  // Numbered output means one image per tile, or one per frame of a zoom or animation that is not
  // going into a movie.
  const bool numbered = tiled || (animated(options) && !options.movie);
  if (numbered && !problem.empty())
    throw OptionError("-o: " + problem);
  if (numbered && !name.hasField)
    throw OptionError("-o: \"" + qzscene::shownText(options.outputPattern) + "\" has no field for the " +
                      (tiled ? "tile" : "frame") + " number, such as %04d");
  // singleFrame implies numbered here. checkFrames has already refused --frame without a zoom or
  // animation, and singleFrame excludes movies, so name has its field. For a still or a movie,
  // output stays -o as given.
  if (tiled || singleFrame(options))
    options.output = numberedName(name, tiled ? options.tile : options.firstFrame);
  else if (numbered)
    options.output = numberedName(name, 0); // its extension, for the check of the format
  if (tiled) {
    // Each tile needs at least one pixel on each axis. For example, 8x1 tiles on a 4x4 frame fail
    // because 8 columns exceed the 4-pixel width.
    if (options.tiles.columns > render.width || options.tiles.rows > render.height)
      throw OptionError("--tiles: " + std::to_string(options.tiles.columns) + "x" + std::to_string(options.tiles.rows) +
                        " tiles do not fit the " + std::to_string(render.width) + "x" + std::to_string(render.height) +
                        " frame");
    if (options.tile >= options.tiles.count())
      throw OptionError("--tile: " + std::to_string(options.tile) + " is outside 0 to " +
                        std::to_string(options.tiles.count() - 1));
    // This tests output after the tile number has been substituted, so the extension is the one
    // actually written.
    if (!options.output.ends_with(".exr"))
      throw OptionError("-o: tiles are EXR pieces for qzassemble; name them .exr");
    // The tile's rectangle replaces the whole-frame region set by parseOptions. regionGiven is set
    // only after the --region clash test above, so an explicit --region and --tiles are still
    // refused together.
    render.region = tileRegion(options.tiles, render.width, render.height, options.tile);
    options.regionGiven = true;
  }
}

// --samples-file goes with a still or a tile, named as -o; --recolour takes
// the frame and its sampling from the file.
void checkSamples(Options &options) {
  // Every option that would set the frame or its sampling clashes with --recolour. Only the first
  // one found, in this order, is named.
  if (!options.recolour.empty()) {
    const char *clash = options.resGiven                      ? "--res"
                        : options.samplesGiven                ? "--samples"
                        : options.contrastGiven               ? "--contrast"
                        : options.regionGiven                 ? "--region"
                        : options.tiles.columns > 0           ? "--tiles"
                        : animated(options)                   ? (options.zoom.given ? "--zoom-to" : "--animation")
                        : !options.samplesFilePattern.empty() ? "--samples-file"
                        : !options.aovs.empty()               ? "--aov"
                                                              : nullptr;
    if (clash)
      throw OptionError(std::string("--recolour: the samples file gives the frame and its sampling (leave out ") +
                        clash + ")");
    if (options.movie)
      throw OptionError("--recolour: writes one image, not a movie");
    // The remaining checks are skipped for a recolour: --samples-file and --aov have already been
    // refused as clashes above.
    return;
  }
  // Extra channels need a single EXR image, so a zoom, an animation and any other image format are
  // refused.
  if (!options.aovs.empty()) {
    if (animated(options))
      throw OptionError("--aov: a still's or a tile's extra channels (leave out --zoom-to and --animation)");
    if (!options.output.ends_with(".exr"))
      throw OptionError("--aov: only EXR holds extra channels by name; write -o NAME.exr");
  }
  // samplesCompression is -1 unless --samples-compression was given, and it means nothing without
  // a samples file.
  if (options.samplesFilePattern.empty()) {
    if (options.samplesCompression >= 0)
      throw OptionError("--samples-compression: only with --samples-file");
    return;
  }
  if (animated(options))
    throw OptionError("--samples-file: a still's or a tile's samples (leave out --zoom-to and --animation)");
  // The samples file is named like -o. It keeps the pattern for a still, and for tile K the
  // pattern's field receives K, just as output does.
  options.samplesFile = options.samplesFilePattern;
  if (options.tiles.columns > 0) {
    std::string problem;
    const NumberedName name = parseNumberedName(options.samplesFilePattern, &problem);
    if (!problem.empty())
      throw OptionError("--samples-file: " + problem);
    if (!name.hasField)
      throw OptionError("--samples-file: \"" + qzscene::shownText(options.samplesFilePattern) +
                        "\" has no field for the tile number, such as %04d");
    options.samplesFile = numberedName(name, options.tile);
  }
  if (!options.samplesFile.ends_with(".exr"))
    throw OptionError("--samples-file: samples files are OpenEXR deep files; name them .exr");
  // For a tile, both names already carry the same tile number, so a shared pattern is caught here.
  if (options.samplesFile == options.output)
    throw OptionError("--samples-file: the samples go to a file of their own, not the image's");
}

// Runs after checkSeries, so the region is final: the whole frame, --region, or the tile's
// rectangle.
void checkSizes(const Options &options) {
  const RenderSettings &render = options.render;
  const Region &region = render.region;
  // Each corner was bounded to 0..kMaxResolution-1 when read; only its order and its fit in the
  // frame wait until now.
  if (region.x0 > region.x1 || region.y0 > region.y1)
    throw OptionError("--region: X0 Y0 X1 Y1 must have X0 <= X1 and Y0 <= Y1");
  // Because x0 <= x1 and y0 <= y1 were just enforced, testing the far corner is enough to keep the
  // whole region inside the frame.
  if (region.x1 >= render.width || region.y1 >= render.height)
    throw OptionError("--region: " + std::to_string(region.x0) + " " + std::to_string(region.y0) + " " +
                      std::to_string(region.x1) + " " + std::to_string(region.y1) + " lies outside the " +
                      std::to_string(render.width) + "x" + std::to_string(render.height) + " frame");
  // The product is computed in long long, so two int sizes never overflow int before the
  // comparison.
  const long long pixels = static_cast<long long>(region.width()) * region.height();
  const bool tiled = options.tiles.columns > 0;
  // The option blamed is --tiles when tiling, then --region when given, otherwise --res, and the
  // advice matches that case.
  if (pixels > kMaxImagePixels)
    throw OptionError(std::string(tiled                 ? "--tiles"
                                  : options.regionGiven ? "--region"
                                                        : "--res") +
                      ": " + std::to_string(pixels) + " pixels are more than the " + std::to_string(kMaxImagePixels) +
                      " qzrender renders at once; " +
                      (tiled ? "cut the frame into more tiles" : "split the frame with --region or --tiles"));
}

} // namespace

// The option list should stay in step with the handlers registered in parseOptions.
const char *usageText() {
  return "usage: qzrender SCENE -o OUT [options]\n"
         "\n"
         "Renders the shader network of a scene file to an image.\n"
         "\n"
         "  -o OUT                       image to write: .exr/.tif/.tiff (float data), .pfm (float data without\n"
         "                               alpha: colour as RGB) or .png (8-bit sRGB)\n"
         "  --shader NAME[.MEMBER]       instance to render, or one member of its struct result\n"
         "                               (default: the scene's last instance)\n"
         "  --res W H                    frame size in pixels (default 512 512)\n"
         "  --samples N [M]              N x N samples per pixel, averaged (default 1); N M: adaptive, N x N to\n"
         "                               M x M, more where neighbouring samples differ by more than --contrast\n"
         "  --contrast R G B A           adaptive sampling's thresholds per channel (default 0.1 0.1 0.1 0.1)\n"
         "  -t THREADS                   threads (default: every core); the image is the same for any count\n"
         "  --region X0 Y0 X1 Y1         render only these pixels of the frame (inclusive, top-left origin)\n"
         "  --tiles CxR --tile K         render tile K (from 0, row by row from the top left) of the frame cut\n"
         "                               into C x R tiles, as an EXR piece for qzassemble\n"
         "  --zoom-to L R B T --frames N render the N frames of a steady zoom from the scene's view to L R B T\n"
         "  --zoom-iterations A B        with a zoom: the budget goes from A (frame 0) to B (the last frame)\n"
         "  --view-instance NAME         the instance whose view a zoom moves (when the network has several)\n"
         "  --animation FILE             render the frames of an animation file (docs/animation.md)\n"
         "  --frame K                    of a zoom or animation, render frame K alone\n"
         "  --frame-range A B            of a zoom or animation, render frames A to B\n"
         "  --resume                     skip the frames whose image exists\n"
         "  -o NAME.mp4|.mkv|.webm|.mov  of a zoom or animation, write a movie through ffmpeg: H.264, FFV1\n"
         "                               (lossless), VP9 or ProRes 4444\n"
         "  --fps N                      a movie's frames per second (default 25)\n"
         "  --crf N                      a movie's quality, for .mp4 (0 to 51) and .webm (0 to 63)\n"
         "                               -o takes the tile or frame number in a field: -o zoom.%04d.png\n"
         "  --param INSTANCE.PARAM=VALUE set a parameter, overriding the scene (may be repeated)\n"
         "  --samples-file FILE.exr      also write every sample of the view instance (--view-instance) to an\n"
         "                               OpenEXR deep file, for --recolour\n"
         "  --samples-compression C      the samples file's codec: none, rle or zips (default)\n"
         "  --aov INSTANCE               add to an EXR a float channel named INSTANCE: each pixel's average\n"
         "                               of that scalar output over its samples (may be repeated)\n"
         "  --recolour FILE.exr          recolour a samples file with the scene's network below its source,\n"
         "                               without rendering the source again\n"
         "  -L DIR                       look for libraries in DIR first (may be repeated)\n"
         "  -I DIR                       look for $include files in DIR first (may be repeated)\n"
         "  --progress                   print \"ALF_PROGRESS n%\" lines for render-farm schedulers\n"
         "  --quiet                      print only warnings and errors\n"
         "  --check                      read the scene and check every option, render nothing; with frames,\n"
         "                               print \"frames FIRST LAST\"\n"
         "  --help, --version\n"
         "\n"
         "Libraries are searched in -L, MI_LIBRARY_PATH, the scene's folder and the installed plug-ins;\n"
         "$include files in -I, MI_RAY_INCPATH, the scene's folder and the installed declarations.\n";
}

Options parseOptions(const std::vector<std::string> &all, int defaultThreads) {
  Options options;
  // The core count is set before parsing, so a -t handler replaces it.
  options.render.threads = defaultThreads;
  RenderSettings &render = options.render;
  ZoomSettings &zoom = options.zoom;
  // The error callback throws OptionError, so an unknown option or a missing value reaches the
  // caller the same way as a bad value.
  CommandLine line("qzrender", [](const std::string &message) { throw OptionError(message); });
  // take is captured by value because the handler outlives this call to one. The handler receives
  // exactly one value, since it is registered with a count of 1.
  auto one = [&](const std::string &name, std::function<void(const std::string &)> take) {
    line.option(name, 1, [take](const std::vector<std::string> &values) { take(values[0]); });
  };
  one("-o", [&](const std::string &value) {
    // Both fields start as -o's text. checkSeries later rewrites output with a tile or frame
    // number.
    options.output = options.outputPattern = value;
    options.movie = isMovieName(value);
  });
  one("--shader", [&](const std::string &value) { options.shader = value; });
  line.option("--res", 2, [&](const std::vector<std::string> &values) {
    render.width = wholeNumber("--res", values[0], 1, kMaxResolution);
    render.height = wholeNumber("--res", values[1], 1, kMaxResolution);
    options.resGiven = true;
  });
  // second is null when only N follows --samples. maxSamples is reset to 0 (fixed N x N) so that a
  // plain --samples N does not inherit an earlier M. For example, "--samples 2 8" samples 2x2 to
  // 8x8, while "--samples 4 2" is refused.
  line.optionWithNumber("--samples", [&](const std::string &first, const std::string *second) {
    render.samples = wholeNumber("--samples", first, 1, kMaxSamples);
    render.maxSamples = 0;
    options.samplesGiven = true;
    if (second) {
      render.maxSamples = wholeNumber("--samples", *second, 1, kMaxSamples);
      if (render.maxSamples < render.samples)
        throw OptionError("--samples: " + std::to_string(render.samples) + " " + std::to_string(render.maxSamples) +
                          ": M must be N or more");
    }
  });
  // The four values fill contrast in R, G, B, A order, and each must be 0 or more.
  line.option("--contrast", 4, [&](const std::vector<std::string> &values) {
    for (size_t c = 0; c < values.size(); ++c)
      render.contrast[c] = threshold("--contrast", values[c]);
    options.contrastGiven = true;
  });
  one("-t", [&](const std::string &value) { render.threads = wholeNumber("-t", value, 1, kMaxThreads); });
  // Each coordinate is bounded only by kMaxResolution here. checkSizes tests the order and the fit
  // against --res once all options are read.
  line.option("--region", 4, [&](const std::vector<std::string> &values) {
    Region &region = render.region;
    region.x0 = wholeNumber("--region", values[0], 0, kMaxResolution - 1);
    region.y0 = wholeNumber("--region", values[1], 0, kMaxResolution - 1);
    region.x1 = wholeNumber("--region", values[2], 0, kMaxResolution - 1);
    region.y1 = wholeNumber("--region", values[3], 0, kMaxResolution - 1);
    options.regionGiven = true;
  });
  one("--tiles", [&](const std::string &value) { options.tiles = tileGrid(value); });
  // The top bound kMaxTiles - 1 matches tileGrid's cap on the tile count.
  one("--tile", [&](const std::string &value) { options.tile = wholeNumber("--tile", value, 0, kMaxTiles - 1); });
  line.option("--zoom-to", 4, [&](const std::vector<std::string> &values) {
    zoom.to = qzscene::ViewRectangle{finiteFloat("--zoom-to", values[0]), finiteFloat("--zoom-to", values[1]),
                                     finiteFloat("--zoom-to", values[2]), finiteFloat("--zoom-to", values[3])};
    zoom.given = true;
  });
  // At least 2 frames, so frames - 1, the divisor in zoomFrame, is at least 1.
  one("--frames", [&](const std::string &value) { zoom.frames = wholeNumber("--frames", value, 2, kMaxFrames); });
  // --frame sets both ends and clears frameRangeGiven, so whichever of --frame and --frame-range
  // is handled last decides.
  one("--frame", [&](const std::string &value) {
    options.firstFrame = options.lastFrame = wholeNumber("--frame", value, 0, kMaxFrames - 1);
    options.frameRangeGiven = false;
  });
  line.option("--frame-range", 2, [&](const std::vector<std::string> &values) {
    options.firstFrame = wholeNumber("--frame-range", values[0], 0, kMaxFrames - 1);
    options.lastFrame = wholeNumber("--frame-range", values[1], 0, kMaxFrames - 1);
    if (options.lastFrame < options.firstFrame)
      throw OptionError("--frame-range: " + values[0] + " " + values[1] + ": B must be A or more");
    options.frameRangeGiven = true;
  });
  one("--animation", [&](const std::string &value) { options.animationFile = value; });
  line.flag("--resume", [&] { options.resume = true; });
  one("--fps", [&](const std::string &value) {
    options.fps = wholeNumber("--fps", value, 1, kMaxFramesPerSecond);
    options.fpsGiven = true;
  });
  one("--crf", [&](const std::string &value) {
    options.crf = wholeNumber("--crf", value, 0, kMaxCrf);
    options.crfGiven = true;
  });
  line.option("--zoom-iterations", 2, [&](const std::vector<std::string> &values) {
    // The iteration budgets may go up to INT_MAX; checkFrames requires --zoom-to with them.
    zoom.iterationsFrom = wholeNumber("--zoom-iterations", values[0], 1, std::numeric_limits<int>::max());
    zoom.iterationsTo = wholeNumber("--zoom-iterations", values[1], 1, std::numeric_limits<int>::max());
    zoom.iterationsGiven = true;
  });
  one("--view-instance", [&](const std::string &value) { zoom.viewInstance = value; });
  one("--samples-file", [&](const std::string &value) { options.samplesFilePattern = value; });
  one("--samples-compression", [&](const std::string &value) {
    // The index of the matching name is stored as the number: "none" 0, "rle" 1, "zips" 2. This
    // follows OpenEXR's numbering of those codecs.
    static const char *const kNames[] = {"none", "rle", "zips"};
    const auto found = std::find(std::begin(kNames), std::end(kNames), value);
    if (found == std::end(kNames))
      throw OptionError("--samples-compression: \"" + qzscene::shownText(value) + "\" is none of none, rle, zips");
    options.samplesCompression = static_cast<int>(found - std::begin(kNames));
  });
  one("--recolour", [&](const std::string &value) { options.recolour = value; });
  one("--aov", [&](const std::string &value) { options.aovs.push_back(value); });
  line.flag("--check", [&] { options.checkOnly = true; });
  one("--param", [&](const std::string &value) { options.overrides.push_back(value); });
  one("-L", [&](const std::string &value) { options.libraryFolders.push_back(value); });
  one("-I", [&](const std::string &value) { options.includeFolders.push_back(value); });
  line.flag("--progress", [&] { options.progress = true; });
  line.flag("--quiet", [&] { options.quiet = true; });
  line.flag("-h,--help", [&] { options.help = true; });
  line.flag("--version", [&] { options.version = true; });
  // A second positional argument is refused, and the message names both scene files.
  line.positional([&](const std::string &argument) {
    if (!options.scene.empty())
      throw OptionError("more than one scene file: \"" + qzscene::shownText(options.scene) + "\" and \"" +
                        qzscene::shownText(argument) + "\"");
    options.scene = argument;
  });
  line.parse(all);
  // --help and --version return before any check, so they work without a scene or -o.
  if (options.help || options.version)
    return options;
  if (options.scene.empty())
    throw OptionError("no scene file given (see qzrender --help)");
  if (options.output.empty())
    throw OptionError("-o: no output image given");
  // The default region uses the final --res, whatever the order of the options, because it is set
  // only after parsing.
  if (!options.regionGiven)
    options.render.region = Region{0, 0, options.render.width - 1, options.render.height - 1};
  // checkSeries must run before checkSamples and the image-name check, because both read output
  // after it has been numbered. Movies skip the image-name check, and checkSizes runs last, once
  // the region is final.
  checkSeries(options);
  checkSamples(options);
  if (const std::string problem = checkImageName(options.output); !problem.empty() && !options.movie)
    throw OptionError("-o: " + problem);
  checkSizes(options);
  return options;
}

} // namespace qzrender
