// An OpenEXR input stream over a file descriptor of its own, read at
// positions of its own (pread): OpenEXR then reads the very file that was
// checked, whatever has been renamed to its path since. Shared by the image
// module's samples reader and qzassemble's pieces, which both link OpenEXR.
#pragma once

#include <OpenEXR/IexBaseExc.h>
#include <OpenEXR/ImfIO.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace qzimageio {

// Takes `descriptor` over: closed with the stream.
class DescriptorStream : public Imf::IStream {
public:
  DescriptorStream(int descriptor, uint64_t size, const std::string &name)
      : Imf::IStream(name.c_str()), descriptor_(descriptor), size_(size) {}
  ~DescriptorStream() override { ::close(descriptor_); }
  bool read(char bytes[], int count) override {
    size_t got = 0;
    while (got < static_cast<size_t>(count)) {
      const ssize_t read =
          ::pread(descriptor_, bytes + got, static_cast<size_t>(count) - got, static_cast<off_t>(at_ + got));
      if (read < 0 && errno == EINTR)
        continue;
      if (read < 0)
        throw Iex::InputExc(std::string("cannot read \"") + fileName() + "\": " + std::strerror(errno));
      if (read == 0)
        throw Iex::InputExc(std::string("early end of file reading \"") + fileName() + "\"");
      got += static_cast<size_t>(read);
    }
    at_ += got;
    return at_ < size_;
  }
  uint64_t tellg() override { return at_; }
  void seekg(uint64_t position) override { at_ = position; }

private:
  int descriptor_;
  uint64_t size_;
  uint64_t at_ = 0;
};

} // namespace qzimageio
