/*
 * Encodes 8-bit grey or RGBA images as PNG through libpng, either into a FILE or appended to a
 * string. writePng checks the channel count, builds png_text entries that point into its own copy
 * of the keys and texts, then calls encode, which sets up libpng, writes the header chunks chosen
 * by forFile and pulls rows band by band from the PngRows callback. Errors return by two routes:
 * libpng's handler copies its message into PngState and longjmps back into encode, while the
 * callback reports through rowsError. writePng frees the libpng structs on every path and gives
 * the rows' error first; encodePng wraps it for a whole buffer and throws on failure.
 */
#include "png_encoder.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <stdexcept>

namespace qzrender {
namespace {

// libpng reports errors by longjmp: everything between setjmp and the end
// is plain data, and whatever has a destructor lives in the caller's frame.
struct PngState {
  char error[512] = "";
  png_structp png = nullptr;
  png_infop info = nullptr;
};

// Never returns: the message is kept in the state given to png_create_write_struct, then the jump
// lands at encode's setjmp, which returns false.
extern "C" void pngError(png_structp png, png_const_charp message) {
  auto *state = static_cast<PngState *>(png_get_error_ptr(png));
  std::snprintf(state->error, sizeof state->error, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors reach the caller.
extern "C" void pngWarning(png_structp, png_const_charp) {}

// The io pointer is the `out` string handed to png_set_write_fn, so in memory each chunk libpng
// emits is appended to it.
extern "C" void appendToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), length);
}

extern "C" void flushNothing(png_structp) {}

// False with state->error or *rowsError set.
bool encode(PngState *state, const PngEncoding &encoding, png_text *texts, int textCount, int band, const PngRows &rows,
            std::FILE *file, std::string *out, std::string *rowsError) {
  // `state` is the error pointer pngError reads; a null struct leaves state->error empty, so
  // writePng reports its generic message.
  state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, pngError, pngWarning);
  if (state->png == nullptr)
    return false;
  state->info = png_create_info_struct(state->png);
  if (state->info == nullptr)
    return false;
  if (setjmp(png_jmpbuf(state->png)))
    return false;
  if (file != nullptr)
    png_init_io(state->png, file);
  else
    png_set_write_fn(state->png, out, appendToString, flushNothing);
  png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(encoding.width),
               static_cast<png_uint_32>(encoding.height), 8,
               encoding.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (encoding.forFile) {
    png_set_compression_level(state->png, 2);
    png_set_sRGB_gAMA_and_cHRM(state->png, state->info, PNG_sRGB_INTENT_ABSOLUTE);
    png_set_oFFs(state->png, state->info, 0, 0, PNG_OFFSET_PIXEL);
    png_set_text(state->png, state->info, texts, textCount);
  } else {
    png_set_compression_level(state->png, 1);
    png_set_compression_strategy(state->png, Z_RLE);
    png_set_filter(state->png, 0, PNG_FILTER_SUB);
    png_set_sRGB(state->png, state->info, PNG_sRGB_INTENT_PERCEPTUAL);
  }
  png_write_info(state->png, state->info);
  // Example: width 256 with 4 channels gives 1024 bytes per row, the step between rows within a
  // band.
  const size_t rowBytes = static_cast<size_t>(encoding.width) * static_cast<size_t>(encoding.channels);
  // Example: height 10 and band 4 ask for rows 0 to 3, 4 to 7, then a short band of 8 and 9.
  for (int row = 0; row < encoding.height; row += band) {
    const int count = std::min(band, encoding.height - row);
    const uint8_t *bytes = rows(row, count, rowsError);
    if (bytes == nullptr)
      return false;
    for (int y = 0; y < count; ++y)
      png_write_row(state->png, bytes + rowBytes * static_cast<size_t>(y));
  }
  // For a file the info struct is passed again so that chunks kept for after the image are
  // written; in memory nothing follows.
  png_write_end(state->png, encoding.forFile ? state->info : nullptr);
  return true;
}

} // namespace

std::string writePng(const PngEncoding &encoding, int band, const PngRows &rows, std::FILE *file, std::string *out) {
  if (encoding.channels != 1 && encoding.channels != 4)
    return "a PNG holds 1 or 4 channels, not " + std::to_string(encoding.channels);
  // A copy: png_text takes non-const char pointers, which data() gives only on a non-const string,
  // and these strings must outlive encode.
  std::vector<std::pair<std::string, std::string>> strings = encoding.texts;
  std::vector<png_text> texts(strings.size());
  for (size_t i = 0; i < strings.size(); ++i) {
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = strings[i].first.data();
    texts[i].text = strings[i].second.data();
    texts[i].text_length = strings[i].second.size();
  }
  PngState state;
  std::string rowsError;
  const bool encoded = encode(&state, encoding, texts.data(), static_cast<int>(texts.size()), std::max(band, 1), rows,
                              file, out, &rowsError);
  // Runs whether encode succeeded or not, freeing whatever part of the two structs was created.
  png_destroy_write_struct(&state.png, &state.info);
  // A callback failure wins: encode stops before libpng has an error of its own.
  if (!rowsError.empty())
    return rowsError;
  if (!encoded)
    return state.error[0] ? std::string(state.error) : "libpng could not write the image";
  return {};
}

std::string encodePng(const std::vector<uint8_t> &bytes, int width, int height, int channels) {
  if (channels != 1 && channels != 4)
    throw std::runtime_error("PNG tiles have 1 or 4 channels");
  const PngEncoding encoding{width, height, channels, false, {}};
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  std::string out;
  // The whole image as one band, so the callback is asked once, with first 0, and points at the
  // start of `bytes`.
  const std::string problem = writePng(
      encoding, height,
      [&](int first, int, std::string *) { return bytes.data() + rowBytes * static_cast<size_t>(first); }, nullptr,
      &out);
  if (!problem.empty())
    throw std::runtime_error("cannot encode a PNG tile: " + problem);
  return out;
}

} // namespace qzrender
