#include "tile_cache.h"

#include <gtest/gtest.h>

namespace {

std::string key(int n) {
  std::string text = "k";
  return text.append(std::to_string(n));
}

TEST(TileCache, KeepsTheMostRecentlyUsedWithinItsBound) {
  // Each entry counts its key and its bytes: 102, so nine fit in 1000.
  qzexplore::TileCache cache(1000);
  auto put = [&](int n) { cache.put(key(n), std::make_shared<const std::string>(100, 'x')); };
  for (int n = 0; n < 20; ++n)
    put(n);
  EXPECT_FALSE(cache.find("k0"));
  EXPECT_FALSE(cache.find("k10"));
  EXPECT_TRUE(cache.find("k11"));
  EXPECT_TRUE(cache.find("k19"));
  // Asking for an entry keeps it past newer ones.
  ASSERT_TRUE(cache.find("k12"));
  for (int n = 20; n < 25; ++n)
    put(n);
  EXPECT_TRUE(cache.find("k12"));
  EXPECT_FALSE(cache.find("k13"));
  // An entry larger than the whole cache is not kept, and evicts nothing.
  cache.put("huge", std::make_shared<const std::string>(5000, 'x'));
  EXPECT_FALSE(cache.find("huge"));
  EXPECT_TRUE(cache.find("k24"));
}

} // namespace
