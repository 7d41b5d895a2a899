#include "pfm_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "byte_file.h"

namespace qzrender {
namespace {

// The scale -1.0 in the header promises little-endian floats, which are
// written as they lie in memory.
static_assert(std::endian::native == std::endian::little, "PFM output assumes a little-endian machine");

// Rows are gathered into buffers of about this size, so that a frame takes a
// few dozen write calls whatever its width.
constexpr size_t kChunkBytes = size_t{1} << 20;

bool writeRows(ByteFile &file, const Image &image) {
  const int channels = image.channels == 1 ? 1 : 3; // colour: R, G, B without alpha
  const size_t rowFloats = static_cast<size_t>(image.width) * channels;
  const size_t rowsPerChunk = std::max<size_t>(1, kChunkBytes / (rowFloats * sizeof(float)));
  std::vector<float> chunk(rowsPerChunk * rowFloats);
  int y = image.height - 1;
  while (y >= 0) {
    float *out = chunk.data();
    for (size_t rows = 0; rows < rowsPerChunk && y >= 0; ++rows, --y) {
      const float *in = image.pixels.data() + static_cast<size_t>(y) * image.width * image.channels;
      if (channels == 1) {
        std::memcpy(out, in, rowFloats * sizeof(float));
        out += rowFloats;
        continue;
      }
      for (int x = 0; x < image.width; ++x, in += image.channels) {
        *out++ = in[0];
        *out++ = in[1];
        *out++ = in[2];
      }
    }
    if (!file.write(chunk.data(), static_cast<size_t>(out - chunk.data()) * sizeof(float)))
      return false;
  }
  return true;
}

} // namespace

std::string writePfm(const std::string &path, const Image &image) {
  ByteFile file(path);
  const std::string header = std::string(image.channels == 1 ? "Pf" : "PF") + "\n" + std::to_string(image.width) + " " +
                             std::to_string(image.height) + "\n-1.0\n";
  if (file.write(header.data(), header.size()))
    writeRows(file, image);
  return file.close();
}

} // namespace qzrender
