#include "work_pool.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qzexplore {

void nameThisThread(const std::string &name) {
  const int error = name.size() > kMaxThreadName ? ERANGE : pthread_setname_np(pthread_self(), name.c_str());
  // Not worth stopping for, but not to be lost: the tests and profilers
  // tell the threads by their names.
  if (error != 0)
    std::fprintf(stderr, "qzexplore: cannot name a thread \"%s\": %s\n", name.c_str(), std::strerror(error));
}

WorkPool::WorkPool(std::string threadName, size_t maxThreads, size_t maxQueued)
    : name_(std::move(threadName)), maxThreads_(std::max<size_t>(1, maxThreads)), maxQueued_(maxQueued) {
  if (name_.size() > kMaxThreadName)
    throw std::invalid_argument("thread name \"" + name_ + "\" is longer than " + std::to_string(kMaxThreadName) +
                                " bytes");
}

WorkPool::~WorkPool() { stop(); }

WorkPool::Submitted WorkPool::submit(Task task, const std::function<void()> &beforeQueued) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_)
      return Submitted::stopping;
    // A task for each thread, and `maxQueued_` more that wait.
    if (tasks_.size() + running_ >= maxThreads_ + maxQueued_)
      return Submitted::full;
    beforeQueued();
    tasks_.push_back(std::move(task));
    // Queued tasks beyond the idle threads get a thread of their own, up to
    // the bound; beyond it they wait their turn.
    if (tasks_.size() > idle_ && threads_.size() < maxThreads_)
      threads_.emplace_back(&WorkPool::work, this);
  }
  queued_.notify_one();
  return Submitted::queued;
}

void WorkPool::stop() {
  std::deque<Task> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    left.swap(tasks_);
  }
  queued_.notify_all();
  for (Task &task : left)
    task(true);
  for (std::thread &thread : threads_)
    if (thread.joinable())
      thread.join();
}

void WorkPool::work() {
  nameThisThread(name_);
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    queued_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty())
      return; // stopping
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    task(false);
    task = nullptr; // what it holds goes before it counts as done
    lock.lock();
    --running_;
  }
}

} // namespace qzexplore
