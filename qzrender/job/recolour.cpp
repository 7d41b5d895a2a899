/*
 * Recolours a samples file. The constructor checks that the scene's source instance matches the
 * one the file recorded, loads the root's network and takes the frame, region and sampling from
 * the file's header. rows() is then called band by band, top down. Each call takes the band's
 * samples, starts reading the next band in the background, and then either renders the band with
 * the samples as kept results (uniform sampling) or shades each pixel's stored samples on its
 * final grid (adaptive sampling). recolourToFile drives this into an image and returns a summary
 * line.
 */
#include "recolour.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "network_builder.h"
#include "output_file.h"
#include "qzhost/messages.h"
#include "renderer.h"
#include "sample_position.h"
#include "shown_text.h"

namespace qzrender {
namespace {

// What first differs between two descriptions (describeNetwork's lines of
// "INSTANCE SHADER (PARAM VALUE, ...)"): the instance and the parameter as
// each gives it, escaped (the file's text is anyone's).
std::string firstDifference(const std::string &file, const std::string &scene) {
  // This is the length of the common prefix, compared over the shorter string only so that neither
  // iterator passes its end.
  const size_t common = static_cast<size_t>(
      std::mismatch(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), scene.size())),
                    scene.begin())
          .first -
      file.begin());
  // The differing line starts after the last newline before the difference. A difference at 0
  // means the first line.
  const size_t lineStart = file.rfind('\n', common == 0 ? 0 : common - 1);
  const size_t line = lineStart == std::string::npos || common == 0 ? 0 : lineStart + 1;
  const std::string instance = file.substr(line, file.find(' ', line) - line);
  // The item around the difference: from after the last "(" or ", " before it to the next ", " or ")".
  size_t start = line;
  // Whichever opener lies nearer the difference wins, but never one before the line. For "a sh (x
  // 1, y 2)" differing at "2", "(" would give 6 and ", " gives 11, so the item is "y 2".
  for (const char *opener : {"(", ", "}) {
    const size_t at = file.rfind(opener, common == 0 ? 0 : common - 1);
    if (at != std::string::npos && at >= line)
      start = std::max(start, at + std::strlen(opener));
  }
  // Both sides start at the same offset because the text before the difference is shared. Each
  // side ends at its own next separator, so items of different lengths are shown whole.
  const auto item = [&](const std::string &text) {
    const size_t end =
        std::min({text.find(", ", common), text.find(')', common), text.find('\n', common), text.size()});
    return qzscene::shownText(text.substr(start, end - start));
  };
  return "\"" + qzscene::shownText(instance) + "\": the file has \"" + item(file) + "\", the scene \"" + item(scene) +
         "\"";
}

// Finds the instance the file names (the last one with that name, if several share it) and
// requires it to lie in the root's network below the root. It then compares its network
// description with the recorded one, and returns its index or throws naming the first difference.
int checkedSource(const qzscene::Scene &scene, int root, const SamplesHeader &header) {
  const std::string shown = qzscene::printableText(header.source);
  int source = -1;
  for (size_t i = 0; i < scene.instances.size(); ++i)
    if (scene.instances[i].name == header.source)
      source = static_cast<int>(i);
  if (source < 0)
    throw std::runtime_error("the scene has no instance \"" + shown + "\", whose samples the file holds");
  const std::vector<int> network = qzscene::networkInstances(scene, root);
  if (source == root || std::find(network.begin(), network.end(), source) == network.end())
    throw std::runtime_error("\"" + shown + "\", whose samples the file holds, is " +
                             (source == root
                                  ? "the rendered instance itself"
                                  : "not read by the rendered instance \"" + scene.instances[root].name + "\"") +
                             ": nothing below it to recolour");
  const std::string description = qzscene::describeNetwork(scene, source);
  if (description == header.sourceNetwork)
    return source;
  // The first line of a description is the source itself. When that line matches, the difference
  // lies in an instance upstream of it.
  const size_t fileLine = header.sourceNetwork.find('\n'), sceneLine = description.find('\n');
  if (header.sourceNetwork.compare(0, fileLine, description, 0, sceneLine) != 0)
    throw std::runtime_error("the source \"" + shown + "\" is not the one the samples were rendered with (" +
                             firstDifference(header.sourceNetwork, description) + ")");
  throw std::runtime_error("an instance upstream of the source \"" + shown +
                           "\" is not as the samples were rendered with it (" +
                           firstDifference(header.sourceNetwork, description) + ")");
}

} // namespace

