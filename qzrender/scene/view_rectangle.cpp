/*
 * Finds and edits the view rectangle of a shader instance. boundParameters locates the scalar
 * parameters left, right, bottom and top in a declaration. findViewInstance picks the instance in
 * a root's network that carries them. viewRectangle reads their four values, and setViewRectangle
 * overwrites them as plain constant assignments. scalarSpacing and scalarsHoldPixels decide
 * whether single-precision bounds still separate pixels.
 */
#include "view_rectangle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "network_builder.h"

namespace qzscene {
namespace {

// This order matches ViewRectangle's fields and the indices array filled below.
constexpr std::array<const char *, 4> kBounds = {"left", "right", "bottom", "top"};

// The four parameters' indices in the declaration, or false when it lacks
// one of them as a scalar.
bool boundParameters(const Declaration &declaration, std::array<int, 4> *indices) {
  for (size_t b = 0; b < kBounds.size(); ++b) {
    const int parameter = declaration.find(kBounds[b]);
    // One missing bound, or one of another type, means the declaration has no view at all.
    if (parameter < 0 || declaration.parameters[parameter].type != ValueType::Scalar)
      return false;
    (*indices)[b] = parameter;
  }
  return true;
}

bool hasView(const Scene &scene, int instance) {
  std::array<int, 4> indices;
  return boundParameters(scene.declarations[scene.instances[instance].declaration], &indices);
}

} // namespace

bool isBoundName(const std::string &parameter) {
  return std::find(kBounds.begin(), kBounds.end(), parameter) != kBounds.end();
}

int findViewInstance(const Scene &scene, int root, const std::string &name, const std::string &option) {
  const std::vector<int> network = networkInstances(scene, root);
  // A named instance must exist, lie in the root's network and have the four bounds. Each error is
  // located at the option and name on the command line.
  if (!name.empty()) {
    const Location where = commandLineLocation(option + " " + name);
    const int index = scene.findInstance(name);
    if (index < 0)
      throw SceneError(where, "the scene has no shader instance \"" + shownText(name) + "\"");
    if (std::find(network.begin(), network.end(), index) == network.end())
      throw SceneError(where, "shader instance \"" + shownText(name) + "\" is not part of the rendered network of \"" +
                                  scene.instances[root].name + "\"");
    if (!hasView(scene, index))
      throw SceneError(where, "shader \"" + scene.declarations[scene.instances[index].declaration].name +
                                  "\" has no scalar parameters left, right, bottom and top");
    return index;
  }
  // Without a name, exactly one instance in the network may have a view; finding a second one
  // throws at once and names both.
  int found = -1;
  for (int index : network) {
    if (!hasView(scene, index))
      continue;
    if (found >= 0)
      throw SceneError(commandLineLocation(option), "shader instances \"" + scene.instances[found].name + "\" and \"" +
                                                        scene.instances[index].name +
                                                        "\" both have a view rectangle; choose one with " + option);
    found = index;
  }
  // With no candidate, the error points at the root instance in the scene.
  if (found < 0)
    throw SceneError(scene.instances[root].location,
                     "no shader instance in the network of \"" + scene.instances[root].name +
                         "\" has the scalar parameters left, right, bottom and top of a view");
  return found;
}

ViewRectangle viewRectangle(const Scene &scene, int instance) {
  const Instance &at = scene.instances[instance];
  const Declaration &declaration = scene.declarations[at.declaration];
  std::array<int, 4> indices;
  if (!boundParameters(declaration, &indices))
    throw SceneError(at.location, "shader \"" + declaration.name + "\" has no view rectangle");
  float bounds[4];
  for (size_t b = 0; b < kBounds.size(); ++b) {
    const Assignment *assignment = at.find(indices[b]);
    // A connected bound has no constant value to read or move.
    if (assignment && assignment->connected)
      throw SceneError(assignment->location,
                       "parameter \"" + std::string(kBounds[b]) + "\" is connected, so the view cannot be moved");
    // An unassigned bound falls back to the declaration's default.
    const Value &value = assignment ? assignment->value : declaration.parameters[indices[b]].defaultValue;
    // The bound's scalar is the first four bytes of the Value.
    std::memcpy(&bounds[b], value.data(), sizeof(float));
  }
  return ViewRectangle{bounds[0], bounds[1], bounds[2], bounds[3]};
}

void setViewRectangle(Scene &scene, int instance, const ViewRectangle &view) {
  Instance &at = scene.instances[instance];
  const Declaration &declaration = scene.declarations[at.declaration];
  std::array<int, 4> indices;
  if (!boundParameters(declaration, &indices))
    throw SceneError(at.location, "shader \"" + declaration.name + "\" has no view rectangle");
  const float bounds[4] = {view.left, view.right, view.bottom, view.top};
  for (size_t b = 0; b < kBounds.size(); ++b) {
    Assignment *assignment = at.find(indices[b]);
    // A bound without an assignment gets one, located at the instance so that later messages point
    // there.
    if (!assignment) {
      assignment = &at.assignments.emplace_back();
      assignment->parameter = indices[b];
      assignment->location = at.location;
    }
    // Clearing the connection and the source, then zero-filling the value, turns whatever was
    // there into a plain constant.
    assignment->connected = false;
    assignment->source.clear();
    assignment->value = Value{};
    std::memcpy(assignment->value.data(), &bounds[b], sizeof(float));
  }
}

double scalarSpacing(float magnitude) {
  const float m = std::fabs(magnitude);
  // Steps |m| up to the next float: at 1 the gap is 2^-23, about 1.19e-7; at the largest float the
  // next value is infinity, so the gap is infinite.
  return static_cast<double>(std::nextafter(m, std::numeric_limits<float>::infinity())) - m;
}

bool scalarsHoldPixels(const ViewRectangle &view, double pixelWidth, double pixelHeight) {
  // Written as a negation so that NaN bounds fail too, as do empty or inverted views.
  if (!(view.left < view.right && view.bottom < view.top))
    return false;
  // For example, left -2 and right 1 over 1000 pixels give a width of 0.003. That is far above the
  // spacing at 2 (2^-22, about 2.4e-7), so the view holds.
  return pixelWidth >= scalarSpacing(std::max(std::fabs(view.left), std::fabs(view.right))) &&
         pixelHeight >= scalarSpacing(std::max(std::fabs(view.bottom), std::fabs(view.top)));
}

} // namespace qzscene
