// The Windows handlers of signal_cleanup.h: Ctrl+C, Ctrl+Break and closing
// the console handled like the POSIX signals. Windows runs no encoder, so
// there are no process groups to kill.
#include <windows.h>

#include <csignal>

#include "signal_cleanup.h"

namespace qzrender {
namespace {

void removeFile(const wchar_t *path) { DeleteFileW(path); }

extern "C" void cleanUpAndDie(int signalNumber) {
  signal_cleanup::removeWatchedFiles(removeFile);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

BOOL WINAPI cleanUpOnConsoleEvent(DWORD) {
  signal_cleanup::removeWatchedFiles(removeFile);
  return FALSE; // and let the default handler end the process
}

} // namespace

void cleanUpOnSignals() {
  signal_cleanup::startWatching();
  SetConsoleCtrlHandler(cleanUpOnConsoleEvent, TRUE);
  for (int signalNumber : {SIGINT, SIGTERM, SIGSEGV, SIGFPE, SIGILL, SIGABRT})
    std::signal(signalNumber, cleanUpAndDie);
}

} // namespace qzrender
