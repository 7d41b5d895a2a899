// The Windows side of output_file.h: wide-character file calls on the UTF-8
// path, the temporary file renamed over the target with MoveFileExW, and
// Ctrl+C, Ctrl+Break and closing the console handled like the POSIX
// signals.
#include <windows.h>

#include <csignal>
#include <cwchar>
#include <filesystem>
#include <stdexcept>

#include "output_file.h"
#include "qzhost/system_error_text.h"
#include "qzhost/utf8_path.h"

namespace qzrender {
namespace {

using qzhost::systemErrorText;
using qzhost::utf8Path;

// The path removed on an interruption; written before the handlers can see
// it, cleared after the file is gone or committed.
wchar_t pendingPath[32768];
volatile std::sig_atomic_t pending = 0;

void removePending() {
  if (pending)
    DeleteFileW(pendingPath);
}

extern "C" void removePendingAndDie(int signalNumber) {
  removePending();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

BOOL WINAPI removePendingOnConsoleEvent(DWORD) {
  removePending();
  return FALSE; // and let the default handler end the process
}

void watchInterruptions() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  SetConsoleCtrlHandler(removePendingOnConsoleEvent, TRUE);
  for (int signalNumber : {SIGINT, SIGTERM, SIGSEGV, SIGFPE, SIGILL, SIGABRT})
    std::signal(signalNumber, removePendingAndDie);
}

} // namespace

OutputFile::OutputFile(const std::string &target) : target_(target) {
  namespace fs = std::filesystem;
  const fs::path path = utf8Path(target);
  std::error_code error;
  if (fs::is_directory(path, error))
    throw std::runtime_error("cannot write \"" + target + "\": it is a folder");
  // MoveFileExW replaces a read-only file as readily as any other.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    throw std::runtime_error("cannot write \"" + target + "\": the file is read-only");
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const fs::path temporary =
      folder / (L"." + path.filename().wstring() + L".qzrender-" + std::to_wstring(GetCurrentProcessId()) + L".tmp");
  temporary_ = qzhost::utf8Text(temporary);
  if (temporary.native().size() >= sizeof pendingPath / sizeof pendingPath[0])
    throw std::runtime_error("cannot write \"" + target + "\": the path is too long");
  const HANDLE file =
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot write \"" + target + "\": " + systemErrorText(GetLastError()));
  CloseHandle(file);
  watchInterruptions();
  std::wmemcpy(pendingPath, temporary.c_str(), temporary.native().size() + 1);
  pending = 1;
}

OutputFile::~OutputFile() {
  if (!committed_)
    DeleteFileW(utf8Path(temporary_).c_str());
  pending = 0;
}

void OutputFile::commit() {
  if (!MoveFileExW(utf8Path(temporary_).c_str(), utf8Path(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw std::runtime_error("cannot write \"" + target_ + "\": " + systemErrorText(GetLastError()));
  committed_ = true;
  pending = 0;
}

} // namespace qzrender
