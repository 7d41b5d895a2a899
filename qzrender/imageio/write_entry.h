// What every image writer's C entry does around its own work: check the
// request, and hand back an error as text, never as an exception.
#pragma once

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "qzimageio/write_request.h"

namespace qzimageio {

// Copies without allocating, so that it can report even a failed allocation.
inline const char *report(std::string_view message, char *errorText, size_t errorSize) {
  if (errorText == nullptr || errorSize == 0)
    return "";
  const size_t length = std::min(message.size(), errorSize - 1);
  std::memcpy(errorText, message.data(), length);
  errorText[length] = '\0';
  return errorText;
}

// Runs `write` (std::string(const QzImageioRequest &): empty when written,
// else why not) on a request it can work with, and gives the entry's answer.
template <typename Write>
const char *answer(const QzImageioRequest *request, char *errorText, size_t errorSize, Write write) {
  if (request == nullptr)
    return report("no image request", errorText, errorSize);
  // Nothing may unwind into the caller, which is C.
  try {
    if (request->interfaceVersion != QZIMAGEIO_INTERFACE_VERSION)
      return report("the image writer speaks interface " + std::to_string(QZIMAGEIO_INTERFACE_VERSION) +
                        ", qzrender interface " + std::to_string(request->interfaceVersion) +
                        "; install the two from the same build",
                    errorText, errorSize);
    if (request->encoding != QZIMAGEIO_FLOAT_DATA && request->encoding != QZIMAGEIO_SRGB8)
      return report("unknown encoding " + std::to_string(request->encoding), errorText, errorSize);
    if ((request->pixels == nullptr && request->rows == nullptr) || request->path == nullptr ||
        request->formatName == nullptr || (request->channels != 1 && request->channels != 4) || request->width <= 0 ||
        request->height <= 0 || (request->extraAttributeCount > 0 && request->extraAttributes == nullptr) ||
        request->extraChannels < 0 || (request->extraChannels > 0 && request->extraChannelNames == nullptr))
      return report("incomplete image request", errorText, errorSize);
    const std::string error = write(*request);
    return error.empty() ? nullptr : report(error, errorText, errorSize);
  } catch (const std::exception &exception) {
    return report(exception.what(), errorText, errorSize);
  } catch (...) {
    return report("the image writer failed with an unknown exception", errorText, errorSize);
  }
}

} // namespace qzimageio
