/*
 * Works out the pixel rectangle of one tile of a grid and builds the shell command that re-renders
 * a single tile. commandForTile can later retarget such a command to another tile by swapping its
 * trailing tile number.
 */
#include "tiles.h"

#include <filesystem>

#include "platform.h"
#include "qzhost/utf8_path.h"
#include "shell_quoted.h"

namespace qzrender {
namespace {

// The product is taken in long long so that index * size cannot overflow int. For size 10 and 3
// parts, the edges are 0, 3, 6 and 10.
int edge(int index, int size, int parts) { return static_cast<int>(static_cast<long long>(index) * size / parts); }

} // namespace

Region tileRegion(const TileGrid &grid, int width, int height, int tile) {
  const int column = tile % grid.columns;
  const int row = tile / grid.columns;
  // Bounds are inclusive, so each tile ends one pixel before the next edge. With width 10 and 3
  // columns, column 1 runs over x 3 to 5.
  return Region{edge(column, width, grid.columns), edge(row, height, grid.rows),
                edge(column + 1, width, grid.columns) - 1, edge(row + 1, height, grid.rows) - 1};
}

} // namespace qzrender

namespace qzrender {
namespace {

std::string tileSuffix(int tile) { return std::string(" --tile ").append(std::to_string(tile)); }

} // namespace

std::string tileCommand(const std::vector<std::string> &arguments, int tile) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  std::string command("cd ");
  command.append(shellQuoted(qzhost::utf8Text(folder)))
      .append(" && ")
      .append(shellQuoted(qzhost::utf8Text(executablePath())));
  for (size_t i = 0; i < arguments.size(); ++i) {
    // Any --tile already given is dropped together with its value, so that only the suffix
    // appended at the end names a tile.
    if (arguments[i] == "--tile") {
      ++i; // its value; the number goes last, where commandForTile finds it
      continue;
    }
    command.append(" ").append(shellQuoted(arguments[i]));
  }
  return command.append(tileSuffix(tile));
}

std::string commandForTile(const std::string &command, int pieceTile, int tile) {
  const std::string suffix = tileSuffix(pieceTile);
  // Only a command that ends exactly in " --tile <pieceTile>" is accepted. For example, "...
  // --tile 3" with tile 7 becomes "... --tile 7".
  if (!command.ends_with(suffix))
    return {};
  return command.substr(0, command.size() - suffix.size()).append(tileSuffix(tile));
}

} // namespace qzrender
