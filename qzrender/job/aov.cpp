/*
 * Turns --aov text into an instance of the rendered network whose result is a scalar or integer.
 * It refuses image channel names, struct members, instances outside the root's network, and color
 * results. averageSamples then walks the kept samples pixel by pixel and averages the instance's
 * value over the same grid the renderer averages.
 */
#include "aov.h"

#include <bit>
#include <stdexcept>

#include "network_builder.h"
#include "samples_file.h"
#include "scene_error.h"

namespace qzrender {

AovOutput resolveAov(const qzscene::Scene &scene, int root, const std::string &text) {
  const qzscene::Location where = qzscene::commandLineLocation("--aov " + text);
  // These names are already the image's own channels.
  if (text == "R" || text == "G" || text == "B" || text == "A" || text == "Y")
    throw qzscene::SceneError(where, "\"" + text + "\" is the name of an image channel of its own");
  // Names read as connections read them (an instance's whole name first).
  const qzscene::SourceRef named = qzscene::resolveSource(scene, text, where);
  const int instance = named.instance;
  const std::string &name = scene.instances[instance].name;
  // The kept samples hold a struct's first member alone where a render is
  // adaptive, so another member cannot be averaged yet.
  if (text != name)
    throw qzscene::SceneError(where, "an output channel of one member of a struct is not written yet; \"" + name +
                                         "\" alone gives its first member, \"" +
                                         scene.declarations[scene.instances[instance].declaration].members[0].name +
                                         "\"");
  const std::vector<int> network = qzscene::networkInstances(scene, root);
  // Only instances that the root's network reads can have kept samples.
  if (std::find(network.begin(), network.end(), instance) == network.end())
    throw qzscene::SceneError(where, "\"" + name + "\" is not part of the rendered network of \"" +
                                         scene.instances[root].name + "\"");
  if (scene.declarations[scene.instances[instance].declaration].result == qzhost::ValueType::Color)
    throw qzscene::SceneError(where, "\"" + name + "\" gives a color; an output channel is one scalar");
  return AovOutput{text, instance};
}

void averageSamples(const SourceSamples &samples, const RenderSettings &settings, const std::vector<int> &levels,
                    bool integer, float *out, size_t stride) {
  // Samples are kept as raw 32-bit words. An integer result is read as int32 and converted, and
  // any other result is read as a float.
  const auto value = [&](const uint32_t word) {
    return integer ? static_cast<float>(std::bit_cast<int32_t>(word)) : std::bit_cast<float>(word);
  };
  const int words = samples.wordsPerSample;
  const uint32_t *sample = samples.words.data();
  std::vector<int> atCell;
  // Each pixel's samples follow one another, counts[pixel] of them, each taking `words` words. The
  // instance's value is the first word of each sample.
  for (size_t pixel = 0; pixel < samples.counts.size(); ++pixel) {
    const uint32_t count = samples.counts[pixel];
    int n = settings.samples;
    if (settings.adaptive()) {
      // For an adaptive pixel, finalGrid picks n and fills atCell with the indices of the last
      // grid's samples.
      if (const std::string why = finalGrid(levels, sample, words, count, &n, atCell); !why.empty())
        throw std::runtime_error("a pixel's samples are no render's: it " + why);
    }
    double sum = 0.0;
    for (int cell = 0; cell < n * n; ++cell)
      sum += value(sample[static_cast<size_t>(settings.adaptive() ? atCell[static_cast<size_t>(cell)] : cell) * words]);
    // The renderer's own sums: one sample is its value (+0 makes -0 +0).
    out[pixel * stride] = n == 1 && !settings.adaptive() ? value(sample[0]) + 0.0f
                                                         : static_cast<float>(sum / (static_cast<double>(n) * n));
    // The pointer advances past every kept sample of the pixel, including any that the grid did
    // not use.
    sample += static_cast<size_t>(count) * words;
  }
}

} // namespace qzrender
