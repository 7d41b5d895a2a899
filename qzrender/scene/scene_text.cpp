/*
 * Writes a parsed Scene back out as scene text. Small helpers each render one construct (a quoted
 * string, a gui section, a result type, a declaration, an instance), and sceneText strings them
 * together. It first decides whether included files can simply be included again or every
 * declaration must be written out, then writes links, includes, declarations and finally
 * instances, with the rendered instance last.
 */
#include "scene_text.h"

#include <filesystem>

#include "values.h"

namespace qzscene {
namespace {

std::string fileName(const std::string &path) { return std::filesystem::path(path).filename().string(); }

// A backslash goes before each quote and backslash, so a"b becomes "a\"b".
std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The front ends' hints, every attribute as the declaration wrote it.
std::string guiText(const qzscene::Gui &gui) {
  std::string text = "    gui " + quoted(gui.name) + " {\n";
  for (const qzscene::GuiControl &control : gui.controls) {
    text += "        control " + quoted(control.parameter) + " " + quoted(control.type) + " (";
    for (size_t a = 0; a < control.attributes.size(); ++a) {
      const qzscene::GuiAttribute &attribute = control.attributes[a];
      // Attributes are separated by ", " and values by spaces; only String values are quoted
      // again, while numbers and words go out as their kept text.
      text += (a ? ", " : "") + quoted(attribute.name);
      for (const qzscene::GuiValue &value : attribute.values)
        text += " " + (value.kind == qzscene::GuiValue::Kind::String ? quoted(value.text) : value.text);
    }
    text += ")\n";
  }
  return text + "    }\n";
}

// `scalar`, or `struct { scalar "a", ... }`.
std::string resultText(const qzscene::Declaration &declaration) {
  // A plain result is just its type name; a struct writes its members and ignores the result
  // field.
  if (declaration.members.empty())
    return qzhost::valueTypeName(declaration.result);
  std::string text = "struct {";
  for (size_t m = 0; m < declaration.members.size(); ++m)
    text += std::string(m ? ", " : " ") + qzhost::valueTypeName(declaration.members[m].type) + " " +
            quoted(declaration.members[m].name);
  return text + " }";
}

std::string declarationText(const qzscene::Declaration &declaration) {
  std::string text = "declare shader\n    " + resultText(declaration) + " " + quoted(declaration.name) + " (\n";
  for (size_t p = 0; p < declaration.parameters.size(); ++p) {
    const qzscene::ParameterDeclaration &parameter = declaration.parameters[p];
    // Every parameter gets an explicit default, zeros when the declaration gave none, with a comma
    // after each but the last.
    text += "        " + std::string(qzhost::valueTypeName(parameter.type)) + " " + quoted(parameter.name) +
            " default " + qzscene::formatValue(parameter.defaultValue, parameter.type) +
            (p + 1 < declaration.parameters.size() ? ",\n" : "\n");
  }
  // The version is always written, 1 when the declaration had none.
  text += "    )\n    version " + std::to_string(declaration.version) + "\n";
  for (const std::string &apply : declaration.apply)
    text += "    apply " + apply + "\n";
  if (declaration.gui)
    text += guiText(*declaration.gui);
  return text + "end declare\n";
}

std::string instanceText(const qzscene::Scene &scene, const qzscene::Instance &instance) {
  const qzscene::Declaration &declaration = scene.declarations[instance.declaration];
  std::string text = "shader " + quoted(instance.name) + " " + quoted(declaration.name) + " (";
  for (size_t p = 0; p < declaration.parameters.size(); ++p) {
    const qzscene::ParameterDeclaration &parameter = declaration.parameters[p];
    // Assignments are looked up by parameter index; a parameter with no assignment is written with
    // its declared default, so every parameter appears in the text.
    const qzscene::Assignment *assignment = instance.find(static_cast<int>(p));
    text += std::string(p ? ",\n    " : "\n    ") + quoted(parameter.name) + " ";
    if (assignment && assignment->connected)
      text += "= " + quoted(assignment->source);
    else
      text += qzscene::formatValue(assignment ? assignment->value : parameter.defaultValue, parameter.type);
  }
  return text + "\n)\n";
}

} // namespace

std::string sceneText(const qzscene::Scene &scene, int root) {
  // A location with no file, or with the scene's own path, counts as written in the scene file
  // itself.
  auto fromScene = [&](const qzscene::Location &location) { return !location.file || *location.file == scene.path; };
  // The text defines every instance itself, so an included file may be
  // included again only if it brought no instance (nor a link, written here
  // too); otherwise every declaration is written out instead.
  bool includeAgain = true;
  // A single instance or link from another file turns includeAgain off, because re-including that
  // file would define it a second time.
  for (const qzscene::Instance &instance : scene.instances)
    includeAgain = includeAgain && fromScene(instance.location);
  for (const qzscene::Link &link : scene.links)
    includeAgain = includeAgain && fromScene(link.location);

  std::string text = "# Written by qzexplore from " + fileName(scene.path) + "\n";
  // Names as the scene wrote them, found again on the same search paths.
  for (const qzscene::Link &link : scene.links)
    text += "link " + quoted(link.name) + "\n";
  if (includeAgain)
    for (const qzscene::Include &include : scene.includes)
      text += "$include " + quoted(include.name) + "\n";
  // When includes are written again, only the scene's own declarations are written here, since
  // included ones come back through $include; otherwise every declaration is written.
  for (const qzscene::Declaration &declaration : scene.declarations)
    if (!includeAgain || fromScene(declaration.location))
      text += declarationText(declaration);
  // The root is skipped here and appended last: with three instances and root 1 the order is 0, 2,
  // 1. root must be a valid index.
  for (size_t i = 0; i < scene.instances.size(); ++i)
    if (static_cast<int>(i) != root)
      text += instanceText(scene, scene.instances[i]);
  return text + instanceText(scene, scene.instances[root]);
}

} // namespace qzscene
