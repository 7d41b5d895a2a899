// Windows only: the system's text for an error code, in UTF-8, with the code.
#pragma once

#include <windows.h>

#include <string>

#include "qzhost/utf8_path.h"

namespace qzhost {

inline std::string systemErrorText(DWORD code) {
  wchar_t *text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::wstring wide(text ? text : L"", text ? length : 0);
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.'))
    wide.pop_back();
  const std::string message = utf8Text(std::filesystem::path(wide));
  return (message.empty() ? "system error" : message) + " (error " + std::to_string(code) + ")";
}

} // namespace qzhost
