// Runs a Windows program as a user's shell would, its output collected.
// Arguments and paths are UTF-8.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qztest {

struct ProgramRun {
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
};

// `environment` holds NAME, VALUE pairs set for this run only.
ProgramRun runProgram(const std::string &executable, const std::vector<std::string> &arguments,
                      const std::vector<std::pair<std::string, std::string>> &environment = {});

} // namespace qztest
