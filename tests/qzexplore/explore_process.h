// Runs the built qzexplore as a user would, on a free port, and stops it by
// its process id.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qztest {

class ExploreProcess {
public:
  // Starts qzexplore SCENE --port 0 ARGUMENTS (the built one, or
  // `executable`) and waits for its address line. Throws
  // std::runtime_error when it exits or says nothing instead.
  explicit ExploreProcess(const std::vector<std::string> &arguments, const std::string &executable = QZEXPLORE_EXE);
  ~ExploreProcess(); // SIGTERM, then waits
  ExploreProcess(const ExploreProcess &) = delete;
  ExploreProcess &operator=(const ExploreProcess &) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Sends `signal` and waits: the exit code, or 128 + the signal that ended it.
  int stop(int signal);
  // Whatever it wrote to standard error so far (after stop(): all of it).
  std::string standardError() const;

private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string errorFile_;
};

// The CPU time, in clock ticks, of a process's threads of the given name.
long threadTicks(pid_t pid, const std::string &name);

} // namespace qztest
