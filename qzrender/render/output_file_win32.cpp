// The Windows side of output_file.h: wide-character file calls on the UTF-8
// path, and the temporary file renamed over the target with MoveFileExW.
#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "output_file.h"
#include "qzhost/system_error_text.h"
#include "qzhost/utf8_path.h"

namespace qzrender {
namespace {

using qzhost::systemErrorText;
using qzhost::utf8Path;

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
  // A bare file name has no parent path, so the current folder stands in, and the temporary file
  // still lies beside the target.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The process id keeps two processes writing one target apart: "out.pfm" from process 4242
  // becomes ".out.pfm.qzrender-4242.tmp".
  const fs::path temporary =
      folder / (L"." + path.filename().wstring() + L".qzrender-" + std::to_wstring(GetCurrentProcessId()) + L".tmp");
  temporary_ = qzhost::utf8Text(temporary);
  // CREATE_ALWAYS empties any leftover of that name. The handle is closed at once, since the file
  // is made only so that an unwritable folder fails here.
  const HANDLE file =
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot write \"" + target + "\": " + systemErrorText(GetLastError()));
  CloseHandle(file);
  // Watched only after it was created, so the signal handlers can remove it until commit or
  // destruction.
  watched_.watch(temporary);
}

OutputFile::~OutputFile() {
  if (!committed_)
    DeleteFileW(utf8Path(temporary_).c_str());
  watched_.forget();
}

void OutputFile::commit() {
  // With MOVEFILE_WRITE_THROUGH the call returns only once the move has reached the disk. On
  // failure committed_ stays false, and the destructor removes the temporary file.
  if (!MoveFileExW(utf8Path(temporary_).c_str(), utf8Path(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw std::runtime_error("cannot write \"" + target_ + "\": " + systemErrorText(GetLastError()));
  committed_ = true;
  watched_.forget();
}

} // namespace qzrender
