// The watched files and process groups, as slots the signal handlers read
// without locks: a writer claims a free slot with compare-and-swap and
// clears it when done. A writer whose slot cannot be had (more than
// kSlots pending at once) goes unwatched: its temporary file is then
// removed by the next write of its target, as after a kill.
#include <atomic>

#include "signal_cleanup.h"

namespace qzrender {
namespace {

using signal_cleanup::PathCharacter;

constexpr int kSlots = 128;
std::atomic<bool> watching{false};
std::atomic<const PathCharacter *> files[kSlots];
std::atomic<long long> groups[kSlots];

template <typename T> int claim(std::atomic<T> (&slots)[kSlots], T value, T empty) {
  for (int slot = 0; slot < kSlots; ++slot) {
    T expected = empty;
    if (slots[slot].compare_exchange_strong(expected, value))
      return slot;
  }
  return -1;
}

static_assert(std::atomic<const PathCharacter *>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the signal handlers read the slots");

} // namespace

void WatchedFile::watch(const std::filesystem::path &path) {
  forget();
  if (!watching.load())
    return;
  path_ = path;
  slot_ = claim(files, path_.c_str(), static_cast<const PathCharacter *>(nullptr));
}

void WatchedFile::forget() {
  if (slot_ >= 0)
    files[slot_].store(nullptr);
  slot_ = -1;
}

void WatchedProcessGroup::watch(long long group) {
  forget();
  if (watching.load() && group > 0)
    slot_ = claim(groups, group, 0LL);
}

void WatchedProcessGroup::forget() {
  if (slot_ >= 0)
    groups[slot_].store(0);
  slot_ = -1;
}

namespace signal_cleanup {

void removeWatchedFiles(void (*remove)(const PathCharacter *path)) {
  for (auto &slot : files)
    if (const PathCharacter *path = slot.load())
      remove(path);
}

void killWatchedGroups(void (*kill)(long long group)) {
  for (auto &slot : groups)
    if (const long long group = slot.load(); group > 0)
      kill(group);
}

void startWatching() { watching.store(true); }

} // namespace signal_cleanup
} // namespace qzrender
