#include "render_jobs.h"

#include <algorithm>
#include <filesystem>

#include "image_writer.h"
#include "install_paths.h"
#include "network_builder.h"
#include "options.h"
#include "output_file.h"
#include "renderer.h"
#include "tile_grid.h"
#include "view_rectangle.h"

namespace qzexplore {

struct RenderJobs::Job {
  int id = 0;
  qzscene::Scene scene;
  qzrender::Options options;
  std::string file; // name in the folder
  std::atomic<double> progress{0.0};
  std::atomic<bool> finished{false};
  std::mutex mutex;
  std::string state = "running";
  std::string message;
};

namespace {

constexpr size_t kKeptImages = 4;

// Options the server gives itself, or that would reach past the image it
// writes: files, search paths, other instances, crops, the thread count.
bool refused(const std::string &argument) {
  static const char *const kRefused[] = {"-o",       "--shader",  "--param",    "-L",        "-I",
                                         "--region", "-t",        "--progress", "--quiet",   "--help",
                                         "-h",       "--version", "--tiles",    "--zoom-to", "--view-instance"};
  return std::find(std::begin(kRefused), std::end(kRefused), argument) != std::end(kRefused);
}

} // namespace

RenderJobs::RenderJobs(const ExploreScene &explore, std::string folder, int threads)
    : explore_(explore), folder_(std::move(folder)), threads_(threads) {}

RenderJobs::~RenderJobs() {
  if (worker_.joinable())
    worker_.join();
}

int RenderJobs::start(const ParameterState &state, const PlaneRectangle &view,
                      const std::vector<std::string> &arguments, const std::string &extension) {
  if (arguments.size() > static_cast<size_t>(kMaxRenderArguments))
    throw RequestError(400, "too many render options");
  for (const std::string &argument : arguments)
    if (refused(argument))
      throw RequestError(400, "the render dialog does not take " + qzscene::shownText(argument));
  if (extension != "png" && extension != "exr" && extension != "tif" && extension != "pfm")
    throw RequestError(400, "the render dialog writes .png, .exr, .tif or .pfm");

  auto job = std::make_shared<Job>();
  // The dialog's request as a qzrender command line, read by qzrender's own
  // parser: its options, limits and messages are the renders'.
  std::vector<std::string> command{explore_.scene.path, "-o", "render." + extension};
  command.insert(command.end(), arguments.begin(), arguments.end());
  try {
    job->options = qzrender::parseOptions(command, threads_);
  } catch (const qzrender::OptionError &error) {
    throw RequestError(400, error.what());
  }
  const qzrender::RenderSettings &settings = job->options.render;
  if (static_cast<long long>(settings.width) * settings.height > kMaxRenderPixels)
    throw RequestError(400, "--res: the server renders at most " + std::to_string(kMaxRenderPixels) +
                                " pixels; use qzrender with the scene text for more");
  job->scene = sceneWithState(explore_, state);
  qzscene::setViewRectangle(job->scene, explore_.viewInstance, scalarView(view, settings.width));

  std::lock_guard lock(mutex_);
  if (!jobs_.empty() && !jobs_.back()->finished)
    throw RequestError(429, "a render is running; wait for it to finish");
  if (worker_.joinable())
    worker_.join();
  job->id = nextId_++;
  job->file = "render-" + std::to_string(job->id) + "." + extension;
  jobs_.push_back(job);
  if (jobs_.size() > kKeptImages) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(folder_) / jobs_.front()->file, ignored);
    jobs_.erase(jobs_.begin());
  }
  worker_ = std::thread(&RenderJobs::run, this, job);
  return job->id;
}

void RenderJobs::run(std::shared_ptr<Job> job) {
  std::string state = "done", message;
  try {
    const std::string target = (std::filesystem::path(folder_) / job->file).string();
    qzrender::OutputFile output(target);
    if (qzrender::needsImageModule(target) && !module_)
      module_ = qzrender::loadImageModule(qzrender::installedFolders().libraries);
    std::unique_ptr<qzhost::Network> network = qzscene::loadNetwork(job->scene, explore_.root);
    qzrender::RenderStats stats;
    const qzrender::Image image = qzrender::render(
        *network, job->options.render, [&](double done) { job->progress = done; }, &stats);
    network.reset();
    qzrender::ImageMetadata metadata;
    metadata.scene = explore_.scene.path;
    metadata.shader = explore_.scene.instances[explore_.root].name;
    metadata.parameters = qzscene::describeNetwork(job->scene, explore_.root);
    metadata.sampleCount = stats.samples;
    metadata.dateTime = qzrender::imageDateTime();
    qzrender::writeImage(output.temporaryPath(), target, image, job->options.render, metadata,
                         module_ ? &*module_ : nullptr);
    output.commit();
    message = std::to_string(image.width) + "x" + std::to_string(image.height) + ", " +
              qzrender::samplingSummary(job->options.render, stats.samples,
                                        static_cast<uint64_t>(image.width) * image.height);
  } catch (const std::exception &error) {
    state = "failed";
    message = error.what();
  }
  std::lock_guard lock(job->mutex);
  job->state = state;
  job->message = message;
  job->progress = 1.0;
  job->finished = true;
}

RenderStatus RenderJobs::status(int id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mutex_);
    for (const auto &known : jobs_)
      if (known->id == id)
        job = known;
  }
  if (!job)
    throw RequestError(404, "no such render");
  std::lock_guard lock(job->mutex);
  RenderStatus status{job->state, job->progress, job->message, {}};
  if (job->state == "done")
    status.file = job->file;
  return status;
}

bool RenderJobs::running() {
  std::lock_guard lock(mutex_);
  return !jobs_.empty() && !jobs_.back()->finished;
}

std::string RenderJobs::imagePath(const std::string &file) {
  std::lock_guard lock(mutex_);
  for (const auto &job : jobs_)
    if (job->file == file && job->finished) {
      std::lock_guard jobLock(job->mutex);
      if (job->state == "done")
        return (std::filesystem::path(folder_) / file).string();
    }
  return {};
}

} // namespace qzexplore
