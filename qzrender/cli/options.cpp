#include "options.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "image_writer.h"
#include "scene_error.h"

namespace qzrender {
namespace {

class Arguments {
public:
  explicit Arguments(const std::vector<std::string> &all) : all_(all) {}
  bool done() const { return at_ >= all_.size(); }
  const std::string &take() { return all_[at_++]; }

  // The values of `option`, which takes `count` of them.
  std::vector<std::string> values(const std::string &option, size_t count) {
    if (all_.size() - at_ < count)
      throw OptionError(option + ": expects " + std::to_string(count) + (count == 1 ? " value" : " values"));
    std::vector<std::string> taken(all_.begin() + static_cast<long>(at_),
                                   all_.begin() + static_cast<long>(at_ + count));
    at_ += count;
    return taken;
  }
  std::string value(const std::string &option) { return values(option, 1)[0]; }
  // The next argument when it is written as a whole number (an optional
  // second value), else null.
  const std::string *nextWholeNumber() const {
    if (done())
      return nullptr;
    const std::string &next = all_[at_];
    const size_t digits = next.find_first_not_of("0123456789", next[0] == '-' ? 1 : 0);
    return digits == std::string::npos && next.find_first_of("0123456789") != std::string::npos ? &next : nullptr;
  }

private:
  const std::vector<std::string> &all_;
  size_t at_ = 0;
};

int wholeNumber(const std::string &option, const std::string &text, int low, int high) {
  long long number = 0;
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end)
    throw OptionError(option + ": \"" + qzscene::shownText(text) + "\" is not a whole number");
  if (number < low || number > high)
    throw OptionError(option + ": " + text + " is outside " + std::to_string(low) + " to " + std::to_string(high));
  return static_cast<int>(number);
}

// A number as C++ reads a float, rounded to single precision once, and
// finite: a view's bounds, a contrast.
float finiteFloat(const std::string &option, const std::string &text) {
  float number = 0.0f;
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(number))
    throw OptionError(option + ": \"" + qzscene::shownText(text) + "\" is not a finite number");
  return number;
}

// A contrast threshold: a finite number, 0 or more.
float threshold(const std::string &option, const std::string &text) {
  const float number = finiteFloat(option, text);
  if (number < 0.0f)
    throw OptionError(option + ": " + text + " is negative; a contrast is 0 or more");
  return number + 0.0f; // -0 reads as 0
}

// "CxR", each 1 to the frame's size.
TileGrid tileGrid(const std::string &text) {
  const size_t x = text.find('x');
  if (x == std::string::npos)
    throw OptionError("--tiles: \"" + qzscene::shownText(text) + "\" is not COLUMNSxROWS, such as 4x4");
  const TileGrid grid{wholeNumber("--tiles", text.substr(0, x), 1, kMaxResolution),
                      wholeNumber("--tiles", text.substr(x + 1), 1, kMaxResolution)};
  // Every tile of the grid must be one --tile can name.
  if (grid.count() > kMaxTiles)
    throw OptionError("--tiles: " + text + " is more than " + std::to_string(kMaxTiles) + " tiles");
  return grid;
}

// --tiles and --tile set the region; --zoom-to, --frames and --frame go
// together; a number field in -o needs the number.
void checkSeries(Options &options) {
  RenderSettings &render = options.render;
  const bool tiled = options.tiles.columns > 0;
  if (tiled != (options.tile >= 0))
    throw OptionError(tiled ? "--tiles: give the tile to render with --tile K"
                            : "--tile: give the grid with --tiles CxR");
  ZoomSettings &zoom = options.zoom;
  if (!zoom.given && (zoom.frames > 0 || zoom.frame >= 0 || zoom.iterationsGiven || !zoom.viewInstance.empty()))
    throw OptionError(std::string(zoom.frames > 0        ? "--frames"
                                  : zoom.frame >= 0      ? "--frame"
                                  : zoom.iterationsGiven ? "--zoom-iterations"
                                                         : "--view-instance") +
                      ": only with --zoom-to");
  if (zoom.given && (zoom.frames == 0 || zoom.frame < 0))
    throw OptionError("--zoom-to: give the number of frames with --frames N and the one to render with --frame K");
  if (tiled && zoom.given)
    throw OptionError("--tiles: a zoom's frames are rendered whole (leave out --tiles or --zoom-to)");
  if (tiled && options.regionGiven)
    throw OptionError("--tiles: the tile is the region (leave out --region)");
  if (zoom.given && !(zoom.to.left < zoom.to.right && zoom.to.bottom < zoom.to.top))
    throw OptionError("--zoom-to: L R B T must have L < R and B < T");
  if (zoom.given && zoom.frame >= zoom.frames)
    throw OptionError("--frame: " + std::to_string(zoom.frame) + " is outside 0 to " + std::to_string(zoom.frames - 1));

  std::string problem;
  const NumberedName name = parseNumberedName(options.outputPattern, &problem);
  const bool numbered = tiled || zoom.given;
  if (numbered && !problem.empty())
    throw OptionError("-o: " + problem);
  if (numbered && !name.hasField)
    throw OptionError("-o: \"" + qzscene::shownText(options.outputPattern) + "\" has no field for the " +
                      (tiled ? "tile" : "frame") + " number, such as %04d");
  if (numbered)
    options.output = numberedName(name, tiled ? options.tile : zoom.frame);
  if (tiled) {
    if (options.tiles.columns > render.width || options.tiles.rows > render.height)
      throw OptionError("--tiles: " + std::to_string(options.tiles.columns) + "x" + std::to_string(options.tiles.rows) +
                        " tiles do not fit the " + std::to_string(render.width) + "x" + std::to_string(render.height) +
                        " frame");
    if (options.tile >= options.tiles.count())
      throw OptionError("--tile: " + std::to_string(options.tile) + " is outside 0 to " +
                        std::to_string(options.tiles.count() - 1));
    if (!options.output.ends_with(".exr"))
      throw OptionError("-o: tiles are EXR pieces for qzassemble; name them .exr");
    render.region = tileRegion(options.tiles, render.width, render.height, options.tile);
    options.regionGiven = true;
  }
}

