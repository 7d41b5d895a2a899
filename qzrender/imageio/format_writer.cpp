// libqzimageio: writes qzrender's images with each format's own library,
// PNG with libpng, EXR with OpenEXR and TIFF with libtiff. Everything about
// the image (which pixels, which encoding, which metadata) is decided by
// qzrender; this module only lays it out for the format. The layout and the
// metadata's names are those the files have always had, so that what reads
// them (qzassemble, farm scripts, image viewers) finds what it did.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "png_encoder.h"
#include "qzimageio/write_request.h"
#include "write_entry.h"

namespace {

std::string text(const char *value) { return value ? value : ""; }

std::string lowerExtension(const char *name) {
  const std::string_view path(name);
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot))
    return {};
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// The request's rows, whole or streamed band by band: `next` gives the
// following band (null, with `error` set, when the caller cannot).
class Rows {
public:
  explicit Rows(const QzImageioRequest &request)
      : request_(request), band_(request.rows ? std::max<int32_t>(request.bandRows, 1) : request.height) {}
  int32_t band() const { return band_; }
  size_t rowBytes() const {
    const size_t sample = request_.encoding == QZIMAGEIO_FLOAT_DATA ? sizeof(float) : 1;
    return sample * static_cast<size_t>(request_.width) *
           static_cast<size_t>(request_.channels + std::max<int32_t>(request_.extraChannels, 0));
  }
  const void *get(int32_t firstRow, int32_t count, std::string *error) const {
    if (request_.rows == nullptr)
      return static_cast<const unsigned char *>(request_.pixels) + rowBytes() * static_cast<size_t>(firstRow);
    char why[1024] = "";
    const void *rows = request_.rows(request_.rowsContext, firstRow, count, why, sizeof why);
    if (rows == nullptr)
      *error = why[0] ? why : "the image's rows could not be had";
    return rows;
  }

private:
  const QzImageioRequest &request_;
  int32_t band_;
};

// qzrender's own attributes, name and text, in the order they are written;
// qzrender:samples, a number, goes apart.
std::vector<std::pair<std::string, std::string>> qzrenderAttributes(const QzImageioRequest &request) {
  std::vector<std::pair<std::string, std::string>> attributes = {{"qzrender:scene", text(request.scene)},
                                                                 {"qzrender:shader", text(request.shader)},
                                                                 {"qzrender:parameters", text(request.parameters)}};
  return attributes;
}

std::vector<std::pair<std::string, std::string>> laterAttributes(const QzImageioRequest &request) {
  std::vector<std::pair<std::string, std::string>> attributes = {{"qzrender:sampling", text(request.sampling)},
                                                                 {"qzrender:sampleCount", text(request.sampleCount)}};
  // A piece's own attributes (its tile, the command that renders it again).
  for (int32_t i = 0; i < request.extraAttributeCount; ++i)
    attributes.emplace_back(text(request.extraAttributes[2 * i]), text(request.extraAttributes[2 * i + 1]));
  return attributes;
}

// ---- EXR: float channels R, G, B, A (or Y), zip, the crop's data window in
// the frame's display window; the standard attributes under OpenEXR's own
// names (comments, capDate).

