// What a program's signal handlers clean up before a signal ends the
// process: the named temporary files of unfinished outputs (output_file.h)
// and the process groups of running encoders (movie_writer.h).
//
// A library installs no handler: until the program that owns the process
// calls cleanUpOnSignals, writers watch nothing and the process's signal
// handling stays as it was (the Python module, where Ctrl-C must raise
// KeyboardInterrupt). Each writer keeps its own pending path or process
// group and lends it to the handler only while it is pending.
#pragma once

#include <filesystem>

namespace qzrender {

// Installs handlers for SIGINT, SIGTERM, SIGHUP and the crash signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT; on Windows the console's
// Ctrl+C, Ctrl+Break and close) that remove every watched file and kill every
// watched process group, then let the signal end the process as it would
// have. For a program's main, before it makes any output.
void cleanUpOnSignals();

// One pending file, removed by the handlers while watched. Watches nothing
// unless cleanUpOnSignals was called.
class WatchedFile {
public:
  WatchedFile() = default;
  ~WatchedFile() { forget(); }
  WatchedFile(const WatchedFile &) = delete;
  WatchedFile &operator=(const WatchedFile &) = delete;
  void watch(const std::filesystem::path &path);
  void forget();

private:
  std::filesystem::path path_; // the handler reads this path's characters
  int slot_ = -1;
};

// One process group, killed by the handlers while watched (POSIX only).
// Watches nothing unless cleanUpOnSignals was called.
class WatchedProcessGroup {
public:
  WatchedProcessGroup() = default;
  ~WatchedProcessGroup() { forget(); }
  WatchedProcessGroup(const WatchedProcessGroup &) = delete;
  WatchedProcessGroup &operator=(const WatchedProcessGroup &) = delete;
  void watch(long long group);
  void forget();

private:
  int slot_ = -1;
};

namespace signal_cleanup {
// For the platforms' handlers (signal_cleanup_posix.cpp, _win32.cpp); each
// is async-signal-safe.
using PathCharacter = std::filesystem::path::value_type;
void removeWatchedFiles(void (*remove)(const PathCharacter *path));
void killWatchedGroups(void (*kill)(long long group));
// Turns watching on; the platform's cleanUpOnSignals calls it before it
// installs its handlers.
void startWatching();
} // namespace signal_cleanup

} // namespace qzrender