void checkSizes(const Options &options) {
  const RenderSettings &render = options.render;
  const Region &region = render.region;
  if (region.x0 > region.x1 || region.y0 > region.y1)
    throw OptionError("--region: X0 Y0 X1 Y1 must have X0 <= X1 and Y0 <= Y1");
  if (region.x1 >= render.width || region.y1 >= render.height)
    throw OptionError("--region: " + std::to_string(region.x0) + " " + std::to_string(region.y0) + " " +
                      std::to_string(region.x1) + " " + std::to_string(region.y1) + " lies outside the " +
                      std::to_string(render.width) + "x" + std::to_string(render.height) + " frame");
  const long long pixels = static_cast<long long>(region.width()) * region.height();
  const bool tiled = options.tiles.columns > 0;
  if (pixels > kMaxImagePixels)
    throw OptionError(std::string(tiled                 ? "--tiles"
                                  : options.regionGiven ? "--region"
                                                        : "--res") +
                      ": " + std::to_string(pixels) + " pixels are more than the " + std::to_string(kMaxImagePixels) +
                      " qzrender renders at once; " +
                      (tiled ? "cut the frame into more tiles" : "split the frame with --region or --tiles"));
}

} // namespace

const char *usageText() {
  return "usage: qzrender SCENE -o OUT [options]\n"
         "\n"
         "Renders the shader network of a scene file to an image.\n"
         "\n"
         "  -o OUT                       image to write: .exr/.tif/.tiff (float data), .pfm (float data without\n"
         "                               alpha: colour as RGB) or .png (8-bit sRGB)\n"
         "  --shader NAME                instance to render (default: the scene's last instance)\n"
         "  --res W H                    frame size in pixels (default 512 512)\n"
         "  --samples N [M]              N x N samples per pixel, averaged (default 1); N M: adaptive, N x N to\n"
         "                               M x M, more where neighbouring samples differ by more than --contrast\n"
         "  --contrast R G B A           adaptive sampling's thresholds per channel (default 0.1 0.1 0.1 0.1)\n"
         "  -t THREADS                   threads (default: every core); the image is the same for any count\n"
         "  --region X0 Y0 X1 Y1         render only these pixels of the frame (inclusive, top-left origin)\n"
         "  --tiles CxR --tile K         render tile K (from 0, row by row from the top left) of the frame cut\n"
         "                               into C x R tiles, as an EXR piece for qzassemble\n"
         "  --zoom-to L R B T --frames N --frame K\n"
         "                               render frame K of N of a steady zoom from the scene's view to L R B T\n"
         "  --zoom-iterations A B        with a zoom: the budget goes from A (frame 0) to B (the last frame)\n"
         "  --view-instance NAME         the instance whose view a zoom moves (when the network has several)\n"
         "                               -o takes the tile or frame number in a field: -o zoom.%04d.png\n"
         "  --param INSTANCE.PARAM=VALUE set a parameter, overriding the scene (may be repeated)\n"
         "  -L DIR                       look for libraries in DIR first (may be repeated)\n"
         "  -I DIR                       look for $include files in DIR first (may be repeated)\n"
         "  --progress                   print \"ALF_PROGRESS n%\" lines for render-farm schedulers\n"
         "  --quiet                      print only warnings and errors\n"
         "  --check                      read the scene and check every option, render nothing\n"
         "  --help, --version\n"
         "\n"
         "Libraries are searched in -L, MI_LIBRARY_PATH, the scene's folder and the installed plug-ins;\n"
         "$include files in -I, MI_RAY_INCPATH, the scene's folder and the installed declarations.\n";
}

