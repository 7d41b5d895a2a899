#include "exr_header.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace qzrender {

uint32_t littleEndian32(std::string_view bytes) {
  uint32_t value = 0;
  for (int byte = 3; byte >= 0; --byte)
    value = value << 8 | static_cast<unsigned char>(bytes[static_cast<size_t>(byte)]);
  return value;
}

namespace {

// OpenEXR reads an attribute of a type it knows by the type's own layout,
// not by the size the header gives, and reads the next attribute from
// wherever that leaves it. An attribute whose value does not fill its size
// exactly would put OpenEXR out of step with this check, reading arbitrary
// bytes as the next attribute and its size, so every value of a known type
// must be well formed and exactly as long as stated. Values of types it
// does not know it reads by their size.
bool valueFitsItsType(std::string_view type, std::string_view value) {
  static constexpr std::pair<std::string_view, size_t> kFixed[] = {{"box2f", 16},
                                                                   {"box2i", 16},
                                                                   {"chromaticities", 32},
                                                                   {"compression", 1},
                                                                   {"deepImageState", 1},
                                                                   {"double", 8},
                                                                   {"envmap", 1},
                                                                   {"float", 4},
                                                                   {"int", 4},
                                                                   {"keycode", 28},
                                                                   {"lineOrder", 1},
                                                                   {"m33d", 72},
                                                                   {"m33f", 36},
                                                                   {"m44d", 128},
                                                                   {"m44f", 64},
                                                                   {"rational", 8},
                                                                   {"tiledesc", 9},
                                                                   {"timecode", 8},
                                                                   {"v2d", 16},
                                                                   {"v2f", 8},
                                                                   {"v2i", 8},
                                                                   {"v3d", 24},
                                                                   {"v3f", 12},
                                                                   {"v3i", 12}};
  for (const auto &[name, size] : kFixed)
    if (type == name)
      return value.size() == size;
  if (type == "string")
    return true;
  if (type == "floatvector")
    return value.size() % 4 == 0;
  if (type == "chlist") { // channels: a name, 16 bytes of layout; an empty name ends the list
    size_t at = 0;
    for (;;) {
      const size_t end = value.find('\0', at);
      if (end == std::string_view::npos || end - at > 255)
        return false;
      if (end == at)
        return end + 1 == value.size();
      at = end + 1 + 16;
      if (at > value.size())
        return false;
    }
  }
  if (type == "stringvector") { // strings, each after its length
    size_t at = 0;
    while (at < value.size()) {
      if (value.size() - at < 4)
        return false;
      const uint32_t length = littleEndian32(value.substr(at));
      at += 4;
      if (length > value.size() - at)
        return false;
      at += length;
    }
    return true;
  }
  if (type == "preview") // width, height, then 4 bytes a pixel
    return value.size() >= 8 && 8 + 4ull * littleEndian32(value) * littleEndian32(value.substr(4)) == value.size();
  // Types OpenEXR knows with layouts of their own that no piece carries.
  return type != "idmanifest" && type != "bytes";
}

} // namespace

std::string headerProblem(std::string_view head, unsigned long long fileSize) {
  constexpr unsigned char kMagic[4] = {0x76, 0x2f, 0x31, 0x01};
  if (head.size() < 8 || std::memcmp(head.data(), kMagic, 4) != 0)
    return "is no EXR file";
  const auto flags = static_cast<unsigned char>(head[5]);
  if (flags & 0x10) // several parts
    return "is an EXR of several parts; qzrender writes one";
  size_t at = 8;
  // A NUL-terminated name of at most 255 bytes at `at`, or false.
  auto word = [&](std::string_view *text) {
    const size_t end = head.find('\0', at);
    if (end == std::string_view::npos || end - at > 255)
      return false;
    *text = head.substr(at, end - at);
    at = end + 1;
    return true;
  };
  for (;;) {
    std::string_view name, type;
    if (!word(&name))
      return "has a header that is cut short or malformed";
    if (name.empty())
      return {};
    if (!word(&type) || head.size() - at < 4)
      return "has a header that is cut short or malformed";
    const uint32_t size = littleEndian32(head.substr(at));
    at += 4;
    if (size > fileSize - std::min<unsigned long long>(fileSize, at) || size > head.size() - at)
      return "has a header attribute \"" + std::string(name) + "\" of " + std::to_string(size) +
             " bytes, more than the file holds";
    if (!valueFitsItsType(type, head.substr(at, size)))
      return "has a header attribute \"" + std::string(name) + "\" whose " + std::to_string(size) + " bytes are no " +
             std::string(type);
    at += size;
  }
}

} // namespace qzrender

