// How deep the map goes: the limit the server gives the page, against the
// tiles the server then renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tile_grid.h"

namespace {

using qzexplore::TileAddress;

TEST(ZoomDepths, EveryZoomThePageAllowsIsOneTheTilesServe) {
  const std::vector<qzexplore::ZoomDepth> depths = qzexplore::zoomDepths();
  ASSERT_FALSE(depths.empty());
  EXPECT_EQ(depths.front().zoom, qzexplore::kDeepestZoom);
  for (size_t i = 0; i < depths.size(); ++i) {
    const qzexplore::ZoomDepth &depth = depths[i];
    SCOPED_TRACE(depth.zoom);
    if (i > 0) {
      EXPECT_LT(depth.zoom, depths[i - 1].zoom);
      EXPECT_GT(depth.extent, depths[i - 1].extent);
    }
    // The tiles at the farthest bound the page allows, on either side, and
    // one zoom deeper still: the page keeps a factor of two to spare.
    for (int z : {depth.zoom, depth.zoom + 1}) {
      const auto far = static_cast<int64_t>(std::floor(std::ldexp(depth.extent, z - 8)));
      for (const TileAddress &tile : {TileAddress{z, far, far}, TileAddress{z, -far - 1, -far - 1}})
        EXPECT_NO_THROW(qzexplore::tileFrame(tile)) << tile.x;
    }
  }
  // Near (-0.747, 0.11), as in the browser's test: zoom 23, whose pixels are
  // twice the scalars' spacing there (2^-24), and no deeper.
  const auto at = std::find_if(depths.begin(), depths.end(), [](const auto &depth) { return 0.75 <= depth.extent; });
  ASSERT_NE(at, depths.end());
  EXPECT_EQ(at->zoom, 23);
  // Twice as deep as the page's last zoom is where the tiles stop.
  const auto far = static_cast<int64_t>(std::floor(std::ldexp(0.75, 25 - 8)));
  EXPECT_THROW(qzexplore::tileFrame(TileAddress{25, far, 0}), qzexplore::RequestError);
}

} // namespace
