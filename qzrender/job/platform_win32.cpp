#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdlib>
#include <io.h>

#include "platform.h"
#include "qzhost/utf8_path.h"

namespace qzrender {
namespace {

std::string utf8(const wchar_t *text) { return qzhost::utf8Text(std::filesystem::path(text)); }

// The console's code page before qzrender set its own. The setting outlives
// the process, so it is given back at exit for the programs run after it.
UINT consoleCodePage = 0;

void restoreConsoleCodePage() { SetConsoleOutputCP(consoleCodePage); }

} // namespace

std::vector<std::string> commandLineArguments(int, char **) {
  // Messages are UTF-8 too: a console shows them as such.
  const UINT codePage = GetConsoleOutputCP();
  if (codePage != 0 && codePage != CP_UTF8 && consoleCodePage == 0 && SetConsoleOutputCP(CP_UTF8)) {
    consoleCodePage = codePage;
    std::atexit(restoreConsoleCodePage);
  }
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide != nullptr && i < count; ++i)
    arguments.push_back(utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::string environmentVariable(const char *name) {
  const std::wstring wideName = qzhost::utf8Path(name).wstring();
  const wchar_t *value = _wgetenv(wideName.c_str());
  return value ? utf8(value) : "";
}

std::filesystem::path executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

} // namespace qzrender
