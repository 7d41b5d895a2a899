/*
 * Image reading and the half-float rewrite live in a separately built module. This code opens it
 * with dlopen on first use and calls into it through function pointers looked up by name.
 * readImageFile hands the module a default ImageFile to fill, and attribute searches the pairs it
 * filled in.
 */
#include "image_file.h"

#include <dlfcn.h>

#include <stdexcept>

namespace qztest {
namespace {

// The reader module (image_file_oiio.cpp), loaded once, on first use, and
// kept for the rest of the process.
void *readerSymbol(const char *name) {
  // A failed dlopen leaves this null for good, so every later call throws again.
  static void *const module = dlopen(QZTEST_IMAGE_FILE_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!module)
    throw std::runtime_error(std::string("cannot load the image reader ") + QZTEST_IMAGE_FILE_MODULE + ": " +
                             dlerror());
  void *symbol = dlsym(module, name);
  if (!symbol)
    throw std::runtime_error(std::string("the image reader lacks ") + name);
  return symbol;
}

} // namespace

// The first matching key wins; a missing name gives the empty string.
std::string ImageFile::attribute(const std::string &name) const {
  for (const auto &[key, value] : attributes)
    if (key == name)
      return value;
  return {};
}

ImageFile readImageFile(const std::string &path) {
  using Read = void (*)(const std::string &, ImageFile &);
  ImageFile image;
  reinterpret_cast<Read>(readerSymbol("qztestReadImageFile"))(path, image);
  return image;
}

void storeChannelAsHalf(const std::string &path, int channel) {
  using Store = void (*)(const std::string &, int);
  reinterpret_cast<Store>(readerSymbol("qztestStoreChannelAsHalf"))(path, channel);
}

} // namespace qztest
