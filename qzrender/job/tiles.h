// A frame cut into C x R tiles: tile K (from 0) is column K % C of row K / C,
// row 0 at the top, so that a job array's task index is the tile number.
// Tile edges fall at floor(i * W / C): the tiles differ by at most one pixel
// in size and cover the frame exactly once.
#pragma once

#include <string>
#include <vector>

#include "render_settings.h"

namespace qzrender {

struct TileGrid {
  int columns = 0, rows = 0;
  long long count() const { return static_cast<long long>(columns) * rows; }
};

Region tileRegion(const TileGrid &grid, int width, int height, int tile);

} // namespace qzrender

namespace qzrender {

// What a tile's EXR says of its place among the others, beside the metadata
// every image has: the grid ("4x4"), the tile's number, and the command that
// renders it (run from any folder). These belong to the piece alone; the
// assembled image does not carry them.
inline constexpr const char *kTilesAttribute = "qzrender:tiles";
inline constexpr const char *kTileAttribute = "qzrender:tile";
inline constexpr const char *kCommandAttribute = "qzrender:command";

// The command that renders tile `tile` as this process does: its folder, the
// executable's full path and `arguments` (the command line after the
// program's name) with their --tile replaced, quoted for a POSIX shell.
std::string tileCommand(const std::vector<std::string> &arguments, int tile);

// `command` (a tileCommand for `pieceTile`) made to render `tile` instead;
// empty when it is no such command.
std::string commandForTile(const std::string &command, int pieceTile, int tile);

} // namespace qzrender
