// The geometry behind farm work: tiles that cover a frame exactly once,
// and a zoom that starts and ends exactly on its rectangles, moves at a
// steady rate, and is refused where float bounds run out.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tiles.h"
#include "zoom.h"

namespace {

using qzrender::Region;
using qzrender::TileGrid;
using qzscene::ViewRectangle;

TEST(Tiles, CoverTheFrameOnceRowByRowFromTheTopLeft) {
  struct Case {
    int width, height, columns, rows;
  };
  for (const Case &c : {Case{64, 48, 3, 2}, Case{7, 5, 7, 5}, Case{100, 1, 3, 1}, Case{65536, 3, 4, 3}}) {
    std::vector<int> hits(static_cast<size_t>(c.width) * c.height);
    const TileGrid grid{c.columns, c.rows};
    for (int tile = 0; tile < grid.count(); ++tile) {
      const Region region = qzrender::tileRegion(grid, c.width, c.height, tile);
      for (int y = region.y0; y <= region.y1; ++y)
        for (int x = region.x0; x <= region.x1; ++x)
          ++hits[static_cast<size_t>(y) * c.width + x];
    }
    for (int hit : hits)
      ASSERT_EQ(hit, 1) << c.width << "x" << c.height << " in " << c.columns << "x" << c.rows;
  }
  // Tile 1 of 3x2 is the top middle one; tile 3 starts the second row.
  EXPECT_EQ(qzrender::tileRegion({3, 2}, 64, 48, 1), (Region{21, 0, 41, 23}));
  EXPECT_EQ(qzrender::tileRegion({3, 2}, 64, 48, 3), (Region{0, 24, 20, 47}));
}

TEST(Tiles, CommandForAnotherTile) {
  const std::string command = qzrender::tileCommand({"s.mi", "--tile", "3", "-o", "t.%d.exr", "--tiles", "2x2"}, 3);
  EXPECT_TRUE(command.ends_with("'s.mi' '-o' 't.%d.exr' '--tiles' '2x2' --tile 3")) << command;
  EXPECT_EQ(qzrender::commandForTile(command, 3, 0), command.substr(0, command.size() - 1) + "0");
  EXPECT_EQ(qzrender::commandForTile(command, 2, 0), "");
}

TEST(Zoom, EndsExactlyOnItsRectanglesAndMovesSteadily) {
  const ViewRectangle from{-2.25f, 0.75f, -1.125f, 1.125f};
  const ViewRectangle to{-0.7436f, -0.7432f, 0.1316f, 0.1319f};
  const int frames = 25;
  EXPECT_EQ(qzrender::zoomFrame(from, to, frames, 0), from);
  EXPECT_EQ(qzrender::zoomFrame(from, to, frames, frames - 1), to);
  // Each frame's width is the last one's times the same factor, and the
  // same point of the plane keeps its place in every frame.
  const double factor = std::pow((to.right - to.left) / static_cast<double>(from.right - from.left), 1.0 / 24);
  const double fixedX =
      (to.left * static_cast<double>(from.right - from.left) - from.left * static_cast<double>(to.right - to.left)) /
      ((from.right - from.left) - static_cast<double>(to.right - to.left));
  for (int frame = 1; frame < frames; ++frame) {
    const ViewRectangle a = qzrender::zoomFrame(from, to, frames, frame - 1);
    const ViewRectangle b = qzrender::zoomFrame(from, to, frames, frame);
    EXPECT_NEAR((b.right - b.left) / static_cast<double>(a.right - a.left), factor, 1e-4) << frame;
    EXPECT_NEAR((fixedX - b.left) / (b.right - b.left), (fixedX - from.left) / (from.right - from.left), 1e-3) << frame;
  }
  EXPECT_EQ(qzrender::zoomIterations(100, 400, 5, 0), 100);
  EXPECT_EQ(qzrender::zoomIterations(100, 400, 5, 2), 250);
  EXPECT_EQ(qzrender::zoomIterations(100, 400, 5, 4), 400);
}

TEST(Zoom, RefusedFromTheFrameWhereFloatBoundsRunOut) {
  const ViewRectangle from{-2.0f, 1.0f, -1.5f, 1.5f};
  // At -0.75 floats are 6e-8 apart: 1e-5 holds some 170 values, 1e-6 some 17.
  const ViewRectangle deep{-0.75f, -0.75f + 1e-6f, 0.1f, 0.1f + 1e-6f};
  const ViewRectangle shallow{-0.75f, -0.75f + 1e-5f, 0.1f, 0.1f + 1e-5f};
  EXPECT_EQ(qzrender::firstUnresolvedFrame(from, shallow, 30, 64, 64), -1);
  const int broken = qzrender::firstUnresolvedFrame(from, deep, 30, 64, 64);
  ASSERT_GT(broken, 0);
  EXPECT_LT(broken, 29);
  EXPECT_EQ(qzrender::firstUnresolvedFrame(from, deep, 30, 16, 16), -1);
}

} // namespace
