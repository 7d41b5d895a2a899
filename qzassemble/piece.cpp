#include "piece.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "numbers.h"

namespace qzassemble {
namespace {

// -1 for anything but a whole number in [low, high].
int wholeNumber(const std::string &text, int64_t low, int64_t high) {
  int64_t number = 0;
  return qzscene::readWholeNumber(text, low, high, &number) == qzscene::NumberRead::ok ? static_cast<int>(number) : -1;
}

uint32_t littleEndian32(std::string_view bytes) {
  uint32_t value = 0;
  for (int byte = 3; byte >= 0; --byte)
    value = value << 8 | static_cast<unsigned char>(bytes[static_cast<size_t>(byte)]);
  return value;
}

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

void checkPieceFile(const std::string &path) {
  // Headers of pieces are a few kilobytes: a larger one is no piece's.
  constexpr size_t kHeaderLimit = 16 << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw PieceError(path + ": cannot be read: " + std::strerror(errno));
  std::error_code error;
  const unsigned long long fileSize = std::filesystem::file_size(path, error);
  std::string head(std::min<unsigned long long>(error ? 0 : fileSize, kHeaderLimit), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  if (const std::string problem = headerProblem(head, fileSize); !problem.empty())
    throw PieceError(path + ": " + problem);
}

void limitPieceReading() {
  OIIO::attribute("limits:channels", 4);
  OIIO::attribute("limits:imagesize_MB", 2048);
}

Piece describePiece(const std::string &path, const OIIO::ImageSpec &header) {
  auto refuse = [&](const std::string &why) { return PieceError(path + ": " + why); };
  Piece piece;
  piece.path = path;
  // `format` is only the first channel's when the channels differ.
  const bool floats = std::all_of(header.channelformats.begin(), header.channelformats.end(),
                                  [](OIIO::TypeDesc format) { return format == OIIO::TypeDesc::FLOAT; });
  if (header.format != OIIO::TypeDesc::FLOAT || !floats || header.depth != 1 || header.z != 0)
    throw refuse("holds no float image (qzrender writes its pieces as float EXR)");
  if (header.full_x != 0 || header.full_y != 0 || header.full_width <= 0 || header.full_height <= 0 ||
      header.full_width > 65536 || header.full_height > 65536)
    throw refuse("its display window is no qzrender frame");
  if (header.width <= 0 || header.height <= 0 || header.x < 0 || header.y < 0 ||
      static_cast<long long>(header.x) + header.width > header.full_width ||
      static_cast<long long>(header.y) + header.height > header.full_height)
    throw refuse("its data window lies outside its display window");
  piece.window = qzrender::Region{header.x, header.y, header.x + header.width - 1, header.y + header.height - 1};
  piece.fullWidth = header.full_width;
  piece.fullHeight = header.full_height;
  piece.channels = header.nchannels;
  if (header.nchannels != 1 && header.nchannels != 4)
    throw refuse("has " + std::to_string(header.nchannels) + " channels, not qzrender's 1 or 4");

  std::string channelNames;
  for (const std::string &name : header.channelnames)
    channelNames += name + " ";
  piece.shared["channels"] = channelNames;
  piece.shared["frame"] = std::to_string(piece.fullWidth) + "x" + std::to_string(piece.fullHeight);
  piece.shared["Software"] = header.get_string_attribute("Software");
  bool fromQzrender = false;
  for (const OIIO::ParamValue &attribute : header.extra_attribs) {
    const std::string name = attribute.name().string();
    if (!name.starts_with("qzrender:"))
      continue;
    fromQzrender = true;
    const std::string value = attribute.get_string(1 << 20);
    if (name == qzrender::kTilesAttribute) {
      const size_t x = value.find('x');
      piece.grid.columns = x == std::string::npos ? -1 : wholeNumber(value.substr(0, x), 1, piece.fullWidth);
      piece.grid.rows = x == std::string::npos ? -1 : wholeNumber(value.substr(x + 1), 1, piece.fullHeight);
      if (piece.grid.columns < 0 || piece.grid.rows < 0)
        throw refuse("its " + name + " \"" + value + "\" is no tile grid of its frame");
      piece.shared[name] = value;
    } else if (name == qzrender::kTileAttribute) {
      piece.tile = wholeNumber(value, 0, std::numeric_limits<int>::max());
      if (piece.tile < 0)
        throw refuse("its " + name + " \"" + value + "\" is no tile number");
    } else if (name == qzrender::kCommandAttribute) {
      piece.command = value;
    } else if (name == kSampleCountAttribute) {
      int64_t count = 0;
      if (qzscene::readWholeNumber(value, 0, INT64_MAX, &count) != qzscene::NumberRead::ok)
        throw refuse("its " + name + " \"" + value + "\" is no count");
      piece.sampleCount = static_cast<uint64_t>(count);
    } else {
      piece.shared[name] = value;
    }
  }
  if (!fromQzrender)
    throw refuse("has no qzrender attributes; it is no piece that qzrender rendered");
  if ((piece.grid.columns > 0) != (piece.tile >= 0))
    throw refuse("names its tile grid or its tile number, not both");
  if (piece.grid.columns > 0) {
    if (piece.tile >= piece.grid.count())
      throw refuse("its tile " + std::to_string(piece.tile) + " lies outside its grid");
    if (!(qzrender::tileRegion(piece.grid, piece.fullWidth, piece.fullHeight, piece.tile) == piece.window))
      throw refuse("holds pixels other than those of its tile " + std::to_string(piece.tile));
  }
  piece.dateTime = header.get_string_attribute("DateTime");
  return piece;
}

} // namespace qzassemble
