// The tests' reader of images, built as a module of its own: OpenImageIO
// brings some 260 shared libraries, whose loading cost every test process
// about a second (several under the sanitizers) when the test executables
// linked it, though most tests read no image. image_file.cpp loads this
// module on the first read.
#include <OpenImageIO/imageio.h>

#include <stdexcept>

#include "image_file.h"

namespace qztest {
namespace {

ImageFile oiioRead(const std::string &path) {
  // OpenImageIO's own worker pool synchronises in ways ThreadSanitizer cannot
  // see in the uninstrumented library; the tests' small images need no pool.
  OIIO::attribute("threads", 1);
  // The bytes as stored: without this OpenImageIO would multiply a PNG's
  // colour by its alpha on reading.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto input = OIIO::ImageInput::open(path, &config);
  if (!input)
    throw std::runtime_error("cannot read " + path + ": " + OIIO::geterror());
  const OIIO::ImageSpec &layout = input->spec();
  ImageFile image;
  image.width = layout.width;
  image.height = layout.height;
  image.channels = layout.nchannels;
  image.x = layout.x;
  image.y = layout.y;
  image.fullWidth = layout.full_width;
  image.fullHeight = layout.full_height;
  image.channelNames = layout.channelnames;
  image.eightBit = layout.format == OIIO::TypeDesc::UINT8;
  for (const OIIO::ParamValue &value : layout.extra_attribs)
    image.attributes.emplace_back(value.name().string(), value.get_string());
  const size_t count = static_cast<size_t>(layout.width) * layout.height * layout.nchannels;
  image.pixels.resize(count);
  if (image.eightBit) {
    std::vector<unsigned char> bytes(count);
    if (!input->read_image(0, 0, 0, layout.nchannels, OIIO::TypeDesc::UINT8, bytes.data()))
      throw std::runtime_error("cannot read " + path + ": " + input->geterror());
    for (size_t i = 0; i < count; ++i)
      image.pixels[i] = bytes[i];
  } else if (!input->read_image(0, 0, 0, layout.nchannels, OIIO::TypeDesc::FLOAT, image.pixels.data())) {
    throw std::runtime_error("cannot read " + path + ": " + input->geterror());
  }
  return image;
}

// Rewrites a float image with one channel stored as half floats.
void oiioStoreChannelAsHalf(const std::string &path, int channel) {
  auto in = OIIO::ImageInput::open(path);
  if (!in)
    throw std::runtime_error("cannot read " + path + ": " + OIIO::geterror());
  OIIO::ImageSpec spec = in->spec();
  std::vector<float> pixels(spec.image_pixels() * static_cast<size_t>(spec.nchannels));
  in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data());
  in->close();
  spec.channelformats.assign(static_cast<size_t>(spec.nchannels), OIIO::TypeDesc::FLOAT);
  spec.channelformats[static_cast<size_t>(channel)] = OIIO::TypeDesc::HALF;
  auto out = OIIO::ImageOutput::create(path);
  if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) || !out->close())
    throw std::runtime_error("cannot write " + path + ": " + OIIO::geterror());
}

} // namespace
} // namespace qztest

// Looked up by name; the C++ types cross the boundary unchanged, as the
// module and the tests are built together.
extern "C" __attribute__((visibility("default"))) void qztestReadImageFile(const std::string &path,
                                                                           qztest::ImageFile &image) {
  image = qztest::oiioRead(path);
}

extern "C" __attribute__((visibility("default"))) void qztestStoreChannelAsHalf(const std::string &path, int channel) {
  qztest::oiioStoreChannelAsHalf(path, channel);
}
