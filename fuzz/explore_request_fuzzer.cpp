// Fuzz target: what qzexplore makes of a request's target (its path and
// query, as a browser or anyone else sends it): the tile and the page's
// view it names, the tile's frame and region, the page's parameter values
// and connections applied to the scene as qzrender's --param applies them,
// the view rectangle of the scene text and the render dialog, and the scene
// text itself.
//
// Any input may be refused, but only with a RequestError, whose status is
// a 4xx; anything else that escapes, a crash, a sanitizer report or a hang
// is a finding. The scene is the full view through the five-band ramp, read
// once with the real plug-ins and declarations on the search paths.
#include <cstdint>
#include <string>

#include "explore_scene.h"
#include "fuzz_input.h"
#include "request.h"
#include "scene_text.h"
#include "tile_grid.h"

namespace {

const qzexplore::ExploreScene *scene = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const qzrender::SceneSource source{
      QZ_EXAMPLES_DIR "/full_view_ramp.mi", {QZ_PLUGIN_DIR}, {QZ_DECLARATION_DIR}, {}, ""};
  scene = new qzexplore::ExploreScene(qzexplore::loadExploreScene(source, ""));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string target(reinterpret_cast<const char *>(data), size);
  try {
    const qzexplore::Target parsed = qzexplore::parseTarget(target);
    if (parsed.path.rfind("/tile/", 0) == 0) {
      const qzexplore::TileRequest tile = qzexplore::parseTileRequest(parsed);
      const qzexplore::TileFrame frame = qzexplore::tileFrame(tile.tile);
      const qzrender::Region &region = frame.settings.region;
      if (region.x0 < 0 || region.y0 < 0 || region.x1 >= frame.settings.width || region.y1 >= frame.settings.height ||
          frame.settings.width > 65536 || !(frame.view.left < frame.view.right))
        qzfuzz::fail("a tile's region lies outside its frame, or its frame is empty");
    }
    const qzexplore::ParameterState state = qzexplore::parameterState(parsed);
    qzscene::Scene withState = qzexplore::sceneWithState(*scene, state);
    qzexplore::checkRanges(*scene, withState, state);
    if (parsed.has("view")) {
      const qzexplore::PlaneRectangle view = qzexplore::parseView(parsed.one("view"));
      qzscene::setViewRectangle(withState, scene->viewInstance, qzexplore::scalarView(view, 1280));
    }
    qzscene::sceneText(withState, scene->root);
  } catch (const qzexplore::RequestError &error) {
    if (error.status() < 400 || error.status() > 499)
      qzfuzz::fail("a refusal without a 4xx status");
  }
  return 0;
}
