#include "work_pool.h"

#include <pthread.h>

namespace qzexplore {

WorkPool::WorkPool(std::string threadName, size_t maxThreads)
    : name_(std::move(threadName)), maxThreads_(std::max<size_t>(1, maxThreads)) {}

WorkPool::~WorkPool() { stop(); }

bool WorkPool::submit(Task task, const std::function<void()> &beforeQueued) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_)
      return false;
    beforeQueued();
    tasks_.push_back(std::move(task));
    // Queued tasks beyond the idle threads get a thread of their own, up to
    // the bound; beyond it they wait their turn.
    if (tasks_.size() > idle_ && threads_.size() < maxThreads_)
      threads_.emplace_back(&WorkPool::work, this);
  }
  queued_.notify_one();
  return true;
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
  pthread_setname_np(pthread_self(), name_.c_str());
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    queued_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty())
      return; // stopping
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task(false);
    lock.lock();
  }
}

} // namespace qzexplore
