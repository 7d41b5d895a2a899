/*
 * Implements ByteFile on POSIX descriptors. The constructor creates or truncates the file, write
 * loops until every byte has gone to the system, and close keeps the first error it sees, so a
 * failed write is not hidden by a clean close.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "byte_file.h"

namespace qzrender {

ByteFile::ByteFile(const std::string &path) {
  file_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file_ < 0)
    error_ = std::strerror(errno);
}

ByteFile::~ByteFile() {
  if (file_ >= 0)
    ::close(static_cast<int>(file_));
}

bool ByteFile::write(const void *bytes, size_t size) {
  if (!error_.empty())
    return false;
  const char *at = static_cast<const char *>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(static_cast<int>(file_), at, size);
    if (written < 0) {
      // An interrupted call wrote nothing, so the same range is tried again.
      if (errno == EINTR)
        continue;
      error_ = std::strerror(errno);
      return false;
    }
    at += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::string ByteFile::close() {
  if (file_ >= 0 && ::close(static_cast<int>(file_)) != 0 && error_.empty())
    error_ = std::strerror(errno);
  // Cleared even when close fails, so the destructor never closes the descriptor a second time.
  file_ = -1;
  return error_;
}

} // namespace qzrender
