/*
 * Picks how to write an image from the lower-cased extension of the format name, which can differ
 * from the temporary file that is written. PFM is written here. Every other format goes to the
 * image module as one request, holding either all the pixels (writeImage) or a callback that fills
 * bands of rows (writeStreamedImage). The request holds only pointers, so its texts, names and
 * buffers sit in locals that outlive the module's write call.
 */
#include "image_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "numbers.h"
#include "pfm_writer.h"
#include "qzhost/utf8_path.h"
#include "srgb.h"

namespace qzrender {
namespace {

// FloatData passes the rendered floats, Look8 passes 8-bit sRGB-encoded bytes, and
// PortableFloatMap never reaches the module.
enum class Encoding { FloatData, Look8, PortableFloatMap };

std::string lowerExtension(const std::string &path) {
  std::string extension = qzhost::utf8Text(qzhost::utf8Path(path).extension());
  // The cast to unsigned char keeps std::tolower defined for UTF-8 bytes above 127; ".EXR" becomes
  // ".exr".
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Leaves *encoding untouched for an unknown extension, so callers read it only after a true
// result.
bool encodingOf(const std::string &path, Encoding *encoding) {
  const std::string extension = lowerExtension(path);
  if (extension == ".exr" || extension == ".tif" || extension == ".tiff") {
    *encoding = Encoding::FloatData;
    return true;
  }
  if (extension == ".png") {
    *encoding = Encoding::Look8;
    return true;
  }
  if (extension == ".pfm") {
    *encoding = Encoding::PortableFloatMap;
    return true;
  }
  return false;
}

} // namespace

std::vector<uint8_t> lookBytes(const Image &image) {
  // One byte for each float sample, so a 2 x 2 RGBA image gives 16 bytes.
  std::vector<uint8_t> bytes(image.pixels.size());
  encodeLook8(image.pixels.data(), image.pixels.size(), image.channels, bytes.data());
  return bytes;
}

std::string softwareName() { return "qzrender " QZ_VERSION; }

std::string imageDateTime() {
  std::time_t now = std::time(nullptr);
  bool universal = false;
  // An empty value counts as unset; any other must be a whole number of seconds from 0 up, or the
  // render stops instead of stamping a wrong time.
  if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    int64_t seconds = 0;
    if (qzscene::readWholeNumber(epoch, 0, INT64_MAX, &seconds) != qzscene::NumberRead::ok)
      throw std::runtime_error("SOURCE_DATE_EPOCH: \"" + std::string(epoch) + "\" is not a count of seconds");
    now = static_cast<std::time_t>(seconds);
    universal = true;
  }
  // The C library's shared result, portable but not for two callers at
  // once: qzrender calls this before its threads start, qzexplore from its
  // one render job at a time.
  const std::tm *parts = universal ? std::gmtime(&now) : std::localtime(&now);
  // Starts empty, so a time the C library cannot split gives an empty stamp; the format's 19
  // characters fit in 32 bytes.
  char text[32] = "";
  if (parts != nullptr)
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", parts);
  return text;
}

std::string checkImageName(const std::string &path) {
  Encoding encoding;
  const std::string extension = lowerExtension(path);
  if (encodingOf(path, &encoding))
    return encoding == Encoding::PortableFloatMap ? std::string() : imageModuleRefuses(extension);
  // For example, "out.jpg" gives unsupported file type ".jpg" and "out" gives no file extension,
  // each followed by the list of accepted types.
  return (extension.empty() ? std::string("no file extension") : "unsupported file type \"" + extension + "\"") +
         " (qzrender writes .exr, .tif, .tiff, .png and .pfm)";
}

bool needsImageModule(const std::string &formatName) {
  Encoding encoding;
  return encodingOf(formatName, &encoding) && encoding != Encoding::PortableFloatMap;
}

namespace {

// The texts a request points to, made from the metadata: they must live as
// long as the request.
struct RequestTexts {
  std::string description, sampling, sampleCount, software = softwareName();
  // Pointers into the strings of metadata.pieceAttributes, so the metadata must also outlive the
  // request.
  std::vector<const char *> attributes; // name, value, ... of metadata.pieceAttributes
};

RequestTexts textsFor(const RenderSettings &settings, const ImageMetadata &metadata, uint64_t pixels) {
  RequestTexts texts;
  // TIFF keeps only its standard tags, so the description carries it all.
  texts.description = "scene " + metadata.scene + ", shader " + metadata.shader + ", " +
                      samplingSummary(settings, metadata.sampleCount, pixels) + "\n" + metadata.parameters;
  texts.sampling = samplingText(settings);
  texts.sampleCount = std::to_string(metadata.sampleCount);
  for (const auto &[name, value] : metadata.pieceAttributes) {
    texts.attributes.push_back(name.c_str());
    texts.attributes.push_back(value.c_str());
  }
  return texts;
}

// Everything of the request but the pixels, for both ways of writing.
QzImageioRequest requestFor(const std::string &file, const std::string &formatName, Encoding encoding, int width,
                            int height, int channels, const RenderSettings &settings, const ImageMetadata &metadata,
                            const RequestTexts &texts) {
  // Value-initialised, so every field not set below, including pixels, rows and extra channels,
  // starts null or zero.
  QzImageioRequest request{};
  request.interfaceVersion = QZIMAGEIO_INTERFACE_VERSION;
  request.encoding = encoding == Encoding::FloatData ? QZIMAGEIO_FLOAT_DATA : QZIMAGEIO_SRGB8;
  request.path = file.c_str();
  request.formatName = formatName.c_str();
  request.width = width;
  request.height = height;
  request.channels = channels;
  request.x = settings.region.x0;
  request.y = settings.region.y0;
  request.fullWidth = settings.width;
  request.fullHeight = settings.height;
  request.samples = settings.samples;
  request.software = texts.software.c_str();
  request.scene = metadata.scene.c_str();
  request.shader = metadata.shader.c_str();
  request.parameters = metadata.parameters.c_str();
  request.description = texts.description.c_str();
  request.sampling = texts.sampling.c_str();
  request.sampleCount = texts.sampleCount.c_str();
  request.dateTime = metadata.dateTime.c_str();
  request.extraAttributes = texts.attributes.data();
  // The vector holds names and values in turn, so 3 attributes take 6 pointers.
  request.extraAttributeCount = static_cast<int32_t>(texts.attributes.size() / 2);
  return request;
}

Encoding checkedEncoding(const std::string &formatName, const ImageModule *module) {
  Encoding encoding;
  // An unknown extension throws with the same reason that checkImageName gives.
  if (!encodingOf(formatName, &encoding))
    throw std::runtime_error(checkImageName(formatName));
  if (encoding != Encoding::PortableFloatMap && (module == nullptr || module->write == nullptr))
    throw std::runtime_error("cannot write \"" + formatName + "\": the image writer is not loaded");
  return encoding;
}

std::vector<const char *> extraChannelNames(const std::vector<std::string> &names) {
  // Each pointer borrows storage from names, so names must outlive the request that holds the
  // pointers.
  std::vector<const char *> pointers;
  for (const std::string &name : names)
    pointers.push_back(name.c_str());
  return pointers;
}

void submit(const ImageModule &module, const QzImageioRequest &request, const std::string &formatName) {
  char error[1024];
  // The module returns null on success, else its failure text, and is given error as room of a
  // bounded size; the text is copied into the exception before error goes out of scope.
  if (const char *why = module.write(&request, error, sizeof error))
    throw std::runtime_error("cannot write \"" + formatName + "\": " + why);
}

// Hands the module bands of rows from a StreamedImage, encoded as the
// format wants them. The module gets the error's text; the writer's caller
// gets the error itself, whole (the module's text has a bounded length).
struct RowFeed {
  const StreamedImage *image;
  Encoding encoding;
  PixelBuffer floats;
  std::vector<uint8_t> bytes;
  std::exception_ptr failure;