Recolouring::Recolouring(const qzscene::Scene &scene, int root, const ImageModule &module,
                         const std::string &samplesFile, int threads, int rootMember)
    : file_(module, samplesFile) {
  const SamplesHeader &header = file_.header();
  source_ = checkedSource(scene, root, header);
  // Only a source without members can be recoloured, and its result type must equal the one the
  // file recorded.
  const qzscene::Declaration &declaration = scene.declarations[scene.instances[source_].declaration];
  if (!declaration.members.empty())
    throw std::runtime_error("the source \"" + qzscene::printableText(header.source) +
                             "\" returns a struct; a samples file holds a scalar, integer or colour source");
  if (declaration.result != header.sourceType)
    throw std::runtime_error("the source \"" + qzscene::printableText(header.source) + "\" gives another type than " +
                             "the file's " + qzhost::valueTypeName(header.sourceType));
  network_ = qzscene::loadNetwork(scene, root, rootMember);
  // The file's sampling, frame and region are used, so the recolour shades exactly the samples
  // that were rendered. Only the thread count is the caller's.
  settings_ = header.sampling;
  settings_.width = header.width;
  settings_.height = header.height;
  settings_.region = header.region;
  settings_.threads = threads;
  bandRows_ = samplesBandRows(header, header.region.width());
}

Recolouring::~Recolouring() = default;

uint64_t Recolouring::sampleCount() {
  const Region &region = settings_.region;
  // Uniform sampling gives a computed count: a 10x4 region at 3 samples holds 10*4*3*3 = 360.
  if (!settings_.adaptive())
    return static_cast<uint64_t>(region.width()) * region.height() * settings_.samples * settings_.samples;
  // Adaptive counts vary per pixel, so every band is read and its per-pixel counts are summed.
  // This reads the whole file once and leaves band_ holding the last band.
  uint64_t count = 0;
  for (int row = region.y0; row <= region.y1; row += bandRows_) {
    file_.read(row, std::min(region.y1, row + bandRows_ - 1), band_);
    for (const uint32_t pixel : band_.counts)
      count += pixel;
  }
  return count;
}

void Recolouring::rows(int firstRow, int rowCount, float *pixels, const std::atomic<bool> *cancel) {
  const int y0 = settings_.region.y0 + firstRow;
  // A pending read is always waited for first, because it writes next_ and may have thrown. The
  // prefetched band is used only when it starts at firstRow and has this band's size; otherwise
  // this band is read directly.
  if (reading_.valid()) {
    reading_.get(); // rethrows what the reading threw
    if (nextRow_ == firstRow && next_.counts.size() == static_cast<size_t>(rowCount) * settings_.region.width())
      std::swap(band_, next_);
    else
      file_.read(y0, y0 + rowCount - 1, band_);
  } else {
    file_.read(y0, y0 + rowCount - 1, band_);
  }
  // Bands are asked for top down, each as long as the one before.
  nextRow_ = firstRow + rowCount;
  // The prefetch assumes the next call continues directly below with the same row count. The last
  // band is cut at the region's bottom row.
  if (nextRow_ < settings_.region.height()) {
    const int next = settings_.region.y0 + nextRow_;
    const int last = std::min(settings_.region.y1, next + rowCount - 1);
    reading_ = std::async(std::launch::async, [this, next, last] { file_.read(next, last, next_); });
  }
  if (settings_.adaptive())
    adaptiveRows(band_, firstRow, rowCount, pixels);
  else
    uniformRows(band_, firstRow, rowCount, pixels, cancel);
}

