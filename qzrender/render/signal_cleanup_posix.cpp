// The POSIX handlers of signal_cleanup.h.
#include <signal.h>
#include <unistd.h>

#include "signal_cleanup.h"

namespace qzrender {
namespace {

void removeFile(const char *path) { unlink(path); }
void killGroup(long long group) { kill(-static_cast<pid_t>(group), SIGKILL); }

extern "C" void cleanUpAndDie(int signalNumber) {
  signal_cleanup::removeWatchedFiles(removeFile);
  signal_cleanup::killWatchedGroups(killGroup);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

} // namespace

void cleanUpOnSignals() {
  signal_cleanup::startWatching();
  struct sigaction action = {};
  action.sa_handler = cleanUpAndDie;
  sigemptyset(&action.sa_mask);
  // Interruptions, and a shader that crashes the process.
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    sigaction(signalNumber, &action, nullptr);
}

} // namespace qzrender
