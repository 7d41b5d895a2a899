// A movie of 100 frames of 640 x 360 written while the calling thread
// renders them, every core busy for a fixed amount of work a frame (about a
// 1x1 sampled frame of the full view): the run's time against the render
// alone ("none"), the time addFrame and finish held the render up
// (add_ms, finish_ms, over the whole movie) and ffmpeg's own processor time
// (ffmpeg_cpu_ms), which the render's cores have to give it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "movie_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 100, kWidth = 640, kHeight = 360;
constexpr long kWorkPerFrame = 10'000'000; // square roots on each core

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Rings that widen from frame to frame: detail that changes everywhere, as
// in a zoom.
std::vector<std::vector<unsigned char>> zoomFrames() {
  std::vector<std::vector<unsigned char>> frames(kFrames, std::vector<unsigned char>(size_t{kWidth} * kHeight * 4));
  for (int f = 0; f < kFrames; ++f)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        unsigned char *pixel = &frames[f][(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
        const double r = std::hypot(x - kWidth / 2.0, y - kHeight / 2.0) * (1.0 + f * 0.02);
        pixel[0] = static_cast<unsigned char>(127.0 + 127.0 * std::sin(r * 0.05));
        pixel[1] = static_cast<unsigned char>(127.0 + 127.0 * std::sin(r * 0.031 + f * 0.1));
        pixel[2] = static_cast<unsigned char>(127.0 + 127.0 * std::cos(r * 0.017));
        pixel[3] = 255;
      }
  return frames;
}

void renderWork() {
  std::vector<std::thread> cores;
  for (unsigned core = 0; core < std::max(1u, std::thread::hardware_concurrency()); ++core)
    cores.emplace_back([] {
      volatile double sum = 0.0;
      for (long i = 0; i < kWorkPerFrame; ++i)
        sum = sum + std::sqrt(static_cast<double>(i));
    });
  for (std::thread &core : cores)
    core.join();
}

double childrenProcessorMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void BM_MovieWhileRendering(benchmark::State &state, const char *extension) {
  static const std::vector<std::vector<unsigned char>> frames = zoomFrames();
  const std::string file =
      (std::filesystem::temp_directory_path() / ("qzbench-" + std::to_string(getpid()) + extension)).string();
  Clock::duration adding{}, finishing{};
  const double ffmpegBefore = childrenProcessorMs();
  for (auto _ : state) {
    if (*extension == '\0') {
      for (int f = 0; f < kFrames; ++f)
        renderWork();
      continue;
    }
    qzrender::MovieWriter writer({file, kWidth, kHeight});
    for (int f = 0; f < kFrames; ++f) {
      renderWork();
      const Clock::time_point start = Clock::now();
      writer.addFrame(frames[f].data());
      adding += Clock::now() - start;
    }
    const Clock::time_point start = Clock::now();
    writer.finish();
    finishing += Clock::now() - start;
  }
  std::filesystem::remove(file);
  const double runs = static_cast<double>(state.iterations());
  state.counters["add_ms"] = milliseconds(adding) / runs;
  state.counters["finish_ms"] = milliseconds(finishing) / runs;
  state.counters["ffmpeg_cpu_ms"] = (childrenProcessorMs() - ffmpegBefore) / runs;
}
BENCHMARK_CAPTURE(BM_MovieWhileRendering, none, "")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_MovieWhileRendering, mp4, ".mp4")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_MovieWhileRendering, mkv, ".mkv")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_MovieWhileRendering, webm, ".webm")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_MovieWhileRendering, mov, ".mov")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
