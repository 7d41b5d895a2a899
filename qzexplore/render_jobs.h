// The render dialog: a full image of the page's view, rendered by qzrender's
// renderer with qzrender's options, written through qzrender's output path
// (a temporary file renamed into place) into the server's own folder, one
// at a time, with its progress for the page to show.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "explore_scene.h"
#include "image_module.h"
#include "request.h"

namespace qzexplore {

// At most this many pixels per image: a local server must not be talked
// into gigabytes of memory.
constexpr long long kMaxRenderPixels = 1LL << 25;

struct RenderStatus {
  std::string state; // "running", "done" or "failed"
  double progress = 0.0;
  std::string message; // why it failed, or qzrender's summary
  std::string file;    // the image's name in the folder, once done
};

class RenderJobs {
public:
  // `folder` exists and belongs to this server; finished images are kept
  // there, the last few only.
  RenderJobs(const ExploreScene &explore, std::string folder, int threads);
  ~RenderJobs(); // waits for a running render

  // Starts a render of the scene with `state` over `view`. `arguments` are
  // qzrender options (--res W H, --samples N, ...), checked by qzrender's
  // own parser; options that name files, scenes or instances, or that the
  // server sets itself, are refused. Returns the job's id. Throws
  // RequestError: 400 for bad options or state, 429 while one runs.
  int start(const ParameterState &state, const PlaneRectangle &view, const std::vector<std::string> &arguments,
            const std::string &extension);
  // Throws RequestError(404) for an unknown id.
  RenderStatus status(int id);
  bool running();
  // The path of a finished image in the folder, or empty.
  std::string imagePath(const std::string &file);

private:
  struct Job;
  void run(std::shared_ptr<Job> job);

  const ExploreScene &explore_;
  std::string folder_;
  int threads_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Job>> jobs_; // the last few, newest last
  int nextId_ = 1;
  std::thread worker_;
  std::optional<qzrender::ImageModule> module_;
};

} // namespace qzexplore
