// libqzimageio's samples files: OpenEXR deep scanline files that hold every
// sample of one instance per pixel (samples_request.h). The layout and the
// attributes are qzrender's (samples_file.h in qzrender/job); this module
// only moves the words between qzrender's bands and OpenEXR.
#include <OpenEXR/IexBaseExc.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDeepFrameBuffer.h>
#include <OpenEXR/ImfDeepScanLineInputFile.h>
#include <OpenEXR/ImfDeepScanLineOutputFile.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "qzimageio/descriptor_stream.h"
#include "qzimageio/samples_request.h"
#include "write_entry.h"

namespace {

// Every sample value takes one 4-byte word, whether the channel is UINT or FLOAT.
constexpr size_t kWord = 4;

// Pointers to each pixel's first word of each channel, as OpenEXR's deep
// slices take them, for a band whose words lie one pixel after another.
class SamplePointers {
public:
  // `words` holds each pixel's samples one after another, each sample with all channels' words
  // interleaved; the table is channel-major. Example: 2 channels, counts {2, 1}: pixel 0's
  // channels start at byte 0 and 4; pixel 1 begins at sample 2, so its channels start at byte 16
  // and 20.
  void point(const uint32_t *counts, size_t pixels, int channels, char *words) {
    pointers_.assign(pixels * static_cast<size_t>(channels), nullptr);
    size_t sample = 0;
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
      for (int c = 0; c < channels; ++c)
        pointers_[static_cast<size_t>(c) * pixels + pixel] = words + (sample * channels + c) * kWord;
      sample += counts[pixel];
    }
  }
  // Channel c's run of `pixels` pointers; valid until the next point call replaces the table.
  char **channel(int c, size_t pixels) { return pointers_.data() + static_cast<size_t>(c) * pixels; }

private:
  std::vector<char *> pointers_;
};

// OpenEXR addresses a slice by frame coordinates: the base lies where pixel
// (0, 0) would, before the band's first pixel (x, y).
char *frameBase(const void *first, int x, int y, size_t xStride, size_t yStride) {
  // Done on integers because the base usually lies before the buffer. Example: first pixel (10,
  // 20), xStride 4, yStride 400: base is first minus 40 minus 8000.
  return reinterpret_cast<char *>(reinterpret_cast<intptr_t>(first) - static_cast<intptr_t>(x * xStride) -
                                  static_cast<intptr_t>(static_cast<int64_t>(y) * static_cast<int64_t>(yStride)));
}

Imf::PixelType pixelType(const QzSamplesChannels &channels, int c) {
  return channels.isInteger[c] ? Imf::UINT : Imf::FLOAT;
}

