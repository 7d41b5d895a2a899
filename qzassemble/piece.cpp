#include "piece.h"

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

PieceFile::PieceFile(const std::string &path) : path_(path) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor_ < 0) {
    openError_ = errno;
    problem_ = std::string("cannot be read: ") + std::strerror(openError_);
    return;
  }
  struct stat file;
  if (fstat(descriptor_, &file) != 0) {
    problem_ = std::string("cannot be read: ") + std::strerror(errno);
    return;
  }
  if (!S_ISREG(file.st_mode)) {
    problem_ = "is no regular file";
    return;
  }
  identity_ = FileIdentity{file.st_dev, file.st_ino};
  size_ = static_cast<unsigned long long>(file.st_size);
}

PieceFile::~PieceFile() {
  if (descriptor_ >= 0)
    ::close(descriptor_);
}

std::unique_ptr<OIIO::ImageInput> PieceFile::openImage(std::string *error) const {
  // The descriptor's link reopens the checked file, whatever has been
  // renamed to its path since; without /proc, the path it is.
  std::string link = "/proc/self/fd/" + std::to_string(descriptor_);
  if (::access(link.c_str(), R_OK) != 0)
    link = path_;
  auto input = OIIO::ImageInput::create("exr");
  OIIO::ImageSpec spec;
  if (input && input->open(link, spec))
    return input;
  *error = input ? input->geterror() : OIIO::geterror();
  // Messages name the piece, not the link.
  for (size_t at = error->find(link); link != path_ && at != std::string::npos; at = error->find(link, at))
    error->replace(at, link.size(), path_), at += path_.size();
  return nullptr;
}

std::string printable(std::string_view text) {
  std::string out;
  auto escape = [&](const char *format, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
  };
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n' || byte == '\t' || byte == '\r') {
      out += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : "\\r";
      ++at;
    } else if (byte < 0x20 || byte == 0x7f) {
      escape("\\x%02x", byte);
      ++at;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++at;
    } else {
      // One UTF-8 sequence, whole and shortest, or a byte escaped.
      const size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 0;
      uint32_t point = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0fu : byte & 0x1fu;
      bool whole = length > 0 && byte < 0xf5 && at + length <= text.size();
      for (size_t i = 1; whole && i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        whole = (next & 0xc0) == 0x80;
        point = point << 6 | (next & 0x3fu);
      }
      const uint32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
      if (!whole || point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
        escape("\\x%02x", byte);
        ++at;
      } else if (point <= 0x9f) { // C1 controls, such as the CSI of 8-bit terminals
        escape("\\u%04x", point);
        at += length;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
    }
  }
  return out;
}

std::string dataProblem(std::string_view head, unsigned long long fileSize) {
  // OpenEXR's best compression ratios lie far below this (zlib's is 1032 to
  // 1, PIZ's some hundreds); uncompressed data is as large as its pixels.
  constexpr unsigned long long kBestRatio = 2048;
  bool windowFound = false, channelsFound = false;
  int compression = 0;
  int64_t width = 0, height = 0;
  // A pixel's bytes over the channels, in 16ths of a byte, subsampled
  // channels counted at their share (rounded down: a bound from below).
  unsigned long long pixelBytes = 0;
  size_t at = 8;
  for (;;) {
    const size_t nameEnd = head.find('\0', at);
    if (nameEnd == std::string_view::npos || nameEnd == at)
      break;
    const std::string_view name = head.substr(at, nameEnd - at);
    const size_t typeEnd = head.find('\0', nameEnd + 1);
    if (typeEnd == std::string_view::npos || head.size() - typeEnd - 1 < 4)
      return {};
    const uint32_t size = littleEndian32(head.substr(typeEnd + 1));
    at = typeEnd + 5;
    if (size > head.size() - at)
      return {};
    const std::string_view value = head.substr(at, size);
    at += size;
    if (name == "dataWindow" && value.size() == 16) {
      const auto x0 = static_cast<int32_t>(littleEndian32(value)),
                 y0 = static_cast<int32_t>(littleEndian32(value.substr(4)));
      const auto x1 = static_cast<int32_t>(littleEndian32(value.substr(8))),
                 y1 = static_cast<int32_t>(littleEndian32(value.substr(12)));
      width = int64_t{x1} - x0 + 1;
      height = int64_t{y1} - y0 + 1;
      windowFound = true;
    } else if (name == "compression" && value.size() == 1) {
      compression = static_cast<unsigned char>(value[0]);
    } else if (name == "channels") {
      // name, then type (0 uint, 1 half, 2 float), pLinear and 3 reserved
      // bytes, x and y sampling; an empty name ends the list.
      for (size_t channel = 0; channel < value.size() && value[channel] != '\0';) {
        const size_t end = value.find('\0', channel);
        if (end == std::string_view::npos || value.size() - end - 1 < 16)
          return {};
        const std::string_view layout = value.substr(end + 1, 16);
        const uint32_t type = littleEndian32(layout);
        const uint32_t xSampling = std::max<uint32_t>(1, littleEndian32(layout.substr(8)));
        const uint32_t ySampling = std::max<uint32_t>(1, littleEndian32(layout.substr(12)));
        pixelBytes += (type == 1 ? 2ull : 4ull) * 16 / xSampling / ySampling;
        channel = end + 1 + 16;
      }
      channelsFound = true;
    }
  }
  if (!windowFound || !channelsFound || width <= 0 || height <= 0)
    return {}; // OpenImageIO names what is wrong
  // In long double: a window may claim 2^64 pixels.
  const long double data =
      static_cast<long double>(width) * static_cast<long double>(height) * static_cast<long double>(pixelBytes) / 16;
  const long double least = compression == 0 ? data : data / kBestRatio;
  if (least <= static_cast<long double>(fileSize))
    return {};
  return "claims " + std::to_string(width) + "x" + std::to_string(height) + " pixels, which take at least " +
         std::to_string(static_cast<unsigned long long>(std::min<long double>(least, 1e19L))) +
         " bytes in the file, more than its " + std::to_string(fileSize);
}

void checkPieceFile(const PieceFile &file, const std::string &path) {
  if (!file.problem().empty())
    throw PieceError(path + ": " + file.problem());
  // Headers of pieces are a few kilobytes: a larger one is no piece's.
  constexpr size_t kHeaderLimit = 16 << 20;
  std::string head(std::min<unsigned long long>(file.size(), kHeaderLimit), '\0');
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t count = ::pread(file.descriptor(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      throw PieceError(path + ": cannot be read: " + std::strerror(errno));
    if (count == 0)
      break;
    got += static_cast<size_t>(count);
  }
  head.resize(got);
  std::string problem = headerProblem(head, file.size());
  if (problem.empty())
    problem = dataProblem(head, file.size());
  if (!problem.empty())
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
        throw refuse("its " + name + " \"" + printable(value) + "\" is no tile grid of its frame");
      piece.shared[name] = value;
    } else if (name == qzrender::kTileAttribute) {
      piece.tile = wholeNumber(value, 0, std::numeric_limits<int>::max());
      if (piece.tile < 0)
        throw refuse("its " + name + " \"" + printable(value) + "\" is no tile number");
    } else if (name == qzrender::kCommandAttribute) {
      piece.command = value;
    } else if (name == kSampleCountAttribute) {
      int64_t count = 0;
      if (qzscene::readWholeNumber(value, 0, INT64_MAX, &count) != qzscene::NumberRead::ok)
        throw refuse("its " + name + " \"" + printable(value) + "\" is no count");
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