std::string writeExr(const QzImageioRequest &request) {
  const Imath::Box2i display({0, 0}, {request.fullWidth - 1, request.fullHeight - 1});
  const Imath::Box2i data({request.x, request.y}, {request.x + request.width - 1, request.y + request.height - 1});
  Imf::Header header(display, data, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
  const bool colour = request.channels == 4;
  static const char *const kColour[] = {"R", "G", "B", "A"};
  static const char *const kScalar[] = {"Y"};
  const char *const *names = colour ? kColour : kScalar;
  for (int32_t c = 0; c < request.channels; ++c)
    header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
  for (int32_t c = 0; c < request.extraChannels; ++c)
    header.channels().insert(request.extraChannelNames[c], Imf::Channel(Imf::FLOAT));
  header.insert("Software", Imf::StringAttribute(text(request.software)));
  header.insert("DocumentName", Imf::StringAttribute(text(request.scene)));
  header.insert("comments", Imf::StringAttribute(text(request.description)));
  // Given, not left to a clock, so that a frame assembled from pieces
  // carries the time they were rendered.
  if (request.dateTime != nullptr && request.dateTime[0] != '\0')
    header.insert("capDate", Imf::StringAttribute(request.dateTime));
  for (const auto &[name, value] : qzrenderAttributes(request))
    header.insert(name, Imf::StringAttribute(value));
  header.insert("qzrender:samples", Imf::IntAttribute(request.samples));
  for (const auto &[name, value] : laterAttributes(request))
    header.insert(name, Imf::StringAttribute(value));

  // On the calling thread: no pool of threads left behind in qzrender.
  Imf::OutputFile file(request.path, header, 0);
  const Rows rows(request);
  const size_t pixelBytes = sizeof(float) * static_cast<size_t>(request.channels + request.extraChannels);
  for (int32_t row = 0; row < request.height; row += rows.band()) {
    const int32_t count = std::min(rows.band(), request.height - row);
    std::string error;
    const auto *band = static_cast<const char *>(rows.get(row, count, &error));
    if (band == nullptr)
      return error;
    Imf::FrameBuffer frame;
    for (int32_t c = 0; c < request.channels + request.extraChannels; ++c)
      frame.insert(c < request.channels ? names[c] : request.extraChannelNames[c - request.channels],
                   Imf::Slice::Make(Imf::FLOAT, band + c * sizeof(float), {request.x, request.y + row}, request.width,
                                    count, pixelBytes, rows.rowBytes()));
    file.setFrameBuffer(frame);
    file.writePixels(count);
  }
  return {};
}

// ---- PNG: 8 bits, sRGB, colour and alpha as given (not premultiplied),
// encoded as every PNG of qzrender is (png_encoder.h).

std::string writePng(const QzImageioRequest &request) {
  // The keys PNG has for the standard attributes (Title, Description), and
  // the colour space named as readers have always found it.
  std::vector<std::pair<std::string, std::string>> strings = {{"oiio:ColorSpace", "sRGB"},
                                                              {"Software", text(request.software)},
                                                              {"Title", text(request.scene)},
                                                              {"Description", text(request.description)}};
  for (auto &attribute : qzrenderAttributes(request))
    strings.push_back(std::move(attribute));
  // A PNG's text chunks keep strings only: there the number goes as text.
  strings.emplace_back("qzrender:samples", std::to_string(request.samples));
  for (auto &attribute : laterAttributes(request))
    strings.push_back(std::move(attribute));
  std::FILE *file = std::fopen(request.path, "wb");
  if (file == nullptr)
    return std::string("cannot open \"") + request.path + "\": " + std::strerror(errno);
  const Rows rows(request);
  const qzrender::PngEncoding encoding{request.width, request.height, request.channels, true, std::move(strings)};
  const std::string problem = qzrender::writePng(
      encoding, rows.band(),
      [&](int first, int count, std::string *error) {
        return static_cast<const uint8_t *>(rows.get(first, count, error));
      },
      file, nullptr);
  const bool written = problem.empty() && std::fflush(file) == 0 && !std::ferror(file);
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!problem.empty())
    return problem;
  if (!written || !closed)
    return std::string("cannot write \"") + request.path + "\": " + std::strerror(written ? errno : writeError);
  return {};
}

// ---- TIFF: 32-bit float, contiguous, zip with the floating-point
// predictor, strips of 32 rows; a crop's place in its frame as XPosition,
// YPosition and the full size in Pixar's tags.

extern "C" int tiffError(TIFF *, void *userData, const char *module, const char *format, va_list arguments) {
  auto *error = static_cast<std::string *>(userData);
  char message[512];
  std::vsnprintf(message, sizeof message, format, arguments);
  if (error->empty())
    *error = module != nullptr && module[0] != '\0' ? std::string(module) + ": " + message : std::string(message);
  return 1;
}

extern "C" int tiffWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

