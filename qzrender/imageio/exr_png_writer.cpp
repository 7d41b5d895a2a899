// qzrender's image writer on Windows, where Debian's libpng, OpenEXR and
// libtiff are not to be had: EXR through tinyexr, PNG through
// stb_image_write, both encoded in memory and written here, for the same
// request and with the same metadata as the module writes on Linux. A new attribute is a new entry in
// stringAttributes().
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qzhost/utf8_path.h"
#include "qzimageio/write_request.h"
#include "stb_image_write.h"
#include "tinyexr.h"
#include "write_entry.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string text(const char *value) { return value ? value : ""; }

// Name and text of every string attribute, in the names they have in an
// EXR file; a PNG keeps them as text chunks.
std::vector<std::pair<std::string, std::string>> stringAttributes(const QzImageioRequest &request) {
  std::vector<std::pair<std::string, std::string>> attributes = {
      {"Software", text(request.software)},          {"DocumentName", text(request.scene)},
      {"comments", text(request.description)},       {"qzrender:scene", text(request.scene)},
      {"qzrender:shader", text(request.shader)},     {"qzrender:parameters", text(request.parameters)},
      {"qzrender:sampling", text(request.sampling)}, {"qzrender:sampleCount", text(request.sampleCount)},
  };
  // A piece's own attributes (its tile, the command that renders it again).
  for (int32_t i = 0; i < request.extraAttributeCount; ++i)
    attributes.emplace_back(text(request.extraAttributes[2 * i]), text(request.extraAttributes[2 * i + 1]));
  return attributes;
}

void putInt32(unsigned char *at, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<unsigned char>(bits >> (8 * i));
}

int32_t getInt32(const unsigned char *at) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i)
    bits |= static_cast<uint32_t>(at[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

// tinyexr writes every image at the origin of a frame of its own size. A
// crop keeps the full frame as display window and its own place in it as
// data window; each scanline block names its first line, in frame
// coordinates. Returns false for a file laid out unlike tinyexr's.
bool placeInFrame(Bytes &exr, const QzImageioRequest &request) {
  size_t at = 8; // magic number and version
  while (at < exr.size() && exr[at] != 0) {
    const auto end = [&](size_t from) {
      const auto zero = std::find(exr.begin() + static_cast<long>(from), exr.end(), 0);
      return static_cast<size_t>(zero - exr.begin());
    };
    const size_t nameEnd = end(at);
    const size_t typeEnd = end(nameEnd + 1);
    if (typeEnd + 5 > exr.size())
      return false;
    const std::string name(reinterpret_cast<const char *>(&exr[at]), nameEnd - at);
    const int32_t size = getInt32(&exr[typeEnd + 1]);
    unsigned char *value = &exr[typeEnd + 5];
    if (size < 0 || typeEnd + 5 + static_cast<size_t>(size) > exr.size())
      return false;
    if (name == "dataWindow" && size == 16) {
      putInt32(value, request.x);
      putInt32(value + 4, request.y);
      putInt32(value + 8, request.x + request.width - 1);
      putInt32(value + 12, request.y + request.height - 1);
    } else if (name == "displayWindow" && size == 16) {
      putInt32(value, 0);
      putInt32(value + 4, 0);
      putInt32(value + 8, request.fullWidth - 1);
      putInt32(value + 12, request.fullHeight - 1);
    }
    at = typeEnd + 5 + static_cast<size_t>(size);
  }
  const size_t table = at + 1;
  if (table + 8 > exr.size())
    return false;
  uint64_t first = 0;
  std::memcpy(&first, &exr[table], sizeof first);
  if (first <= table || first > exr.size() || (first - table) % 8 != 0)
    return false;
  for (size_t entry = table; entry < first; entry += 8) {
    uint64_t chunk = 0;
    std::memcpy(&chunk, &exr[entry], sizeof chunk);
    if (chunk + 4 > exr.size())
      return false;
    putInt32(&exr[chunk], getInt32(&exr[chunk]) + request.y);
  }
  return true;
}

std::string encodeExr(const QzImageioRequest &request, Bytes *out) {
  const size_t pixels = static_cast<size_t>(request.width) * request.height;
  const auto *interleaved = static_cast<const float *>(request.pixels);
  // OpenEXR lists channels by name: A, B, G, R.
  const bool colour = request.channels == 4;
  const std::vector<std::pair<const char *, int>> channels =
      colour ? std::vector<std::pair<const char *, int>>{{"A", 3}, {"B", 2}, {"G", 1}, {"R", 0}}
             : std::vector<std::pair<const char *, int>>{{"Y", 0}};
  std::vector<std::vector<float>> planes(channels.size(), std::vector<float>(pixels));
  std::vector<unsigned char *> planePointers;
  std::vector<EXRChannelInfo> infos(channels.size());
  std::vector<int> pixelTypes(channels.size(), TINYEXR_PIXELTYPE_FLOAT);
  for (size_t c = 0; c < channels.size(); ++c) {
    for (size_t i = 0; i < pixels; ++i)
      planes[c][i] = interleaved[i * request.channels + channels[c].second];
    planePointers.push_back(reinterpret_cast<unsigned char *>(planes[c].data()));
    std::snprintf(infos[c].name, sizeof infos[c].name, "%s", channels[c].first);
  }

  const auto strings = stringAttributes(request);
  std::vector<EXRAttribute> attributes(strings.size() + 1);
  for (size_t i = 0; i < strings.size(); ++i) {
    std::snprintf(attributes[i].name, sizeof attributes[i].name, "%s", strings[i].first.c_str());
    std::snprintf(attributes[i].type, sizeof attributes[i].type, "string");
    attributes[i].value = reinterpret_cast<unsigned char *>(const_cast<char *>(strings[i].second.data()));
    attributes[i].size = static_cast<int>(strings[i].second.size());
  }
  int32_t samples = request.samples;
  EXRAttribute &samplesAttribute = attributes.back();
  std::snprintf(samplesAttribute.name, sizeof samplesAttribute.name, "qzrender:samples");
  std::snprintf(samplesAttribute.type, sizeof samplesAttribute.type, "int");
  samplesAttribute.value = reinterpret_cast<unsigned char *>(&samples);
  samplesAttribute.size = sizeof samples;

  EXRImage image;
  InitEXRImage(&image);
  image.images = planePointers.data();
  image.width = request.width;
  image.height = request.height;
  image.num_channels = static_cast<int>(channels.size());
  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = image.num_channels;
  header.channels = infos.data();
  header.pixel_types = pixelTypes.data();
  header.requested_pixel_types = pixelTypes.data();
  header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
  header.custom_attributes = attributes.data();
  header.num_custom_attributes = static_cast<int>(attributes.size());

  unsigned char *memory = nullptr;
  const char *error = nullptr;
  const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &error);
  if (size == 0) {
    std::string why = error ? error : "tinyexr could not encode the image";
    FreeEXRErrorMessage(error);
    return why;
  }
  out->assign(memory, memory + size);
  std::free(memory);
  if (!placeInFrame(*out, request))
    return "tinyexr laid out the file in an unexpected way";
  return {};
}

void appendBigEndian(Bytes &out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(value >> shift));
}

