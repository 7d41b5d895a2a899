// Reads an EXR file with tinyexr: windows, channel names and float planes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qztest {

struct ExrFile {
  int x = 0, y = 0, width = 0, height = 0; // data window
  int fullWidth = 0, fullHeight = 0;       // display window
  std::map<std::string, std::vector<float>> channels;
  std::map<std::string, std::string> strings; // attributes of type string, by name
};

// Throws std::runtime_error when the file cannot be read or holds other
// than float channels.
ExrFile readExr(const std::string &path);

} // namespace qztest
