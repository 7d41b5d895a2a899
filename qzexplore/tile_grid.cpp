#include "tile_grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace qzexplore {
namespace {

constexpr int kBlockLevels = 8; // a block is at most 2^8 tiles across

qzscene::ViewRectangle rounded(const PlaneRectangle &view) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  for (double bound : {view.left, view.right, view.bottom, view.top})
    if (!(std::fabs(bound) <= kLargest))
      throw RequestError(400, "the tile lies beyond the range of a scalar");
  return {static_cast<float>(view.left), static_cast<float>(view.right), static_cast<float>(view.bottom),
          static_cast<float>(view.top)};
}

void checkDepth(const qzscene::ViewRectangle &view, double pixelsAcross) {
  // Square pixels, as the page shows them.
  const double pixel = (static_cast<double>(view.right) - view.left) / pixelsAcross;
  if (!qzscene::scalarsHoldPixels(view, pixel, pixel))
    throw RequestError(422, "the view cannot go deeper here: its pixels would be finer than the spacing of the "
                            "scalars that hold the view's corners");
}

} // namespace

TileFrame tileFrame(const TileAddress &tile) {
  // A fine tile (512) is a tile of the next zoom's block frame, one level
  // less deep, so that the frame stays within 65536 pixels and its pixels are
  // those of its four tiles of the next zoom, bit for bit. Coarse tiles, which
  // the page asks for at the zoom of its fine ones, take the same block, so
  // that both layers of a view render with the same loaded networks.
  const int levels = std::min(tile.z, tile.size == 256 ? kBlockLevels : kBlockLevels - 1);
  TileFrame frame;
  frame.block = TileBlock{tile.z - levels, tile.x >> levels, tile.y >> levels};
  // The block's side in plane units, 256 / 2^z_block: a power of two, so the
  // corners are exact in doubles and rounded once, to scalars.
  const double side = std::ldexp(1.0, 8 - frame.block.z);
  frame.view = rounded(
      PlaneRectangle{static_cast<double>(frame.block.x) * side, static_cast<double>(frame.block.x + 1) * side,
                     -static_cast<double>(frame.block.y + 1) * side, -static_cast<double>(frame.block.y) * side});
  const int frameSide = tile.size << levels;
  checkDepth(frame.view, frameSide);
  qzrender::RenderSettings &settings = frame.settings;
  settings.width = settings.height = frameSide;
  const int x0 = static_cast<int>(tile.x - (frame.block.x << levels)) * tile.size;
  const int y0 = static_cast<int>(tile.y - (frame.block.y << levels)) * tile.size;
  settings.region = qzrender::Region{x0, y0, x0 + tile.size - 1, y0 + tile.size - 1};
  settings.samples = 1;
  settings.threads = 1;
  return frame;
}

qzscene::ViewRectangle scalarView(const PlaneRectangle &view, double pixelsAcross) {
  const qzscene::ViewRectangle scalars = rounded(view);
  checkDepth(scalars, pixelsAcross);
  return scalars;
}

std::vector<ZoomDepth> zoomDepths() {
  constexpr double kBlockReach = 256 << kBlockLevels;
  std::vector<ZoomDepth> depths;
  for (int z = kDeepestZoom; z > 0; --z) {
    const double pixel = std::ldexp(1.0, -z);
    auto holds = [&](double extent) {
      const float reach = static_cast<float>(extent + kBlockReach * pixel);
      return qzscene::scalarsHoldPixels({-reach, reach, -reach, reach}, pixel / 2, pixel / 2);
    };
    // The test only gets harder as the extent grows, so the largest extent
    // that passes is found by halving the range of non-negative doubles,
    // whose bit patterns are in the doubles' order.
    uint64_t passes = 0, fails = std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity());
    while (fails - passes > 1) {
      const uint64_t middle = passes + (fails - passes) / 2;
      (holds(std::bit_cast<double>(middle)) ? passes : fails) = middle;
    }
    if (holds(0.0))
      depths.push_back({z, std::bit_cast<double>(passes)});
  }
  return depths;
}

} // namespace qzexplore
