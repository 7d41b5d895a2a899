/*
 * Runs the render dialog's still images and movies one at a time on a single worker thread. A
 * request is turned into a qzrender command line, checked against the allowed options and the
 * pixel and sample limits, then launched; run() renders into the job's file and records its
 * outcome. Jobs live in a short list under the object's mutex, each with its own mutex for state
 * and message and atomics for progress and cancellation. status, cancel and imagePath look jobs up
 * by id or by file name.
 */
#include "render_jobs.h"

#include <algorithm>
#include <filesystem>

#include "animation_render.h"
#include "install_paths.h"
#include "network_builder.h"
#include "options.h"
#include "render_to_file.h"
#include "renderer.h"
#include "tile_grid.h"
#include "view_rectangle.h"

namespace qzexplore {

// Shared between the list, the worker thread and callers reading its status, so it stays valid
// after being dropped from the list while any of them holds it.
struct RenderJobs::Job {
  int id = 0;
  std::string session; // the page's, or empty
  qzscene::Scene scene;
  qzrender::Options options;
  std::string file;                           // name in the folder
  std::optional<qzanim::Animation> animation; // a movie's
  // Atomic because the render's callback writes it on the worker thread while status readers load
  // it.
  std::atomic<double> progress{0.0};
  // Read by the render through the pointer its request carries; set by cancel, stop, the
  // destructor, and a launch from the same session.
  std::atomic<bool> cancel{false};
  // Set only after state and message are final, so a reader that sees it true under the list's
  // mutex finds the outcome already written.
  std::atomic<bool> finished{false}; // set with the RenderJobs' mutex held
  // Guards state and message; it is nested inside the list's mutex only in imagePath, never the
  // other way round.
  std::mutex mutex;
  std::string state = "running";
  std::string message;
};

namespace {

// With four kept, a fifth launch deletes the oldest job's file and forgets it, so that id then
// answers 404.
constexpr size_t kKeptImages = 4;
constexpr size_t kMaxSessionLength = 64; // as for tiles

// The qzrender options the dialog takes, with the number of values each
// takes (and whether one more whole number may follow, as for --samples N
// M): what an image of the page's view may choose. Everything else names
// files, folders, instances or crops, is set by the server, or renders no
// image of the view (--check), and qzrender may gain more: refused unless
// listed here.
struct AllowedOption {
  const char *name;
  size_t values;
  bool optionalNumber;
};
constexpr AllowedOption kAllowedOptions[] = {
    {"--res", 2, false}, {"--samples", 1, true}, {"--contrast", 4, false}, {"--fps", 1, false}, {"--crf", 1, false}};
constexpr size_t kStillOptions = 3; // the first three; a movie takes them all

// As qzrender's parser tells an optional second value: a whole number.
bool wholeNumberText(const std::string &text) {
  // A leading minus is allowed: "-3" counts, while "-" and "" do not, since at least one digit
  // must follow.
  const size_t from = !text.empty() && text[0] == '-' ? 1 : 0;
  return text.size() > from && text.find_first_not_of("0123456789", from) == std::string::npos;
}

void checkAllowed(const std::vector<std::string> &arguments, bool movie) {
  // Stills search only the first kStillOptions entries, so --fps and --crf are refused for them as
  // unknown.
  const AllowedOption *end = movie ? std::end(kAllowedOptions) : std::begin(kAllowedOptions) + kStillOptions;
  // For --samples 2 3 --res 640 480, --samples moves at from 0 to 2, the whole number 3 takes it
  // to 3, and --res moves it from 3 to 6, the end.
  for (size_t at = 0; at < arguments.size();) {
    const AllowedOption *option = std::find_if(
        std::begin(kAllowedOptions), end, [&](const AllowedOption &allowed) { return arguments[at] == allowed.name; });
    if (option == end)
      throw RequestError(400, "the render dialog does not take " + qzscene::shownText(arguments[at]) +
                                  (movie ? "; for a movie it takes --res, --samples, --contrast, --fps and --crf"
                                         : "; it takes --res, --samples and --contrast"));
    // Missing values are left to qzrender's parser, which names them.
    at += 1 + option->values;
    // When values are missing, at may already be past the end, which also ends the loop.
    if (option->optionalNumber && at < arguments.size() && wholeNumberText(arguments[at]))
      ++at;
  }
}

bool isMovieExtension(const std::string &extension) {
  return extension == "mp4" || extension == "mkv" || extension == "webm" || extension == "mov";
}

void checkWork(const qzrender::RenderSettings &settings) {
  // Widened before multiplying so that width times height cannot overflow int.
  const long long pixels = static_cast<long long>(settings.width) * settings.height;
  if (pixels > kMaxRenderPixels)
    throw RequestError(400, "--res: the server renders at most " + std::to_string(kMaxRenderPixels) +
                                " pixels; use qzrender with the scene text for more");
  // The larger sample setting bounds the work: 1920x1080 at 4 gives 2,073,600 pixels times 16, or
  // 33,177,600 samples.
  const int grid = std::max(settings.samples, settings.maxSamples);
  const long long samples = pixels * grid * grid;
  if (samples > kMaxRenderSamples)
    throw RequestError(400, "--samples: " + std::to_string(settings.width) + "x" + std::to_string(settings.height) +
                                " pixels at up to " + std::to_string(grid) + "x" + std::to_string(grid) +
                                " samples are " + std::to_string(samples) + " samples, more than the " +
                                std::to_string(kMaxRenderSamples) +
                                " the server renders at once; use qzrender with the scene text for more");
}

} // namespace

RenderJobs::RenderJobs(const ExploreScene &explore, std::string folder, int threads)
    : explore_(explore), folder_(std::move(folder)), threads_(threads) {}

RenderJobs::~RenderJobs() {
  {
    // Marks every job cancelled so that the running render can give up before the worker thread is
    // joined.
    std::lock_guard lock(mutex_);
    for (const auto &job : jobs_)
      job->cancel = true;
  }
  if (worker_.joinable())
    worker_.join();
}

std::shared_ptr<RenderJobs::Job> RenderJobs::newJob(const std::vector<std::string> &arguments,
                                                    const std::string &extension, const std::string &session,
                                                    bool movie, const std::vector<std::string> &extra) {
  if (arguments.size() > static_cast<size_t>(kMaxRenderArguments))
    throw RequestError(400, "too many render options");
  checkAllowed(arguments, movie);
  if (session.size() > kMaxSessionLength)
    throw RequestError(400, "the session name is too long");
  auto job = std::make_shared<Job>();
  job->session = session;
  // The dialog's request as a qzrender command line, read by qzrender's own
  // parser: its options, limits and messages are the renders'.
  std::vector<std::string> command{explore_.scene.path, "-o", "render." + extension};
  command.insert(command.end(), extra.begin(), extra.end());
  command.insert(command.end(), arguments.begin(), arguments.end());
  try {
    job->options = qzrender::parseOptions(command, threads_);
  } catch (const qzrender::OptionError &error) {
    // A parse error becomes a 400 that carries qzrender's own message.
    throw RequestError(400, error.what());
  }
  // Checked on the parsed settings, so values the parser fills in count as well.
  checkWork(job->options.render);
  return job;
}

int RenderJobs::start(const ParameterState &state, const PlaneRectangle &view,
                      const std::vector<std::string> &arguments, const std::string &extension,
                      const std::string &session) {
  if (extension != "png" && extension != "exr" && extension != "tif" && extension != "pfm")
    throw RequestError(400, isMovieExtension(extension) ? "a movie is rendered from the keyframes' animation"
                                                        : "the render dialog writes .png, .exr, .tif or .pfm");
  const std::shared_ptr<Job> job = newJob(arguments, extension, session, false, {});
  // The still starts from the page's parameter state; the view rectangle is then set on the view
  // instance from the page's rectangle and the chosen width.
  job->scene = sceneWithState(explore_, state);
  qzscene::setViewRectangle(job->scene, explore_.viewInstance, scalarView(view, job->options.render.width));
  return launch(job, extension);
}

int RenderJobs::startMovie(const std::string &animationText, const std::vector<std::string> &arguments,
                           const std::string &extension, const std::string &session) {
  if (!isMovieExtension(extension))
    throw RequestError(400, "an animation renders to a movie: .mp4, .mkv, .webm or .mov");
  // The animation is read here, from the text; the command line names a file
  // only as qzrender's parser asks for one with --fps and --crf, as it names
  // "render.EXT" for the output.
  const std::shared_ptr<Job> job = newJob(arguments, extension, session, true, {"--animation", "animation.json"});
  // A movie starts from the scene as loaded, not from the page's parameter state; its frames come
  // from the animation.
  job->scene = explore_.scene;
  // Filled with the render settings alone, for checkAnimationRender, which returns the first and
  // last frame.
  qzrender::AnimationRender check;
  check.render = job->options.render;
  int first = 0, last = 0;
  try {
    job->animation = qzanim::readAnimation(animationText, "animation");
    std::tie(first, last) = qzrender::checkAnimationRender(job->scene, explore_.root, *job->animation, check);
  } catch (const qzanim::AnimationError &error) {
    throw RequestError(400, error.what());
  } catch (const qzscene::SceneError &error) {
    throw RequestError(400, error.what());
  }
  const qzrender::RenderSettings &settings = job->options.render;
  const int grid = std::max(settings.samples, settings.maxSamples);
  // Frames are inclusive: first 0 and last 119 make 120, and at 640x360 with grid 2 that is
  // 230,400 × 4 × 120 = 110,592,000 samples.
  const long long frames = last - first + 1;
  const long long samples = static_cast<long long>(settings.width) * settings.height * grid * grid * frames;
  if (samples > kMaxMovieSamples)
    throw RequestError(400, std::to_string(frames) + " frames of " + std::to_string(settings.width) + "x" +
                                std::to_string(settings.height) + " pixels at up to " + std::to_string(grid) + "x" +
                                std::to_string(grid) + " samples are " + std::to_string(samples) +
                                " samples, more than the " + std::to_string(kMaxMovieSamples) +
                                " the server renders for a movie; use qzrender with the scene text and the "
                                "animation for more");
  return launch(job, extension);
}

int RenderJobs::launch(const std::shared_ptr<Job> &job, const std::string &extension) {
  // Held until the thread starts, so two launches cannot both pass the check below.
  std::unique_lock lock(mutex_);
  // One render at a time: the page's own unfinished one gives way to its
  // new one, another page's does not.
  while (!jobs_.empty() && !jobs_.back()->finished) {
    const std::shared_ptr<Job> running = jobs_.back();
    // A request without a session never displaces a render, even one that has no session either.
    if (job->session.empty() || running->session != job->session)
      throw RequestError(429, "a render is running; wait for it to finish");
    running->cancel = true;
    // stop() wakes this wait, so a stopping server does not leave the request blocked.
    finished_.wait(lock, [&] { return running->finished.load() || stopping_; });
    if (stopping_)
      throw RequestError(503, "the server is stopping");
  }
  if (stopping_)
    throw RequestError(503, "the server is stopping");
  // Must be joined before worker_ is reassigned, since assigning to a joinable std::thread
  // terminates the program.
  if (worker_.joinable())
    worker_.join(); // finished: it only returns
  job->id = nextId_++;
  job->file = "render-" + std::to_string(job->id) + "." + extension;
  jobs_.push_back(job);
  // The front is never the running job here, because only the last one can be unfinished.
  if (jobs_.size() > kKeptImages) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(folder_) / jobs_.front()->file, ignored);
    jobs_.erase(jobs_.begin());
  }
  // The thread takes its own shared_ptr, which keeps the job alive after it leaves the list.
  worker_ = std::thread(&RenderJobs::run, this, job);
  return job->id;
}

