/*
 * Renders a scene to an image file, optionally with a samples file and extra channels.
 * renderToFile loads the network, and the image module when one is needed. renderImage then
 * chooses a single render or renderInBands and checks warnings, fatal reports and cancellation.
 * writeRenderedImage writes through temporary files and commits the samples file before the image.
 * renderInBands holds only one band's kept samples at a time.
 */
#include "render_to_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "adaptive_sampler.h"
#include "network_builder.h"
#include "output_file.h"
#include "qzhost/messages.h"
#include "renderer.h"
#include "samples_file.h"

namespace qzrender {
namespace {

// Builds the name, frame size, region when one was given, sampling, threads, seconds and sample
// rate. A time of zero gives a rate of 0 instead of a division by zero.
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

// Renders band by band, keeping each band's samples of the instances that
// the samples file (request.samplesSource) and the extra channels
// (request.aovs) need: written to the samples file as soon as the band is
// done, and averaged into the channels, so that no more than a band of them
// is held. The runtime keeps one instance's results per render, so each
// further instance costs the band a render of its own.
Image renderInBands(const qzscene::Scene &scene, const qzhost::Network &network, const FileRender &request,
                    const std::string &samplesPath, const std::function<void(double)> &progress, RenderStats *stats) {
  const RenderSettings &render = request.render;
  // An adaptive render records its ladder of sampling levels; a uniform one has the single level
  // of its sample count.
  const std::vector<int> levels =
      render.adaptive() ? samplingLevels(render.samples, render.maxSamples) : std::vector<int>{render.samples};
  // The samples file's source goes first, so samples[0], which renderBand returns, holds its
  // results.
  std::vector<int> kept; // the instances whose samples are kept, the samples file's first
  if (!samplesPath.empty())
    kept.push_back(request.samplesSource);
  // A channel of the root itself needs no kept samples: it is copied from the image's first
  // channel below.
  for (const AovOutput &aov : request.aovs)
    if (aov.instance != network.root() && std::find(kept.begin(), kept.end(), aov.instance) == kept.end())
      kept.push_back(aov.instance);

  const Region region = render.region;
  Image image;
  image.width = region.width();
  image.height = region.height();
  image.channels = qzhost::valueChannels(network.resultType());
  image.pixels.assign(static_cast<size_t>(image.width) * image.height * image.channels, 0.0f);
  const size_t extras = request.aovs.size();
  for (const AovOutput &aov : request.aovs)
    image.extraNames.push_back(aov.name);
  image.extra.assign(static_cast<size_t>(image.width) * image.height * extras, 0.0f);
  const auto start = std::chrono::steady_clock::now();
  // At least one pass runs even when nothing is kept, since pass 0 renders the image.
  const size_t passes = std::max<size_t>(kept.size(), 1);
  std::vector<SourceSamples> samples(passes);
  const auto renderBand = [&](int firstRow, int rowCount) -> const SourceSamples & {
    RenderSettings settings = render;
    settings.region.y0 = region.y0 + firstRow;
    settings.region.y1 = settings.region.y0 + rowCount - 1;
    const size_t bandPixels = static_cast<size_t>(rowCount) * image.width;
    for (size_t k = 0; k < passes; ++k) {
      RenderStats bandStats;
      SourceSamples *keeping = kept.empty() ? nullptr : &samples[k];
      if (keeping)
        keeping->instance = kept[k];
      const Image part = qzrender::render(
          network, settings,
          [&](double done) {
            // Each band's passes share its rows evenly. With 3 passes, pass 1 half done in a
            // 64-row band at row 128 reports (128 + 1.5/3*64) / height, which is row 160.
            progress((firstRow + (static_cast<double>(k) + done) / static_cast<double>(passes) * rowCount) /
                     image.height);
          },
          &bandStats, request.cancel, nullptr, keeping);
      // Fatal reports are summed over every pass. Samples, threads and texture-space misses come
      // from pass 0 alone, because later passes shade the same samples.
      stats->fatalReports += bandStats.fatalReports;
      if (k == 0) { // the image, and its counts; a further render shades the same samples
        std::copy(part.pixels.begin(), part.pixels.end(),
                  image.pixels.begin() + static_cast<std::ptrdiff_t>(firstRow) * image.width * image.channels);
        stats->samples += bandStats.samples;
        stats->threads = std::max(stats->threads, bandStats.threads);
        stats->unservedTextureSpaces += bandStats.unservedTextureSpaces;
      }
      // A kept instance that some samples never read leaves results that neither the file nor an
      // average could hold, so the band fails. The message names which use needed it.
      if (keeping && keeping->missing > 0)
        throw std::runtime_error("the network did not read " + scene.instances[kept[k]].name + " at " +
                                 std::to_string(keeping->missing) + " samples: " +
                                 (samplesPath.empty() || k > 0
                                      ? "an output channel averages the results of an instance that every sample reads"
                                      : "a samples file holds the results of a source that every sample reads"));
    }
    for (size_t a = 0; a < extras; ++a) {
      // Extra channels are interleaved per pixel: channel a of pixel p sits at p * extras + a,
      // counted from the band's first row.
      float *out = image.extra.data() + static_cast<size_t>(firstRow) * image.width * extras + a;
      const int instance = request.aovs[a].instance;
      if (instance == network.root()) { // the image itself, a scalar
        for (size_t pixel = 0; pixel < bandPixels; ++pixel)
          out[pixel * extras] = image.pixels[(static_cast<size_t>(firstRow) * image.width + pixel) * image.channels];
        continue;
      }
      // Every channel of an instance other than the root was added to kept above, so this find
      // always succeeds.
      const size_t k = static_cast<size_t>(std::find(kept.begin(), kept.end(), instance) - kept.begin());
      averageSamples(samples[k], settings, levels, network.instanceResult(instance) == qzhost::ValueType::Integer, out,
                     extras);
    }
    return samples[0];
  };
  // Without a samples file, bands are a fixed 64 rows. With one, the writer is handed renderBand
  // and a band height from samplesBandRows.
  if (samplesPath.empty()) {
    const int bandRows = 64;
    for (int row = 0; row < image.height; row += bandRows)
      renderBand(row, std::min(bandRows, image.height - row));
  } else {
    // The header records what a later recolour checks: frame, region, sampling and levels, and the
    // source's name, result type and network description.
    SamplesHeader header;
    header.width = render.width;
    header.height = render.height;
    header.region = region;
    header.sampling = render;
    header.levels = levels;
    header.scene = request.metadata.scene;
    header.shader = request.metadata.shader;
    header.parameters = request.metadata.parameters;
    header.source = scene.instances[request.samplesSource].name;
    header.sourceType = network.instanceResult(request.samplesSource);
    header.sourceNetwork = qzscene::describeNetwork(scene, request.samplesSource);
    header.compression = request.samplesCompression;
    header.dateTime = request.metadata.dateTime;
    header.software = softwareName();
    // imageModule points at an optional module, which renderToFile loads whenever a samples file
    // is asked for.
    writeSamplesFile(*(*request.imageModule), samplesPath, header, samplesBandRows(header, image.width), renderBand);
  }
  stats->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return image;
}

RenderedImage renderImage(const qzscene::Scene &scene, int root, const qzhost::Network &network,
                          const FileRender &request, uint64_t fatalsBefore, const std::string &samplesPath) {
  RenderedImage rendered;
  const auto progress = [&](double done) {
    if (request.progress)
      request.progress(done);
  };
  // Without samples or extra channels, the whole image is rendered in one call.
  if (samplesPath.empty() && request.aovs.empty())
    rendered.image = render(network, request.render, progress, &rendered.stats, request.cancel);
  else
    rendered.image = renderInBands(scene, network, request, samplesPath, progress, &rendered.stats);
  // This fires once the pixels exist, before the warnings and checks.
  if (request.rendered)
    request.rendered();

  if (request.warning)
    for (const std::string &outside : qzscene::valuesOutsideRanges(scene, root))
      request.warning(outside);
  if (rendered.stats.unservedTextureSpaces > 0 && request.warning)
    request.warning("on " + std::to_string(rendered.stats.unservedTextureSpaces) +
                    " samples a connected texSpace asked for a texture space beyond the " +
                    std::to_string(network.textureSpaces()) + " served; it read -1 there");
  // Fatal reports from the render threads, and from this thread since renderToFile began, both
  // refuse the image.
  if (rendered.stats.fatalReports > 0 || qzhost::fatalReportsOnThisThread() != fatalsBefore)
    throw std::runtime_error("a shader reported a fatal error; no image written");
  // A cancel seen only after rendering still leaves nothing written.
  stopIfCancelled(request);
  rendered.metadata = request.metadata;
  rendered.metadata.sampleCount = rendered.stats.samples;
  return rendered;
}

std::string writeRenderedImage(OutputFile &output, const RenderedImage &rendered, const FileRender &request,
                               OutputFile *samples) {
  const ImageModule *module = request.imageModule && *request.imageModule ? &**request.imageModule : nullptr;
  writeImage(output.temporaryPath(), request.output, rendered.image, request.render, rendered.metadata, module);
  // A cancel during the write returns before either file is committed.
  stopIfCancelled(request);
  // The samples file first: an image in place vouches for its samples.
  if (samples)
    samples->commit();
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
  // When the caller supplied no module holder, a copy of the request points at a local optional,
  // so a module loaded here lives through the call.
  FileRender withModule = request;
  if (!withModule.imageModule)
    withModule.imageModule = &ownModule;
  const bool withSamples = !request.samplesFile.empty();
  // The module is loaded for formats that need it and for any samples file, and only when none is
  // loaded yet.
  if ((needsImageModule(request.output) || withSamples) && !*withModule.imageModule)
    *withModule.imageModule = loadImageModule(request.libraries);
  std::optional<OutputFile> samples;
  // The render writes to this file's temporary path. writeRenderedImage commits it just before the
  // image.
  if (withSamples)
    samples.emplace(request.samplesFile);
  const RenderedImage rendered =
      renderImage(scene, root, *network, withModule, fatalsBefore, withSamples ? samples->temporaryPath() : "");
  return writeRenderedImage(output, rendered, withModule, samples ? &*samples : nullptr);
}

} // namespace qzrender