namespace qzrender {

namespace {

uint64_t littleEndian64(std::string_view bytes) {
  return littleEndian32(bytes) | static_cast<uint64_t>(littleEndian32(bytes.substr(4))) << 32;
}

} // namespace

size_t headerEnd(std::string_view head) {
  size_t at = 8;
  for (;;) {
    const size_t nameEnd = head.find('\0', at);
    if (nameEnd == std::string_view::npos)
      return 0;
    if (nameEnd == at)
      return at + 1;
    const size_t typeEnd = head.find('\0', nameEnd + 1);
    if (typeEnd == std::string_view::npos || head.size() - typeEnd - 1 < 4)
      return 0;
    const uint32_t size = littleEndian32(head.substr(typeEnd + 1));
    at = typeEnd + 5;
    if (size > head.size() - at)
      return 0;
    at += size;
  }
}

DeepChunk deepChunk(std::string_view bytes) {
  DeepChunk chunk;
  chunk.firstRow = static_cast<int32_t>(littleEndian32(bytes));
  chunk.packedCounts = littleEndian64(bytes.substr(4));
  chunk.packedSamples = littleEndian64(bytes.substr(12));
  chunk.unpackedSamples = littleEndian64(bytes.substr(20));
  return chunk;
}

std::string deepChunkProblem(const DeepChunk &header, uint64_t offset, uint64_t fileSize, int64_t firstRow,
                             int64_t rows, int64_t width, uint64_t sampleBytes, uint64_t maxPerPixel,
                             uint64_t bestRatio) {
  if (header.firstRow != firstRow)
    return "says it starts at row " + std::to_string(header.firstRow) + ", not " + std::to_string(firstRow);
  const uint64_t room = fileSize - std::min<uint64_t>(fileSize, offset + 28);
  if (header.packedCounts > room || header.packedSamples > room - header.packedCounts)
    return "ends past the file's end";
  // In long double: the sizes are the file's to state, up to 2^64 each.
  const long double counts = static_cast<long double>(rows) * static_cast<long double>(width) * 4;
  if (static_cast<long double>(header.packedCounts) * static_cast<long double>(bestRatio) < counts)
    return "holds " + std::to_string(header.packedCounts) + " bytes of sample counts, too few for its " +
           std::to_string(static_cast<uint64_t>(counts)) + " bytes";
  if (sampleBytes == 0 || header.unpackedSamples % sampleBytes != 0)
    return "holds " + std::to_string(header.unpackedSamples) + " bytes of samples, no whole number of samples";
  if (static_cast<long double>(header.unpackedSamples) >
      static_cast<long double>(header.packedSamples) * static_cast<long double>(bestRatio))
    return "claims " + std::to_string(header.unpackedSamples) + " bytes of samples, more than its " +
           std::to_string(header.packedSamples) + " bytes can hold";
  if (static_cast<long double>(header.unpackedSamples) >
      static_cast<long double>(rows) * static_cast<long double>(width) * static_cast<long double>(maxPerPixel) *
          static_cast<long double>(sampleBytes))
    return "claims " + std::to_string(header.unpackedSamples / sampleBytes) + " samples, more than its " +
           std::to_string(rows * width) + " pixels take";
  return {};
}

} // namespace qzrender
