#include <windows.h>

#include <filesystem>

#include "library_loader.h"
#include "qzhost/system_error_text.h"
#include "qzhost/utf8_path.h"

namespace qzhost {

void *openLibrary(const std::string &path, std::string *error) {
  // Absolute, as the altered search order below asks.
  std::error_code ignored;
  const std::filesystem::path wide = std::filesystem::absolute(utf8Path(path), ignored);
  // The plug-in's own folder is searched for the DLLs it depends on, as for
  // an executable; no error dialog box, ever. The mode is this thread's: the
  // process's would be changed under any other thread loading at the time.
  DWORD previousMode = 0;
  const bool modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD code = GetLastError();
  if (modeSet)
    SetThreadErrorMode(previousMode, nullptr);
  if (handle == nullptr)
    *error = systemErrorText(code);
  return reinterpret_cast<void *>(handle);
}

void *librarySymbol(void *library, const std::string &name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name.c_str()));
}

void closeLibrary(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

} // namespace qzhost
