/*
 * Reads a scene from disk and picks the instance to render. It builds one search path for
 * libraries and one for include files, each in the order: given folders, an environment variable,
 * the scene's folder, then the installed folders. It then applies each --param override in the
 * given order before choosing the root by the shader name, so the root is chosen from the
 * overridden scene.
 */
#include "scene_loading.h"

#include <cstdlib>
#include <filesystem>

#include "network_builder.h"
#include "parser.h"

namespace qzrender {
namespace {

std::string environment(const char *name) {
  const char *value = std::getenv(name);
  // An unset variable gives an empty list.
  return value ? value : "";
}

std::string sceneFolder(const std::string &scene) {
  const std::filesystem::path folder = std::filesystem::path(scene).parent_path();
  // A bare file name such as "a.mi" has an empty parent path, so "." stands for the current
  // folder.
  return folder.empty() ? "." : folder.string();
}

// The given folders, the renderer family's variable, the scene's folder, the
// installed folders: the first that holds the file wins.
qzscene::SearchPath searchPath(const std::vector<std::string> &given, const char *variable, const std::string &scene,
                               const std::vector<std::string> &installed) {
  qzscene::SearchPath path(given);
  path.appendList(environment(variable));
  path.append(sceneFolder(scene));
  for (const std::string &folder : installed)
    path.append(folder);
  return path;
}

} // namespace

LoadedScene loadScene(const SceneSource &source, const InstalledFolders &installed) {
  const auto libraries = searchPath(source.libraryFolders, "MI_LIBRARY_PATH", source.scene, installed.plugins);
  const auto includes = searchPath(source.includeFolders, "MI_RAY_INCPATH", source.scene, installed.declarations);
  LoadedScene loaded;
  loaded.scene = qzscene::readScene(source.scene, libraries, includes);
  for (const std::string &override : source.overrides)
    qzscene::applyOverride(loaded.scene, override);
  // An empty shader name leaves the choice of root to chooseRoot.
  loaded.root = qzscene::chooseRoot(loaded.scene, source.shader);
  return loaded;
}

} // namespace qzrender
