// qzrender: renders the shader network of a scene file to an image.
#include <cstdio>
#include <thread>
#include <utility>

#include "animation_render.h"
#include "aov.h"
#include "image_writer.h"
#include "network_builder.h"
#include "options.h"
#include "platform.h"
#include "progress.h"
#include "qzhost/messages.h"
#include "recolour.h"
#include "render_to_file.h"
#include "scene_loading.h"
#include "signal_cleanup.h"
#include "tiles.h"
#include "token_stream.h"
#include "view_rectangle.h"
#include "zoom.h"

namespace {

using namespace qzrender;

// Exit status 1 is for a render or scene that failed; status 2 is for a command line that could
// not be used, whether it failed in parseOptions or raised a SceneError placed on the command
// line.
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// Returns kFailure so that a caller can report and exit in one statement: `return fail(...)`.
int fail(const std::string &message) {
  std::fprintf(stderr, "qzrender: error: %s\n", message.c_str());
  return kFailure;
}

// What a tile says of itself, for qzassemble.
std::vector<std::pair<std::string, std::string>> pieceAttributes(const Options &options,
                                                                 const std::vector<std::string> &arguments) {
  // Zero columns means no tiling was asked for, and an untiled image carries none of these
  // attributes. With 3 columns and 2 rows, tile 4 is written as "3x2", "4" and the command that
  // renders that tile.
  if (options.tiles.columns == 0)
    return {};
  return {{kTilesAttribute, std::to_string(options.tiles.columns) + "x" + std::to_string(options.tiles.rows)},
          {kTileAttribute, std::to_string(options.tile)},
          {kCommandAttribute, tileCommand(arguments, options.tile)}};
}

// Handed to the render requests as their warning callback, so warnings from rendering share this
// prefix on stderr.
void warn(const std::string &text) { std::fprintf(stderr, "qzrender: warning: %s\n", text.c_str()); }

// The summary goes to stdout, not stderr, and is flushed at once so that a reader of a pipe sees
// it without waiting for exit.
void printSummary(const Options &options, const std::string &line) {
  if (!options.quiet) {
    std::printf("qzrender: %s\n", line.c_str());
    std::fflush(stdout);
  }
}

ImageMetadata imageMetadata(const Options &options, const qzscene::Scene &scene, int root) {
  ImageMetadata metadata;
  metadata.scene = options.scene;
  // An explicit --shader choice is kept as written (INSTANCE or INSTANCE.MEMBER); otherwise the
  // name of the root instance is recorded.
  metadata.shader = options.shader.empty() ? scene.instances[root].name : options.shader; // INSTANCE[.MEMBER]
  metadata.parameters = qzscene::describeNetwork(scene, root);
  metadata.dateTime = imageDateTime();
  return metadata;
}

qzanim::Animation readAnimationFile(const std::string &path) {
  return qzanim::readAnimation(qzscene::readSceneFile(path, nullptr), path);
}

// A zoom's or an animation's frames, all in this process.
int runAnimation(const Options &options, const qzscene::Scene &scene, int root, int rootMember,
                 const InstalledFolders &installed) {
  const int width = options.render.width, height = options.render.height;
  // A zoom takes precedence over an animation file; only one of the two is read.
  const qzanim::Animation animation = options.zoom.given ? zoomAnimation(scene, root, options.zoom, width, height)
                                                         : readAnimationFile(options.animationFile);
  const int first = qzanim::firstFrame(animation), last = qzanim::lastFrame(animation);
  // A negative firstFrame means no frames were chosen, so the whole animation renders. With frames
  // 1 to 100, `--frame-range 90 120` fails here, and the message names the option as it was given.
  if (options.firstFrame >= 0 && (options.firstFrame < first || options.lastFrame > last)) {
    const std::string option = options.frameRangeGiven ? "--frame-range " + std::to_string(options.firstFrame) + " " +
                                                             std::to_string(options.lastFrame)
                                                       : "--frame " + std::to_string(options.firstFrame);
    // The error is placed on the command line, not in a scene file, because the frames asked for
    // are at fault.
    throw qzscene::SceneError(qzscene::commandLineLocation(option),
                              "the animation's frames are " + std::to_string(first) + " to " + std::to_string(last));
  }
  AnimationRender request;
  request.output = options.outputPattern;
  // A single frame is named by its plain output file, and several frames by the pattern.
  request.shownName = singleFrame(options) ? options.output : options.outputPattern;
  request.render = options.render;
  request.regionGiven = options.regionGiven;
  request.metadata = imageMetadata(options, scene, root);
  request.rootMember = rootMember;
  request.firstFrame = options.firstFrame;
  request.lastFrame = options.lastFrame;
  request.resume = options.resume;
  request.fps = options.fps;
  request.crf = options.crf;
  request.warning = warn;
  request.libraries = installed.libraries;
  // --check renders nothing; it validates the request against the animation and reports the frames
  // that would be rendered.
  if (options.checkOnly) {
    const auto [from, to] = checkAnimationRender(scene, root, animation, request);
    // What a farm tool sizes its job array by.
    std::printf("frames %d %d\n", from, to);
    return 0;
  }
  // The live display needs quiet off, no --progress and stderr on a terminal; options.progress
  // chooses the other reporting mode.
  Progress progress(!options.quiet && !options.progress && standardErrorIsTerminal(), options.progress);
  request.progress = [&](double done) { progress.update(done); };
  const AnimationSummary summary = renderAnimation(scene, root, animation, request);
  progress.finish();
  printSummary(options, summary.line);
  return 0;
}

// The instance whose samples --samples-file keeps: the view instance, which
// the rendered one must read.
int samplesSourceOf(const Options &options, const qzscene::Scene &scene, int root) {
  const int source = qzscene::findViewInstance(scene, root, options.zoom.viewInstance, "--view-instance");
  // Rendering the view instance itself would make the samples file a copy of the image, so that
  // choice is refused.
  if (source == root)
    throw qzscene::SceneError(qzscene::commandLineLocation("--samples-file"),
                              "the view instance \"" + scene.instances[root].name +
                                  "\" is the rendered instance: its samples are the image (render the instance "
                                  "that colours it)");
  // The file holds one value (or colour) a sample; a struct's members
  // beyond the first would be lost, and a recolouring could not read them.
  if (!scene.declarations[scene.instances[source].declaration].members.empty())
    throw qzscene::SceneError(qzscene::commandLineLocation("--samples-file"),
                              "the view instance \"" + scene.instances[source].name +
                                  "\" returns a struct; a samples file holds a scalar, integer or colour source");
  return source;
}

int recolour(const Options &options, const qzscene::Scene &scene, int root, int rootMember, ImageMetadata metadata,
             const InstalledFolders &installed) {
  Progress progress(!options.quiet && !options.progress && standardErrorIsTerminal(), options.progress);
  RecolourRequest request;
  request.samplesFile = options.recolour;
  request.output = request.shownName = options.output;
  request.threads = options.render.threads;
  request.rootMember = rootMember;
  request.metadata = std::move(metadata);
  request.progress = [&](double done) { progress.update(done); };
  request.libraries = installed.libraries;
  const std::string summary = recolourToFile(scene, root, request);
  progress.finish();
  printSummary(options, summary);
  return 0;
}

// Steps run in this order: load the scene, branch to an animation, build the metadata, validate
// the samples source, then stop for --check, branch to a recolour, or render one image.
int run(const Options &options, const std::vector<std::string> &arguments) {
  const InstalledFolders installed = installedFolders();
  qzhost::setMessageLevel(options.quiet ? qzhost::MessageLevel::Warnings : qzhost::MessageLevel::Info);
  const SceneSource source{options.scene, options.libraryFolders, options.includeFolders, options.overrides,
                           options.shader};
  auto [scene, root, rootMember] = loadScene(source, installed);
  // An animation builds its own metadata and requests, so it branches off before any of the
  // single-image setup below.
  if (animated(options))
    return runAnimation(options, scene, root, rootMember, installed);
  ImageMetadata metadata = imageMetadata(options, scene, root);
  metadata.pieceAttributes = pieceAttributes(options, arguments);
  // -1 means no samples file. The source is resolved before the --check exit so that a check
  // reports the same samples errors a render would.
  const int samplesSource = options.samplesFile.empty() ? -1 : samplesSourceOf(options, scene, root);
  if (options.checkOnly) {
    // Loading the network makes the plug-ins accept or refuse it without rendering a pixel.
    qzscene::loadNetwork(scene, root, rootMember); // the plug-ins load and accept the network
    return 0;
  }
  // A recolouring reads the samples file instead of evaluating the network, so the render request
  // below is never built.
  if (!options.recolour.empty())
    return recolour(options, scene, root, rootMember, std::move(metadata), installed);

  Progress progress(!options.quiet && !options.progress && standardErrorIsTerminal(), options.progress);
  FileRender request;
  request.output = request.shownName = options.output;
  request.render = options.render;
  request.regionGiven = options.regionGiven;
  request.metadata = std::move(metadata);
  request.rootMember = rootMember;
  request.progress = [&](double done) { progress.update(done); };
  // The display ends when renderToFile reports the image rendered, not when that call returns.
  request.rendered = [&] { progress.finish(); };
  request.warning = warn;
  request.libraries = installed.libraries;
  // Each AOV name is resolved against the scene before rendering, so an unknown name fails before
  // any work starts.
  for (const std::string &aov : options.aovs)
    request.aovs.push_back(resolveAov(scene, root, aov));
  request.samplesFile = options.samplesFile;
  request.samplesSource = samplesSource;
  // A negative value means no compression was given, and the request keeps its own default.
  if (options.samplesCompression >= 0)
    request.samplesCompression = options.samplesCompression;
  printSummary(options, renderToFile(scene, root, request));
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // This program owns the process: an interrupted or crashed render leaves
  // no temporary file and no encoder running.
  cleanUpOnSignals();
  Options options;
  const std::vector<std::string> arguments = commandLineArguments(argc, argv);
  try {
    // hardware_concurrency returns 0 when the count is unknown, and the parser then gets 1 core.
    const unsigned cores = std::thread::hardware_concurrency();
    options = parseOptions(arguments, cores ? static_cast<int>(cores) : 1);
  } catch (const OptionError &error) {
    std::fprintf(stderr, "qzrender: error: %s\n", error.what());
    return kUsage;
  }
  // --help is answered before --version, and neither needs the scene loaded.
  if (options.help) {
    std::fputs(usageText(), stdout);
    return 0;
  }
  if (options.version) {
    // The image libraries the writer was built with, known without loading
    // its module: loading it would cost the 0.4 s this command exists to avoid.
    std::printf("qzrender %s (%s)\n", QZ_VERSION, QZ_IMAGE_LIBRARIES);
    return 0;
  }
  try {
    return run(options, arguments);
  } catch (const qzscene::SceneError &error) {
    std::fprintf(stderr, "%s\n", error.what());
    // Scene errors already carry their own location prefix, so they are printed as they are. An
    // error placed on the command line exits as a usage error.
    return error.fromCommandLine() ? kUsage : kFailure;
  } catch (const std::exception &error) {
    return fail(error.what());
  }
}
