/*
 * Finds the plug-in, declaration and library folders that belong to an executable. It tries two
 * places for each kind, relative to the executable's bin folder, and keeps only those that exist.
 * Each kept path is normalised, and a path already in the list is not added again.
 */
#include "install_paths.h"

#include <algorithm>
#include <filesystem>

#include "platform.h"
#include "qzhost/utf8_path.h"

namespace qzrender {
namespace {

// An error from the check counts as no folder. Paths are compared as normalised text, so
// "bin/../lib" and a second route to the same folder are listed once.
void addIfFolder(std::vector<std::string> &list, const std::filesystem::path &folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    return;
  const std::string normal = qzhost::utf8Text(folder.lexically_normal());
  if (std::find(list.begin(), list.end(), normal) == list.end())
    list.push_back(normal);
}

} // namespace

InstalledFolders installedFolders() {
  const std::filesystem::path executable = executablePath();
  // When the system cannot tell the executable's path, every list is empty.
  if (executable.empty())
    return {};
  return installedFoldersFrom(executable.parent_path());
}

InstalledFolders installedFoldersFrom(const std::filesystem::path &bin) {
  InstalledFolders folders;
  // Relative to the executable's folder; set by the build from the install
  // layout (e.g. ../lib/qzfractal).
  addIfFolder(folders.plugins, bin / QZ_INSTALLED_PLUGINS);
  addIfFolder(folders.plugins, bin / ".." / "plugins");
  addIfFolder(folders.declarations, bin / QZ_INSTALLED_DECLARATIONS);
  addIfFolder(folders.declarations, bin / ".." / "declarations");
  addIfFolder(folders.libraries, bin / QZ_INSTALLED_LIBRARIES);
  addIfFolder(folders.libraries, bin / QZ_BUILD_LIBRARIES);
  return folders;
}

} // namespace qzrender