std::string RenderJobs::renderMovie(Job &job, const std::string &target) {
  qzrender::AnimationRender request;
  request.output = target;
  request.shownName = job.file;
  request.render = job.options.render;
  request.fps = job.options.fps;
  request.crf = job.options.crf;
  request.metadata.scene = explore_.scene.path;
  request.metadata.shader = explore_.scene.instances[explore_.root].name;
  request.metadata.dateTime = qzrender::imageDateTime();
  // job stays alive through run's shared_ptr, and warnings lives until the return below, so both
  // reference captures hold for the whole render.
  request.progress = [&](double done) { job.progress = done; };
  std::string warnings;
  request.warning = [&](const std::string &text) { warnings += "; warning: " + text; };
  request.cancel = &job.cancel;
  request.libraries = qzrender::installedFolders().libraries;
  return qzrender::renderAnimation(job.scene, explore_.root, *job.animation, request).line + warnings;
}

void RenderJobs::run(std::shared_ptr<Job> job) {
  // Stays done unless an exception lowers it.
  std::string state = "done", message;
  const std::string target = (std::filesystem::path(folder_) / job->file).string();
  try {
    if (job->animation)
      message = renderMovie(*job, target);
    else {
      qzrender::FileRender request;
      request.output = target;
      request.shownName = job->file;
      request.render = job->options.render;
      request.metadata.scene = explore_.scene.path;
      request.metadata.shader = explore_.scene.instances[explore_.root].name;
      request.metadata.parameters = qzscene::describeNetwork(job->scene, explore_.root);
      request.metadata.dateTime = qzrender::imageDateTime();
      request.progress = [&](double done) { job->progress = done; };
      std::string warnings;
      request.warning = [&](const std::string &text) { warnings += "; warning: " + text; };
      request.cancel = &job->cancel;
      request.libraries = qzrender::installedFolders().libraries;
      // Unlike movies, stills hand the renderer the object's module_.
      request.imageModule = &module_;
      message = qzrender::renderToFile(job->scene, explore_.root, request) + warnings;
    }
  } catch (const qzrender::RenderCancelled &) {
    state = "cancelled";
    message = "cancelled";
  } catch (const std::exception &error) {
    state = "failed";
    message = error.what();
  }
  if (state != "done") {
    // Nothing is left under the name once renderToFile gives up; and
    // nothing of a render that did not complete may be offered.
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
  }
  {
    std::lock_guard lock(job->mutex);
    job->state = state;
    job->message = message;
    // A cancelled render keeps the progress it reached; done and failed show it complete.
    if (state != "cancelled")
      job->progress = 1.0;
  }
  {
    // Set last and under the list's mutex, which is where launch, cancel and imagePath test it;
    // the notify comes after, so a woken waiter finds the outcome already written.
    std::lock_guard lock(mutex_);
    job->finished = true;
  }
  finished_.notify_all();
}

