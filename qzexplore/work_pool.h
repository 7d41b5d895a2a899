// Threads that run what would hold up the server's event loop (a tile that
// waits in the tile queue, a network to load, a histogram), started as they
// are needed up to a bound, with a bounded queue behind them. Every task
// submitted before stop() is run, or told that the server stops: a
// connection waiting for its answer is always given one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qzexplore {

// The system takes thread names of at most this many bytes (and refuses
// longer ones without a word unless its answer is read).
constexpr size_t kMaxThreadName = 15;

// Names the calling thread for top -H, profilers and the tests (threads it
// starts take the name with them); says so on standard error when the
// system refuses the name.
void nameThisThread(const std::string &name);

class WorkPool {
public:
  // The task's argument is true when the pool stops before running it.
  using Task = std::function<void(bool stopping)>;
  enum class Submitted { queued, full, stopping };

  // `threadName` of at most kMaxThreadName bytes (std::invalid_argument
  // otherwise); at most `maxQueued` tasks wait beyond the running ones.
  WorkPool(std::string threadName, size_t maxThreads, size_t maxQueued);
  ~WorkPool(); // stop()
  WorkPool(const WorkPool &) = delete;
  WorkPool &operator=(const WorkPool &) = delete;

  // Queues `task`, calling `beforeQueued` first under the pool's lock (so
  // that no thread can run the task before it returns). Neither is called
  // when the queue is full or the pool stops.
  Submitted submit(Task task, const std::function<void()> &beforeQueued);
  // Tasks not yet started are called with `stopping` here; waits for the
  // running ones.
  void stop();

private:
  void work();

  const std::string name_;
  const size_t maxThreads_;
  const size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Task> tasks_;
  size_t idle_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

} // namespace qzexplore
