// A scene as scene text that qzrender reads back to the same network: the
// links and includes by file name (found again on the usual search paths),
// the shaders the scene itself declared, and every instance with the value
// or connection of every parameter, the rendered instance last.
#pragma once

#include <string>

#include "scene.h"

namespace qzscene {

std::string sceneText(const qzscene::Scene &scene, int root);

} // namespace qzscene
