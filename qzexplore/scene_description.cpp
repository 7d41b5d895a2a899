#include "scene_description.h"

#include <cstdio>

#include "values.h"
#include "view_rectangle.h"

namespace qzexplore {

std::string jsonString(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string sceneDescription(const ExploreScene &explore) {
  const qzscene::Scene &scene = explore.scene;
  const qzscene::ViewRectangle view = qzscene::viewRectangle(scene, explore.viewInstance);
  const qzscene::Instance &viewInstance = scene.instances[explore.viewInstance];
  std::string json = "{\"scene\":" + jsonString(scene.path) +
                     ",\"root\":" + jsonString(scene.instances[explore.root].name) +
                     ",\"viewInstance\":" + jsonString(viewInstance.name) + ",\"view\":[";
  const float bounds[4] = {view.left, view.right, view.bottom, view.top};
  for (int b = 0; b < 4; ++b) {
    char number[32];
    std::snprintf(number, sizeof number, "%.9g", static_cast<double>(bounds[b]));
    json += b ? "," : "";
    json += number;
  }
  json += "],\"budget\":";
  json += explore.budgetParameter >= 0
              ? jsonString(viewInstance.name + "." +
                           scene.declarations[viewInstance.declaration].parameters[explore.budgetParameter].name)
              : "null";
  json += ",\"instances\":[";
  for (size_t i = 0; i < scene.instances.size(); ++i) {
    const qzscene::Instance &instance = scene.instances[i];
    const qzscene::Declaration &declaration = scene.declarations[instance.declaration];
    json += i ? ",{" : "{";
    json += "\"name\":" + jsonString(instance.name) + ",\"shader\":" + jsonString(declaration.name) +
            ",\"result\":" + jsonString(qzhost::valueTypeName(declaration.result)) + ",\"parameters\":[";
    for (size_t p = 0; p < declaration.parameters.size(); ++p) {
      const qzscene::ParameterDeclaration &parameter = declaration.parameters[p];
      const qzscene::Assignment *assignment = instance.find(static_cast<int>(p));
      json += p ? ",{" : "{";
      json +=
          "\"name\":" + jsonString(parameter.name) + ",\"type\":" + jsonString(qzhost::valueTypeName(parameter.type));
      if (assignment && assignment->connected)
        json += ",\"connection\":" + jsonString(assignment->source);
      else
        json += ",\"value\":" + jsonString(qzscene::formatValue(assignment ? assignment->value : parameter.defaultValue,
                                                                parameter.type));
      json += "}";
    }
    json += "]}";
  }
  return json + "]}";
}

} // namespace qzexplore