// Callers hold the list's mutex; an id that was trimmed away or never issued gives a 404.
std::shared_ptr<RenderJobs::Job> RenderJobs::find(int id) {
  for (const auto &known : jobs_)
    if (known->id == id)
      return known;
  throw RequestError(404, "no such render");
}

// A snapshot taken under the job's mutex; file is filled only when the render is done, so nothing
// of a failed or cancelled render is offered.
RenderStatus RenderJobs::statusOf(Job &job) {
  std::lock_guard lock(job.mutex);
  RenderStatus status{job.state, job.progress, job.message, {}};
  if (job.state == "done")
    status.file = job.file;
  return status;
}

RenderStatus RenderJobs::status(int id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mutex_);
    job = find(id);
  }
  // Read after the list's mutex is released; the shared_ptr keeps the job valid if a launch trims
  // it meanwhile.
  return statusOf(*job);
}

RenderStatus RenderJobs::cancel(int id) {
  std::shared_ptr<Job> job;
  {
    std::unique_lock lock(mutex_);
    job = find(id);
    job->cancel = true;
    // Returns only once the outcome is recorded, so the answer is final; an already finished job
    // returns at once.
    finished_.wait(lock, [&] { return job->finished.load() || stopping_; });
    // Woken by stop() before the render ended, so the job is still running.
    if (!job->finished)
      throw RequestError(503, "the server is stopping");
  }
  return statusOf(*job);
}

void RenderJobs::stop() {
  {
    std::lock_guard lock(mutex_);
    // Makes the waits in launch and cancel give up; the worker is not joined here.
    stopping_ = true;
    for (const auto &job : jobs_)
      job->cancel = true;
  }
  finished_.notify_all();
}

bool RenderJobs::running() {
  std::lock_guard lock(mutex_);
  // Only the last job can be unfinished, so checking it is enough.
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
