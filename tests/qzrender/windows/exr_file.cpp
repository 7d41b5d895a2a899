/*
 * Reads an EXR file into memory through its UTF-8 path, parses the version, header and image with
 * tinyexr, and copies the data and display windows, the string attributes and each channel's
 * pixels into an ExrFile. A failure at any stage throws with tinyexr's message, or with a default
 * one when tinyexr gives none. Channels other than 32-bit float make it throw, but only after
 * tinyexr's buffers have been freed.
 */
#include "exr_file.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "qzhost/utf8_path.h"
#include "tinyexr.h"

namespace qztest {

ExrFile readExr(const std::string &path) {
  std::ifstream in(qzhost::utf8Path(path), std::ios::binary);
  // An empty read covers both a missing file and an empty one; either is refused before tinyexr
  // sees it.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty())
    throw std::runtime_error("cannot read " + path);
  EXRVersion version;
  EXRHeader header;
  EXRImage image;
  InitEXRHeader(&header);
  InitEXRImage(&image);
  const char *error = nullptr;
  // The three stages run in order and stop at the first failure; `error` holds the message of the
  // stage that failed, and the version stage sets none, which leaves the default message.
  if (ParseEXRVersionFromMemory(&version, bytes.data(), bytes.size()) != TINYEXR_SUCCESS ||
      ParseEXRHeaderFromMemory(&header, &version, bytes.data(), bytes.size(), &error) != TINYEXR_SUCCESS ||
      LoadEXRImageFromMemory(&image, &header, bytes.data(), bytes.size(), &error) != TINYEXR_SUCCESS) {
    const std::string why = error ? error : "not an EXR file";
    FreeEXRErrorMessage(error);
    FreeEXRHeader(&header);
    throw std::runtime_error(path + ": " + why);
  }
  ExrFile file;
  file.x = header.data_window.min_x;
  file.y = header.data_window.min_y;
  file.width = image.width;
  file.height = image.height;
  // Window bounds are inclusive, hence the +1: a display window from 0 to 63 is 64 pixels wide.
  file.fullWidth = header.display_window.max_x - header.display_window.min_x + 1;
  file.fullHeight = header.display_window.max_y - header.display_window.min_y + 1;
  for (int i = 0; i < header.num_custom_attributes; ++i) {
    const EXRAttribute &attribute = header.custom_attributes[i];
    // Only attributes of type string are kept, each copied by its size in bytes.
    if (std::strcmp(attribute.type, "string") == 0)
      file.strings[attribute.name].assign(reinterpret_cast<const char *>(attribute.value),
                                          static_cast<size_t>(attribute.size));
  }
  // Once one channel is not float, every later channel is still sized but left unfilled, and the
  // file is refused after the buffers are freed.
  bool floats = true;
  for (int c = 0; c < header.num_channels; ++c) {
    floats = floats && header.pixel_types[c] == TINYEXR_PIXELTYPE_FLOAT;
    std::vector<float> &plane = file.channels[header.channels[c].name];
    plane.resize(static_cast<size_t>(image.width) * image.height);
    if (floats)
      std::memcpy(plane.data(), image.images[c], plane.size() * sizeof(float));
  }
  FreeEXRImage(&image);
  FreeEXRHeader(&header);
  if (!floats)
    throw std::runtime_error(path + ": holds channels other than 32-bit float");
  return file;
}

} // namespace qztest
