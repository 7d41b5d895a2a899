// Writes an animation's frames on a thread of their own while the next frame
// renders, so that encoding, the disk's flush (or a movie encoder's pipe)
// and the render overlap. One frame at a time, in order: handing over a
// frame waits for the one before, and the failure of a write is thrown by
// the next hand-over or by finish().
#pragma once

#include <functional>
#include <future>

namespace qzrender {

class BackgroundWriter {
public:
  BackgroundWriter() = default;
  ~BackgroundWriter(); // waits for the write in hand; its failure is dropped
  BackgroundWriter(const BackgroundWriter &) = delete;
  BackgroundWriter &operator=(const BackgroundWriter &) = delete;

  void write(std::function<void()> job);
  void finish();

private:
  std::future<void> pending_;
};

} // namespace qzrender
