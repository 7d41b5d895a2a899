#include "render_to_file.h"

#include <cstdio>
#include <memory>

#include "network_builder.h"
#include "output_file.h"
#include "qzhost/messages.h"
#include "renderer.h"

namespace qzrender {
namespace {

std::string summary(const FileRender &request, const RenderStats &stats, uint64_t pixels) {
  const RenderSettings &render = request.render;
  std::string region;
  if (request.regionGiven)
    region = " region " + std::to_string(render.region.x0) + " " + std::to_string(render.region.y0) + " " +
             std::to_string(render.region.x1) + " " + std::to_string(render.region.y1);
  const double rate = stats.seconds > 0.0 ? static_cast<double>(stats.samples) / stats.seconds : 0.0;
  // The output's name and the sampling, of any length, outside the buffer.
  char figures[128];
  std::snprintf(figures, sizeof figures, ", %d threads, %.3f s, %.0f samples/s", stats.threads, stats.seconds, rate);
  return request.shownName + " " + std::to_string(render.width) + "x" + std::to_string(render.height) + region + ", " +
         samplingSummary(render, stats.samples, pixels) + figures;
}

void stopIfCancelled(const FileRender &request) {
  if (request.cancel && request.cancel->load())
    throw RenderCancelled();
}

} // namespace

RenderedImage renderImage(const qzscene::Scene &scene, int root, const qzhost::Network &network,
                          const FileRender &request, uint64_t fatalsBefore) {
  RenderedImage rendered;
  const auto progress = [&](double done) {
    if (request.progress)
      request.progress(done);
  };
  rendered.image = render(network, request.render, progress, &rendered.stats, request.cancel);
  if (request.rendered)
    request.rendered();

  if (request.warning)
    for (const std::string &outside : qzscene::valuesOutsideRanges(scene, root))
      request.warning(outside);
  if (rendered.stats.unservedTextureSpaces > 0 && request.warning)
    request.warning("on " + std::to_string(rendered.stats.unservedTextureSpaces) +
                    " samples a connected texSpace asked for a texture space beyond the " +
                    std::to_string(network.textureSpaces()) + " served; it read -1 there");
  if (rendered.stats.fatalReports > 0 || qzhost::fatalReportsOnThisThread() != fatalsBefore)
    throw std::runtime_error("a shader reported a fatal error; no image written");
  stopIfCancelled(request);
  rendered.metadata = request.metadata;
  rendered.metadata.sampleCount = rendered.stats.samples;
  return rendered;
}

std::string writeRenderedImage(OutputFile &output, const RenderedImage &rendered, const FileRender &request) {
  const ImageModule *module = request.imageModule && *request.imageModule ? &**request.imageModule : nullptr;
  writeImage(output.temporaryPath(), request.output, rendered.image, request.render, rendered.metadata, module);
  stopIfCancelled(request);
  output.commit();
  return summary(request, rendered.stats, static_cast<uint64_t>(rendered.image.width) * rendered.image.height);
}

std::string renderToFile(const qzscene::Scene &scene, int root, const FileRender &request) {
  // Fatal errors of this render alone: those of its loading thread (the
  // caller's) and of its render threads, whatever else the process renders.
  const uint64_t fatalsBefore = qzhost::fatalReportsOnThisThread();
  OutputFile output(request.output);
  const auto network = qzscene::loadNetwork(scene, root, request.rootMember);
  // Before the render, so that a missing module fails at once, and after
  // everything else that may fail, which then fails without its cost.
  std::optional<ImageModule> ownModule;
  FileRender withModule = request;
  if (!withModule.imageModule)
    withModule.imageModule = &ownModule;
  if (needsImageModule(request.output) && !*withModule.imageModule)
    *withModule.imageModule = loadImageModule(request.libraries);
  const RenderedImage rendered = renderImage(scene, root, *network, withModule, fatalsBefore);
  return writeRenderedImage(output, rendered, withModule);
}

} // namespace qzrender
