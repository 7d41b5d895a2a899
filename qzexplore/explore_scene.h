// The scene qzexplore serves, read once as qzrender reads it, and the same
// scene with the page's parameter values and connections applied.
#pragma once

#include <string>

#include "request.h"
#include "scene.h"
#include "scene_loading.h"

namespace qzexplore {

struct ExploreScene {
  qzscene::Scene scene;
  int root = -1;
  int rootMember = 0;    // of a struct result, the member --shader names
  int viewInstance = -1; // the instance whose left, right, bottom, top the map moves
  // The view instance's integer parameter whose gui control carries the
  // "budget" attribute (its result is a step count over it), or -1.
  int budgetParameter = -1;
};

// Throws qzscene::SceneError with qzrender's messages; `viewInstance` as
// --view-instance takes it (empty: the only candidate).
ExploreScene loadExploreScene(const qzrender::SceneSource &source, const std::string &viewInstance);

// A copy of the scene with `state` applied: each value as qzrender's
// --param applies it (so a refused value gets qzrender's message), then
// each connection. Throws RequestError(400) naming the parameter.
qzscene::Scene sceneWithState(const ExploreScene &explore, const ParameterState &state);

// Refuses a value of `state` outside the range its declaration's gui section
// gives: RequestError(400) naming the parameter and the range. qzrender
// renders such a value (with a warning), but the page holds what is typed to
// the declared ranges; the scene's own values pass whatever their range.
void checkRanges(const ExploreScene &explore, const qzscene::Scene &scene, const ParameterState &state);

// Loads `scene`'s network as a tile would, so that what the plug-ins or the
// host runtime refuse (a texture space qzrender does not serve) is refused
// here too: RequestError(400) with qzrender's message, naming the page's
// parameter where the message is about one of `state`'s values.
void checkNetwork(const ExploreScene &explore, const qzscene::Scene &scene, const ParameterState &state);

} // namespace qzexplore
