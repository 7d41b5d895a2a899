#include "view_values.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "network_builder.h"
#include "numbers.h"
#include "renderer.h"
#include "sample_position.h"
#include "tile_grid.h"
#include "view_rectangle.h"

namespace qzexplore {
namespace {

int dimension(const Target &target, const char *name) {
  return static_cast<int>(wholeNumber(target.one(name), name, 1, 65536));
}

// The scene with the page's state and the view's bounds as the scalars a
// frame `pixelsAcross` wide gets (422 beyond their depth).
qzscene::Scene sceneOfView(const ExploreScene &explore, const Target &target, double pixelsAcross,
                           qzscene::ViewRectangle *rounded) {
  qzscene::Scene scene = sceneWithState(explore, parameterState(target));
  *rounded = scalarView(parseView(target.one("view")), pixelsAcross);
  qzscene::setViewRectangle(scene, explore.viewInstance, *rounded);
  return scene;
}

// A state the plug-ins refuse is a SceneError, the page's mistake; a
// library that no longer loads is the server's (request_failure.h).
qzrender::Image renderOf(const qzscene::Scene &scene, int root, const qzrender::RenderSettings &settings,
                         const std::atomic<bool> *cancel = nullptr, int rootMember = 0) {
  const std::unique_ptr<qzhost::Network> network = qzscene::loadNetwork(scene, root, rootMember);
  return qzrender::render(
      *network, settings, [](double) {}, nullptr, cancel);
}

// A parameter's own value in `scene` (its default when the instance gives
// none); false when it is connected.
bool ownValue(const qzscene::Scene &scene, int instance, int parameter, qzscene::Value *value) {
  const qzscene::Instance &at = scene.instances[instance];
  const qzscene::Assignment *assignment = at.find(parameter);
  if (assignment && assignment->connected)
    return false;
  *value = assignment ? assignment->value : scene.declarations[at.declaration].parameters[parameter].defaultValue;
  return true;
}

float scalarOf(const qzscene::Value &value) {
  float number;
  std::memcpy(&number, value.data(), sizeof number);
  return number;
}

// The band of a ramp that `value` falls in: 0 for exactly 0; for a ramp
// with limits limit1..limitK, the first k whose limit is at least the value
// (as the five-band colorizer chooses); for one without, 1 for the rest of
// 0..1. Null outside 0..1, past the last limit, or at a connected limit.
nlohmann::json bandOf(const qzscene::Scene &scene, int instance, float value) {
  if (!(value >= 0.0f && value <= 1.0f))
    return nullptr;
  if (value == 0.0f)
    return 0;
  const qzscene::Declaration &declaration = scene.declarations[scene.instances[instance].declaration];
  int band = 1;
  for (;; ++band) {
    const int limit = declaration.find("limit" + std::to_string(band));
    if (limit < 0 || declaration.parameters[limit].type != qzscene::ValueType::Scalar)
      break;
    qzscene::Value bound;
    if (!ownValue(scene, instance, limit, &bound))
      return nullptr;
    if (scalarOf(bound) >= value)
      return band;
  }
  return band == 1 ? nlohmann::json(1) : nlohmann::json(nullptr);
}

// Histograms are rendered one at a time: their results are the largest
// thing a request may have the server hold.
std::mutex histogramMutex;

} // namespace

std::string histogramJson(const ExploreScene &explore, const Target &target, int threads,
                          const std::atomic<bool> *cancel) {
  const int mapWidth = dimension(target, "width"), mapHeight = dimension(target, "height");
  double fraction = 1.0;
  if (target.has("fraction") &&
      (!qzscene::readFiniteNumber(target.one("fraction"), &fraction) || !(fraction > 0.0 && fraction <= 1.0)))
    throw RequestError(400, "\"fraction\" takes a number above 0 and at most 1");
  const int bins =
      target.has("bins") ? static_cast<int>(wholeNumber(target.one("bins"), "bins", 1, kMaxHistogramBins)) : 256;
  const int width = std::max(1, static_cast<int>(std::lround(mapWidth * fraction)));
  const int height = std::max(1, static_cast<int>(std::lround(mapHeight * fraction)));
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxHistogramPixels)
    throw RequestError(400, "a histogram takes at most " + std::to_string(kMaxHistogramPixels) +
                                " pixels; ask for a fraction of the map");

