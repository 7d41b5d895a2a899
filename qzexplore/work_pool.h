// Threads that run what would hold up the server's event loop (a tile that
// waits in the tile queue, a network to load), started as they are needed
// up to a bound. Every task submitted before stop() is run, or told that
// the server stops: a connection waiting for its answer is always given one.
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

class WorkPool {
public:
  // The task's argument is true when the pool stops before running it.
  using Task = std::function<void(bool stopping)>;

  WorkPool(std::string threadName, size_t maxThreads);
  ~WorkPool(); // stop()
  WorkPool(const WorkPool &) = delete;
  WorkPool &operator=(const WorkPool &) = delete;

  // Queues `task`, calling `beforeQueued` first under the pool's lock (so
  // that no thread can run the task before it returns). False, with neither
  // called, once the pool stops.
  bool submit(Task task, const std::function<void()> &beforeQueued);
  // Tasks not yet started are called with `stopping` here; waits for the
  // running ones.
  void stop();

private:
  void work();

  const std::string name_;
  const size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Task> tasks_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

} // namespace qzexplore
