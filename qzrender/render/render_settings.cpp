/*
 * Turns the sampling settings into one fixed text, back again, and into a summary line.
 * parseSamplingText splits a text on single spaces, reads its words by position, and keeps the
 * result only if samplingText gives exactly the same text back, so every text it accepts
 * round-trips.
 */
#include "render_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "numbers.h"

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
    // With no format given, to_chars writes the shortest text that reads back as the same float,
    // so 0.1f appears as 0.1.
    const auto written = std::to_chars(number, number + sizeof number, threshold);
    text.append(" ").append(number, written.ptr);
  }
  return text;
}

namespace {

// "NxN", the same N twice.
bool readGrid(const std::string &word, int *n) {
  const size_t x = word.find('x');
  // Both halves must match as text: "4x4" passes, "4x8" fails.
  if (x == std::string::npos || word.substr(0, x) != word.substr(x + 1))
    return false;
  int64_t number = 0;
  if (qzscene::readWholeNumber(std::string_view(word).substr(0, x), INT32_MIN, INT32_MAX, &number) !=
      qzscene::NumberRead::ok)
    return false;
  *n = static_cast<int>(number);
  return true;
}

} // namespace

bool parseSamplingText(const std::string &text, RenderSettings *settings) {
  std::vector<std::string> words;
  // Splitting on single spaces: a doubled or trailing space gives an empty word, and the word
  // counts below then reject the text.
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  RenderSettings parsed = *settings;
  // Cleared so that a uniform text yields a uniform setting even when *settings was adaptive.
  parsed.maxSamples = 0;
  bool read = false;
  // A uniform text has 2 words; an adaptive one has 9: "adaptive", the first grid, "to", the
  // second grid with its comma, "contrast" and four thresholds.
  if (words.size() == 2 && words[0] == "uniform") {
    read = readGrid(words[1], &parsed.samples);
  } else if (words.size() == 9 && words[0] == "adaptive" && words[2] == "to" && words[3].ends_with(",") &&
             words[4] == "contrast") {
    read = readGrid(words[1], &parsed.samples) && readGrid(words[3].substr(0, words[3].size() - 1), &parsed.maxSamples);
    for (size_t c = 0; c < parsed.contrast.size() && read; ++c) {
      const std::string &word = words[5 + c];
      read = qzscene::readFiniteNumber(word, &parsed.contrast[c]);
    }
  }
  // Only a text that samplingText gives back unchanged.
  if (!read || samplingText(parsed) != text)
    return false;
  *settings = parsed;
  return true;
}

std::string samplingSummary(const RenderSettings &settings, uint64_t samples, uint64_t pixels) {
  if (!settings.adaptive())
    return std::to_string(settings.samples) + "x" + std::to_string(settings.samples) + " samples";
  char mean[64];
  // With no pixels the mean is 0 rather than a division by zero; 327 samples over 100 pixels
  // prints 3.27.
  std::snprintf(mean, sizeof mean, ", %.2f samples per pixel",
                pixels ? static_cast<double>(samples) / static_cast<double>(pixels) : 0.0);
  return samplingText(settings) + mean;
}

} // namespace qzrender
