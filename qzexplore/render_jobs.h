// The render dialog: a full image of the page's view, rendered to a file by
// qzrender's own render-to-file path (render_to_file.h) with the options it
// allows, into the server's own folder, one at a time, with its progress for
// the page to show. A render can be cancelled, and a page's new render
// replaces its own unfinished one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "animation.h"
#include "explore_scene.h"
#include "image_module.h"
#include "request.h"

namespace qzexplore {

// At most this many pixels per image: a local server must not be talked
// into gigabytes of memory.
constexpr long long kMaxRenderPixels = 1LL << 25;
// At most this many samples per image, counting every pixel at its largest
// grid (N x N, or M x M when adaptive): a 4096 x 4096 image at 4 x 4, a
// few seconds to minutes, so that one render cannot hold the renderer for
// hours.
constexpr long long kMaxRenderSamples = 1LL << 28;
// A movie's samples over all its frames: sixteen times a still's bound, 100
// frames of 1920 x 1080 at 4 x 4, some minutes.
constexpr long long kMaxMovieSamples = 1LL << 32;

struct RenderStatus {
  std::string state; // "running", "done", "failed" or "cancelled"
  double progress = 0.0;
  std::string message; // why it failed, or qzrender's summary
  std::string file;    // the image's name in the folder, once done
};

class RenderJobs {
public:
  // `folder` exists and belongs to this server; finished images are kept
  // there, the last few only.
  RenderJobs(const ExploreScene &explore, std::string folder, int threads);
  ~RenderJobs(); // cancels a running render and waits for it to stop

  // Starts a render of the scene with `state` over `view`. `arguments` are
  // the qzrender options the dialog allows (--res W H, --samples N [M],
  // --contrast R G B A), read by qzrender's own parser; any other is
  // refused, and so is work beyond kMaxRenderPixels or kMaxRenderSamples.
  // A render of the same non-empty `session` that is still running is
  // cancelled first. Returns the job's id. Throws RequestError: 400 for bad
  // options or state, 429 while another session's render runs.
  int start(const ParameterState &state, const PlaneRectangle &view, const std::vector<std::string> &arguments,
            const std::string &extension, const std::string &session = {});
  // Starts a movie of the animation `animationText` (the file's JSON)
  // through qzrender's own renderAnimation:
  // the scene as read with each frame's state, `extension` mp4, mkv, webm or
  // mov, `arguments` those of start() and --fps N, --crf N. Refused as
  // start() refuses, and beyond kMaxMovieSamples over all frames.
  int startMovie(const std::string &animationText, const std::vector<std::string> &arguments,
                 const std::string &extension, const std::string &session = {});
  // Throws RequestError(404) for an unknown id.
  RenderStatus status(int id);
  // Stops a running render within a band of rows, with its files, and
  // returns its status once it has stopped ("cancelled", or what it ended
  // as when it was no longer running). Throws RequestError(404) for an
  // unknown id.
  RenderStatus cancel(int id);
  bool running();
  // The server stops: the running render is told to cancel, and whatever
  // waits for a render to stop (cancel(), a page's new render) waits no
  // longer but throws RequestError(503): a render that does not stop (an
  // encoder that no longer reads) must not hold the server's shutdown.
  void stop();
  // The path of a finished image in the folder, or empty.
  std::string imagePath(const std::string &file);

private:
  struct Job;
  // Parses the dialog's options as qzrender's command line `extra` + them.
  std::shared_ptr<Job> newJob(const std::vector<std::string> &arguments, const std::string &extension,
                              const std::string &session, bool movie, const std::vector<std::string> &extra);
  int launch(const std::shared_ptr<Job> &job, const std::string &extension);
  void run(std::shared_ptr<Job> job);
  // The movie through qzrender's renderAnimation; returns its summary.
  std::string renderMovie(Job &job, const std::string &target);
  std::shared_ptr<Job> find(int id);
  RenderStatus statusOf(Job &job);

  const ExploreScene &explore_;
  std::string folder_;
  int threads_;
  std::mutex mutex_;
  std::condition_variable finished_;       // a job finished; with mutex_
  std::vector<std::shared_ptr<Job>> jobs_; // the last few, newest last
  int nextId_ = 1;
  bool stopping_ = false; // with mutex_
  std::thread worker_;
  std::optional<qzrender::ImageModule> module_;
};

} // namespace qzexplore
