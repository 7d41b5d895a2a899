// animationText: the file written back, one key to a line. Names go through
// nlohmann-json's string escaping; numbers are written as the shortest text
// that reads back to the same value, so a key's rectangle survives the
// round trip bit for bit.
#include <charconv>
#include <nlohmann/json.hpp>

#include "animation.h"

namespace qzanim {
namespace {

std::string quoted(const std::string &text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string number(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

std::string object(const std::vector<std::pair<std::string, std::string>> &settings) {
  std::string text = "{";
  for (const auto &[name, value] : settings)
    text += (text.size() > 1 ? ", " : "") + quoted(name) + ": " + quoted(value);
  return text + "}";
}

} // namespace

std::string animationText(const Animation &animation) {
  std::string text = "{\n  \"qzfractal_animation\": " + std::to_string(kFormatVersion) + ",\n";
  if (!animation.viewInstance.empty())
    text += "  \"view_instance\": " + quoted(animation.viewInstance) + ",\n";
  text += "  \"keys\": [\n";
  for (size_t k = 0; k < animation.keys.size(); ++k) {
    const Key &key = animation.keys[k];
    text += "    {\"frame\": " + std::to_string(key.frame);
    if (key.view)
      text += ", \"view\": [" + number(key.view->left) + ", " + number(key.view->right) + ", " +
              number(key.view->bottom) + ", " + number(key.view->top) + "]";
    if (!key.values.empty())
      text += ", \"values\": " + object(key.values);
    if (!key.connections.empty())
      text += ", \"connections\": " + object(key.connections);
    text += ", \"ease\": " + quoted(easeName(key.ease)) + "}";
    text += k + 1 < animation.keys.size() ? ",\n" : "\n";
  }
  return text + "  ]\n}\n";
}

} // namespace qzanim