  // Called by the module for each band. Both buffers are reused, so the returned pointer holds
  // only until the next call. For example, 64 rows of 1920 pixels with 4 channels and 1 extra take
  // 614400 floats.
  static const void *rows(void *context, int32_t firstRow, int32_t rowCount, char *errorText, size_t errorSize) {
    RowFeed &feed = *static_cast<RowFeed *>(context);
    try {
      const StreamedImage &image = *feed.image;
      feed.floats.resize(static_cast<size_t>(rowCount) * image.width * (image.channels + image.extraNames.size()));
      image.rows(firstRow, rowCount, feed.floats.data());
      if (feed.encoding == Encoding::FloatData)
        return feed.floats.data();
      feed.bytes.resize(feed.floats.size());
      encodeLook8(feed.floats.data(), feed.floats.size(), image.channels, feed.bytes.data());
      return feed.bytes.data();
    } catch (const std::exception &error) {
      // Kept so that the writer can rethrow the original exception. The module gets only a copy of
      // the message, cut to errorSize, and the null return tells it that the rows failed.
      feed.failure = std::current_exception();
      std::snprintf(errorText, errorSize, "%s", error.what());
      return nullptr;
    }
  }
};

} // namespace

void writeImage(const std::string &file, const std::string &formatName, const Image &image,
                const RenderSettings &settings, const ImageMetadata &metadata, const ImageModule *module) {
  const Encoding encoding = checkedEncoding(formatName, module);
  if (encoding == Encoding::PortableFloatMap) {
    if (const std::string error = writePfm(file, image); !error.empty())
      throw std::runtime_error("cannot write \"" + formatName + "\": " + error);
    return;
  }
  // Stays empty for float data, whose pixels go out as rendered, without a copy.
  std::vector<uint8_t> bytes;
  if (encoding == Encoding::Look8)
    bytes = lookBytes(image);
  const RequestTexts texts = textsFor(settings, metadata, static_cast<uint64_t>(image.width) * image.height);
  QzImageioRequest request =
      requestFor(file, formatName, encoding, image.width, image.height, image.channels, settings, metadata, texts);
  request.pixels = encoding == Encoding::FloatData ? static_cast<const void *>(image.pixels.data()) : bytes.data();
  // Extra channels go interleaved after the image's own, as the module takes them.
  std::vector<float> interleaved;
  const std::vector<const char *> names = extraChannelNames(image.extraNames);
  // With 4 channels and 2 extras the stride is 6: pixel 1's own values fill indices 6..9 and its
  // extras fill 10..11.
  if (!names.empty()) {
    const size_t pixels = static_cast<size_t>(image.width) * image.height, extras = names.size();
    const size_t stride = static_cast<size_t>(image.channels) + extras;
    interleaved.resize(pixels * stride);
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
      std::copy_n(&image.pixels[pixel * image.channels], image.channels, &interleaved[pixel * stride]);
      std::copy_n(&image.extra[pixel * extras], extras, &interleaved[pixel * stride + image.channels]);
    }
    request.pixels = interleaved.data();
    request.extraChannels = static_cast<int32_t>(extras);
    request.extraChannelNames = names.data();
  }
  submit(*module, request, formatName);
}

