#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace qzrender {
namespace {

std::string failure(const std::string &target, const std::string &why) {
  return "cannot write \"" + target + "\": " + why;
}

std::string systemError() { return std::strerror(errno); }

// The start of the hidden names of the target's temporary files: the
// target's name, and the machine's, as a folder shared between machines
// holds files of processes that this one cannot see.
std::string hiddenPrefix(const std::string &target) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
    std::strcpy(host, "localhost");
  std::string name(".");
  name.append(std::filesystem::path(target).filename().string()).append(".qzrender-").append(host).append(".");
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// A new name for the file: hidden, beside the target, this process's own.
std::string hiddenName(const std::string &folder, const std::string &target) {
  return (std::filesystem::path(folder) / (hiddenPrefix(target) + std::to_string(getpid()) + ".tmp")).string();
}

// Removes the hidden files of the target that processes of this machine,
// killed outright, left in the folder: a named temporary file, or a whole
// image killed between its link under the hidden name and its rename. Only
// a file whose process is gone and that has not changed for a while goes,
// so that a process that reuses a dead one's id and has just made its file
// keeps it.
void removeLeftovers(const std::string &folder, const std::string &target) {
  constexpr time_t kQuietSeconds = 60;
  const std::string prefix = hiddenPrefix(target);
  DIR *entries = opendir(folder.c_str());
  if (!entries)
    return;
  const time_t now = time(nullptr);
  while (const dirent *entry = readdir(entries)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix) || !name.ends_with(".tmp"))
      continue;
    const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    long long pid = 0;
    const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
    if (number.empty() || error != std::errc() || stop != number.data() + number.size() || pid <= 0 ||
        pid > std::numeric_limits<pid_t>::max() || pid == getpid())
      continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
      continue; // alive, or another user's
    struct stat file;
    if (fstatat(dirfd(entries), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode) ||
        now - file.st_mtime < kQuietSeconds)
      continue;
    unlinkat(dirfd(entries), entry->d_name, 0);
  }
  closedir(entries);
}

// Makes the folder's entries durable; file systems that cannot sync a
// folder say so with EINVAL, and keep their entries by other means.
void syncFolder(const std::string &folder, const std::string &target) {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0)
    throw std::runtime_error(failure(target, systemError()));
  const bool synced = fsync(descriptor) == 0 || errno == EINVAL;
  const std::string why = synced ? "" : systemError();
  close(descriptor);
  if (!synced)
    throw std::runtime_error(failure(target, why));
}

} // namespace

OutputFile::OutputFile(const std::string &target) : target_(target) {
  namespace fs = std::filesystem;
  const fs::path path(target);
  std::error_code error;
  if (fs::is_directory(path, error))
    throw std::runtime_error(failure(target, "it is a folder"));
  // The image replaces the target by a link or a rename, which asks nothing
  // of the target's own permissions: refuse a file that is write-protected,
  // for the user (access) or by its mode, which root's access ignores.
  struct stat existing;
  if (stat(target.c_str(), &existing) == 0 && ((existing.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0))
    throw std::runtime_error(failure(target, "the file is read-only"));
  folder_ = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  removeLeftovers(folder_, target);

  descriptor_ = open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (descriptor_ >= 0) {
    // The writers open files by name: this one's is its descriptor's link.
    temporary_ = "/proc/self/fd/" + std::to_string(descriptor_);
    if (access(temporary_.c_str(), W_OK) == 0) {
      unnamed_ = true;
      return;
    }
    close(descriptor_); // no /proc: a named file after all
  }
  temporary_ = hiddenName(folder_, target);
  descriptor_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor_ < 0)
    throw std::runtime_error(failure(target, systemError()));
  watched_.watch(temporary_);
}

OutputFile::~OutputFile() {
  if (!committed_ && !unnamed_) {
    unlink(temporary_.c_str());
    watched_.forget();
  }
  if (descriptor_ >= 0)
    close(descriptor_);
}

void OutputFile::commit() {
  // The data first: a name must never lead to a file whose blocks are not
  // yet on the disk.
  if (fsync(descriptor_) != 0)
    throw std::runtime_error(failure(target_, systemError()));
  if (unnamed_) {
    // Linked straight to the target when it is new; over an existing target
    // through a hidden name and a rename, the only way to replace a file at
    // once. Only between the two calls can a killed process leave that name,
    // for the next write of the target to remove.
    if (linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno != EEXIST)
        throw std::runtime_error(failure(target_, systemError()));
      const std::string hidden = hiddenName(folder_, target_);
      unlink(hidden.c_str()); // left by an earlier process of the same id
      watched_.watch(hidden);
      if (linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0 ||
          std::rename(hidden.c_str(), target_.c_str()) != 0) {
        const std::string why = systemError();
        unlink(hidden.c_str());
        watched_.forget();
        throw std::runtime_error(failure(target_, why));
      }
      watched_.forget();
    }
  } else {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
      throw std::runtime_error(failure(target_, systemError()));
    watched_.forget();
  }
  committed_ = true;
  syncFolder(folder_, target_);
}

} // namespace qzrender
