// Rewrites a samples file under another of OpenEXR's deep codecs, band by
// band, so that bench/samples-recolour.sh compares the codecs on the samples
// of one render instead of rendering it once per codec.
//
//   samples_recompress IN.exr OUT.exr none|rle|zips
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "image_module.h"
#include "samples_file.h"

int main(int argc, char **argv) {
  static const char *const kCodecs[] = {"none", "rle", "zips"};
  int codec = -1;
  for (int c = 0; argc == 4 && c < 3; ++c)
    if (std::strcmp(argv[3], kCodecs[c]) == 0)
      codec = c;
  if (codec < 0) {
    std::fprintf(stderr, "usage: samples_recompress IN.exr OUT.exr none|rle|zips\n");
    return 2;
  }
  try {
    const qzrender::ImageModule module =
        qzrender::loadImageModule({std::filesystem::path(QZIMAGEIO_MODULE).parent_path().string()});
    qzrender::SamplesFile in(module, argv[1]);
    qzrender::SamplesHeader header = in.header();
    header.compression = codec;
    qzrender::SourceSamples band;
    qzrender::writeSamplesFile(
        module, argv[2], header, 16, [&](int firstRow, int rowCount) -> const auto & {
          in.read(header.region.y0 + firstRow, header.region.y0 + firstRow + rowCount - 1, band);
          return band;
        });
  } catch (const std::exception &error) {
    std::fprintf(stderr, "samples_recompress: %s\n", error.what());
    return 1;
  }
  return 0;
}
