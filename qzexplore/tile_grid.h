// Which qzrender render a map tile is. The view instance's four bounds are
// scalars, and the renderer's texture coordinates are scalars too, so the
// plane is not drawn as one frame: tile (z, x, y) of side S is a region of
// the frame of its block, the tile of zoom z - k that holds it, S x 2^k
// pixels across, with k = min(z, 8) for S = 256 and min(z, 7) for the other
// sides (512, a fine tile whose pixels are those of its 2 x 2 tiles of zoom
// z + 1; 64 and 32, coarse ones). The block's corners become the view
// instance's left, right, bottom and top; the tile is the S x S region at
// its place. Every tile of a block shares one loaded network, and no frame
// is wider than 65536 pixels, so u and v keep 8 bits below the pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "render_settings.h"
#include "request.h"
#include "view_rectangle.h"

namespace qzexplore {

struct TileBlock {
  int z = 0;
  int64_t x = 0, y = 0;
  bool operator==(const TileBlock &) const = default;
};

struct TileFrame {
  TileBlock block;
  qzscene::ViewRectangle view;       // the block's corners, as scalars
  qzrender::RenderSettings settings; // frame and region; one sample, one thread
};

// Throws RequestError(400) when the tile lies beyond the scalars' range, or
// (RequestError(422)) when its pixels are finer than the spacing of the
// scalars at its corners: there the view cannot go deeper.
TileFrame tileFrame(const TileAddress &tile);

// The rectangle rounded to scalars; RequestError(422) when `pixelsAcross`
// pixels over it would be finer than the scalars' spacing.
qzscene::ViewRectangle scalarView(const PlaneRectangle &view, double pixelsAcross);

// How deep the page lets the map go. Zoom z (pixels of 2^-z plane units) is
// allowed while every bound of the map lies within `extent` of 0, the
// largest extent for which the tiles' blocks (up to 65536 pixels past the
// map) would hold pixels of half that size: a factor of two to spare over
// what tileFrame refuses. Deepest first, from zoom kDeepestZoom to 1; a map
// beyond every extent stops at zoom 0.
constexpr int kDeepestZoom = 80;
struct ZoomDepth {
  int zoom = 0;
  double extent = 0.0;
};
std::vector<ZoomDepth> zoomDepths();

} // namespace qzexplore
