// The PNG bytes of recently rendered tiles, the least recently used dropped
// first once the cache holds more than its bound in bytes.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qzexplore {

class TileCache {
public:
  explicit TileCache(size_t maxBytes) : maxBytes_(maxBytes) {}
  std::shared_ptr<const std::string> find(const std::string &key);
  void put(const std::string &key, std::shared_ptr<const std::string> png);

private:
  using Entry = std::pair<std::string, std::shared_ptr<const std::string>>;
  std::mutex mutex_;
  size_t maxBytes_;
  size_t bytes_ = 0;
  std::list<Entry> recent_; // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

} // namespace qzexplore
