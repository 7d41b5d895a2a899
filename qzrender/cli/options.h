// qzrender's command line.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "numbered_name.h"
#include "render_limits.h"
#include "render_settings.h"
#include "tiles.h"
#include "zoom.h"

namespace qzrender {

struct Options {
  std::string scene;
  std::string output;        // with the frame or tile number in place of a field (frame 0's for several frames)
  std::string outputPattern; // -o as given
  std::string shader;        // empty: the scene's last instance
  RenderSettings render;
  bool regionGiven = false;
  TileGrid tiles; // --tiles; columns 0 when not given
  int tile = -1;  // --tile
  ZoomSettings zoom;
  std::string animationFile; // --animation
  // --frame K (first = last = K) or --frame-range A B; -1: every frame of
  // the zoom or animation.
  int firstFrame = -1, lastFrame = -1;
  bool frameRangeGiven = false; // the frames go to the numbered names of -o
  bool resume = false;          // skip frames whose image exists
  bool movie = false;           // -o names a movie (.mp4, .mkv, .webm, .mov): the frames go into it
  int fps = 25, crf = -1;       // a movie's; crf -1: the codec's default
  bool fpsGiven = false, crfGiven = false;
  // --samples-file: every sample of the view instance (zoom.viewInstance,
  // --view-instance) into this file, named as -o is (numbered with --tile).
  std::string samplesFile, samplesFilePattern;
  int samplesCompression = -1;   // --samples-compression, as OpenEXR numbers it; -1: the default
  std::string recolour;          // --recolour: the samples file to recolour
  std::vector<std::string> aovs; // --aov INSTANCE[.MEMBER], in the order given
  bool resGiven = false, samplesGiven = false, contrastGiven = false;
  bool checkOnly = false;             // --check: read and check everything, render nothing
  std::vector<std::string> overrides; // INSTANCE.PARAM=VALUE
  std::vector<std::string> libraryFolders;
  std::vector<std::string> includeFolders;
  bool progress = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Whether the options render frames of a zoom or an animation.
inline bool animated(const Options &options) { return options.zoom.given || !options.animationFile.empty(); }

// Whether they render one frame, named at once in `output`: --frame K.
inline bool singleFrame(const Options &options) {
  return options.firstFrame >= 0 && !options.frameRangeGiven && !options.movie;
}

// A command-line mistake; the message starts with the option it concerns.
class OptionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// `defaultThreads` is what -t defaults to (every core).
Options parseOptions(const std::vector<std::string> &arguments, int defaultThreads);

const char *usageText();

} // namespace qzrender
