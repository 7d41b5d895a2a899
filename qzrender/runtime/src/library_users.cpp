#include "library_users.h"

#include <mutex>
#include <unordered_map>

#include "host_records.h"
#include "library_loader.h"

namespace qzhost {
namespace {

struct LibraryUsers {
  std::mutex mutex;
  std::unordered_map<void *, int> networks; // by the loader's handle
};

// Never destroyed: a network released during the process's exit still
// finds it.
LibraryUsers &libraryUsers() {
  static LibraryUsers *const users = new LibraryUsers;
  return *users;
}

} // namespace

void *openLibraryForNetwork(const std::string &path, void *module, std::string *error) {
  void *const library = openLibrary(path, error);
  if (library == nullptr)
    return nullptr;
  LibraryUsers &users = libraryUsers();
  // The hand-over happens under the lock, so that a network loading the
  // same library on another thread cannot use it before it is done.
  std::lock_guard lock(users.mutex);
  if (++users.networks[library] == 1)
    if (auto setModuleHandle = reinterpret_cast<SetModuleHandleEntry>(librarySymbol(library, "miSetModuleHandle")))
      setModuleHandle(module);
  return library;
}

void closeLibraryOfNetwork(void *library) {
  LibraryUsers &users = libraryUsers();
  // Closed under the lock: a library unloaded here and opened again by
  // another thread meets a count of zero and is handed the module afresh.
  std::lock_guard lock(users.mutex);
  const auto held = users.networks.find(library);
  if (held != users.networks.end() && --held->second == 0)
    users.networks.erase(held);
  closeLibrary(library);
}

} // namespace qzhost
