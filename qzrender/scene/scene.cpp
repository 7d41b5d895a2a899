/*
 * Linear-scan lookups by name or index for declarations, parameters, struct members, gui controls,
 * instances and assignments, each returning the first match as an index (-1 when absent) or a
 * pointer (nullptr); findSource combines the instance and member lookups to resolve a connection's
 * source name.
 */
#include "scene.h"

namespace qzscene {

int Declaration::find(const std::string &parameterName) const {
  for (size_t i = 0; i < parameters.size(); ++i)
    if (parameters[i].name == parameterName)
      return static_cast<int>(i);
  return -1;
}

const GuiControl *Gui::find(const std::string &parameter) const {
  for (const GuiControl &control : controls)
    if (control.parameter == parameter)
      return &control;
  return nullptr;
}

Assignment *Instance::find(int parameter) {
  for (Assignment &assignment : assignments)
    if (assignment.parameter == parameter)
      return &assignment;
  return nullptr;
}

// The const overload reuses the non-const scan, so both return the same first assignment for a
// parameter index.
const Assignment *Instance::find(int parameter) const { return const_cast<Instance *>(this)->find(parameter); }

int Declaration::findMember(const std::string &memberName) const {
  for (size_t i = 0; i < members.size(); ++i)
    if (members[i].name == memberName)
      return static_cast<int>(i);
  return -1;
}

int Scene::findDeclaration(const std::string &name) const {
  for (size_t i = 0; i < declarations.size(); ++i)
    if (declarations[i].name == name)
      return static_cast<int>(i);
  return -1;
}

int Scene::findInstance(const std::string &name) const {
  for (size_t i = 0; i < instances.size(); ++i)
    if (instances[i].name == name)
      return static_cast<int>(i);
  return -1;
}

SourceRef findSource(const Scene &scene, const std::string &name) {
  // A whole-name match wins before any split, so an instance named "a.b" is found as itself rather
  // than as member b of instance a.
  if (const int whole = scene.findInstance(name); whole >= 0)
    return {whole, 0};
  // Otherwise split at the last dot: "a.b.c" looks for instance "a.b" and member "c"; that
  // instance's declaration index must be valid.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return {};
  const int instance = scene.findInstance(name.substr(0, dot));
  if (instance < 0)
    return {};
  const int member = scene.declarations[scene.instances[instance].declaration].findMember(name.substr(dot + 1));
  return member < 0 ? SourceRef{} : SourceRef{instance, member};
}

} // namespace qzscene
