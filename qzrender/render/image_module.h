// libqzimageio, the module that writes PNG, EXR and TIFF through libpng,
// OpenEXR and libtiff. qzrender links none of them, so that a run that
// needs none (PFM, `--version`, a scene check) loads none. The module is
// loaded only for a format that needs it, once, and stays loaded to the end
// of the process (the libraries keep state, such as OpenEXR's attribute
// types, that need not be built twice).
#pragma once

#include <string>
#include <vector>

#include "qzimageio/samples_request.h"
#include "qzimageio/write_request.h"

namespace qzrender {

struct ImageModule {
  std::string path;
  QzImageioWrite *write = nullptr;
  // Samples files (samples_request.h); null in a build without them.
  QzSamplesWrite *writeSamples = nullptr;
  QzSamplesOpen *openSamples = nullptr;
  QzSamplesRead *readSamples = nullptr;
  QzSamplesClose *closeSamples = nullptr;
};

// Loads the module from the first of `folders` that holds it. Throws
// std::runtime_error naming the file when it is missing or unusable.
ImageModule loadImageModule(const std::vector<std::string> &folders);

// Empty when this build's module writes files with `extension` (lower case,
// with its dot), else why not.
std::string imageModuleRefuses(const std::string &extension);

} // namespace qzrender
