// A file written from start to end in large pieces, by the system's own
// calls (no stdio buffering in between): POSIX descriptors in
// byte_file_posix.cpp, Windows handles in byte_file_win32.cpp. Paths are
// UTF-8 on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qzrender {

class ByteFile {
public:
  // Creates or truncates `path`; error() says why when that failed.
  explicit ByteFile(const std::string &path);
  ~ByteFile(); // closes the file if close() was not called
  ByteFile(const ByteFile &) = delete;
  ByteFile &operator=(const ByteFile &) = delete;

  // All of `bytes`, across short writes and interruptions; false on failure,
  // with error() set. Does nothing once an error is set.
  bool write(const void *bytes, size_t size);
  // Closes the file; empty when everything was written and closed, else why
  // not (the first error wins).
  std::string close();
  const std::string &error() const { return error_; }

private:
  // The POSIX descriptor or the Windows handle; -1 (also Windows' invalid
  // handle) when there is none.
  std::intptr_t file_ = -1;
  std::string error_;
};

} // namespace qzrender
