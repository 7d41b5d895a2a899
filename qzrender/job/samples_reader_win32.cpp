// The Windows build writes no samples files and reads none: its image
// writer (tinyexr) has no deep files.
#include <stdexcept>

#include "samples_file.h"

namespace qzrender {

SamplesFile::SamplesFile(const ImageModule &module, const std::string &path) : module_(module), path_(path) {
  throw std::runtime_error("samples files are read by the Linux build alone");
}

SamplesFile::~SamplesFile() = default;

void SamplesFile::refuse(const std::string &why) const { throw std::runtime_error(path_ + ": " + why); }

void SamplesFile::read(int, int, SourceSamples &) { refuse("samples files are read by the Linux build alone"); }

} // namespace qzrender
