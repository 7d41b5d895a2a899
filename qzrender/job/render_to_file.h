// A scene's network rendered to an image file, the way qzrender renders it:
// the one path that qzrender's command line and qzexplore's render dialog
// take, so that both load, check, warn, refuse and write alike.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "aov.h"
#include "image_module.h"
#include "image_writer.h"
#include "output_file.h"
#include "qzhost/network.h"
#include "render_settings.h"
#include "renderer.h"
#include "samples_file.h"
#include "scene.h"

namespace qzrender {

struct FileRender {
  std::string output;    // the image's path; its extension picks the format
  std::string shownName; // the output as the summary names it
  RenderSettings render;
  bool regionGiven = false;                          // the summary names the region
  ImageMetadata metadata;                            // all but the sample count, which the render adds
  int rootMember = 0;                                // the member rendered of a struct result
  std::function<void(double)> progress;              // fraction of rows done, on the calling thread
  std::function<void()> rendered;                    // the pixels are done; before any warning
  std::function<void(const std::string &)> warning;  // a warning's text, without a prefix
  const std::atomic<bool> *cancel = nullptr;         // set: stop within a band of rows, write nothing
  std::vector<std::string> libraries;                // where the image module lies
  std::optional<ImageModule> *imageModule = nullptr; // loaded into when needed and empty, kept for the next
  // With a path: every sample of instance samplesSource (in the rendered
  // network, not its root) also goes to this samples file (samples_file.h),
  // written with the image and put in place just before it.
  std::string samplesFile;
  int samplesSource = -1;
  int samplesCompression = kDefaultSamplesCompression;
  // Extra float channels (--aov), resolved by resolveAov; EXR only.
  std::vector<AovOutput> aovs;
};

// Creates the output's temporary file (so an unwritable target fails before
// any work), loads the network of `root` (the plug-ins' own checks), loads
// the image module when the format needs it, renders, warns of values
// outside their declared ranges and of texture spaces asked for beyond those
// served, refuses to write when a shader reported a fatal error on the
// threads of this render, and writes the image through the temporary file, renamed into place when complete. Returns
// the summary: "OUT WxH[ region X0 Y0 X1 Y1], SAMPLING, T threads, S s, R samples/s". Throws std::runtime_error
// (qzscene::SceneError for the network, RenderCancelled once cancelled); nothing is left under the output's name.
std::string renderToFile(const qzscene::Scene &scene, int root, const FileRender &request);

// The two halves of renderToFile, for a caller that writes one image while
// it renders the next (an animation's frames): the network already loaded,
// the image module loaded where the format needs it, and the temporary
// file made by the caller.
struct RenderedImage {
  Image image;
  ImageMetadata metadata; // the request's, with the sample count
  RenderStats stats;
};

// Renders, warns and refuses as renderToFile does; `fatalsBefore` is
// qzhost::fatalReportsOnThisThread() before the network was loaded. With
// `samplesPath`, renders band by band and writes the source's samples there
// (request.samplesSource, through `module`).
RenderedImage renderImage(const qzscene::Scene &scene, int root, const qzhost::Network &network,
                          const FileRender &request, uint64_t fatalsBefore, const std::string &samplesPath = {});

// Renders band by band, with the image's extra channels (request.aovs) in
// image.extra, and with `samplesPath` the samples file (as renderImage).
Image renderInBands(const qzscene::Scene &scene, const qzhost::Network &network, const FileRender &request,
                    const std::string &samplesPath, const std::function<void(double)> &progress, RenderStats *stats);

// Writes the image to `output`'s temporary file and renames it into place,
// after `samples` (the samples file written with it) when given. Returns
// the summary. Throws RenderCancelled once cancelled, before the renames.
std::string writeRenderedImage(OutputFile &output, const RenderedImage &rendered, const FileRender &request,
                               OutputFile *samples = nullptr);

} // namespace qzrender
