// The Windows build has no image module to load: its writer (tinyexr for
// EXR, stb_image_write for PNG, imageio/exr_png_writer.cpp) is linked into
// qzrender, behind the same request. It writes no TIFF.
#include "image_module.h"

extern "C" QzImageioWrite qzimageio_write;

namespace qzrender {

ImageModule loadImageModule(const std::vector<std::string> &) { return ImageModule{"(built in)", &qzimageio_write}; }

std::string imageModuleRefuses(const std::string &extension) {
  if (extension == ".tif" || extension == ".tiff")
    return "the Windows build of qzrender writes no TIFF; write .exr for float data";
  return {};
}

} // namespace qzrender