// The band's stored words become the source's kept results, each sample marked known. The band's
// rows are then rendered with the file's settings, so the render reads these results where it
// would call the source.
void Recolouring::uniformRows(const SourceSamples &samples, int firstRow, int rowCount, float *pixels,
                              const std::atomic<bool> *cancel) {
  // The very render of these rows, with every result of the source known.
  qzhost::KeptResults kept;
  kept.instance = source_;
  kept.bytes.resize(samples.words.size() * sizeof(uint32_t));
  std::memcpy(kept.bytes.data(), samples.words.data(), kept.bytes.size());
  kept.known.assign(samples.words.size() / static_cast<size_t>(samples.wordsPerSample), 1);
  RenderSettings settings = settings_;
  settings.region.y0 = settings_.region.y0 + firstRow;
  settings.region.y1 = settings.region.y0 + rowCount - 1;
  RenderStats stats;
  const Image image = render(
      *network_, settings, [](double) {}, &stats, cancel, &kept);
  // Any call to the kept instance means a result was computed afresh instead of read from the
  // file, so the band is refused.
  if (stats.keptInstanceCalls > 0)
    throw std::runtime_error("the network called the source \"" + qzscene::printableText(file_.header().source) +
                             "\" where the file holds its results");
  if (stats.fatalReports > 0)
    throw std::runtime_error("a shader reported a fatal error; no image written");
  std::copy(image.pixels.begin(), image.pixels.end(), pixels);
}

// Pixels hold different numbers of samples. firstSample is the running sum of the counts, so
// counts 4, 16, 4 give 0, 4, 20, 24, and pixel 1's samples start at 4.
void Recolouring::adaptiveRows(const SourceSamples &samples, int firstRow, int rowCount, float *pixels) {
  const SamplesHeader &header = file_.header();
  const int width = settings_.region.width(), channels = this->channels();
  const int resultWords = header.resultWords(), sampleWords = header.sampleWords();
  std::vector<size_t> firstSample(samples.counts.size() + 1, 0);
  for (size_t pixel = 0; pixel < samples.counts.size(); ++pixel)
    firstSample[pixel + 1] = firstSample[pixel] + samples.counts[pixel];

  std::atomic<int> nextRow{0};
  std::mutex mutex;
  std::string failure;
  uint64_t fatals = 0;
  // Workers take whole rows through the shared atomic counter, and each owns its evaluator and
  // kept buffer. Only the first failure and the tally of fatal reports are shared, under the
  // mutex.
  const auto work = [&] {
    const uint64_t fatalsBefore = qzhost::fatalReportsOnThisThread();
    qzhost::Evaluator evaluator(*network_);
    qzhost::KeptResults kept;
    kept.instance = source_;
    // The buffer is sized once for the largest count a pixel may hold, and refilled for each
    // pixel.
    kept.bytes.resize(static_cast<size_t>(header.maxPerPixel()) * resultWords * sizeof(uint32_t));
    kept.known.assign(header.maxPerPixel(), 1);
    std::vector<int> atCell; // the pixel's sample at each cell of its final grid
    float value[4];
    const auto fail = [&](const std::string &why) {
      std::lock_guard lock(mutex);
      if (failure.empty())
        failure = why;
    };
    for (int row = nextRow.fetch_add(1); row < rowCount; row = nextRow.fetch_add(1)) {
      const int y = settings_.region.y0 + firstRow + row;
      for (int column = 0; column < width; ++column) {
        const int x = settings_.region.x0 + column;
        const size_t pixel = static_cast<size_t>(row) * width + column;
        const size_t first = firstSample[pixel], count = samples.counts[pixel];
        const uint32_t *words = samples.words.data() + first * sampleWords;
        int n = 0;
        // finalGrid lays the pixel's samples on an n x n grid, with atCell naming the stored
        // sample for each cell. On failure this worker stops, and the reason is thrown after all
        // workers are joined.
        if (const std::string why = finalGrid(header.levels, words, sampleWords, count, &n, atCell); !why.empty()) {
          fail("pixel " + std::to_string(x) + " " + std::to_string(y) + " " + why);
          return;
        }
        // Only the result words of each stored sample are copied, since a sample's sampleWords may
        // exceed resultWords.
        for (size_t s = 0; s < count; ++s)
          std::memcpy(&kept.bytes[s * resultWords * sizeof(uint32_t)], &words[s * sampleWords],
                      resultWords * sizeof(uint32_t));
        evaluator.keep(&kept, count);
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        // Each cell is shaded at its own position in the full frame, and the pixel is the plain
        // mean over n*n cells: for n 4, 16 values are summed and divided by 16.
        for (int j = 0; j < n; ++j) {
          const float v = sampleV(y, j, n, settings_.height);
          for (int i = 0; i < n; ++i) {
            evaluator.shade(sampleU(x, i, n, settings_.width), v, static_cast<size_t>(atCell[j * n + i]), value);
            for (int c = 0; c < channels; ++c)
              sum[c] += value[c];
          }
        }
        float *out = pixels + pixel * channels;
        const double cells = static_cast<double>(n) * n;
        for (int c = 0; c < channels; ++c)
          out[c] = static_cast<float>(sum[c] / cells);
      }
    }
    // This is checked once after the worker's rows, because the evaluator counts calls across all
    // of them.
    if (evaluator.keptInstanceCalls() > 0)
      fail("the network called the source \"" + qzscene::printableText(header.source) +
           "\" where the file holds its results");
    std::lock_guard lock(mutex);
    // Only the fatal reports this thread made since the worker began are added.
    fatals += qzhost::fatalReportsOnThisThread() - fatalsBefore;
  };
  std::vector<std::thread> workers;
  // The calling thread works too, so threads - 1 more are started, and never more threads than
  // there are rows.
  for (int t = 1; t < std::min(settings_.threads, rowCount); ++t)
    workers.emplace_back(work);
  work();
  for (std::thread &worker : workers)
    worker.join();
  if (!failure.empty())
    throw std::runtime_error(qzscene::printableText(file_.path()) + ": " + failure);
  if (fatals > 0)
    throw std::runtime_error("a shader reported a fatal error; no image written");
}

