/*
 * Starts a Windows program with CreateProcessW on a command line built from UTF-8 arguments, each
 * quoted so that the child's C runtime splits it back into the same strings. Standard output and
 * error go to inheritable temporary files, which are read and removed once the process ends, and
 * standard input is given no handle. Environment settings are applied to the test process only
 * while CreateProcessW runs, so the child inherits them and the test's own values return
 * afterwards.
 */
#include "run_program.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "qzhost/utf8_path.h"
#include "take_file.h"

namespace qztest {
namespace {

using qzhost::utf8Path;

// Quoted as the C runtime splits a command line: backslashes are literal
// except before a quote, where each must be doubled.
std::wstring quoted(const std::wstring &argument) {
  std::wstring text = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are counted and written only when the next character is known: before a quote n
    // of them become 2n+1, so one backslash and a quote give three backslashes and the quote;
    // before anything else they stay n.
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  // Trailing backslashes are doubled because the closing quote follows them: a path ending in one
  // backslash gets two, so the quote still ends the argument.
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

HANDLE inheritableFile(const std::filesystem::path &path) {
  // The inheritable flag lets the child receive this handle; CREATE_ALWAYS empties a file of the
  // same name left by an earlier run.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot create " + qzhost::utf8Text(path));
  return file;
}

// Sets variables for the life of the object; the child inherits them.
class ScopedEnvironment {
public:
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>> &settings) {
    for (const auto &[name, value] : settings) {
      const std::wstring wideName = utf8Path(name).wstring();
      // The old value is saved along with whether it existed at all, so the destructor can either
      // restore it or delete the variable.
      const wchar_t *old = _wgetenv(wideName.c_str());
      saved_.push_back({wideName, old ? std::wstring(old) : std::wstring(), old != nullptr});
      SetEnvironmentVariableW(wideName.c_str(), utf8Path(value).c_str());
    }
  }
  ~ScopedEnvironment() {
    // A null value deletes a variable that did not exist before.
    for (const Saved &saved : saved_)
      SetEnvironmentVariableW(saved.name.c_str(), saved.existed ? saved.value.c_str() : nullptr);
  }

private:
  struct Saved {
    std::wstring name, value;
    bool existed;
  };
  std::vector<Saved> saved_;
};

} // namespace

ProgramRun runProgram(const std::string &executable, const std::vector<std::string> &arguments,
                      const std::vector<std::pair<std::string, std::string>> &environment) {
  namespace fs = std::filesystem;
  // Together with the process id, the counter gives each run its own pair of capture files.
  static int runs = 0;
  const fs::path stem = fs::temp_directory_path() /
                        (L"qzrender-run-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++runs));
  std::wstring commandLine = quoted(utf8Path(executable).wstring());
  for (const std::string &argument : arguments)
    commandLine += L" " + quoted(utf8Path(argument).wstring());

  const fs::path outPath = fs::path(stem.wstring() + L".out");
  const fs::path errPath = fs::path(stem.wstring() + L".err");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = inheritableFile(outPath);
  startup.hStdError = inheritableFile(errPath);
  PROCESS_INFORMATION process{};
  BOOL started;
  {
    // Scoped to this block: the variables are set only while the child is created, which gives it
    // its own copy of the environment, and they are restored before the wait.
    ScopedEnvironment scoped(environment);
    // Inheriting handles passes the two capture files to the child; the executable's path is given
    // apart from the command line, so Windows does not look it up through the search path.
    started = CreateProcessW(utf8Path(executable).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process);
  }
  // The parent's copies are closed at once; the child keeps its own, and the files are read after
  // it ends.
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  ProgramRun run;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exitCode = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  // The capture files are read and removed even when the start failed, before the exception is
  // thrown.
  run.standardOutput = takeFile(outPath);
  run.standardError = takeFile(errPath);
  if (!started)
    throw std::runtime_error("cannot start " + executable);
  return run;
}

} // namespace qztest
