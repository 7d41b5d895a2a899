/*
 * Reads an exact byte count with pread, retrying after EINTR and after short reads. A read that
 * returns no bytes (end of file) gives false.
 */
#include <unistd.h>

#include <cerrno>

#include "exr_header.h"

namespace qzrender {

bool readAt(int descriptor, uint64_t offset, size_t count, char *bytes) {
  size_t got = 0;
  while (got < count) {
    const ssize_t read = ::pread(descriptor, bytes + got, count - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR)
      continue;
    if (read <= 0)
      return false;
    got += static_cast<size_t>(read);
  }
  return true;
}

} // namespace qzrender
