/*
 * Opens plug-ins with dlopen, resolving every symbol at once and keeping them out of the global
 * scope, and finds their entries with dlsym.
 */
#include <dlfcn.h>

#include "library_loader.h"

namespace qzhost {

void *openLibrary(const std::string &path, std::string *error) {
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *reason = dlerror();
    *error = reason ? reason : "unknown reason";
  }
  return handle;
}

void *librarySymbol(void *library, const std::string &name) { return dlsym(library, name.c_str()); }

void closeLibrary(void *library) { dlclose(library); }

} // namespace qzhost
