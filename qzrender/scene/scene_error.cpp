#include "scene_error.h"

namespace qzscene {

std::string Location::describe() const {
  // A location with no file name shows as <input>.
  const std::string name = file ? *file : std::string("<input>");
  if (line == 0)
    return name;
  return name + ":" + std::to_string(line) + ":" + std::to_string(column);
}

Location commandLineLocation(const std::string &text) {
  return Location{std::make_shared<const std::string>(shownText(text)), 0, 0, true};
}

SceneError::SceneError(const Location &where, const std::string &message)
    : std::runtime_error(printableText(where.describe() + ": error: " + message)), fromCommandLine_(where.commandLine),
      text_(printableText(message)) {}

} // namespace qzscene
