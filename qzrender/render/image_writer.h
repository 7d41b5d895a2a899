// Writes a rendered image in the format its file name's extension names:
//   .exr, .tif, .tiff  float data, written as rendered (1 channel "Y" for a
//                      scalar or integer shader, RGBA for a colour shader);
//                      a crop keeps the full frame as the display window and
//                      sits at its place in it (data window / position);
//   .png               8 bits for looking at: colour channels taken as linear
//                      and encoded with the sRGB curve, alpha linear;
//   .pfm               float data as rendered, without alpha (pfm_writer.h).
// The first four go through libpng, OpenEXR and libtiff, in the image module
// (image_module.h);
// .pfm is written here, and needs neither.
// The scene, the shader, its parameters and the sampling go into the file's
// metadata: in ImageDescription in every format but PFM, and as
// qzrender:scene, qzrender:shader, qzrender:parameters, qzrender:samples,
// qzrender:sampling and qzrender:sampleCount where the format keeps such
// attributes (EXR, PNG).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "image_module.h"
#include "render_settings.h"

namespace qzrender {

struct ImageMetadata {
  std::string scene;
  std::string shader;
  std::string parameters;   // the network, as describeNetwork gives it
  uint64_t sampleCount = 0; // samples taken for the image's pixels (RenderStats::samples)
  std::string dateTime;     // "YYYY:MM:DD HH:MM:SS", stamped where the format keeps a time (EXR, TIFF)
  // Attributes of a piece of a frame alone (its tile, the command that
  // renders it), never part of the assembled image: EXR and PNG only.
  std::vector<std::pair<std::string, std::string>> pieceAttributes;
};

// The 8-bit values of a .png: colour channels through the sRGB curve, alpha
// linear, interleaved as rendered. Other tools that hand out PNG encode
// these, so their pictures equal qzrender's byte for byte.
std::vector<uint8_t> lookBytes(const Image &image);

// The rows of an image that is written as it is made: `rows` fills `pixels`
// (rowCount rows of width x (channels + extra channels) floats) with the rows from firstRow,
// counted from the region's top, and throws std::runtime_error when it
// cannot.
struct StreamedImage {
  int width = 0, height = 0, channels = 1;
  std::function<void(int firstRow, int rowCount, float *pixels)> rows;
  int bandRows = 64;
  // Float channels after the image's own, by name: each pixel's values
  // follow its `channels` values in `rows`' pixels (EXR only).
  std::vector<std::string> extraNames = {};
};

// "qzrender VERSION", the Software every file of qzrender's names.
std::string softwareName();

// The time an image is stamped with: SOURCE_DATE_EPOCH (in UTC) when set, so
// that the same render gives the same bytes, else the local time now.
std::string imageDateTime();

// Empty when the extension is one qzrender writes, else why not.
std::string checkImageName(const std::string &path);

// Whether the format of `formatName`'s extension is written by the image
// module: every one but PFM. They are also the formats writeStreamedImage
// writes (PFM's rows run from the bottom up).
bool needsImageModule(const std::string &formatName);

// Writes to `file` (a temporary path) in the format of `formatName`'s
// extension; `module` is used, and must be loaded, when needsImageModule.
// Throws std::runtime_error.
void writeImage(const std::string &file, const std::string &formatName, const Image &image,
                const RenderSettings &settings, const ImageMetadata &metadata, const ImageModule *module);

// The same file as writeImage writes for the image the rows make, holding
// no more than a band of rows at once.
void writeStreamedImage(const std::string &file, const std::string &formatName, const StreamedImage &image,
                        const RenderSettings &settings, const ImageMetadata &metadata, const ImageModule *module);

} // namespace qzrender
