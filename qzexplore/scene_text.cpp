/*
 * Writes a scene back out as scene text: a header naming the scene file, one link line per link,
 * one $include per distinct file that declarations came from, the scene file's own declarations in
 * full, then each instance as a shader block with the root written last. Each parameter is written
 * as its assigned value, as "= source" when connected, or as the declaration's default.
 */
#include "scene_text.h"

#include <filesystem>
#include <set>

#include "values.h"

namespace qzexplore {
namespace {

std::string fileName(const std::string &path) { return std::filesystem::path(path).filename().string(); }

// Only '"' and '\\' are escaped, so a"b becomes "a\"b"; every other byte, newlines included,
// passes through unchanged.
std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string declarationText(const qzscene::Declaration &declaration) {
  std::string text = "declare shader\n    " + std::string(qzhost::valueTypeName(declaration.result)) + " " +
                     quoted(declaration.name) + " (\n";
  for (size_t p = 0; p < declaration.parameters.size(); ++p) {
    const qzscene::ParameterDeclaration &parameter = declaration.parameters[p];
    text += "        " + std::string(qzhost::valueTypeName(parameter.type)) + " " + quoted(parameter.name) +
            " default " + qzscene::formatValue(parameter.defaultValue, parameter.type) +
            (p + 1 < declaration.parameters.size() ? ",\n" : "\n");
  }
  text += "    )\n    version " + std::to_string(declaration.version) + "\n";
  for (const std::string &apply : declaration.apply)
    text += "    apply " + apply + "\n";
  return text + "end declare\n";
}

std::string instanceText(const qzscene::Scene &scene, const qzscene::Instance &instance) {
  const qzscene::Declaration &declaration = scene.declarations[instance.declaration];
  std::string text = "shader " + quoted(instance.name) + " " + quoted(declaration.name) + " (";
  for (size_t p = 0; p < declaration.parameters.size(); ++p) {
    const qzscene::ParameterDeclaration &parameter = declaration.parameters[p];
    const qzscene::Assignment *assignment = instance.find(static_cast<int>(p));
    // The first parameter starts on its own indented line; later ones follow a comma.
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
  std::string text = "# Written by qzexplore from " + fileName(scene.path) + "\n";
  for (const qzscene::Link &link : scene.links)
    text += "link " + quoted(fileName(link.path)) + "\n";
  // Declarations from included files are included again by name; those of
  // the scene file itself are written out.
  std::set<std::string> included;
  std::string declared;
  for (const qzscene::Declaration &declaration : scene.declarations) {
    // A declaration with no recorded file counts as the scene file's own.
    const std::string file = declaration.location.file ? *declaration.location.file : scene.path;
    if (file == scene.path)
      declared += declarationText(declaration);
    else if (included.insert(fileName(file)).second)
      text += "$include " + quoted(fileName(file)) + "\n";
  }
  // Declarations are written after every link and include, whatever their order among the scene's
  // declarations.
  text += declared;
  for (size_t i = 0; i < scene.instances.size(); ++i)
    if (static_cast<int>(i) != root)
      text += instanceText(scene, scene.instances[i]);
  // The loop above skips the root, so it appears exactly once, at the end.
  return text + instanceText(scene, scene.instances[root]);
}

} // namespace qzexplore
