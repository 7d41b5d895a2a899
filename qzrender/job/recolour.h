// Recolouring: the network below a render's source run again over the
// source's samples from a samples file (samples_file.h), without calling
// the source: the runtime reads the stored results where the network asks
// for the source (qzhost::KeptResults), so the colorizers that run are the
// real plug-ins. A uniform render recolours to exactly the pixels a full
// render of the scene gives; an adaptive one to the pixels of its stored
// samples, recoloured as they were taken.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "image_module.h"
#include "image_writer.h"
#include "qzhost/network.h"
#include "render_settings.h"
#include "samples_file.h"
#include "scene.h"

namespace qzrender {

class Recolouring {
public:
  // Opens the samples file and checks the scene against it: the source it
  // names must be an instance of the root's network below the root, of the
  // same result type, with the same parameters and the same instances
  // upstream of it, each with the same parameters. Throws
  // std::runtime_error saying what differs; qzscene::SceneError for the
  // network. `threads` recolour; `rootMember` is the member of the root's
  // struct result rendered (0 otherwise).
  Recolouring(const qzscene::Scene &scene, int root, const ImageModule &module, const std::string &samplesFile,
              int threads, int rootMember = 0);
  ~Recolouring();

  const SamplesHeader &header() const { return file_.header(); }
  // The render's frame, region and sampling, with `threads`.
  const RenderSettings &settings() const { return settings_; }
  int channels() const { return qzhost::valueChannels(network_->resultType()); }
  int bandRows() const { return bandRows_; }
  // The samples the file holds for its pixels (read through their counts).
  uint64_t sampleCount();
  // Recolours region rows firstRow to firstRow + rowCount - 1 into `pixels`
  // (rows of width x channels floats). Throws std::runtime_error.
  void rows(int firstRow, int rowCount, float *pixels, const std::atomic<bool> *cancel = nullptr);

private:
  void uniformRows(const SourceSamples &samples, int firstRow, int rowCount, float *pixels,
                   const std::atomic<bool> *cancel);
  void adaptiveRows(const SourceSamples &samples, int firstRow, int rowCount, float *pixels);

  SamplesFile file_;
  std::unique_ptr<qzhost::Network> network_;
  int source_ = -1;
  RenderSettings settings_;
  int bandRows_ = 16;
  SourceSamples band_;
  // The next band, read while this one is recoloured: reading and inflating
  // a band takes one core, and the recolouring's threads take the rest.
  SourceSamples next_;
  int nextRow_ = -1;
  std::future<void> reading_; // last: waited for before the rest goes
};

struct RecolourRequest {
  std::string samplesFile;
  std::string output;    // the image; its extension picks the format
  std::string shownName; // as the summary names it
  int threads = 1;
  int rootMember = 0;     // the root's member rendered, as FileRender's
  ImageMetadata metadata; // all but the sample count, which the file gives
  std::function<void(double)> progress;
  std::vector<std::string> libraries; // where the image module lies
};

// Recolours the samples file into the image, written through a temporary
// file that is put in place only when complete. Returns the summary line.
std::string recolourToFile(const qzscene::Scene &scene, int root, const RecolourRequest &request);

} // namespace qzrender
