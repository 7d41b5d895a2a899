#include "scene_description.h"

#include <nlohmann/json.hpp>

#include "numbers.h"
#include "tile_grid.h"
#include "values.h"
#include "view_rectangle.h"

namespace qzexplore {
namespace {

using Json = nlohmann::json;

// Names and paths come from the scene as bytes; a byte that is no UTF-8
// becomes U+FFFD rather than an error (JSON text is UTF-8).
std::string dumped(const Json &json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A range's bound as a JSON number with the scene text's digits (0.1, not
// the float's 0.10000000149011612): the page compares and shows it as typed.
double rangeBound(const qzscene::Value &bound, qzscene::ValueType type) {
  double number = 0.0;
  qzscene::readFiniteNumber(qzscene::formatValue(bound, type), &number);
  return number;
}

// What the declaration's gui section says of one parameter: the label (the name when none is given), category, hidden
// and range.
void addHints(Json &entry, const qzscene::Declaration &declaration, const std::string &name, qzscene::ValueType type) {
  const qzscene::GuiControl *control = declaration.gui ? declaration.gui->find(name) : nullptr;
  entry["label"] = control && !control->label.empty() ? control->label : name;
  entry["category"] = control ? control->category : "";
  entry["hidden"] = control && control->hidden;
  if (control && control->hasRange)
    entry["range"] = {rangeBound(control->rangeMin, type), rangeBound(control->rangeMax, type)};
}

} // namespace

std::string sceneDescription(const ExploreScene &explore) {
  const qzscene::Scene &scene = explore.scene;
  const qzscene::ViewRectangle view = qzscene::viewRectangle(scene, explore.viewInstance);
  const qzscene::Instance &viewInstance = scene.instances[explore.viewInstance];
  Json description = {
      {"scene", scene.path},
      {"root", scene.instances[explore.root].name},
      {"viewInstance", viewInstance.name},
      // Doubles hold the scalars exactly.
      {"view", {double{view.left}, double{view.right}, double{view.bottom}, double{view.top}}},
      {"budget", nullptr},
  };
  if (explore.budgetParameter >= 0)
    description["budget"] =
        viewInstance.name + "." + scene.declarations[viewInstance.declaration].parameters[explore.budgetParameter].name;
  Json &instances = description["instances"] = Json::array();
  for (const qzscene::Instance &instance : scene.instances) {
    const qzscene::Declaration &declaration = scene.declarations[instance.declaration];
    Json parameters = Json::array();
    for (size_t p = 0; p < declaration.parameters.size(); ++p) {
      const qzscene::ParameterDeclaration &parameter = declaration.parameters[p];
      const qzscene::Assignment *assignment = instance.find(static_cast<int>(p));
      Json entry = {{"name", parameter.name}, {"type", qzhost::valueTypeName(parameter.type)}};
      if (assignment && assignment->connected)
        entry["connection"] = assignment->source;
      else
        entry["value"] = qzscene::formatValue(assignment ? assignment->value : parameter.defaultValue, parameter.type);
      addHints(entry, declaration, parameter.name, parameter.type);
      parameters.push_back(std::move(entry));
    }
    // A struct result's members, each a source of its own ("NAME.MEMBER");
    // `result` is then the first member's type (the instance alone reads it).
    Json members = Json::array();
    for (const qzhost::ResultMember &member : declaration.members)
      members.push_back({{"name", member.name}, {"type", qzhost::valueTypeName(member.type)}});
    Json described = {{"name", instance.name},
                      {"shader", declaration.name},
                      {"result", qzhost::valueTypeName(declaration.result)},
                      {"members", std::move(members)},
                      {"parameters", std::move(parameters)}};
    // The shader's own label and category, from its "Global" control.
    const qzscene::GuiControl *global = declaration.gui ? declaration.gui->find("Global") : nullptr;
    described["label"] = global && !global->label.empty() ? global->label : declaration.name;
    described["category"] = global ? global->category : "";
    instances.push_back(std::move(described));
  }
  // The page stops the map where the tiles' scalars run out; the server
  // says where that is, so that the page never disagrees with tileFrame.
  Json &depths = description["deepestZoom"] = Json::array();
  for (const ZoomDepth &depth : zoomDepths())
    depths.push_back({{"zoom", depth.zoom}, {"extent", depth.extent}});
  return dumped(description);
}

} // namespace qzexplore
