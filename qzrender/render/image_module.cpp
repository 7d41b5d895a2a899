/*
 * Finds the image module in the given folders, loads it with the system loader and resolves its
 * entry points. A missing write entry makes the load fail, while the samples entries may come back
 * null. On success the handle is never closed, so the module stays loaded for the rest of the
 * process.
 */
#include "image_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace qzrender {
namespace {

// The loader's text, without the file name it starts with (the message
// names the file once, itself).
std::string loaderError(const std::string &path) {
  const char *error = dlerror();
  std::string text = error ? error : "unknown loader error";
  // Drops a leading "PATH: " that repeats the file name, so "/m/lib.so: no such file" becomes "no
  // such file".
  if (text.rfind(path + ": ", 0) == 0)
    text.erase(0, path.size() + 2);
  return text;
}

} // namespace

ImageModule loadImageModule(const std::vector<std::string> &folders) {
  namespace fs = std::filesystem;
  if (folders.empty())
    throw std::runtime_error("cannot find the image writer " QZ_IMAGE_MODULE " beside qzrender");
  ImageModule module;
  // When no folder holds the file, the first folder's candidate is still tried, so the loader's
  // error names a real place.
  module.path = (fs::path(folders.front()) / QZ_IMAGE_MODULE).string();
  for (const std::string &folder : folders) {
    const fs::path candidate = fs::path(folder) / QZ_IMAGE_MODULE;
    std::error_code error;
    if (fs::exists(candidate, error)) {
      module.path = candidate.string();
      break;
    }
  }
  void *handle = dlopen(module.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    throw std::runtime_error("cannot load the image writer \"" + module.path + "\": " + loaderError(module.path));
  module.write = reinterpret_cast<QzImageioWrite *>(dlsym(handle, QZIMAGEIO_WRITE_ENTRY));
  if (module.write == nullptr) {
    dlclose(handle);
    throw std::runtime_error("cannot load the image writer \"" + module.path + "\": it does not export " +
                             QZIMAGEIO_WRITE_ENTRY);
  }
  module.writeSamples = reinterpret_cast<QzSamplesWrite *>(dlsym(handle, QZIMAGEIO_SAMPLES_WRITE_ENTRY));
  module.openSamples = reinterpret_cast<QzSamplesOpen *>(dlsym(handle, QZIMAGEIO_SAMPLES_OPEN_ENTRY));
  module.readSamples = reinterpret_cast<QzSamplesRead *>(dlsym(handle, QZIMAGEIO_SAMPLES_READ_ENTRY));
  module.closeSamples = reinterpret_cast<QzSamplesClose *>(dlsym(handle, QZIMAGEIO_SAMPLES_CLOSE_ENTRY));
  return module;
}

std::string imageModuleRefuses(const std::string &) { return {}; }

} // namespace qzrender
