#include "png_frame.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "piece.h"

namespace qzassemble {
namespace {

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void refuse(const std::string &path, const std::string &why) {
  throw PieceError(qzscene::printableText(path) + ": " + why);
}

// Opened as a piece is: without blocking, and taken only as a regular file
// (a FIFO or device would block the read or never end). The stream reads
// the very file that was checked.
File openRegular(const std::string &path) {
  const PieceFile piece(path);
  if (piece.openError() != 0)
    refuse(path, std::strerror(piece.openError()));
  if (piece.notRegular())
    refuse(path, "is not a regular file");
  if (!piece.problem().empty())
    refuse(path, piece.problem());
  const int descriptor = dup(piece.descriptor());
  File file(descriptor < 0 ? nullptr : fdopen(descriptor, "rb"));
  if (!file) {
    const int error = errno;
    if (descriptor >= 0)
      close(descriptor);
    refuse(path, std::strerror(error));
  }
  return file;
}

// libpng reports errors by longjmp; its message is kept here, and only
// plain data lives in the frames it jumps over.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = "";
  ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void onError(png_structp png, png_const_charp message) {
  auto *reader = static_cast<Reader *>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message);
  std::longjmp(png_jmpbuf(png), 1);
}

void onWarning(png_structp, png_const_charp) {}

// The header: false on libpng's error.
bool readHeader(Reader &reader, std::FILE *file, PngFrame *frame) {
  if (setjmp(png_jmpbuf(reader.png)))
    return false;
  png_init_io(reader.png, file);
  png_set_sig_bytes(reader.png, 8);
  png_read_info(reader.png, reader.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(reader.png, reader.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  frame->width = width > 0x7fffffffU ? 0 : static_cast<int>(width);
  frame->height = height > 0x7fffffffU ? 0 : static_cast<int>(height);
  frame->channels = depth != 8 || interlace != PNG_INTERLACE_NONE ? 0
                    : colour == PNG_COLOR_TYPE_RGB_ALPHA          ? 4
                    : colour == PNG_COLOR_TYPE_GRAY               ? 1
                                                                  : 0;
  return true;
}

// The pixels, untransformed, and the rest of the file (its checksums): false
// on libpng's error.
bool readRows(Reader &reader, png_bytepp rows) {
  if (setjmp(png_jmpbuf(reader.png)))
    return false;
  png_read_image(reader.png, rows);
  png_read_end(reader.png, nullptr);
  return true;
}

// The header, checked against `expected` when given, and with `bytes` the
// pixels.
PngFrame read(const std::string &path, const PngFrame *expected, std::vector<unsigned char> *bytes) {
  const File file = openRegular(path);
  unsigned char signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0)
    refuse(path, "is not a PNG");
  Reader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, onError, onWarning);
  if (reader.png)
    reader.info = png_create_info_struct(reader.png);
  if (!reader.png || !reader.info)
    refuse(path, "libpng could not start");
  PngFrame frame;
  if (!readHeader(reader, file.get(), &frame))
    refuse(path, std::string("cannot be read: ") + reader.message);
  if (frame.width == 0 || frame.height == 0 || frame.channels == 0)
    refuse(path, "is not a frame as qzrender writes them (8-bit RGBA or gray, not interlaced)");
  // Checked on the header, before the pixels are allocated.
  if (expected &&
      (frame.width != expected->width || frame.height != expected->height || frame.channels != expected->channels))
    refuse(path, "is " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " with " +
                     std::to_string(frame.channels) + " channels, the first frame " + std::to_string(expected->width) +
                     "x" + std::to_string(expected->height) + " with " + std::to_string(expected->channels));
  if (!bytes)
    return frame;
  const size_t rowBytes = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.channels);
  bytes->assign(rowBytes * static_cast<size_t>(frame.height), 0);
  std::vector<png_bytep> rows(static_cast<size_t>(frame.height));
  for (size_t row = 0; row < rows.size(); ++row)
    rows[row] = bytes->data() + row * rowBytes;
  if (!readRows(reader, rows.data()))
    refuse(path, std::string("cannot be read: ") + reader.message);
  return frame;
}

} // namespace

PngFrame readPngHeader(const std::string &path, const PngFrame *sameAs) { return read(path, sameAs, nullptr); }

std::vector<unsigned char> readPngFrame(const std::string &path, const PngFrame &expected) {
  std::vector<unsigned char> bytes;
  read(path, &expected, &bytes);
  return bytes;
}

} // namespace qzassemble
