/*
 * Returns a file's bytes and deletes it; a missing file gives an empty string, and a failed
 * removal is ignored.
 */
#include "take_file.h"

#include <fstream>
#include <sstream>

namespace qztest {

std::string takeFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return text.str();
}

} // namespace qztest
