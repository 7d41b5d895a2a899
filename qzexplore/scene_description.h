// The scene as the page builds its panel from it, in JSON: every instance
// with its shader, result type and parameters (type, value or connection),
// the rendered instance, the view instance with its rectangle, the budget
// parameter, and how deep the map may go (zoomDepths, as "deepestZoom":
// [{"zoom", "extent"}, ...]).
#pragma once

#include <string>

#include "explore_scene.h"

namespace qzexplore {

std::string sceneDescription(const ExploreScene &explore);

// `text` as a JSON string, quotes included.
std::string jsonString(const std::string &text);

} // namespace qzexplore
