// Writing a rendered 2048 x 2048 colour image, as qzrender ends every run:
// .pfm natively, .exr and .tif (float, zip) and .png through the image module,
// loaded once beforehand as qzrender loads it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "image_module.h"
#include "image_writer.h"

namespace {

// Fills each float with i % 4099 / 4099, a ramp in [0, 1) whose period of 4099 is not a multiple
// of 4, so the same value lands on different channels from pixel to pixel.
qzrender::Image colourImage(int size) {
  qzrender::Image image{size, size, 4, qzrender::PixelBuffer(static_cast<size_t>(size) * size * 4)};
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<float>(i % 4099) / 4099.0f;
  return image;
}

void BM_WriteImage(benchmark::State &state, const char *extension) {
  constexpr int kSize = 2048;
  // Static, so the image and the module are built once for all four formats and kept out of the
  // timed loop.
  static const qzrender::Image image = colourImage(kSize);
  static const qzrender::ImageModule module =
      qzrender::loadImageModule({std::filesystem::path(QZIMAGEIO_MODULE).parent_path().string()});
  qzrender::RenderSettings settings;
  settings.width = settings.height = kSize;
  settings.region = qzrender::Region{0, 0, kSize - 1, kSize - 1};
  qzrender::ImageMetadata metadata;
  metadata.scene = "full_view.mi";
  metadata.shader = "ramp";
  metadata.parameters = "ramp qzFractalColorizerArea5 ()";
  // The process id in the name keeps concurrent runs apart; each iteration overwrites the same
  // file, which is removed after the loop.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("qzbench-" + std::to_string(getpid()) + extension)).string();
  for (auto _ : state)
    qzrender::writeImage(file, file, image, settings, metadata, &module);
  std::filesystem::remove(file);
  // Counts the float pixels in memory, 2048 * 2048 * 4 * 4 = 67,108,864 bytes a write, whatever
  // size the format gives the file.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.pixels.size() * sizeof(float)));
}
BENCHMARK_CAPTURE(BM_WriteImage, pfm, ".pfm")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteImage, exr, ".exr")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteImage, tif, ".tif")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteImage, png, ".png")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