std::string writeTiff(const QzImageioRequest &request) {
  std::string error;
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (options == nullptr)
    return "libtiff could not allocate its options";
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, nullptr);
  TIFF *tiff = TIFFOpenExt(request.path, "w", options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr)
    return error.empty() ? std::string("cannot open \"") + request.path + "\"" : error;

  const bool colour = request.channels == 4;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(request.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(request.height));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(request.channels));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(32));
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, static_cast<uint16_t>(SAMPLEFORMAT_IEEEFP));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT));
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, static_cast<uint16_t>(COMPRESSION_ADOBE_DEFLATE));
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, static_cast<uint16_t>(PREDICTOR_FLOATINGPOINT));
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(32));
  if (colour) {
    const uint16_t alpha[] = {EXTRASAMPLE_ASSOCALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(1), alpha);
  }
  if (request.x != 0 || request.y != 0) {
    TIFFSetField(tiff, TIFFTAG_XPOSITION, static_cast<float>(request.x));
    TIFFSetField(tiff, TIFFTAG_YPOSITION, static_cast<float>(request.y));
  }
  if (request.fullWidth != request.width || request.fullHeight != request.height) {
    TIFFSetField(tiff, TIFFTAG_PIXAR_IMAGEFULLWIDTH, static_cast<uint32_t>(request.fullWidth));
    TIFFSetField(tiff, TIFFTAG_PIXAR_IMAGEFULLLENGTH, static_cast<uint32_t>(request.fullHeight));
  }
  // TIFF keeps only its standard tags: the description carries the rest.
  const std::string software = text(request.software), scene = text(request.scene),
                    description = text(request.description), dateTime = text(request.dateTime);
  if (!software.empty())
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, software.c_str());
  if (!scene.empty())
    TIFFSetField(tiff, TIFFTAG_DOCUMENTNAME, scene.c_str());
  if (!description.empty())
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  if (!dateTime.empty())
    TIFFSetField(tiff, TIFFTAG_DATETIME, dateTime.c_str());

  const Rows rows(request);
  std::string rowsError;
  std::vector<unsigned char> line(rows.rowBytes()); // libtiff's predictor works in place
  bool written = true;
  for (int32_t row = 0; row < request.height && written; row += rows.band()) {
    const int32_t count = std::min(rows.band(), request.height - row);
    const auto *band = static_cast<const unsigned char *>(rows.get(row, count, &rowsError));
    if (band == nullptr)
      break;
    for (int32_t y = 0; y < count && written; ++y) {
      std::memcpy(line.data(), band + rows.rowBytes() * static_cast<size_t>(y), line.size());
      written = TIFFWriteScanline(tiff, line.data(), static_cast<uint32_t>(row + y), 0) == 1;
    }
  }
  if (rowsError.empty() && written)
    written = TIFFFlush(tiff) == 1;
  TIFFClose(tiff);
  if (!rowsError.empty())
    return rowsError;
  if (!written || !error.empty())
    return error.empty() ? "libtiff could not write the image" : error;
  return {};
}

// Empty when written, else why not.
std::string writeRequest(const QzImageioRequest &request) {
  const std::string extension = lowerExtension(request.formatName);
  if (request.extraChannels > 0 && (request.encoding != QZIMAGEIO_FLOAT_DATA || extension != ".exr"))
    return "only EXR holds channels beyond the image's own, by name";
  if (request.encoding == QZIMAGEIO_SRGB8) {
    if (extension == ".png")
      return writePng(request);
  } else if (extension == ".exr") {
    return writeExr(request);
  } else if (extension == ".tif" || extension == ".tiff") {
    return writeTiff(request);
  }
  return "this image writer does not write \"" + extension + "\" files in this encoding";
}

} // namespace

extern "C" __attribute__((visibility("default"))) const char *qzimageio_write(const QzImageioRequest *request,
                                                                              char *errorText, size_t errorSize) {
  return qzimageio::answer(request, errorText, errorSize, writeRequest);
}

// The type the caller looks the entry up as.
static_assert(std::is_same_v<decltype(&qzimageio_write), QzImageioWrite *>);
