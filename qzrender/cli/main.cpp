// qzrender: renders the shader network of a scene file to an image.
#include <cstdio>
#include <optional>
#include <thread>

#include "image_writer.h"
#include "network_builder.h"
#include "options.h"
#include "output_file.h"
#include "platform.h"
#include "progress.h"
#include "qzhost/messages.h"
#include "renderer.h"
#include "scene_loading.h"
#include "tiles.h"
#include "zoom.h"

namespace {

using namespace qzrender;

constexpr int kFailure = 1;
constexpr int kUsage = 2;

int fail(const std::string &message) {
  std::fprintf(stderr, "qzrender: error: %s\n", message.c_str());
  return kFailure;
}

std::string summary(const Options &options, const RenderStats &stats, uint64_t pixels) {
  const RenderSettings &render = options.render;
  std::string region;
  if (options.regionGiven)
    region = " region " + std::to_string(render.region.x0) + " " + std::to_string(render.region.y0) + " " +
             std::to_string(render.region.x1) + " " + std::to_string(render.region.y1);
  const double rate = stats.seconds > 0.0 ? static_cast<double>(stats.samples) / stats.seconds : 0.0;
  // The output's name and the sampling, of any length, outside the buffer.
  char figures[128];
  std::snprintf(figures, sizeof figures, ", %d threads, %.3f s, %.0f samples/s", stats.threads, stats.seconds, rate);
  return "qzrender: " + options.output + " " + std::to_string(render.width) + "x" + std::to_string(render.height) +
         region + ", " + samplingSummary(render, stats.samples, pixels) + figures;
}

// What a tile says of itself, for qzassemble.
std::vector<std::pair<std::string, std::string>> pieceAttributes(const Options &options,
                                                                 const std::vector<std::string> &arguments) {
  if (options.tiles.columns == 0)
    return {};
  return {{kTilesAttribute, std::to_string(options.tiles.columns) + "x" + std::to_string(options.tiles.rows)},
          {kTileAttribute, std::to_string(options.tile)},
          {kCommandAttribute, tileCommand(arguments, options.tile)}};
}

int run(const Options &options, const std::vector<std::string> &arguments) {
  const InstalledFolders installed = installedFolders();
  qzhost::setMessageLevel(options.quiet ? qzhost::MessageLevel::Warnings : qzhost::MessageLevel::Info);
  const SceneSource source{options.scene, options.libraryFolders, options.includeFolders, options.overrides,
                           options.shader};
  auto [scene, root] = loadScene(source, installed);
  if (options.zoom.given)
    applyZoom(scene, root, options.zoom, options.render.width, options.render.height);
  ImageMetadata metadata;
  metadata.scene = options.scene;
  metadata.shader = scene.instances[root].name;
  metadata.parameters = qzscene::describeNetwork(scene, root);
  metadata.dateTime = imageDateTime();
  metadata.pieceAttributes = pieceAttributes(options, arguments);
  if (options.checkOnly) {
    qzscene::loadNetwork(scene, root); // the plug-ins load and accept the network
    return 0;
  }

  OutputFile output(options.output);
  const auto network = qzscene::loadNetwork(scene, root);
  // Before the render, so that a missing module fails at once, and after
  // everything else that may fail, which then fails without its cost.
  std::optional<ImageModule> module;
  if (needsImageModule(options.output))
    module = loadImageModule(installed.libraries);

  Progress progress(!options.quiet && !options.progress && standardErrorIsTerminal(), options.progress);
  RenderStats stats;
  const Image image = render(
      *network, options.render, [&](double done) { progress.update(done); }, &stats);
  progress.finish();

  if (stats.unservedTextureSpaces > 0)
    std::fprintf(stderr,
                 "qzrender: warning: on %llu samples a connected texSpace asked for a texture space beyond the %d "
                 "served; it read -1 there\n",
                 static_cast<unsigned long long>(stats.unservedTextureSpaces), network->textureSpaces());
  if (qzhost::fatalReported())
    return fail("a shader reported a fatal error; no image written");

  metadata.sampleCount = stats.samples;
  writeImage(output.temporaryPath(), options.output, image, options.render, metadata, module ? &*module : nullptr);
  output.commit();
  if (!options.quiet) {
    std::printf("%s\n", summary(options, stats, static_cast<uint64_t>(image.width) * image.height).c_str());
    std::fflush(stdout);
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  const std::vector<std::string> arguments = commandLineArguments(argc, argv);
  try {
    const unsigned cores = std::thread::hardware_concurrency();
    options = parseOptions(arguments, cores ? static_cast<int>(cores) : 1);
  } catch (const OptionError &error) {
    std::fprintf(stderr, "qzrender: error: %s\n", error.what());
    return kUsage;
  }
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
    return error.fromCommandLine() ? kUsage : kFailure;
  } catch (const std::exception &error) {
    return fail(error.what());
  }
}
