// Reads a scene the way every qzfractal tool does, so that they all find the
// same files and give the same messages: libraries on the -L folders,
// MI_LIBRARY_PATH, the scene's folder and the installed plug-ins; $include
// files on the -I folders, MI_RAY_INCPATH, the scene's folder and the
// installed declarations; then the --param overrides, then the instance to
// render (--shader, or the scene's last).
#pragma once

#include <string>
#include <vector>

#include "install_paths.h"
#include "scene.h"

namespace qzrender {

struct SceneSource {
  std::string scene;
  std::vector<std::string> libraryFolders;
  std::vector<std::string> includeFolders;
  std::vector<std::string> overrides; // INSTANCE.PARAM=VALUE
  std::string shader;                 // INSTANCE[.MEMBER]; empty: the scene's last instance
};

struct LoadedScene {
  qzscene::Scene scene;
  int root = -1;
  int rootMember = 0; // of a struct result, the member --shader names
};

// Throws qzscene::SceneError at the place of any mistake.
LoadedScene loadScene(const SceneSource &source, const InstalledFolders &installed);

} // namespace qzrender