  qzscene::ViewRectangle view;
  const qzscene::Scene scene = sceneOfView(explore, target, width, &view);
  const std::string &sourceName = target.one("source");
  // An instance, or a member of its struct result ("fields.distance").
  const qzscene::SourceRef source = qzscene::findSource(scene, sourceName);
  if (source.instance < 0)
    throw RequestError(400, "the scene has no shader instance \"" + qzscene::shownText(sourceName) + "\"");
  if (qzscene::sourceType(scene, source) != qzscene::ValueType::Scalar)
    throw RequestError(400, "shader instance \"" + qzscene::shownText(sourceName) + "\" gives no scalar");

  qzrender::RenderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.region = {0, 0, width - 1, height - 1};
  settings.threads = std::max(1, threads);
  std::vector<uint64_t> counts(static_cast<size_t>(bins), 0);
  uint64_t zero = 0, outside = 0;
  {
    std::lock_guard lock(histogramMutex);
    const qzrender::Image image = renderOf(scene, source.instance, settings, cancel, source.member);
    for (const float value : image.pixels) {
      if (value == 0.0f)
        ++zero;
      else if (!(value >= 0.0f && value <= 1.0f))
        ++outside;
      else
        ++counts[static_cast<size_t>(std::min(bins - 1, static_cast<int>(std::floor(double{value} * bins))))];
    }
  }
  return nlohmann::ordered_json{
      {"source", sourceName}, {"width", width},
      {"height", height},     {"pixels", static_cast<uint64_t>(width) * static_cast<uint64_t>(height)},
      {"zero", zero},         {"outside", outside},
      {"bins", counts}}
      .dump();
}

std::string readoutJson(const ExploreScene &explore, const Target &target) {
  const int width = dimension(target, "width"), height = dimension(target, "height");
  const int x = static_cast<int>(wholeNumber(target.one("x"), "x", 0, width - 1));
  const int y = static_cast<int>(wholeNumber(target.one("y"), "y", 0, height - 1));
  qzscene::ViewRectangle view;
  const qzscene::Scene scene = sceneOfView(explore, target, width, &view);

  qzrender::RenderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.region = {x, y, x, y};
  auto valueAt = [&](qzscene::SourceRef source) {
    return renderOf(scene, source.instance, settings, nullptr, source.member).pixels.at(0);
  };

  // The plane's point as the view's shader places a sample: u and v as the
  // renderer computes them, scaled by the scalar bounds in double precision.
  const float u = qzrender::sampleU(x, 0, 1, width), v = qzrender::sampleV(y, 0, 1, height);
  nlohmann::ordered_json answer;
  answer["re"] = double{u} * double{view.right - view.left} + double{view.left};
  answer["im"] = double{v} * double{view.top - view.bottom} + double{view.bottom};
  const float value = valueAt({explore.viewInstance, 0});
  answer["instance"] = scene.instances[explore.viewInstance].name;
  answer["value"] = value;
  qzscene::Value budget;
  if (explore.budgetParameter >= 0 && ownValue(scene, explore.viewInstance, explore.budgetParameter, &budget)) {
    int32_t steps;
    std::memcpy(&steps, budget.data(), sizeof steps);
    answer["step"] = std::nearbyint(double{value} * steps);
  }
  answer["ramps"] = nlohmann::ordered_json::array();
  for (const int instance : qzscene::networkInstances(scene, explore.root)) {
    const qzscene::Declaration &declaration = scene.declarations[scene.instances[instance].declaration];
    const int input = declaration.find("value");
    if (declaration.result != qzscene::ValueType::Color || input < 0 ||
        declaration.parameters[input].type != qzscene::ValueType::Scalar)
      continue;
    const qzscene::Assignment *assignment = scene.instances[instance].find(input);
    if (!assignment || !assignment->connected)
      continue;
    const qzscene::SourceRef source = qzscene::findSource(scene, assignment->source);
    const float fed = source.instance == explore.viewInstance && source.member == 0 ? value : valueAt(source);
    answer["ramps"].push_back({{"instance", scene.instances[instance].name},
                               {"source", assignment->source},
                               {"value", fed},
                               {"band", bandOf(scene, instance, fed)}});
  }
  return answer.dump();
}

} // namespace qzexplore
