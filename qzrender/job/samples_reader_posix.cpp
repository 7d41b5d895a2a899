// Samples files read from a POSIX descriptor: opened without blocking, a
// regular file only, read at positions of its own (samples_file.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "exr_header.h"
#include "samples_file.h"
#include "shown_text.h"

namespace qzrender {
namespace {

// Only the first 16 MiB, or the whole of a shorter file, is read as the header for
// samplesFileProblem to judge.
constexpr size_t kHeaderLimit = 16 << 20; // a samples file's header is a few kilobytes

} // namespace

// Opens the file without blocking and refuses anything but a regular file. samplesFileProblem then
// checks the header and every chunk through reads of the same descriptor before the module sees
// it. The module then opens that descriptor, and its data window must agree with the header's.
// Channel names and flags are kept as members because read hands pointers into them on each call.
SamplesFile::SamplesFile(const ImageModule &module, const std::string &path) : module_(module), path_(path) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor_ < 0)
    refuse(std::string("cannot be read: ") + std::strerror(errno));
  struct stat file;
  if (fstat(descriptor_, &file) != 0)
    refuse(std::string("cannot be read: ") + std::strerror(errno));
  if (!S_ISREG(file.st_mode))
    refuse("is no regular file");
  size_ = static_cast<uint64_t>(file.st_size);
  const ReadAt readBytes = [this](uint64_t offset, size_t count, char *bytes) {
    return readAt(descriptor_, offset, count, bytes);
  };
  std::string head(std::min<uint64_t>(size_, kHeaderLimit), '\0');
  if (!readBytes(0, head.size(), head.data()))
    refuse(std::string("cannot be read: ") + std::strerror(errno));
  // Fills header_, and fills chunkSamples_ with each chunk's stated sample count for read's bound.
  if (std::string problem = samplesFileProblem(head, size_, readBytes, &header_, &chunkSamples_); !problem.empty())
    refuse(problem);

  if (module_.openSamples == nullptr || module_.readSamples == nullptr || module_.closeSamples == nullptr)
    throw std::runtime_error("the image module \"" + module_.path +
                             "\" reads no samples files; install qzrender and "
                             "it from the same build");
  char why[1024] = "";
  const QzSamplesHeader *exr = nullptr;
  reader_ =
      module_.openSamples(QZIMAGEIO_SAMPLES_INTERFACE_VERSION, descriptor_, size_, path.c_str(), &exr, why, sizeof why);
  if (reader_ == nullptr)
    refuse(why);
  // OpenEXR must see a deep file with the data window the checked header states.
  if (exr->deep != 1 || exr->x != header_.region.x0 || exr->y != header_.region.y0 ||
      exr->width != header_.region.width() || exr->height != header_.region.height())
    refuse("is read by OpenEXR otherwise than its header says");
  channelNames_ = samplesChannelNames(header_);
  for (const std::string &name : channelNames_) {
    channelPointers_.push_back(name.c_str());
    channelIntegers_.push_back(name == "cell" || header_.sourceType == qzhost::ValueType::Integer);
  }
}

// Closes the module's reader before the descriptor it was opened on.
SamplesFile::~SamplesFile() {
  if (reader_)
    module_.closeSamples(reader_);
  if (descriptor_ >= 0)
    ::close(descriptor_);
}

void SamplesFile::refuse(const std::string &why) const {
  throw std::runtime_error(qzscene::printableText(path_) + ": " + why);
}

// Reads twice: first counts only, with null channels and words. Once every count and their sum are
// bounded, it reads the words into storage sized to that sum.
void SamplesFile::read(int firstRow, int lastRow, SourceSamples &samples) {
  const Region &region = header_.region;
  const size_t pixels = static_cast<size_t>(lastRow - firstRow + 1) * region.width();
  samples.counts.assign(pixels, 0);
  samples.wordsPerSample = header_.sampleWords();
  char why[1024] = "";
  // A non-zero return is failure, with its text in why.
  if (module_.readSamples(reader_, firstRow, lastRow, samples.counts.data(), nullptr, nullptr, why, sizeof why))
    refuse(why);
  // Each pixel holds the samples its sampling takes, and the band no more
  // than its chunks state: what is allocated below is bounded by the file.
  const uint32_t least = static_cast<uint32_t>(header_.sampling.samples * header_.sampling.samples);
  const uint32_t most = header_.adaptive() ? header_.maxPerPixel() : least;
  uint64_t total = 0;
  for (size_t pixel = 0; pixel < pixels; ++pixel) {
    const uint32_t count = samples.counts[pixel];
    // The message names the pixel in frame coordinates.
    if (count < least || count > most)
      refuse("pixel " + std::to_string(region.x0 + static_cast<int>(pixel % region.width())) + " " +
             std::to_string(firstRow + static_cast<int>(pixel / region.width())) + " holds " + std::to_string(count) +
             " samples; its " + samplingText(header_.sampling) + " takes " +
             (least == most ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(most)));
    total += count;
  }
  const int rows = samplesChunkRows(header_.compression);
  uint64_t stated = 0;
  // These are the chunks covering the rows, counted from the region's top: with one row per chunk,
  // rows y0 + 5 to y0 + 7 are chunks 5 to 7.
  for (int chunk = (firstRow - region.y0) / rows; chunk <= (lastRow - region.y0) / rows; ++chunk)
    stated += chunkSamples_[static_cast<size_t>(chunk)];
  // More samples than the chunks state would size the allocation below past what the file holds.
  if (total > stated)
    refuse("rows " + std::to_string(firstRow) + " to " + std::to_string(lastRow) + " count " + std::to_string(total) +
           " samples, more than their chunks hold");
  samples.words.assign(total * static_cast<uint64_t>(samples.wordsPerSample), 0);
  const QzSamplesChannels channels{static_cast<int32_t>(channelPointers_.size()), channelPointers_.data(),
                                   channelIntegers_.data()};
  if (module_.readSamples(reader_, firstRow, lastRow, samples.counts.data(), &channels, samples.words.data(), why,
                          sizeof why))
    refuse(why);
}

} // namespace qzrender
