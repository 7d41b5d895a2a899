#include "tile_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzexplore {
namespace {

constexpr int kBlockLevels = 8; // a block is at most 2^8 tiles across

// The largest gap between neighbouring scalars at any of the four corners.
double scalarSpacing(const qzscene::ViewRectangle &view) {
  const float largest =
      std::max({std::fabs(view.left), std::fabs(view.right), std::fabs(view.bottom), std::fabs(view.top)});
  return static_cast<double>(std::nextafter(largest, std::numeric_limits<float>::infinity())) - largest;
}

qzscene::ViewRectangle rounded(const PlaneRectangle &view) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  for (double bound : {view.left, view.right, view.bottom, view.top})
    if (!(std::fabs(bound) <= kLargest))
      throw RequestError(400, "the tile lies beyond the range of a scalar");
  return {static_cast<float>(view.left), static_cast<float>(view.right), static_cast<float>(view.bottom),
          static_cast<float>(view.top)};
}

void checkDepth(const qzscene::ViewRectangle &view, double pixelsAcross) {
  const double pixel = (static_cast<double>(view.right) - view.left) / pixelsAcross;
  if (!(view.left < view.right && view.bottom < view.top) || pixel < scalarSpacing(view))
    throw RequestError(422, "the view cannot go deeper here: its pixels would be finer than the spacing of the "
                            "scalars that hold the view's corners");
}

} // namespace

TileFrame tileFrame(const TileAddress &tile) {
  const int levels = std::min(tile.z, kBlockLevels);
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

} // namespace qzexplore
