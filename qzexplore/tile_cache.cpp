/*
 * Keeps shared strings under keys in a use-ordered list plus a map from key to list position, both
 * guarded by one mutex.
 */
#include "tile_cache.h"

namespace qzexplore {

std::shared_ptr<const std::string> TileCache::find(const std::string &key) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end())
    return nullptr;
  // Splice moves the entry to the front without invalidating the iterators the index holds.
  recent_.splice(recent_.begin(), recent_, found->second);
  return found->second->second;
}

void TileCache::put(const std::string &key, std::shared_ptr<const std::string> png) {
  std::lock_guard lock(mutex_);
  // A key already present is left as it is, and an entry larger than the whole bound is never
  // stored.
  if (index_.count(key))
    return;
  const size_t size = key.size() + png->size();
  if (size > maxBytes_)
    return;
  recent_.emplace_front(key, std::move(png));
  index_[key] = recent_.begin();
  bytes_ += size;
  // Eviction runs from the back; the new front entry survives, since its own size is within the
  // bound.
  while (bytes_ > maxBytes_) {
    const Entry &oldest = recent_.back();
    bytes_ -= oldest.first.size() + oldest.second->size();
    index_.erase(oldest.first);
    recent_.pop_back();
  }
}

} // namespace qzexplore
