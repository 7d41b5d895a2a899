// Paths travel through qzrender as UTF-8 text on every platform. These turn
// such text into a filesystem path and back without the narrow code page
// that Windows would otherwise apply to a std::string; on POSIX they change
// nothing.
#pragma once

#include <filesystem>
#include <string>

namespace qzhost {

inline std::filesystem::path utf8Path(const std::string &text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8Text(const std::filesystem::path &path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

} // namespace qzhost
