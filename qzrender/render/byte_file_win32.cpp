/*
 * Implements ByteFile on Windows handles. The UTF-8 path is opened as a wide path, with no
 * sharing, and any existing file is replaced; each error is the system's text for GetLastError.
 */
#include <windows.h>

#include <algorithm>

#include "byte_file.h"
#include "qzhost/system_error_text.h"
#include "qzhost/utf8_path.h"

namespace qzrender {

using qzhost::systemErrorText;
using qzhost::utf8Path;

namespace {

HANDLE handleOf(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

} // namespace

ByteFile::ByteFile(const std::string &path) {
  const HANDLE file =
      CreateFileW(utf8Path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    error_ = systemErrorText(GetLastError());
  else
    file_ = reinterpret_cast<std::intptr_t>(file);
}

ByteFile::~ByteFile() {
  if (file_ != -1)
    CloseHandle(handleOf(file_));
}

bool ByteFile::write(const void *bytes, size_t size) {
  if (!error_.empty())
    return false;
  const char *at = static_cast<const char *>(bytes);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so a larger buffer goes out in pieces of at most 1 GiB: 3
    // GiB takes three calls.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, DWORD{1} << 30));
    DWORD written = 0;
    if (!WriteFile(handleOf(file_), at, piece, &written, nullptr)) {
      error_ = systemErrorText(GetLastError());
      return false;
    }
    at += written;
    size -= written;
  }
  return true;
}

std::string ByteFile::close() {
  if (file_ != -1 && !CloseHandle(handleOf(file_)) && error_.empty())
    error_ = systemErrorText(GetLastError());
  // Reset even when CloseHandle fails, so the destructor does not close the handle again.
  file_ = -1;
  return error_;
}

} // namespace qzrender
