#include "page_folder.h"

#include <filesystem>

namespace qzexplore {

std::string pageFolder() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path bin = fs::read_symlink("/proc/self/exe", error).parent_path();
  if (error)
    return {};
  for (const fs::path &folder : {bin / QZ_INSTALLED_PAGE, bin / ".." / "explore"})
    if (fs::is_regular_file(folder / "index.html", error))
      return folder.lexically_normal().string();
  return {};
}

} // namespace qzexplore
