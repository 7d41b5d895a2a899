/*
 * Reads a scene and picks the instance to render. Library and include files are each searched on a
 * path built in a fixed order: the given folders, then the environment variable's list, then the
 * scene's own folder, then the installed folders. loadScene then applies the overrides to the read
 * scene and chooses the root instance and its member from the shader text.
 */
#include "scene_loading.h"

#include <filesystem>

#include "network_builder.h"
#include "parser.h"
#include "platform.h"
#include "qzhost/utf8_path.h"

namespace qzrender {
namespace {

std::string sceneFolder(const std::string &scene) {
  // A bare file name such as "a.scene" has an empty parent path, so the folder becomes "." rather
  // than an empty entry.
  const std::filesystem::path folder = qzhost::utf8Path(scene).parent_path();
  return folder.empty() ? "." : qzhost::utf8Text(folder);
}

// The given folders, the renderer family's variable, the scene's folder, the
// installed folders: the first that holds the file wins.
qzscene::SearchPath searchPath(const std::vector<std::string> &given, const char *variable, const std::string &scene,
                               const std::vector<std::string> &installed) {
  qzscene::SearchPath path(given);
  path.appendList(environmentVariable(variable));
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
  // Overrides are applied one by one in the order given, after the whole scene is read and before
  // the root is chosen.
  for (const std::string &override : source.overrides)
    qzscene::applyOverride(loaded.scene, override);
  loaded.root = qzscene::chooseRoot(loaded.scene, source.shader);
  loaded.rootMember = qzscene::chooseRootMember(loaded.scene, source.shader);
  return loaded;
}

} // namespace qzrender
