// libqzimageio: writes qzrender's images through OpenImageIO. Everything
// about the image (which pixels, which encoding, which metadata) is decided
// by qzrender; this module only lays it out for OpenImageIO.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qzimageio/write_request.h"
#include "write_entry.h"

namespace {

std::string text(const char *value) { return value ? value : ""; }

OIIO::ImageSpec layoutOf(const QzImageioRequest &request) {
  const bool floatData = request.encoding == QZIMAGEIO_FLOAT_DATA;
  OIIO::ImageSpec layout(request.width, request.height, request.channels,
                         floatData ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8);
  layout.channelnames =
      request.channels == 4 ? std::vector<std::string>{"R", "G", "B", "A"} : std::vector<std::string>{"Y"};
  layout.alpha_channel = request.channels == 4 ? 3 : -1;
  if (floatData) {
    layout.x = request.x;
    layout.y = request.y;
    layout.full_x = 0;
    layout.full_y = 0;
    layout.full_width = request.fullWidth;
    layout.full_height = request.fullHeight;
    layout.attribute("compression", "zip");
    layout.attribute("oiio:ColorSpace", "Linear");
    // EXR and TIFF stamp a time; given, not left to the format's clock, so
    // that a frame assembled from pieces carries the time they were rendered.
    if (request.dateTime != nullptr && request.dateTime[0] != '\0')
      layout.attribute("DateTime", request.dateTime);
  } else {
    layout.attribute("oiio:ColorSpace", "sRGB");
    // The bytes are final (srgb.h): colour and alpha as the shader gave
    // them. Without this OpenImageIO takes them for premultiplied and
    // divides the colour by alpha, so that a PNG's colours would depend on
    // the writer (the Windows build's writes the bytes as they are).
    layout.attribute("oiio:UnassociatedAlpha", 1);
  }
  layout.attribute("Software", text(request.software));
  layout.attribute("DocumentName", text(request.scene));
  layout.attribute("ImageDescription", text(request.description));

  layout.attribute("qzrender:scene", text(request.scene));
  layout.attribute("qzrender:shader", text(request.shader));
  layout.attribute("qzrender:parameters", text(request.parameters));
  // A PNG's text chunks keep strings only: there the number goes as text.
  if (floatData)
    layout.attribute("qzrender:samples", request.samples);
  else
    layout.attribute("qzrender:samples", std::to_string(request.samples));
  layout.attribute("qzrender:sampling", text(request.sampling));
  layout.attribute("qzrender:sampleCount", text(request.sampleCount));
  for (int32_t i = 0; i < request.extraAttributeCount; ++i)
    layout.attribute(text(request.extraAttributes[2 * i]), text(request.extraAttributes[2 * i + 1]));
  return layout;
}

// Empty when written, else why not.
std::string writeRequest(const QzImageioRequest &request) {
  const std::string formatName = request.formatName;
  auto output = OIIO::ImageOutput::create(formatName);
  if (!output)
    return OIIO::geterror();
  if (!output->open(request.path, layoutOf(request)))
    return output->geterror();
  const OIIO::TypeDesc type = request.encoding == QZIMAGEIO_FLOAT_DATA ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8;
  bool written = true;
  if (request.rows == nullptr) {
    written = output->write_image(type, request.pixels);
  } else {
    const int32_t band = std::max<int32_t>(request.bandRows, 1);
    for (int32_t row = 0; row < request.height && written; row += band) {
      const int32_t count = std::min(band, request.height - row);
      char why[1024] = "";
      const void *rows = request.rows(request.rowsContext, row, count, why, sizeof why);
      if (rows == nullptr) {
        output->close();
        return why[0] ? why : "the image's rows could not be had";
      }
      written = output->write_scanlines(request.y + row, request.y + row + count, 0, type, rows);
    }
  }
  const bool closed = output->close();
  if (!written || !closed) {
    const std::string error = output->geterror();
    return error.empty() ? "OpenImageIO could not write the file" : error;
  }
  return {};
}

} // namespace

extern "C" __attribute__((visibility("default"))) const char *qzimageio_write(const QzImageioRequest *request,
                                                                              char *errorText, size_t errorSize) {
  return qzimageio::answer(request, errorText, errorSize, writeRequest);
}

// The type the caller looks the entry up as.
static_assert(std::is_same_v<decltype(&qzimageio_write), QzImageioWrite *>);