std::string writeSamples(const QzSamplesWriteRequest &request) {
  // The display window starts at the origin and covers the full frame; the data window is only the
  // region written.
  const Imath::Box2i display({0, 0}, {request.fullWidth - 1, request.fullHeight - 1});
  const Imath::Box2i data({request.x, request.y}, {request.x + request.width - 1, request.y + request.height - 1});
  Imf::Header header(display, data, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                     static_cast<Imf::Compression>(request.compression));
  // Without the deep scanline type the header does not describe a deep file, which
  // DeepScanLineOutputFile requires.
  header.setType(Imf::DEEPSCANLINE);
  const QzSamplesChannels &channels = request.channels;
  for (int c = 0; c < channels.count; ++c)
    header.channels().insert(channels.names[c], Imf::Channel(pixelType(channels, c)));
  for (int32_t i = 0; i < request.attributeCount; ++i)
    header.insert(request.attributes[2 * i], Imf::StringAttribute(request.attributes[2 * i + 1]));

  // On the calling thread, as the image writer: no pool left behind.
  Imf::DeepScanLineOutputFile file(request.path, header, 0);
  // At least 1 so that the loop advances even when bandRows is 0 or negative.
  const int32_t bandRows = std::max<int32_t>(1, request.bandRows);
  SamplePointers pointers;
  std::vector<uint32_t> counts;
  for (int32_t row = 0; row < request.height; row += bandRows) {
    // The last band may be shorter: height 10 with bands of 4 writes 4, 4 then 2 rows.
    const int32_t rows = std::min(bandRows, request.height - row);
    const size_t pixels = static_cast<size_t>(rows) * request.width;
    char why[1024] = "";
    const uint32_t *bandCounts = nullptr;
    const void *words = request.band(request.bandContext, row, rows, &bandCounts, why, sizeof why);
    // Both the words and the counts are needed; the callback's reason is used when it gave one.
    if (words == nullptr || bandCounts == nullptr)
      return why[0] ? why : "the samples could not be had";
    counts.assign(bandCounts, bandCounts + pixels); // OpenEXR's count slice is not const
    // The pointer table is rebuilt for each band, since each band's words and counts differ.
    pointers.point(counts.data(), pixels, channels.count, static_cast<char *>(const_cast<void *>(words)));
    const int y = request.y + row;
    Imf::DeepFrameBuffer frame;
    // The count slice steps 4 bytes per pixel and width words per row, with its base placed so
    // that pixel (x, y) lands on counts[0].
    frame.insertSampleCountSlice(Imf::Slice(
        Imf::UINT, frameBase(counts.data(), request.x, y, sizeof(uint32_t), request.width * sizeof(uint32_t)),
        sizeof(uint32_t), request.width * sizeof(uint32_t)));
    // Each channel's deep slice steps through its pointer table, and from one sample to the next
    // skips the words of all channels (kWord * count bytes).
    for (int c = 0; c < channels.count; ++c)
      frame.insert(channels.names[c],
                   Imf::DeepSlice(pixelType(channels, c),
                                  frameBase(pointers.channel(c, pixels), request.x, y, sizeof(char *),
                                            request.width * sizeof(char *)),
                                  sizeof(char *), request.width * sizeof(char *), kWord * channels.count));
    // A fresh frame buffer for every band, since its pointers are this band's; writePixels then
    // writes the next `rows` scanlines in increasing y.
    file.setFrameBuffer(frame);
    file.writePixels(rows);
  }
  // The file is finished when `file` is destroyed on return.
  return {};
}

} // namespace

// Members are destroyed in reverse order, so the input file goes before the stream it reads from.
// channelNames and attributes point into texts, and the header points into those vectors and
// isInteger, so none of them may grow after describe.
struct QzSamplesReader {
  std::unique_ptr<qzimageio::DescriptorStream> stream;
  std::unique_ptr<Imf::DeepScanLineInputFile> file;
  QzSamplesHeader header{};
  std::vector<std::string> texts; // the channels' names, then attributes' names and values
  std::vector<const char *> channelNames, attributes;
  std::vector<int32_t> isInteger;
  std::vector<uint32_t> counts;
  SamplePointers pointers;
};

