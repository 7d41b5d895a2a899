// The scene as the page builds its panel from it, in JSON: every instance
// with its shader, result type, label and category and its parameters (type,
// value or connection, and the declaration's gui hints: label, category,
// hidden, range), the rendered instance, the view instance with its
// rectangle, the budget parameter (the one marked "budget"), and how deep the map may go (zoomDepths, as "deepestZoom":
// [{"zoom", "extent"}, ...]).
#pragma once

#include <string>

#include "explore_scene.h"

namespace qzexplore {

std::string sceneDescription(const ExploreScene &explore);

} // namespace qzexplore
