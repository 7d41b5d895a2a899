/*
 * The POSIX side of the platform calls. Arguments are copied as given and the environment is read
 * through getenv. The executable is found by resolving /proc/self/exe, and the terminal test is
 * made on standard error.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform.h"

namespace qzrender {

std::vector<std::string> commandLineArguments(int argc, char **argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::string environmentVariable(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

std::filesystem::path executablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

} // namespace qzrender
