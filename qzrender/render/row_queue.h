// Work shared by the render threads: rows, or bands of rows, handed out in
// order from a counter, and the rows done, which the calling thread reports
// as progress. A thread asks `stopped()` before it takes a row or band: one
// relaxed load beside a row's work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qzrender {

struct RowQueue {
  int totalRows = 0;
  std::atomic<int> next{0}; // the next row or band to take
  std::atomic<int> done{0}; // rows finished
  std::atomic<uint64_t> unserved{0};
  std::atomic<uint64_t> samples{0}; // taken for the image's pixels, where counted as they go
  std::atomic<uint64_t> fatalReports{0};
  const std::atomic<bool> *cancel = nullptr; // the caller's, when it may stop the render
  std::mutex mutex;
  std::condition_variable finished;

  bool stopped() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

  void rowsDone(int rows) {
    if (done.fetch_add(rows) + rows == totalRows) {
      std::lock_guard lock(mutex);
      finished.notify_all();
    }
  }
};

} // namespace qzrender