void writeStreamedImage(const std::string &file, const std::string &formatName, const StreamedImage &image,
                        const RenderSettings &settings, const ImageMetadata &metadata, const ImageModule *module) {
  const Encoding encoding = checkedEncoding(formatName, module);
  // Refused here, since PFM's rows run from the bottom up.
  if (encoding == Encoding::PortableFloatMap)
    throw std::runtime_error("cannot write \"" + formatName + "\": PFM is written from the bottom up, not streamed");
  const RequestTexts texts = textsFor(settings, metadata, static_cast<uint64_t>(image.width) * image.height);
  QzImageioRequest request =
      requestFor(file, formatName, encoding, image.width, image.height, image.channels, settings, metadata, texts);
  const std::vector<const char *> names = extraChannelNames(image.extraNames);
  request.extraChannels = static_cast<int32_t>(names.size());
  request.extraChannelNames = names.data();
  // The module calls back into feed during submit, so feed lives in this frame and outlives that
  // call.
  RowFeed feed{&image, encoding, {}, {}, {}};
  request.rows = &RowFeed::rows;
  request.rowsContext = &feed;
  request.bandRows = image.bandRows;
  try {
    submit(*module, request, formatName);
  } catch (const std::runtime_error &) {
    if (feed.failure)
      std::rethrow_exception(feed.failure);
    throw;
  }
}

} // namespace qzrender