Options parseOptions(const std::vector<std::string> &all, int defaultThreads) {
  Options options;
  options.render.threads = defaultThreads;
  Arguments arguments(all);
  while (!arguments.done()) {
    const std::string argument = arguments.take();
    if (argument == "-o") {
      options.output = options.outputPattern = arguments.value(argument);
    } else if (argument == "--shader") {
      options.shader = arguments.value(argument);
    } else if (argument == "--res") {
      const auto values = arguments.values(argument, 2);
      options.render.width = wholeNumber(argument, values[0], 1, kMaxResolution);
      options.render.height = wholeNumber(argument, values[1], 1, kMaxResolution);
    } else if (argument == "--samples") {
      RenderSettings &render = options.render;
      render.samples = wholeNumber(argument, arguments.value(argument), 1, kMaxSamples);
      render.maxSamples = 0;
      if (arguments.nextWholeNumber()) {
        render.maxSamples = wholeNumber(argument, arguments.take(), 1, kMaxSamples);
        if (render.maxSamples < render.samples)
          throw OptionError(argument + ": " + std::to_string(render.samples) + " " + std::to_string(render.maxSamples) +
                            ": M must be N or more");
      }
    } else if (argument == "--contrast") {
      const auto values = arguments.values(argument, 4);
      for (size_t c = 0; c < values.size(); ++c)
        options.render.contrast[c] = threshold(argument, values[c]);
    } else if (argument == "-t") {
      options.render.threads = wholeNumber(argument, arguments.value(argument), 1, kMaxThreads);
    } else if (argument == "--region") {
      const auto values = arguments.values(argument, 4);
      Region &region = options.render.region;
      region.x0 = wholeNumber(argument, values[0], 0, kMaxResolution - 1);
      region.y0 = wholeNumber(argument, values[1], 0, kMaxResolution - 1);
      region.x1 = wholeNumber(argument, values[2], 0, kMaxResolution - 1);
      region.y1 = wholeNumber(argument, values[3], 0, kMaxResolution - 1);
      options.regionGiven = true;
    } else if (argument == "--tiles") {
      options.tiles = tileGrid(arguments.value(argument));
    } else if (argument == "--tile") {
      options.tile = wholeNumber(argument, arguments.value(argument), 0, kMaxTiles - 1);
    } else if (argument == "--zoom-to") {
      const auto values = arguments.values(argument, 4);
      options.zoom.to = qzscene::ViewRectangle{finiteFloat(argument, values[0]), finiteFloat(argument, values[1]),
                                               finiteFloat(argument, values[2]), finiteFloat(argument, values[3])};
      options.zoom.given = true;
    } else if (argument == "--frames") {
      options.zoom.frames = wholeNumber(argument, arguments.value(argument), 2, kMaxFrames);
    } else if (argument == "--frame") {
      options.zoom.frame = wholeNumber(argument, arguments.value(argument), 0, kMaxFrames - 1);
    } else if (argument == "--zoom-iterations") {
      const auto values = arguments.values(argument, 2);
      options.zoom.iterationsFrom = wholeNumber(argument, values[0], 1, std::numeric_limits<int>::max());
      options.zoom.iterationsTo = wholeNumber(argument, values[1], 1, std::numeric_limits<int>::max());
      options.zoom.iterationsGiven = true;
    } else if (argument == "--view-instance") {
      options.zoom.viewInstance = arguments.value(argument);
    } else if (argument == "--check") {
      options.checkOnly = true;
    } else if (argument == "--param") {
      options.overrides.push_back(arguments.value(argument));
    } else if (argument == "-L") {
      options.libraryFolders.push_back(arguments.value(argument));
    } else if (argument == "-I") {
      options.includeFolders.push_back(arguments.value(argument));
    } else if (argument == "--progress") {
      options.progress = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      throw OptionError("unknown option \"" + qzscene::shownText(argument) + "\" (see qzrender --help)");
    } else if (options.scene.empty()) {
      options.scene = argument;
    } else {
      throw OptionError("more than one scene file: \"" + qzscene::shownText(options.scene) + "\" and \"" +
                        qzscene::shownText(argument) + "\"");
    }
  }
  if (options.help || options.version)
    return options;
  if (options.scene.empty())
    throw OptionError("no scene file given (see qzrender --help)");
  if (options.output.empty())
    throw OptionError("-o: no output image given");
  if (!options.regionGiven)
    options.render.region = Region{0, 0, options.render.width - 1, options.render.height - 1};
  checkSeries(options);
  if (const std::string problem = checkImageName(options.output); !problem.empty())
    throw OptionError("-o: " + problem);
  checkSizes(options);
  return options;
}

} // namespace qzrender
