/*
 * Sends SIGKILL to every process whose parent is this one, found by scanning /proc. A child that
 * leads its own process group has its whole group killed.
 */
#include "child_processes.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qzexplore {

void killChildProcesses() {
  const pid_t self = getpid();
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Only all-digit entries are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // /proc/PID/stat: PID (COMM) STATE PPID PGRP ...; COMM may hold anything.
    std::ifstream stat(it->path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last ')' ends COMM even when the name itself holds spaces or parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long parent = 0, group = 0;
    // Entries that vanished, could not be parsed, or belong to another parent are skipped.
    if (!(fields >> state >> parent >> group) || parent != self)
      continue;
    const pid_t child = static_cast<pid_t>(std::stol(name));
    // A negative PID signals the child's whole process group.
    kill(group == child ? -child : child, SIGKILL);
  }
}

} // namespace qzexplore
