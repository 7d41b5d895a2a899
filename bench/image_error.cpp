// How far an image is from a reference: the root mean square of the
// channel differences and the largest one, over two float PFMs of the same
// size and channels (what qzrender writes for .pfm).
//
//   qzimage_error REFERENCE.pfm IMAGE.pfm    prints "RMS MAX"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Pfm {
  int width = 0, height = 0, channels = 0;
  std::vector<float> values;
};

// Reads a little-endian PFM (negative scale); false with a message if not.
bool readPfm(const char *path, Pfm &image) {
  std::ifstream in(path, std::ios::binary);
  std::string kind;
  double scale = 0.0;
  if (!(in >> kind >> image.width >> image.height >> scale) || (kind != "PF" && kind != "Pf") || scale >= 0.0 ||
      image.width <= 0 || image.height <= 0) {
    std::fprintf(stderr, "qzimage_error: %s: not a little-endian PFM\n", path);
    return false;
  }
  in.get(); // the one white-space character before the data
  image.channels = kind == "PF" ? 3 : 1;
  image.values.resize(static_cast<size_t>(image.width) * image.height * image.channels);
  if (!in.read(reinterpret_cast<char *>(image.values.data()),
               static_cast<std::streamsize>(image.values.size() * sizeof(float)))) {
    std::fprintf(stderr, "qzimage_error: %s: the data is cut short\n", path);
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qzimage_error REFERENCE.pfm IMAGE.pfm\n");
    return 2;
  }
  Pfm reference, image;
  if (!readPfm(argv[1], reference) || !readPfm(argv[2], image))
    return 1;
  if (reference.width != image.width || reference.height != image.height || reference.channels != image.channels) {
    std::fprintf(stderr, "qzimage_error: the images differ in size or channels\n");
    return 1;
  }
  double squares = 0.0, largest = 0.0;
  for (size_t i = 0; i < image.values.size(); ++i) {
    const double difference = std::fabs(static_cast<double>(image.values[i]) - reference.values[i]);
    squares += difference * difference;
    largest = std::max(largest, difference);
  }
  std::printf("%.6g %.6g\n", std::sqrt(squares / static_cast<double>(image.values.size())), largest);
  return 0;
}
