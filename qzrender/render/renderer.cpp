#include "renderer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "adaptive_sampler.h"
#include "qzhost/messages.h"
#include "row_queue.h"
#include "sample_position.h"

namespace qzrender {
namespace {

// The samples' u of every pixel column of the region, N per column: the
// same for every row, so computed once per render rather than per sample.
std::vector<float> columnSamplesU(const RenderSettings &settings) {
  const int n = settings.samples;
  std::vector<float> u;
  u.reserve(static_cast<size_t>(settings.region.width()) * n);
  for (int x = settings.region.x0; x <= settings.region.x1; ++x)
    for (int i = 0; i < n; ++i)
      u.push_back(sampleU(x, i, n, settings.width));
  return u;
}

// Uniform sampling: rows are handed out one at a time; a thread shades whole
// rows. Only a render that keeps results numbers its samples: the plain one
// calls the shorter shade(), since on a cheap view the cost per sample shows.
template <bool Keeping>
void shadeRowsWith(qzhost::Evaluator &evaluator, const RenderSettings &settings, const std::vector<float> &columnU,
                   Image &image, RowQueue &queue) {
  const auto shade = [&](float u, float v, size_t sample, float *value) {
    if constexpr (Keeping)
      evaluator.shade(u, v, sample, value);
    else
      evaluator.shade(u, v, value);
  };
  const int n = settings.samples;
  const size_t rowSamples = static_cast<size_t>(image.width) * n * n;
  std::vector<float> rowV(n); // v of each sample row of the pixel row
  const double count = static_cast<double>(n) * n;
  const int channels = image.channels;
  float value[4];

  for (int row = queue.next.fetch_add(1); row < image.height && !queue.stopped(); row = queue.next.fetch_add(1)) {
    const int y = settings.region.y0 + row;
    float *out = image.pixels.data() + static_cast<size_t>(row) * image.width * channels;
    // v depends on the row alone: computed once here, not for every pixel.
    for (int j = 0; j < n; ++j)
      rowV[j] = sampleV(y, j, n, settings.height);
    const float *u = columnU.data();
    if (n == 1) {
      // One sample: its value is the pixel. Adding +0 gives the bits the
      // average below gives for one sample (a -0 becomes +0).
      size_t sample = static_cast<size_t>(row) * rowSamples;
      for (int x = 0; x < image.width; ++x, out += channels) {
        shade(*u++, rowV[0], sample++, value);
        for (int c = 0; c < channels; ++c)
          out[c] = value[c] + 0.0f;
      }
    } else {
      for (int x = 0; x < image.width; ++x, out += channels) {
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        const size_t pixel = (static_cast<size_t>(row) * image.width + x) * n * n;
        for (int j = 0; j < n; ++j) {
          for (int i = 0; i < n; ++i) {
            shade(u[i], rowV[j], pixel + static_cast<size_t>(j) * n + i, value);
            for (int c = 0; c < channels; ++c)
              sum[c] += value[c];
          }
        }
        u += n;
        for (int c = 0; c < channels; ++c)
          out[c] = static_cast<float>(sum[c] / count);
      }
    }
    queue.rowsDone(1);
  }
}

void shadeRows(const qzhost::Network &network, const RenderSettings &settings, const std::vector<float> &columnU,
               Image &image, RowQueue &queue, qzhost::KeptResults *kept, std::atomic<uint64_t> &keptCalls) {
  qzhost::Evaluator evaluator(network);
  const size_t samples = static_cast<size_t>(image.width) * image.height * settings.samples * settings.samples;
  evaluator.keep(kept, samples);
  if (kept)
    shadeRowsWith<true>(evaluator, settings, columnU, image, queue);
  else
    shadeRowsWith<false>(evaluator, settings, columnU, image, queue);
  queue.unserved.fetch_add(evaluator.unservedTextureSpaces());
  keptCalls.fetch_add(evaluator.keptInstanceCalls());
}

// A render thread's work, and the fatal errors its shaders reported meanwhile.
template <typename Work> void countingFatalReports(RowQueue &queue, const Work &work) {
  const uint64_t before = qzhost::fatalReportsOnThisThread();
  work();
  queue.fatalReports.fetch_add(qzhost::fatalReportsOnThisThread() - before);
}

// The source's samples of a uniform render, as the runtime kept them: in
// the render's order, every pixel's N x N one after the other.
void keepSamples(const qzhost::KeptResults &kept, const RenderSettings &settings, SourceSamples &samples) {
  const size_t pixels = kept.known.size() / (static_cast<size_t>(settings.samples) * settings.samples);
  samples.wordsPerSample = static_cast<int>(kept.bytes.size() / std::max<size_t>(1, kept.known.size()) / 4);
  samples.counts.assign(pixels, static_cast<uint32_t>(settings.samples * settings.samples));
  samples.words.resize(kept.bytes.size() / sizeof(uint32_t));
  std::memcpy(samples.words.data(), kept.bytes.data(), samples.words.size() * sizeof(uint32_t));
  samples.missing = static_cast<uint64_t>(std::count(kept.known.begin(), kept.known.end(), 0));
}

// An adaptive render's, gathered from its pixels.
void keepSamples(PixelSampleRecords &records, SourceSamples &samples) {
  samples.wordsPerSample = records.resultWords + 1;
  samples.counts.clear();
  samples.words.clear();
  size_t words = 0;
  for (const std::vector<uint32_t> &pixel : records.pixels)
    words += pixel.size();
  samples.words.reserve(words);
  for (std::vector<uint32_t> &pixel : records.pixels) {
    samples.counts.push_back(static_cast<uint32_t>(pixel.size() / samples.wordsPerSample));
    samples.words.insert(samples.words.end(), pixel.begin(), pixel.end());
    std::vector<uint32_t>().swap(pixel);
  }
  samples.missing = records.missing.load();
}

} // namespace

Image render(const qzhost::Network &network, const RenderSettings &settings,
             const std::function<void(double)> &progress, RenderStats *stats, const std::atomic<bool> *cancel,
             qzhost::KeptResults *kept, SourceSamples *sourceSamples) {
  Image image;
  image.width = settings.region.width();
  image.height = settings.region.height();
  image.channels = qzhost::valueChannels(network.resultType());
  image.pixels.assign(static_cast<size_t>(image.width) * image.height * image.channels, 0.0f);

  const auto start = std::chrono::steady_clock::now();
  RowQueue queue;
  std::atomic<uint64_t> keptCalls{0};
  queue.totalRows = image.height;
  queue.cancel = cancel;
  int threads = std::max(1, std::min(settings.threads, image.height));
  std::vector<std::thread> workers;
  std::vector<float> columnU; // uniform sampling's, read by the threads until they are joined
  const int resultWords =
      sourceSamples
          ? static_cast<int>(qzhost::valueSize(network.instanceResult(sourceSamples->instance)) / sizeof(uint32_t))
          : 0;
  qzhost::KeptResults sourceResults; // a uniform render's samples of the source
  PixelSampleRecords records;        // an adaptive one's
  if (settings.adaptive()) {
    PixelSampleRecords *recording = nullptr;
    if (sourceSamples) {
      records.instance = sourceSamples->instance;
      records.resultWords = resultWords;
      records.pixels.resize(static_cast<size_t>(image.width) * image.height);
      recording = &records;
    }
    const int bandRows = adaptiveBandRows(settings, threads);
    threads = std::min(threads, (image.height + bandRows - 1) / bandRows);
    // `recording` by value: the workers outlive this block, which holds it.
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, bandRows, recording] {
        countingFatalReports(queue, [&] { shadeAdaptiveBands(network, settings, bandRows, image, queue, recording); });
      });
  } else {
    if (sourceSamples) {
      sourceResults.instance = sourceSamples->instance;
      kept = &sourceResults;
    }
    columnU = columnSamplesU(settings);
    if (kept && (kept->instance < 0 || kept->instance >= network.instanceCount() || kept->instance == network.root()))
      kept = nullptr;
    if (kept) {
      // A table kept for other samples (or none yet) starts again with every
      // sample unknown; one of these samples keeps what it knows.
      const size_t samples = static_cast<size_t>(image.width) * image.height * settings.samples * settings.samples;
      const size_t bytes = samples * network.instanceResultSize(kept->instance);
      if (kept->bytes.size() != bytes || kept->known.size() != samples) {
        kept->bytes.assign(bytes, 0);
        kept->known.assign(samples, 0);
      }
    }
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        countingFatalReports(queue, [&] { shadeRows(network, settings, columnU, image, queue, kept, keptCalls); });
      });
  }
  while (true) {
    {
      std::unique_lock lock(queue.mutex);
      if (queue.finished.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return queue.done.load() == image.height || queue.stopped(); }))
        break;
    }
    progress(static_cast<double>(queue.done.load()) / image.height);
  }
  for (std::thread &worker : workers)
    worker.join();
  if (queue.done.load() < image.height)
    throw RenderCancelled();
  if (sourceSamples && settings.adaptive())
    keepSamples(records, *sourceSamples);
  else if (sourceSamples)
    keepSamples(sourceResults, settings, *sourceSamples);
  progress(1.0);

  if (stats) {
    stats->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stats->samples = settings.adaptive()
                         ? queue.samples.load()
                         : static_cast<uint64_t>(image.width) * image.height * settings.samples * settings.samples;
    stats->threads = threads;
    stats->unservedTextureSpaces = queue.unserved.load();
    stats->fatalReports = queue.fatalReports.load();
    stats->keptInstanceCalls = keptCalls.load();
  }
  return image;
}

} // namespace qzrender
