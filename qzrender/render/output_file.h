// The image file qzrender writes appears whole or not at all, whatever
// happens to the process or the machine:
// - It is written to a file without a name (O_TMPFILE) in the target's
//   folder, reached through /proc/self/fd, and linked into place only once
//   complete; a process killed outright (SIGKILL, as schedulers end tasks
//   at their time limit or on preemption) leaves nothing behind.
// - Where the file system has no unnamed files, a hidden temporary file
//   beside the target is renamed over it instead; it is removed on any
//   failure, and, in a program that asked for it (signal_cleanup.h), when
//   the process is interrupted (SIGINT, SIGTERM, SIGHUP) or a shader crashes
//   it (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). The writer itself
//   installs no signal handler.
// - A hidden file that a process killed outright leaves (the named
//   temporary file, or an image replacing an existing target, which passes
//   through a hidden name) carries the machine's name and the process id;
//   the next write of the same target removes it once that process is gone.
// - The data reaches the disk before the file gets the target's name, and
//   the folder's new entry after, so a node that crashes leaves either the
//   whole image or none, never an empty or short one under the name.
#pragma once

#include <string>

#include "signal_cleanup.h"

namespace qzrender {

class OutputFile {
public:
  // Creates the temporary file at once, so an unwritable target fails before
  // any work is done. Throws std::runtime_error.
  explicit OutputFile(const std::string &target);
  ~OutputFile(); // removes the temporary file unless committed
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const std::string &temporaryPath() const { return temporary_; }
  const std::string &target() const { return target_; }
  // Puts the complete file in place under the target's name. Throws
  // std::runtime_error.
  void commit();
  // Whether the temporary file has no name (it then leaves nothing behind).
  bool unnamed() const { return unnamed_; }

private:
  std::string target_;
  std::string folder_;
  std::string temporary_; // /proc/self/fd/N for an unnamed file
  int descriptor_ = -1;
  bool unnamed_ = false;
  bool committed_ = false;
  WatchedFile watched_; // the named file that a signal would leave
};

} // namespace qzrender