// An iTXt chunk: keyword, no compression, no language, UTF-8 text.
void appendTextChunk(Bytes &out, const std::string &keyword, const std::string &value) {
  Bytes body = {'i', 'T', 'X', 't'};
  body.insert(body.end(), keyword.begin(), keyword.end());
  body.insert(body.end(), {0, 0, 0, 0, 0});
  body.insert(body.end(), value.begin(), value.end());
  appendBigEndian(out, static_cast<uint32_t>(body.size() - 4));
  out.insert(out.end(), body.begin(), body.end());
  appendBigEndian(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

void appendBytes(void *context, void *data, int size) {
  auto *out = static_cast<Bytes *>(context);
  const auto *bytes = static_cast<const unsigned char *>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::string encodePng(const QzImageioRequest &request, Bytes *out) {
  Bytes plain;
  if (!stbi_write_png_to_func(appendBytes, &plain, request.width, request.height, request.channels, request.pixels,
                              request.width * request.channels))
    return "stb_image_write could not encode the image";
  // The text goes after the signature (8 bytes) and the header chunk (25).
  constexpr size_t kAfterHeader = 8 + 25;
  if (plain.size() < kAfterHeader)
    return "stb_image_write made no PNG";
  out->assign(plain.begin(), plain.begin() + kAfterHeader);
  // PNG's own keywords where it has them, as the Linux module writes them.
  appendTextChunk(*out, "Description", text(request.description));
  for (const auto &[name, value] : stringAttributes(request))
    if (name != "comments")
      appendTextChunk(*out, name == "DocumentName" ? "Title" : name, value);
  appendTextChunk(*out, "qzrender:samples", std::to_string(request.samples));
  out->insert(out->end(), plain.begin() + kAfterHeader, plain.end());
  return {};
}

std::string writeBytes(const char *path, const Bytes &bytes) {
  std::FILE *file = _wfopen(qzhost::utf8Path(path).c_str(), L"wb");
  if (file == nullptr)
    return std::string("cannot open the file: ") + std::strerror(errno);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed ? std::string() : std::string("cannot write the file: ") + std::strerror(errno);
}

// Empty when written, else why not.
std::string writeRequest(const QzImageioRequest &request) {
  // Streaming serves the assembly of large frames, a tool of the POSIX
  // build only; qzrender hands over whole images.
  if (request.pixels == nullptr)
    return "this image writer takes whole images, not streamed rows";
  if (request.extraChannels > 0)
    return "this image writer writes no channels beyond the image's own";
  Bytes bytes;
  const std::string error =
      request.encoding == QZIMAGEIO_FLOAT_DATA ? encodeExr(request, &bytes) : encodePng(request, &bytes);
  return error.empty() ? writeBytes(request.path, bytes) : error;
}

} // namespace

extern "C" const char *qzimageio_write(const QzImageioRequest *request, char *errorText, size_t errorSize) {
  return qzimageio::answer(request, errorText, errorSize, writeRequest);
}

static_assert(std::is_same_v<decltype(&qzimageio_write), QzImageioWrite *>);
