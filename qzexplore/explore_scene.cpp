/*
 * Loads the scene qzexplore serves once, and builds per-request copies with the page's parameter
 * state applied, then checks those copies. loadExploreScene also settles the view instance and its
 * budget parameter; sceneWithState must run first, since checkRanges and checkNetwork take its
 * result. Refusals become RequestError(400) carrying the page's field name, so the page can point
 * at the parameter.
 */
#include "explore_scene.h"

#include <algorithm>

#include "network_builder.h"
#include "values.h"
#include "view_rectangle.h"

namespace qzexplore {
namespace {

// "INSTANCE.PARAM" of "INSTANCE.PARAM=REST", as the page names its fields.
std::string fieldOf(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// The parameter the page's field names, as every tool finds it.
qzscene::ParameterRef findParameter(const qzscene::Scene &scene, const std::string &field) {
  // A parameter the scene lacks becomes a 400 whose field is the name the page sent.
  try {
    return qzscene::findParameter(scene, field, qzscene::commandLineLocation(field));
  } catch (const qzscene::SceneError &error) {
    throw RequestError(400, error.text(), field);
  }
}

// INSTANCE.PARAM=SOURCE: connected as every tool connects.
void connect(qzscene::Scene &scene, const std::string &entry) {
  // The source is the text after the first '=': "a.b=c.out" gives field "a.b" and source "c.out".
  const std::string field = fieldOf(entry);
  const qzscene::ParameterRef parameter = findParameter(scene, field);
  try {
    qzscene::connectParameter(scene, parameter, entry.substr(field.size() + 1), qzscene::commandLineLocation(field));
  } catch (const qzscene::SceneError &error) {
    // The field is quoted before the message so the page can tell which connection was refused.
    throw RequestError(400, "\"" + field + "\": " + error.text(), field);
  }
}

// The scene's own values pass whatever their range, as qzrender renders
// them (with a warning): only a value the page changed is held to it.
void checkRange(const ExploreScene &explore, const qzscene::Scene &scene, const std::string &entry) {
  // Looks the value up in the copy with the page's state applied, not in the loaded scene.
  const qzscene::ParameterRef parameter = findParameter(scene, fieldOf(entry));
  const qzscene::Instance &instance = scene.instances[parameter.instance];
  const qzscene::Declaration &declaration = scene.declarations[instance.declaration];
  // Without a gui section there are no declared ranges to hold a value to.
  if (!declaration.gui)
    return;
  const qzscene::ParameterDeclaration &declared = declaration.parameters[parameter.parameter];
  const qzscene::GuiControl *control = declaration.gui->find(declared.name);
  const qzscene::Assignment *assignment = instance.find(parameter.parameter);
  // Passes a parameter with no control, no assignment, a connection in place of a value, or a
  // value within range.
  if (!control || !assignment || assignment->connected ||
      !qzscene::outsideRange(*control, declared.type, assignment->value))
    return;
  // A value equal to the loaded scene's own unconnected one is the scene's, not the page's, so it
  // passes even when out of range.
  const qzscene::Assignment *own = explore.scene.instances[parameter.instance].find(parameter.parameter);
  if (own && !own->connected && own->value == assignment->value)
    return;
  // Likewise a value equal to the declared default, where the scene assigned none.
  if (!own && declared.defaultValue == assignment->value)
    return;
  throw RequestError(400,
                     "--param " + qzscene::shownText(entry) +
                         ": error: " + qzscene::formatValue(assignment->value, declared.type) +
                         " is outside its range " + qzscene::rangeText(*control, declared.type),
                     fieldOf(entry));
}

} // namespace

ExploreScene loadExploreScene(const qzrender::SceneSource &source, const std::string &viewInstance) {
  // Loaded as qzrender loads it, with the installed library folders.
  qzrender::LoadedScene loaded = qzrender::loadScene(source, qzrender::installedFolders());
  ExploreScene explore;
  explore.scene = std::move(loaded.scene);
  explore.root = loaded.root;
  explore.rootMember = loaded.rootMember;
  // The option name is passed so refusals read as about --view-instance.
  explore.viewInstance = qzscene::findViewInstance(explore.scene, explore.root, viewInstance, "--view-instance");
  // Refuses a connected bound at once, with its place in the scene.
  qzscene::viewRectangle(explore.scene, explore.viewInstance);
  const qzscene::Declaration &declaration =
      explore.scene.declarations[explore.scene.instances[explore.viewInstance].declaration];
  if (declaration.gui)
    for (const qzscene::GuiControl &control : declaration.gui->controls) {
      // A negative index means the control names no parameter of the declaration.
      const int parameter = declaration.find(control.parameter);
      const bool budget =
          std::any_of(control.attributes.begin(), control.attributes.end(),
                      [](const qzscene::GuiAttribute &attribute) { return attribute.name == "budget"; });
      // Only integer parameters qualify; if several controls carry "budget", the last one wins.
      if (budget && parameter >= 0 && declaration.parameters[parameter].type == qzscene::ValueType::Integer)
        explore.budgetParameter = parameter;
    }
  return explore;
}

qzscene::Scene sceneWithState(const ExploreScene &explore, const ParameterState &state) {
  // A copy, so the loaded scene stays unchanged for other requests and for checkRange's
  // comparison.
  qzscene::Scene scene = explore.scene;
  // Values are applied in order before any connection.
  for (const std::string &entry : state.values) {
    try {
      qzscene::applyOverride(scene, entry);
    } catch (const qzscene::SceneError &error) {
      throw RequestError(400, error.what(), fieldOf(entry));
    }
  }
  for (const std::string &entry : state.connections)
    connect(scene, entry);
  return scene;
}

void checkRanges(const ExploreScene &explore, const qzscene::Scene &scene, const ParameterState &state) {
  for (const std::string &entry : state.values)
    checkRange(explore, scene, entry);
}

void checkNetwork(const ExploreScene &explore, const qzscene::Scene &scene, const ParameterState &state) {
  try {
    // Its result is dropped: the load is made only for what it refuses.
    qzscene::loadNetwork(scene, explore.root, explore.rootMember);
  } catch (const qzscene::LibraryLoadError &) {
    throw; // the server's failure, not the page's
  } catch (const qzscene::SceneError &error) {
    // A value the page set is named in the message as qzrender's --param.
    const std::string message = error.what();
    std::string field;
    // The field is the entry whose "--param ENTRY:" prefix starts the message; for "noise.scale=9"
    // and a message "--param noise.scale=9: ..." it is "noise.scale". The last match wins, and
    // with none it stays empty.
    for (const std::string &entry : state.values)
      if (message.rfind("--param " + qzscene::shownText(entry) + ":", 0) == 0)
        field = fieldOf(entry);
    throw RequestError(400, message, field);
  }
}

} // namespace qzexplore
