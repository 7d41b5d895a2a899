// The POSIX side of movie_writer.h: ffmpeg started with posix_spawn in a
// process group of its own, fed raw frames through a pipe by a thread of the
// writer's, its messages read from a second pipe as it goes.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "movie_format.h"
#include "movie_writer.h"
#include "output_file.h"
#include "signal_cleanup.h"

extern char **environ;

namespace qzrender {
namespace {

// The end of ffmpeg's messages kept for an error: its last lines say why.
constexpr size_t kMessageTail = 2000;

// How long ffmpeg may take no byte of its input while frames wait for it
// before it is taken as stalled, killed, and the movie failed: far longer
// than an encoder spends on one frame of the largest size. Tests shorten it
// with QZ_ENCODER_STALL_SECONDS.
constexpr int kStallSeconds = 60;

// How often a waiting writer looks at the pipe and at a cancel.
constexpr int kTickMilliseconds = 250;

// A megabyte of frames in the pipe itself, past the queue; the system keeps
// its own size (64 KiB) where it allows no more.
constexpr int kPipeBytes = 1 << 20;

class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  Descriptor(Descriptor &&other) noexcept { std::swap(descriptor_, other.descriptor_); }
  Descriptor &operator=(Descriptor &&other) noexcept {
    reset();
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  int get() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ >= 0; }
  void reset() {
    if (descriptor_ >= 0)
      ::close(descriptor_);
    descriptor_ = -1;
  }

private:
  int descriptor_ = -1;
};

std::string systemError(int error) { return std::strerror(error); }

int stallSeconds() {
  const char *given = std::getenv("QZ_ENCODER_STALL_SECONDS");
  int seconds = 0;
  if (given == nullptr)
    return kStallSeconds;
  const char *end = given + std::strlen(given);
  const auto [stop, error] = std::from_chars(given, end, seconds);
  return error == std::errc() && stop == end && seconds > 0 ? seconds : kStallSeconds;
}

// The bytes written to the pipe that its reader has not taken yet.
int unreadBytes(const Descriptor &pipe) {
  int count = 0;
  return ioctl(pipe.get(), FIONREAD, &count) == 0 ? count : -1;
}

// A copy numbered 10 or above, closed on exec. posix_spawn's dup2 onto 0 to
// 3 then never meets a descriptor that already has the number it is to
// take, which dup2 would leave closed on exec. Throws std::runtime_error
// for `output`.
Descriptor raised(Descriptor descriptor, const std::string &output) {
  const int copy = fcntl(descriptor.get(), F_DUPFD_CLOEXEC, 10);
  if (copy < 0)
    throw std::runtime_error(movieFailure(output, systemError(errno)));
  return Descriptor(copy);
}

void setNonBlocking(const Descriptor &descriptor, const std::string &output) {
  const int flags = fcntl(descriptor.get(), F_GETFL);
  if (flags < 0 || fcntl(descriptor.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    throw std::runtime_error(movieFailure(output, systemError(errno)));
}

bool isExecutableFile(const std::string &path) {
  struct stat file;
  return stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program QZ_FFMPEG names (a path, or a name looked up on PATH), else
// "ffmpeg" on PATH. Empty entries of PATH, the current folder to a shell,
// are passed over: the encoder never comes from wherever the render runs.
std::string findFfmpeg(const std::string &output) {
  const char *chosen = std::getenv("QZ_FFMPEG");
  const bool named = chosen != nullptr && *chosen != '\0';
  const std::string program = named ? chosen : "ffmpeg";
  const std::string naming = "movies need ffmpeg, and QZ_FFMPEG names \"" + program + "\", which is not ";
  if (program.find('/') != std::string::npos) {
    if (isExecutableFile(program))
      return program;
    throw std::runtime_error(movieFailure(output, naming + "an executable file"));
  }
  const char *searched = std::getenv("PATH");
  const std::string path = searched != nullptr ? searched : "/usr/bin:/bin";
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos)
      end = path.size();
    if (end > start) {
      const std::string candidate = path.substr(start, end - start) + "/" + program;
      if (isExecutableFile(candidate))
        return candidate;
    }
    start = end + 1;
  }
  throw std::runtime_error(movieFailure(
      output, named ? naming + "on PATH"
                    : "movies need ffmpeg, which is not on PATH (install Debian's ffmpeg, or name it in QZ_FFMPEG)"));
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The last lines of ffmpeg's messages, on one line.
std::string lastLines(std::string text) {
  if (text.size() > kMessageTail) {
    const size_t lineStart = text.find('\n', text.size() - kMessageTail);
    text.erase(0, lineStart == std::string::npos ? text.size() - kMessageTail : lineStart + 1);
  }
  std::string joined;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.pop_back();
    if (!line.empty())
      joined += (joined.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  return joined;
}

} // namespace

struct MovieWriter::Encoder {
  MovieSettings settings;
  size_t frameBytes = 0;
  std::unique_ptr<OutputFile> output;
  std::string ffmpegFile; // the output as ffmpeg names it
  // Reaped only by the owner's calls (addFrame, finish, the destructor), so
  // that until then the id, and its process group, stay ffmpeg's; set to -1
  // under the mutex once reaped, as cancel() kills the group from any thread.
  pid_t child = -1;
  WatchedProcessGroup watchedGroup; // killed by a program's signal handlers
  std::chrono::seconds stallLimit{kStallSeconds};
  // The feeder's alone until it ends: ffmpeg's standard input (not
  // blocking), its standard output and error, and the end of the messages.
  Descriptor input, messages;
  std::string tail;
  std::thread feeder;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<unsigned char>> queue; // frames for the feeder
  std::vector<std::vector<unsigned char>> spare;
  bool closing = false;               // no more frames: end ffmpeg's input after the queue
  bool stopping = false;              // drop the frames, ffmpeg is being killed
  bool fed = false;                   // the feeder has ended
  bool writeFailed = false;           // ffmpeg stopped reading before the last frame
  bool stalled = false;               // ffmpeg took nothing for stallLimit, and was killed
  std::atomic<bool> cancelled{false}; // by cancel(); settings.cancel is looked at too

  // The owner's.
  size_t frames = 0;
  bool ended = false;  // finished, failed or given up: nothing more to do
  std::string failure; // why, when it failed
  int waitError = 0;   // why its wait status is unknown

  void start(const std::string &program);
  void feed();
  enum class Fed { whole, gone, stalled, cancelled };
  Fed writeFrame(const std::vector<unsigned char> &frame);
  Fed drain();
  void killGroup();
  bool isCancelled() const { return cancelled.load() || (settings.cancel && settings.cancel->load()); }
  void readMessages(bool untilEnd);
  std::optional<int> reap(); // the wait status, unless the system lost it
  [[noreturn]] void fail(const std::string &why);
  std::string whyFailed(std::optional<int> status) const;
};

void MovieWriter::Encoder::start(const std::string &program) {
  Descriptor file;
  if (output->unnamed()) {
    // The file has no name: ffmpeg reaches it through its own descriptor 3.
    const int reopened = open(output->temporaryPath().c_str(), O_WRONLY | O_CLOEXEC);
    if (reopened < 0)
      throw std::runtime_error(movieFailure(settings.output, systemError(errno)));
    file = raised(Descriptor(reopened), settings.output);
    ffmpegFile = "file:/proc/self/fd/3";
  } else {
    ffmpegFile = "file:" + output->temporaryPath();
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error(movieFailure(settings.output, systemError(errno)));
  Descriptor inputRead(ends[0]), inputWrite(ends[1]);
  if (pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error(movieFailure(settings.output, systemError(errno)));
  Descriptor messagesRead(ends[0]), messagesWrite(ends[1]);
  const Descriptor ffmpegInput = raised(std::move(inputRead), settings.output);
  const Descriptor ffmpegMessages = raised(std::move(messagesWrite), settings.output);
  input = std::move(inputWrite);
  messages = std::move(messagesRead);
  fcntl(input.get(), F_SETPIPE_SZ, kPipeBytes);
  setNonBlocking(input, settings.output);
  setNonBlocking(messages, settings.output);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, ffmpegInput.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, ffmpegMessages.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, ffmpegMessages.get(), 2);
  if (file)
    posix_spawn_file_actions_adddup2(&actions, file.get(), 3);
  // A process group of its own, which the destructor stops as a whole, and
  // which a terminal's Ctrl-C leaves alone: ffmpeg ends when qzrender does,
  // with its input. Signals as a fresh process has them.
  sigset_t none, pipeSignal;
  sigemptyset(&none);
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);

  std::vector<std::string> arguments = ffmpegArguments(settings, ffmpegFile);
  arguments.insert(arguments.begin(), program);
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int error = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    child = -1;
    throw std::runtime_error(movieFailure(settings.output, "cannot start " + program + ": " + systemError(error)));
  }
  watchedGroup.watch(child);
  try {
    feeder = std::thread([this] { feed(); });
  } catch (...) {
    kill(-child, SIGKILL);
    reap();
    throw;
  }
}

void MovieWriter::Encoder::feed() {
  // A write to a pipe that ffmpeg has closed fails with EPIPE here, rather
  // than raise SIGPIPE, which would end qzrender. A SIGPIPE left pending on
  // this thread goes with it.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  Fed result = Fed::whole;
  bool stopped = false;
  for (;;) {
    std::vector<unsigned char> frame;
    {
      std::unique_lock lock(mutex);
      // In ticks, as settings.cancel is set without a notification.
      while (!changed.wait_for(lock, std::chrono::milliseconds(kTickMilliseconds),
                               [this] { return stopping || closing || isCancelled() || !queue.empty(); })) {
      }
      stopped = stopping;
      if (isCancelled())
        result = Fed::cancelled;
      if (stopping || isCancelled() || queue.empty())
        break;
      frame = std::move(queue.front());
      queue.pop_front();
    }
    changed.notify_all();
    result = writeFrame(frame);
    {
      std::lock_guard lock(mutex);
      spare.push_back(std::move(frame));
      stopped = stopping;
    }
    if (result != Fed::whole)
      break;
  }
  // Every frame given: ffmpeg must take them all before its input ends, or
  // an encoder that never reads would hold the movie's end forever.
  if (result == Fed::whole && !stopped)
    result = drain();
  if (result == Fed::stalled || result == Fed::cancelled)
    killGroup();
  input.reset(); // ffmpeg's end of input
  if (result != Fed::stalled && result != Fed::cancelled && !stopped) {
    readMessages(true);
    if (isCancelled()) // while ffmpeg was ending
      killGroup();
  }
  {
    std::lock_guard lock(mutex);
    fed = true;
    writeFailed = result == Fed::gone;
    stalled = result == Fed::stalled;
  }
  changed.notify_all();
}

// Writes the frame as ffmpeg takes it, reading its messages meanwhile, so
// that ffmpeg never waits on a full pipe of messages while this waits on it.
// Stalled when ffmpeg has taken nothing for stallLimit.
MovieWriter::Encoder::Fed MovieWriter::Encoder::writeFrame(const std::vector<unsigned char> &frame) {
  size_t at = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  int unread = unreadBytes(input);
  while (at < frame.size()) {
    if (isCancelled())
      return Fed::cancelled;
    pollfd ready[2] = {{input.get(), POLLOUT, 0}, {messages.get(), POLLIN, 0}};
    if (poll(ready, messages ? 2 : 1, kTickMilliseconds) < 0) {
      if (errno == EINTR)
        continue;
      return Fed::gone;
    }
    if (messages && ready[1].revents != 0)
      readMessages(false);
    const auto now = std::chrono::steady_clock::now();
    if (ready[0].revents == 0) {
      // ffmpeg reading less than the pipe needs to take more is progress.
      if (const int nowUnread = unreadBytes(input); nowUnread < unread) {
        lastProgress = now;
        unread = nowUnread;
      } else if (now - lastProgress >= stallLimit) {
        return Fed::stalled;
      }
      continue;
    }
    const ssize_t written = ::write(input.get(), frame.data() + at, frame.size() - at);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return Fed::gone; // EPIPE: ffmpeg is gone
    }
    at += static_cast<size_t>(written);
    lastProgress = now;
    unread = unreadBytes(input);
  }
  return Fed::whole;
}

// Waits until ffmpeg has taken every byte in the pipe, as long as it takes
// some within each stallLimit.
MovieWriter::Encoder::Fed MovieWriter::Encoder::drain() {
  auto lastProgress = std::chrono::steady_clock::now();
  for (int unread = unreadBytes(input); unread > 0;) {
    if (isCancelled())
      return Fed::cancelled;
    // The input's end reports only an error: ffmpeg gone with bytes unread.
    pollfd ready[2] = {{input.get(), 0, 0}, {messages.get(), POLLIN, 0}};
    if (poll(ready, messages ? 2 : 1, kTickMilliseconds) > 0) {
      if (ready[0].revents != 0)
        return Fed::gone;
      readMessages(false);
    }
    const int nowUnread = unreadBytes(input);
    const auto now = std::chrono::steady_clock::now();
    if (nowUnread < unread)
      lastProgress = now;
    else if (now - lastProgress >= stallLimit)
      return Fed::stalled;
    unread = nowUnread;
  }
  return Fed::whole;
}

void MovieWriter::Encoder::killGroup() {
  std::lock_guard lock(mutex);
  if (child > 0)
    kill(-child, SIGKILL);
}

void MovieWriter::Encoder::readMessages(bool untilEnd) {
  char buffer[4096];
  while (messages) {
    if (untilEnd) {
      // A cancel kills ffmpeg, whose end closes this pipe, unless something
      // outside its group holds it open: looked at each tick all the same.
      pollfd ready = {messages.get(), POLLIN, 0};
      const int count = poll(&ready, 1, kTickMilliseconds);
      if (count < 0 && errno != EINTR) {
        messages.reset();
        return;
      }
      if (count <= 0) {
        if (isCancelled())
          return;
        continue;
      }
    }
    const ssize_t count = ::read(messages.get(), buffer, sizeof buffer);
    if (count > 0) {
      tail.append(buffer, static_cast<size_t>(count));
      if (tail.size() > 2 * kMessageTail)
        tail.erase(0, tail.size() - kMessageTail);
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
      messages.reset();
    } else if (errno == EAGAIN && !untilEnd) {
      return;
    }
  }
}

std::optional<int> MovieWriter::Encoder::reap() {
  // Waits for ffmpeg's end leaving it a zombie, which keeps its id and
  // group from any new process while cancel() may still signal them; then
  // collects it under the mutex.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex);
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  watchedGroup.forget();
  child = -1;
  if (waited < 0) {
    waitError = errno;
    return std::nullopt;
  }
  return status;
}

std::string MovieWriter::Encoder::whyFailed(std::optional<int> status) const {
  if (isCancelled())
    return "the movie was cancelled";
  std::string why;
  if (stalled)
    why = "ffmpeg took none of its input for " + std::to_string(stallLimit.count()) +
          " s, and was stopped (is QZ_FFMPEG an encoder that reads its standard input?)";
  else if (!status) // a process that ignores SIGCHLD has its children reaped for it
    why = "how ffmpeg ended is unknown (" + systemError(waitError) + ")";
  else if (WIFSIGNALED(*status))
    why =
        "ffmpeg was killed by signal " + std::to_string(WTERMSIG(*status)) + " (" + strsignal(WTERMSIG(*status)) + ")";
  else if (WEXITSTATUS(*status) != 0)
    why = "ffmpeg failed with exit status " + std::to_string(WEXITSTATUS(*status));
  else if (writeFailed)
    why = "ffmpeg stopped reading its input before the last frame";
  else
    return "";
  // ffmpeg knows the file by the name it was given: the user by the output's.
  std::string text = tail;
  replaceAll(text, ffmpegFile, settings.output);
  replaceAll(text, ffmpegFile.substr(std::strlen("file:")), settings.output);
  const std::string lines = lastLines(text);
  return lines.empty() ? why : why + ": " + lines;
}

// Leaves nothing of the movie, and stays failed.
void MovieWriter::Encoder::fail(const std::string &why) {
  output.reset();
  ended = true;
  failure = movieFailure(settings.output, why);
  throw std::runtime_error(failure);
}

MovieWriter::MovieWriter(const MovieSettings &settings) {
  checkMovieSettings(settings);
  const std::string program = findFfmpeg(settings.output);
  auto encoder = std::make_unique<Encoder>();
  encoder->settings = settings;
  encoder->frameBytes = static_cast<size_t>(settings.width) * static_cast<size_t>(settings.height) *
                        static_cast<size_t>(settings.channels);
  encoder->stallLimit = std::chrono::seconds(stallSeconds());
  encoder->output = std::make_unique<OutputFile>(settings.output);
  encoder->start(program);
  encoder_ = std::move(encoder);
}

void MovieWriter::addFrame(const unsigned char *bytes) {
  Encoder &encoder = *encoder_;
  if (encoder.ended)
    throw std::runtime_error(encoder.failure.empty() ? movieFailure(encoder.settings.output, "the movie is finished")
                                                     : encoder.failure);
  std::vector<unsigned char> frame;
  bool fed = false;
  {
    std::unique_lock lock(encoder.mutex);
    while (!encoder.changed.wait_for(lock, std::chrono::milliseconds(kTickMilliseconds), [&] {
      return encoder.fed || encoder.isCancelled() || encoder.queue.size() < size_t{kQueuedFrames};
    })) {
    }
    fed = encoder.fed || encoder.isCancelled();
    if (!fed && !encoder.spare.empty()) {
      frame = std::move(encoder.spare.back());
      encoder.spare.pop_back();
    }
  }
  if (fed) {
    // ffmpeg ended before its input did, or the movie was cancelled:
    // however it ended, a failure.
    encoder.feeder.join();
    encoder.fail(encoder.whyFailed(encoder.reap()));
  }
  frame.assign(bytes, bytes + encoder.frameBytes);
  {
    std::lock_guard lock(encoder.mutex);
    encoder.queue.push_back(std::move(frame));
  }
  encoder.changed.notify_all();
  ++encoder.frames;
}

void MovieWriter::finish() {
  Encoder &encoder = *encoder_;
  if (encoder.ended)
    throw std::runtime_error(encoder.failure.empty() ? movieFailure(encoder.settings.output, "the movie is finished")
                                                     : encoder.failure);
  {
    std::lock_guard lock(encoder.mutex);
    encoder.closing = true;
  }
  encoder.changed.notify_all();
  encoder.feeder.join();
  const std::string why = encoder.whyFailed(encoder.reap());
  if (!why.empty())
    encoder.fail(why);
  if (encoder.frames == 0)
    encoder.fail("a movie needs at least one frame");
  encoder.ended = true;
  encoder.output->commit();
}

void MovieWriter::cancel() {
  Encoder &encoder = *encoder_;
  encoder.cancelled.store(true);
  encoder.killGroup();
  encoder.changed.notify_all();
}

MovieWriter::~MovieWriter() {
  if (!encoder_)
    return;
  Encoder &encoder = *encoder_;
  if (encoder.child > 0) {
    {
      std::lock_guard lock(encoder.mutex);
      encoder.stopping = true;
    }
    kill(-encoder.child, SIGKILL);
    encoder.changed.notify_all();
    if (encoder.feeder.joinable())
      encoder.feeder.join();
    encoder.reap();
  }
  // The temporary file goes with the encoder's OutputFile.
}

void checkMovieOutput(const MovieSettings &settings) {
  checkMovieSettings(settings);
  findFfmpeg(settings.output);
  // Makes, and drops, the temporary file the movie would be written to.
  OutputFile probe(settings.output);
}

} // namespace qzrender
