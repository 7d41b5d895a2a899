/*
 * Checks a piece's file cheaply before OpenEXR may allocate anything for it, then lets OpenEXR
 * read it. The file is opened without blocking and must be regular. checkPieceFile runs
 * headerProblem, dataProblem and chunkProblem in that order, each only when the one before found
 * nothing; the latter two parse the raw header with dataLayout and compare its claims with the
 * file's size and chunk table. PieceImage keeps the stream and the OpenEXR InputFile together in a
 * Reader, and readRows decodes bands into a caller's buffer. describePiece turns a PieceHeader
 * into a Piece, refusing anything a qzrender frame cannot be.
 */
#include "piece.h"

#include <OpenEXR/IexBaseExc.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

#include "exr_header.h"
#include "numbers.h"
#include "qzimageio/descriptor_stream.h"

namespace qzassemble {

using qzimageio::DescriptorStream;
using qzrender::littleEndian32;
using qzrender::readAt;

namespace {

// -1 for anything but a whole number in [low, high].
int wholeNumber(const std::string &text, int64_t low, int64_t high) {
  int64_t number = 0;
  // The callers' lower bounds are all 0 or 1, so -1 never collides with an accepted value.
  return qzscene::readWholeNumber(text, low, high, &number) == qzscene::NumberRead::ok ? static_cast<int>(number) : -1;
}

} // namespace

// On each failure problem_ is set and the remaining fields keep their defaults, so identity_ and
// size_ mean something only when problem() is empty. A descriptor opened before fstat fails, or
// for a non-regular file, stays open until the destructor.
PieceFile::PieceFile(const std::string &path) : path_(path) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor_ < 0) {
    // errno is saved before strerror and the string building run. openError_ is set only when open
    // fails, not when fstat does.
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
    notRegular_ = true;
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

namespace {

std::string attributeText(const Imf::Attribute &attribute) {
  if (const auto *text = dynamic_cast<const Imf::StringAttribute *>(&attribute))
    return text->value();
  if (const auto *number = dynamic_cast<const Imf::IntAttribute *>(&attribute))
    return std::to_string(number->value());
  return std::string("(") + attribute.typeName() + ")";
}

PieceHeader headerOf(const Imf::Header &exr) {
  PieceHeader header;
  const Imath::Box2i &data = exr.dataWindow(), &display = exr.displayWindow();
  header.x = data.min.x;
  header.y = data.min.y;
  // The width is computed in 64 bits because max - min + 1 overflows int32 for a window spanning
  // the int range. Clamping keeps an inverted window non-positive: min 10, max 5 gives -4, clamped
  // to -1, which describePiece refuses.
  header.width = static_cast<int>(std::clamp<int64_t>(int64_t{data.max.x} - data.min.x + 1, -1, INT32_MAX));
  header.height = static_cast<int>(std::clamp<int64_t>(int64_t{data.max.y} - data.min.y + 1, -1, INT32_MAX));
  header.fullX = display.min.x;
  header.fullY = display.min.y;
  header.fullWidth = static_cast<int>(std::clamp<int64_t>(int64_t{display.max.x} - display.min.x + 1, -1, INT32_MAX));
  header.fullHeight = static_cast<int>(std::clamp<int64_t>(int64_t{display.max.y} - display.min.y + 1, -1, INT32_MAX));
  // Deep data never counts as float channels; a header with no type is taken as a flat image.
  header.floatChannels = !exr.hasType() || !Imf::isDeepData(exr.type());
  std::vector<std::string> others;
  for (auto channel = exr.channels().begin(); channel != exr.channels().end(); ++channel) {
    const Imf::Channel &layout = channel.channel();
    // A single channel of another type, or a subsampled one, marks the whole header as not float.
    if (layout.type != Imf::FLOAT || layout.xSampling != 1 || layout.ySampling != 1)
      header.floatChannels = false;
    others.emplace_back(channel.name());
  }
  // R, G, B and A are pulled to the front wherever they sit in the file, and missing ones are
  // skipped. File order A B G R Z becomes R G B A Z.
  for (const char *name : {"R", "G", "B", "A"})
    if (const auto found = std::find(others.begin(), others.end(), name); found != others.end()) {
      header.channelNames.push_back(*found);
      others.erase(found);
    }
  // A scalar image's own channel first too, before any output channels.
  if (const auto found = std::find(others.begin(), others.end(), "Y");
      header.channelNames.empty() && found != others.end()) {
    header.channelNames.push_back(*found);
    others.erase(found);
  }
  header.channelNames.insert(header.channelNames.end(), others.begin(), others.end());
  for (auto attribute = exr.begin(); attribute != exr.end(); ++attribute) {
    const std::string name = attribute.name();
    // Renaming capDate lets DateTime be looked up under its TIFF name. Attributes of types other
    // than string and int are recorded as their type name in parentheses.
    header.attributes.emplace_back(name == "capDate" ? "DateTime" : name, attributeText(attribute.attribute()));
  }
  return header;
}

// What OpenEXR would allocate for a piece no qzrender frame holds.
std::string sizeProblem(const PieceHeader &header) {
  constexpr long double kLimit = 2048.0L * 1024 * 1024;
  if (header.channelNames.size() > 4 + kMaxOutputChannels)
    return "it has " + std::to_string(header.channelNames.size()) + " channels, more than the " +
           std::to_string(4 + kMaxOutputChannels) + " of a piece";
  // Computed in long double so the product cannot overflow. 8192 x 8192 with 4 float channels is
  // exactly 1 GiB and passes; 16384 x 16384 with 4 channels is 4 GiB and is refused.
  if (static_cast<long double>(header.width) * header.height * static_cast<long double>(header.channelNames.size()) *
          sizeof(float) >
      kLimit)
    return "its " + std::to_string(header.width) + "x" + std::to_string(header.height) +
           " pixels take more than 2048 MB";
  return {};
}

} // namespace

struct PieceImage::Reader {
  std::unique_ptr<Imf::IStream> stream;
  std::unique_ptr<Imf::InputFile> file;
};

PieceImage::PieceImage() = default;
PieceImage::~PieceImage() = default;

std::string PieceHeader::attribute(const std::string &name) const {
  // Returns the first attribute of that name. A missing attribute and an empty value both give the
  // empty string.
  for (const auto &[key, value] : attributes)
    if (key == name)
      return value;
  return {};
}

// `error` must not be null. On any failure the Reader, its stream and its descriptor copy are
// destroyed when this returns. On success `error` is left empty by the sizeProblem assignment.
std::unique_ptr<PieceImage> PieceImage::open(std::unique_ptr<Reader> reader, std::string *error) {
  std::unique_ptr<PieceImage> image(new PieceImage);
  try {
    // The second argument is OpenEXR's thread count; 0 decodes on the calling thread.
    reader->file = std::make_unique<Imf::InputFile>(*reader->stream, 0);
    image->header_ = headerOf(reader->file->header());
  } catch (const std::exception &failure) {
    *error = failure.what();
    return nullptr;
  }
  if (*error = sizeProblem(image->header_); !error->empty())
    return nullptr;
  // The reader is kept only after both checks pass. Its members are destroyed in reverse order, so
  // the InputFile goes before the stream it reads.
  image->reader_ = std::move(reader);
  return image;
}

std::string PieceImage::readRows(int y0, int y1, float *at, size_t xStride, size_t yStride) {
  try {
    Imf::FrameBuffer frame;
    // Channel c's slice starts c floats after `at`, so with an xStride of channels times 4 bytes
    // the channels interleave in header order. The slice origin is the piece's left edge at row
    // y0, which maps pixel (x, y0) of the frame onto `at`.
    for (size_t c = 0; c < header_.channelNames.size(); ++c)
      frame.insert(header_.channelNames[c], Imf::Slice::Make(Imf::FLOAT, at + c, {header_.x, y0}, header_.width,
                                                             int64_t{y1} - y0 + 1, xStride, yStride));
    // The frame buffer is set anew on every call because its slices point into this call's buffer.
    reader_->file->setFrameBuffer(frame);
    reader_->file->readPixels(y0, y1);
    return {};
  } catch (const std::exception &failure) {
    const std::string why = failure.what();
    // Falls back to a fixed message so a failure never reports as an empty string, which means
    // success here.
    return why.empty() ? std::string("OpenEXR could not read the pixels") : why;
  }
}

std::unique_ptr<PieceImage> PieceFile::openImage(std::string *error) const {
  // A duplicate of the descriptor lets OpenEXR read the very open file that was checked rather
  // than reopening the path. It gets its own number, apart from the one PieceFile closes.
  const int copy = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  auto reader = std::make_unique<PieceImage::Reader>();
  reader->stream = std::make_unique<DescriptorStream>(copy, size_, path_);
  return PieceImage::open(std::move(reader), error);
}

std::unique_ptr<PieceImage> openPieceInMemory(std::string_view bytes, std::string *error) {
  auto stream = std::make_unique<Imf::StdISStream>();
  // The bytes are copied into the stream's own string, so `bytes` need not outlive the returned
  // image.
  stream->str(std::string(bytes));
  auto reader = std::make_unique<PieceImage::Reader>();
  reader->stream = std::move(stream);
  return PieceImage::open(std::move(reader), error);
}

namespace {

// What the checks of a piece's data take from its header (well formed by
// headerProblem).
struct DataLayout {
  bool found = false; // a data window and channels
  int compression = 0;
  int64_t y0 = 0, width = 0, height = 0;
  // A pixel's bytes over the channels, in 16ths of a byte, subsampled
  // channels counted at their share (rounded down: a bound from below).
  unsigned long long pixelBytes = 0;
  // Index just past the empty name that ends the attribute list.
  size_t headerEnd = 0; // where the chunks' offsets begin
};

DataLayout dataLayout(std::string_view head) {
  DataLayout layout;
  bool windowFound = false, channelsFound = false;
  // Skips the 4-byte magic number and 4-byte version. Attributes follow as name, null byte, type,
  // null byte, a little-endian 32-bit size, then the value, until an empty name.
  size_t at = 8;
  for (;;) {
    const size_t nameEnd = head.find('\0', at);
    // Any truncation returns a default layout with found false, so the callers say nothing and
    // leave the reporting to OpenEXR.
    if (nameEnd == std::string_view::npos)
      return {};
    if (nameEnd == at) {
      layout.headerEnd = at + 1;
      break;
    }
    const std::string_view name = head.substr(at, nameEnd - at);
    const size_t typeEnd = head.find('\0', nameEnd + 1);
    // Checks room for the 4-byte size by subtraction, which cannot wrap since typeEnd is below
    // head.size().
    if (typeEnd == std::string_view::npos || head.size() - typeEnd - 1 < 4)
      return {};
    const uint32_t size = littleEndian32(head.substr(typeEnd + 1));
    at = typeEnd + 5;
    // Compared against what remains rather than as at + size, which a huge size could wrap.
    if (size > head.size() - at)
      return {};
    const std::string_view value = head.substr(at, size);
    at += size;
    // The data window is four int32: xMin, yMin, xMax, yMax. In int64, xMin -2^31 to xMax 2^31-1
    // gives a width of 2^32 instead of overflowing.
    if (name == "dataWindow" && value.size() == 16) {
      const auto x0 = static_cast<int32_t>(littleEndian32(value)),
                 y0 = static_cast<int32_t>(littleEndian32(value.substr(4)));
      const auto x1 = static_cast<int32_t>(littleEndian32(value.substr(8))),
                 y1 = static_cast<int32_t>(littleEndian32(value.substr(12)));
      layout.y0 = y0;
      layout.width = int64_t{x1} - x0 + 1;
      layout.height = int64_t{y1} - y0 + 1;
      windowFound = true;
    } else if (name == "compression" && value.size() == 1) {
      layout.compression = static_cast<unsigned char>(value[0]);
    } else if (name == "channels") {
      // name, then type (0 uint, 1 half, 2 float), pLinear and 3 reserved
      // bytes, x and y sampling; an empty name ends the list.
      for (size_t channel = 0; channel < value.size() && value[channel] != '\0';) {
        const size_t end = value.find('\0', channel);
        if (end == std::string_view::npos || value.size() - end - 1 < 16)
          return {};
        const std::string_view channelLayout = value.substr(end + 1, 16);
        const uint32_t type = littleEndian32(channelLayout);
        // A sampling of 0 is taken as 1, so the division below never divides by zero.
        const uint32_t xSampling = std::max<uint32_t>(1, littleEndian32(channelLayout.substr(8)));
        const uint32_t ySampling = std::max<uint32_t>(1, littleEndian32(channelLayout.substr(12)));
        // Counting in 16ths keeps subsampled channels from vanishing. A half channel sampled 2 by
        // 2 adds 2*16/2/2 = 8, half a byte, where whole bytes would add 0. Uint and float channels
        // both count 4 bytes.
        layout.pixelBytes += (type == 1 ? 2ull : 4ull) * 16 / xSampling / ySampling;
        channel = end + 1 + 16;
      }
      channelsFound = true;
    }
  }
  // Otherwise OpenEXR names what is wrong.
  layout.found = windowFound && channelsFound && layout.width > 0 && layout.height > 0;
  return layout;
}

// The most OpenEXR's codec can shrink pixel data by, a bound from above:
// run-length coding stores a run of at most 128 bytes in 2, deflate (ZIP,
// ZIPS) at best 258 bytes in 2 bits, PXR24 deflates floats cut to 24 bits;
// the others (PIZ, B44, DWA) lie far below 2048.
unsigned long long bestRatio(int compression) {
  switch (compression) {
  case 0: // none
    return 1;
  case 1: // RLE
    // A 128-byte run in 2 bytes is 64 to 1.
    return 64;
  case 2: // ZIPS
  case 3: // ZIP
    // 258 bytes in 2 bits is 258*8/2 = 1032 to 1.
    return 1032;
  case 5: // PXR24
    // Floats cut to 24 bits and then deflated: 1032 * 32/24 = 1376.
    return 1376;
  default:
    return 2048;
  }
}

// Rows a chunk holds under each codec; 0 for a codec OpenEXR names itself.
int64_t rowsPerChunk(int compression) {
  // Indexed by the header's compression byte, which is 0 when the attribute is absent. Codes 10
  // and up give 0.
  constexpr int64_t kRows[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  return compression >= 0 && compression < static_cast<int>(std::size(kRows)) ? kRows[compression] : 0;
}

} // namespace

std::string dataProblem(std::string_view head, unsigned long long fileSize) {
  const DataLayout layout = dataLayout(head);
  if (!layout.found)
    return {};
  // In long double: a window may claim 2^64 pixels.
  const long double data = static_cast<long double>(layout.width) * static_cast<long double>(layout.height) *
                           static_cast<long double>(layout.pixelBytes) / 16;
  const long double least = data / static_cast<long double>(bestRatio(layout.compression));
  if (least <= static_cast<long double>(fileSize))
    return {};
  return "claims " + std::to_string(layout.width) + "x" + std::to_string(layout.height) +
         " pixels, which take at least " +
         std::to_string(static_cast<unsigned long long>(std::min<long double>(least, 1e19L))) +
         " bytes in the file, more than its " + std::to_string(fileSize);
}

std::string chunkProblem(std::string_view head, int descriptor, unsigned long long fileSize) {
  // Byte 5 is the version field's second byte; its 0x02 bit is bit 9 of the version, the
  // single-part tiled flag.
  if (head.size() > 5 && (static_cast<unsigned char>(head[5]) & 0x02))
    return "is a tiled EXR; qzrender writes its pieces in scanlines";
  const DataLayout layout = dataLayout(head);
  const int64_t rows = rowsPerChunk(layout.compression);
  // Past 65536 rows or columns, the limits set by limitPieceReading make OpenEXR refuse the file.
  // The bound also caps the table at 65536 entries of 8 bytes, 512 KiB.
  if (!layout.found || rows == 0 || layout.height > 65536 || layout.width > 65536)
    return {}; // OpenEXR, or the size limits, refuse it
  // Rounds up: 1080 rows under ZIP's 16 rows a chunk is 68 chunks, the last holding 8 rows.
  const auto chunks = static_cast<size_t>((layout.height + rows - 1) / rows);
  // The table of 64-bit offsets, one per chunk, follows the header directly.
  const unsigned long long tableEnd = layout.headerEnd + 8ull * chunks;
  std::vector<char> table(8 * chunks);
  if (tableEnd > fileSize || !readAt(descriptor, layout.headerEnd, table.size(), table.data()))
    return "is cut short: its " + std::to_string(chunks) + " chunks' offsets do not fit in it";
  const unsigned long long ratio = bestRatio(layout.compression);
  for (size_t chunk = 0; chunk < chunks; ++chunk) {
    const std::string_view entry(table.data() + 8 * chunk, 8);
    const unsigned long long offset =
        littleEndian32(entry) | static_cast<unsigned long long>(littleEndian32(entry.substr(4))) << 32;
    char header[8];
    const auto problem = [&](const std::string &why) {
      return "its chunk " + std::to_string(chunk) + " of " + std::to_string(chunks) + " " + why;
    };
    // The chunk must begin after the table and leave 8 bytes for its row and size fields. std::min
    // keeps fileSize - 8 from wrapping when the file is under 8 bytes.
    if (offset < tableEnd || offset > fileSize - std::min(fileSize, 8ull) || !readAt(descriptor, offset, 8, header))
      return problem("lies outside the file's pixel data");
    // The row number is a signed int32, widened so it compares with firstRow without overflow.
    const int64_t y = static_cast<int32_t>(littleEndian32(std::string_view(header, 4)));
    const uint32_t size = littleEndian32(std::string_view(header + 4, 4));
    const int64_t firstRow = layout.y0 + static_cast<int64_t>(chunk) * rows;
    if (y != firstRow)
      return problem("says it starts at row " + std::to_string(y) + ", not " + std::to_string(firstRow));
    // The last chunk may hold fewer rows than the codec's count.
    const auto chunkRows = static_cast<unsigned long long>(std::min(rows, layout.y0 + layout.height - firstRow));
    const unsigned long long raw = chunkRows * static_cast<unsigned long long>(layout.width) * layout.pixelBytes / 16;
    // The earlier check leaves offset at most fileSize - 8, so this subtraction cannot wrap.
    if (size > fileSize - offset - 8)
      return "is cut short: its chunk " + std::to_string(chunk) + " of " + std::to_string(chunks) +
             " ends past the file's end";
    // Refuses a chunk too small even at the codec's best ratio. For a ZIP chunk of 16 rows of 1920
    // pixels at 16 bytes each, raw is 491,520, so 476 bytes (476 * 1032 = 491,232) is refused and
    // 477 passes.
    if (static_cast<unsigned long long>(size) * ratio < raw)
      return problem("holds " + std::to_string(size) + " bytes, too few for its " + std::to_string(raw) +
                     " bytes of pixels");
  }
  return {};
}

void checkPieceFile(const PieceFile &file, const std::string &path) {
  if (!file.problem().empty())
    throw PieceError(qzscene::printableText(path) + ": " + file.problem());
  // Headers of pieces are a few kilobytes: a larger one is no piece's.
  constexpr size_t kHeaderLimit = 16 << 20;
  std::string head(std::min<unsigned long long>(file.size(), kHeaderLimit), '\0');
  size_t got = 0;
  while (got < head.size()) {
    // pread leaves the descriptor's file offset untouched; that offset is shared with any
    // duplicate handed to OpenEXR.
    const ssize_t count = ::pread(file.descriptor(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      throw PieceError(qzscene::printableText(path) + ": cannot be read: " + std::strerror(errno));
    // The file ended early, so head keeps only the bytes that were read.
    if (count == 0)
      break;
    got += static_cast<size_t>(count);
  }
  head.resize(got);
  std::string problem = headerProblem(head, file.size());
  if (problem.empty())
    problem = dataProblem(head, file.size());
  if (problem.empty())
    problem = chunkProblem(head, file.descriptor(), file.size());
  if (!problem.empty())
    throw PieceError(qzscene::printableText(path) + ": " + problem);
}

void limitPieceReading() {
  // Headers claiming more than 65536 in either direction, for images or tiles, are refused by
  // OpenEXR itself.
  Imf::Header::setMaxImageSize(65536, 65536);
  Imf::Header::setMaxTileSize(65536, 65536);
}

Piece describePiece(const std::string &path, const PieceHeader &header) {
  auto refuse = [&](const std::string &why) { return PieceError(qzscene::printableText(path) + ": " + why); };
  Piece piece;
  piece.path = path;
  if (!header.floatChannels)
    throw refuse("holds no float image (qzrender writes its pieces as float EXR)");
  // A piece's display window must start at the origin and fit within 65536 on each side.
  if (header.fullX != 0 || header.fullY != 0 || header.fullWidth <= 0 || header.fullHeight <= 0 ||
      header.fullWidth > 65536 || header.fullHeight > 65536)
    throw refuse("its display window is no qzrender frame");
  // Widened to long long so x + width cannot overflow int.
  if (header.width <= 0 || header.height <= 0 || header.x < 0 || header.y < 0 ||
      static_cast<long long>(header.x) + header.width > header.fullWidth ||
      static_cast<long long>(header.y) + header.height > header.fullHeight)
    throw refuse("its data window lies outside its display window");
  piece.window = qzrender::Region{header.x, header.y, header.x + header.width - 1, header.y + header.height - 1};
  piece.fullWidth = header.fullWidth;
  piece.fullHeight = header.fullHeight;
  const int channels = static_cast<int>(header.channelNames.size());
  piece.channels = channels;
  // The image's own channels (R G B A, or Y), then any output channels (--aov).
  const bool colour = channels >= 4 && header.channelNames[3] == "A";
  const int own = colour ? 4 : 1;
  if (channels < 1 || (!colour && header.channelNames[0] != "Y"))
    throw refuse("has neither R G B A nor Y, qzrender's channels");
  piece.extraNames.assign(header.channelNames.begin() + own, header.channelNames.end());

  std::string channelNames;
  for (const std::string &name : header.channelNames)
    channelNames += name + " ";
  // Joined with a trailing space, such as "R G B A ", so pieces compare by channel names and
  // order.
  piece.shared["channels"] = channelNames;
  piece.shared["frame"] = std::to_string(piece.fullWidth) + "x" + std::to_string(piece.fullHeight);
  piece.shared["Software"] = header.attribute("Software");
  bool fromQzrender = false;
  for (const auto &[name, value] : header.attributes) {
    if (!name.starts_with("qzrender:"))
      continue;
    fromQzrender = true;
    // The value is columns x rows, such as "4x3", each bounded by the frame's width or height.
    if (name == qzrender::kTilesAttribute) {
      const size_t x = value.find('x');
      piece.grid.columns = x == std::string::npos ? -1 : wholeNumber(value.substr(0, x), 1, piece.fullWidth);
      piece.grid.rows = x == std::string::npos ? -1 : wholeNumber(value.substr(x + 1), 1, piece.fullHeight);
      if (piece.grid.columns < 0 || piece.grid.rows < 0)
        throw refuse("its " + name + " \"" + qzscene::printableText(value) + "\" is no tile grid of its frame");
      piece.shared[name] = value;
    } else if (name == qzrender::kTileAttribute) {
      piece.tile = wholeNumber(value, 0, std::numeric_limits<int>::max());
      if (piece.tile < 0)
        throw refuse("its " + name + " \"" + qzscene::printableText(value) + "\" is no tile number");
    } else if (name == qzrender::kCommandAttribute) {
      piece.command = value;
    } else if (name == kSampleCountAttribute) {
      int64_t count = 0;
      if (qzscene::readWholeNumber(value, 0, INT64_MAX, &count) != qzscene::NumberRead::ok)
        throw refuse("its " + name + " \"" + qzscene::printableText(value) + "\" is no count");
      piece.sampleCount = static_cast<uint64_t>(count);
    } else {
      // Every other qzrender attribute must match across the frame's pieces.
      piece.shared[name] = value;
    }
  }
  if (!fromQzrender)
    throw refuse("has no qzrender attributes; it is no piece that qzrender rendered");
  // A piece either names both its grid and its tile, or neither, as for a region.
  if ((piece.grid.columns > 0) != (piece.tile >= 0))
    throw refuse("names its tile grid or its tile number, not both");
  if (piece.grid.columns > 0) {
    if (piece.tile >= piece.grid.count())
      throw refuse("its tile " + std::to_string(piece.tile) + " lies outside its grid");
    // The data window must be exactly the tile's region in this frame's grid.
    if (!(qzrender::tileRegion(piece.grid, piece.fullWidth, piece.fullHeight, piece.tile) == piece.window))
      throw refuse("holds pixels other than those of its tile " + std::to_string(piece.tile));
  }
  piece.dateTime = header.attribute("DateTime");
  return piece;
}

} // namespace qzassemble