namespace {

void describe(QzSamplesReader &reader) {
  const Imf::Header &exr = reader.file->header();
  QzSamplesHeader &header = reader.header;
  // The data window alone: the caller read the rest from the header's bytes
  // and checks that OpenEXR reads the same window.
  const Imath::Box2i &data = exr.dataWindow();
  // True only for a deep scanline file; the caller decides what to do with any other type.
  header.deep = exr.hasType() && exr.type() == Imf::DEEPSCANLINE;
  header.x = data.min.x;
  header.y = data.min.y;
  // Computed in 64 bits so that a window from INT32_MIN to INT32_MAX (2^32 wide) cannot overflow,
  // then clamped to INT32_MAX.
  header.width = static_cast<int32_t>(std::min<int64_t>(int64_t{data.max.x} - data.min.x + 1, INT32_MAX));
  header.height = static_cast<int32_t>(std::min<int64_t>(int64_t{data.max.y} - data.min.y + 1, INT32_MAX));
  header.compression = exr.compression();
  std::vector<std::string> &texts = reader.texts;
  for (auto channel = exr.channels().begin(); channel != exr.channels().end(); ++channel) {
    const Imf::Channel &layout = channel.channel();
    texts.emplace_back(channel.name());
    // -1: a type or a sampling qzrender never writes.
    const bool plain = layout.xSampling == 1 && layout.ySampling == 1;
    // 1 for UINT, 0 for FLOAT, -1 for any other type or any subsampled channel.
    reader.isInteger.push_back(!plain ? -1 : layout.type == Imf::UINT ? 1 : layout.type == Imf::FLOAT ? 0 : -1);
  }
  // The split between channel names and attribute pairs in texts.
  const size_t channels = texts.size();
  // Only string attributes are passed on; attributes of other types are skipped.
  for (auto attribute = exr.begin(); attribute != exr.end(); ++attribute)
    if (const auto *text = dynamic_cast<const Imf::StringAttribute *>(&attribute.attribute())) {
      texts.emplace_back(attribute.name());
      texts.push_back(text->value());
    }
  // Pointers are taken only once texts is complete, since growing it may move its strings and
  // their characters.
  for (size_t i = 0; i < texts.size(); ++i)
    (i < channels ? reader.channelNames : reader.attributes).push_back(texts[i].c_str());
  header.channels =
      QzSamplesChannels{static_cast<int32_t>(channels), reader.channelNames.data(), reader.isInteger.data()};
  header.attributes = reader.attributes.data();
  // attributes holds name then value, so the count of pairs is half its size.
  header.attributeCount = static_cast<int32_t>(reader.attributes.size() / 2);
}

std::string readSamples(QzSamplesReader &reader, int32_t firstRow, int32_t lastRow, uint32_t *counts,
                        const QzSamplesChannels *channels, void *words) {
  const QzSamplesHeader &header = reader.header;
  // Rows are frame coordinates: with y 100 and height 50, rows 100 to 149 are accepted.
  if (firstRow < header.y || lastRow < firstRow || lastRow - header.y >= header.height)
    return "rows " + std::to_string(firstRow) + " to " + std::to_string(lastRow) + " lie outside the file";
  const int32_t rows = lastRow - firstRow + 1;
  const size_t pixels = static_cast<size_t>(rows) * header.width;
  const size_t rowBytes = header.width * sizeof(uint32_t);
  Imf::DeepFrameBuffer frame;
  frame.insertSampleCountSlice(Imf::Slice(Imf::UINT, frameBase(counts, header.x, firstRow, sizeof(uint32_t), rowBytes),
                                          sizeof(uint32_t), rowBytes));
  // Without words only the counts are read, so the caller can size its words buffer before asking
  // again for the same rows.
  if (words == nullptr) {
    reader.file->setFrameBuffer(frame);
    reader.file->readPixelSampleCounts(firstRow, lastRow);
    return {};
  }
  if (channels == nullptr)
    return "no channels to read";
  // The counts must be those from an earlier count-only read of the same rows, since the pointers
  // are laid out from them.
  reader.pointers.point(counts, pixels, channels->count, static_cast<char *>(words));
  for (int c = 0; c < channels->count; ++c)
    frame.insert(channels->names[c],
                 Imf::DeepSlice(pixelType(*channels, c),
                                frameBase(reader.pointers.channel(c, pixels), header.x, firstRow, sizeof(char *),
                                          header.width * sizeof(char *)),
                                sizeof(char *), header.width * sizeof(char *), kWord * channels->count));
  // The counts are the caller's, read before and sized for: OpenEXR reads
  // them again with this frame buffer, and they must not have changed.
  reader.counts.assign(counts, counts + pixels);
  reader.file->setFrameBuffer(frame);
  reader.file->readPixelSampleCounts(firstRow, lastRow);
  if (!std::equal(reader.counts.begin(), reader.counts.end(), counts))
    return "the samples' counts changed while they were read";
  reader.file->readPixels(firstRow, lastRow);
  if (!std::equal(reader.counts.begin(), reader.counts.end(), counts))
    return "the samples' counts changed while they were read";
  return {};
}

// Turns work's result into the C answer: null when it returned "", else the reason or the
// exception's text copied into errorText.
template <typename Work> const char *guarded(char *errorText, size_t errorSize, Work work) {
  try {
    const std::string error = work();
    return error.empty() ? nullptr : qzimageio::report(error, errorText, errorSize);
  } catch (const std::exception &exception) {
    return qzimageio::report(exception.what(), errorText, errorSize);
  } catch (...) {
    return qzimageio::report("the samples file failed with an unknown exception", errorText, errorSize);
  }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char *qzimageio_samples_write(const QzSamplesWriteRequest *request,
                                                                           char *errorText, size_t errorSize) {
  return guarded(errorText, errorSize, [&]() -> std::string {
    // The version is checked before any other field is read, since the rest of the record may
    // differ between builds.
    if (request == nullptr || request->interfaceVersion != QZIMAGEIO_SAMPLES_INTERFACE_VERSION)
      return "the image module speaks another samples interface; install qzrender and it from the same build";
    if (request->path == nullptr || request->band == nullptr || request->width <= 0 || request->height <= 0 ||
        request->channels.count <= 0 || request->channels.names == nullptr || request->channels.isInteger == nullptr ||
        (request->attributeCount > 0 && request->attributes == nullptr))
      return "incomplete samples request";
    return writeSamples(*request);
  });
}

__attribute__((visibility("default"))) QzSamplesReader *qzimageio_samples_open(int32_t interfaceVersion, int descriptor,
                                                                               uint64_t fileSize, const char *name,
                                                                               const QzSamplesHeader **header,
                                                                               char *errorText, size_t errorSize) {
  // Made before the guarded work so that whatever was built is freed by the unique_ptr when
  // opening fails.
  auto reader = std::make_unique<QzSamplesReader>();
  const char *error = guarded(errorText, errorSize, [&]() -> std::string {
    if (interfaceVersion != QZIMAGEIO_SAMPLES_INTERFACE_VERSION)
      return "the image module speaks another samples interface; install qzrender and it from the same build";
    // No samples file of qzrender's is larger: a header claiming more is
    // refused before OpenEXR sizes its tables by it.
    Imf::Header::setMaxImageSize(65536, 65536);
    // The reader works on its own close-on-exec copy of the descriptor, apart from the caller's.
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
      return std::strerror(errno);
    reader->stream = std::make_unique<qzimageio::DescriptorStream>(copy, fileSize, name ? name : "");
    // The 0 reads on the calling thread, as the writer does.
    reader->file = std::make_unique<Imf::DeepScanLineInputFile>(*reader->stream, 0);
    describe(*reader);
    return {};
  });
  // On failure the reader is freed here and `*header` is left untouched.
  if (error != nullptr)
    return nullptr;
  *header = &reader->header;
  // The caller now owns the reader and frees it with qzimageio_samples_close; `*header` points
  // into it until then.
  return reader.release();
}

__attribute__((visibility("default"))) const char *
qzimageio_samples_read(QzSamplesReader *reader, int32_t firstRow, int32_t lastRow, uint32_t *counts,
                       const QzSamplesChannels *channels, void *words, char *errorText, size_t errorSize) {
  return guarded(errorText, errorSize, [&]() -> std::string {
    // `channels` is left to readSamples, since a counts-only read has no words and needs none.
    if (reader == nullptr || counts == nullptr)
      return "incomplete samples request";
    return readSamples(*reader, firstRow, lastRow, counts, channels, words);
  });
}

// Deleting null does nothing, so closing a reader that failed to open is harmless.
__attribute__((visibility("default"))) void qzimageio_samples_close(QzSamplesReader *reader) { delete reader; }
}

// A mismatch between each entry and the type the caller looks it up as fails the build rather than
// the call.
static_assert(std::is_same_v<decltype(&qzimageio_samples_write), QzSamplesWrite *>);
static_assert(std::is_same_v<decltype(&qzimageio_samples_open), QzSamplesOpen *>);
static_assert(std::is_same_v<decltype(&qzimageio_samples_read), QzSamplesRead *>);
static_assert(std::is_same_v<decltype(&qzimageio_samples_close), QzSamplesClose *>);
