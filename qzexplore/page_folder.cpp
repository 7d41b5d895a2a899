/*
 * Looks for index.html first in the installed page folder beside bin, then in the build tree's
 * explore folder, and returns the first match normalized, or empty.
 */
#include "page_folder.h"

#include <filesystem>

#include "platform.h"

namespace qzexplore {

std::string pageFolder() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path executable = qzrender::executablePath();
  if (executable.empty())
    return {};
  const fs::path bin = executable.parent_path();
  for (const fs::path &folder : {bin / QZ_INSTALLED_PAGE, bin / ".." / "explore"})
    if (fs::is_regular_file(folder / "index.html", error))
      return folder.lexically_normal().string();
  return {};
}

} // namespace qzexplore
