#include "render_settings.h"

#include <charconv>
#include <cstdio>

namespace qzrender {

std::string samplingText(const RenderSettings &settings) {
  const auto grid = [](int n) { return std::to_string(n) + "x" + std::to_string(n); };
  std::string text = settings.adaptive() ? "adaptive " : "uniform ";
  text.append(grid(settings.samples));
  if (!settings.adaptive())
    return text;
  text.append(" to ").append(grid(settings.maxSamples)).append(", contrast");
  for (const float threshold : settings.contrast) {
    char number[32];
    const auto written = std::to_chars(number, number + sizeof number, threshold);
    text.append(" ").append(number, written.ptr);
  }
  return text;
}

std::string samplingSummary(const RenderSettings &settings, uint64_t samples, uint64_t pixels) {
  if (!settings.adaptive())
    return std::to_string(settings.samples) + "x" + std::to_string(settings.samples) + " samples";
  char mean[64];
  std::snprintf(mean, sizeof mean, ", %.2f samples per pixel",
                pixels ? static_cast<double>(samples) / static_cast<double>(pixels) : 0.0);
  return samplingText(settings) + mean;
}

} // namespace qzrender
