#include "png_encoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <stdexcept>

namespace qzrender {
namespace {

extern "C" void appendToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), length);
}

extern "C" void flushNothing(png_structp) {}

// Fills `out`; false when libpng reported an error (it returns here through
// longjmp, so nothing with a destructor may live in this frame).
bool encodeInto(std::string *out, const uint8_t *bytes, int width, int height, int channels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png)
    return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, appendToString, flushNothing);
  // Tiles are written once and read at once from memory: speed over size.
  // Run-length matching alone suits their flat bands and takes a quarter
  // less time than the fastest full search, at much the same size.
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  for (int row = 0; row < height; ++row)
    png_write_row(png, bytes + static_cast<size_t>(row) * width * channels);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

std::string encodePng(const std::vector<uint8_t> &bytes, int width, int height, int channels) {
  if (channels != 1 && channels != 4)
    throw std::runtime_error("PNG tiles have 1 or 4 channels");
  std::string out;
  if (!encodeInto(&out, bytes.data(), width, height, channels))
    throw std::runtime_error("cannot encode a PNG tile");
  return out;
}

} // namespace qzrender