// Counts the samples first, which for an adaptive file reads it through once. It then recolours
// band by band, reporting progress as the fraction of rows done.
std::string recolourToFile(const qzscene::Scene &scene, int root, const RecolourRequest &request) {
  OutputFile output(request.output);
  const ImageModule module = loadImageModule(request.libraries);
  Recolouring recolouring(scene, root, module, request.samplesFile, request.threads, request.rootMember);
  // Timing starts after the scene checks and opening the file, so it covers counting, recolouring
  // and writing.
  const auto start = std::chrono::steady_clock::now();
  ImageMetadata metadata = request.metadata;
  metadata.sampleCount = recolouring.sampleCount();
  const RenderSettings &settings = recolouring.settings();
  StreamedImage image;
  image.width = settings.region.width();
  image.height = settings.region.height();
  image.channels = recolouring.channels();
  image.bandRows = recolouring.bandRows();
  image.rows = [&](int firstRow, int rowCount, float *pixels) {
    recolouring.rows(firstRow, rowCount, pixels);
    if (request.progress)
      request.progress(static_cast<double>(firstRow + rowCount) / image.height);
  };
  if (needsImageModule(request.output)) {
    writeStreamedImage(output.temporaryPath(), request.output, image, settings, metadata, &module);
  } else { // PFM, written from the bottom up: the whole image at once
    // rows() expects bands top down, so the whole image is filled in that order and then written
    // at once.
    Image whole;
    whole.width = image.width;
    whole.height = image.height;
    whole.channels = image.channels;
    whole.pixels.resize(static_cast<size_t>(whole.width) * whole.height * whole.channels);
    for (int row = 0; row < image.height; row += image.bandRows)
      image.rows(row, std::min(image.bandRows, image.height - row),
                 whole.pixels.data() + static_cast<size_t>(row) * whole.width * whole.channels);
    writeImage(output.temporaryPath(), request.output, whole, settings, metadata, nullptr);
  }
  output.commit();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char figures[96];
  std::snprintf(figures, sizeof figures, ", %d threads, %.3f s", settings.threads, seconds);
  return request.shownName + " " + std::to_string(settings.width) + "x" + std::to_string(settings.height) +
         ", recoloured from " + qzscene::shownText(request.samplesFile) + ", " +
         samplingSummary(settings, metadata.sampleCount,
                         static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height)) +
         figures;
}

} // namespace qzrender
