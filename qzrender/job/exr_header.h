// Checks of an OpenEXR file's bytes made before OpenEXR reads them: OpenEXR
// allocates what a header or a chunk states, so a cut or forged file could
// cost gigabytes before it is found short. qzassemble's pieces and
// qzrender's samples files are checked with these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qzrender {

uint32_t littleEndian32(std::string_view bytes);

// Reads `count` bytes at `offset` of the file, across short reads and
// interruptions; false when they cannot all be read. POSIX only.
bool readAt(int descriptor, uint64_t offset, size_t count, char *bytes);

// Why the start of an EXR file (`head`, of a file of `fileSize` bytes)
// cannot be one of qzrender's, or empty: its header must be one part's, each
// attribute must fit in the file, and each value of a type OpenEXR knows
// must be well formed and as long as stated. OpenEXR allocates an
// attribute's size as the header states it, and reads a known type by its
// own layout.
std::string headerProblem(std::string_view head, unsigned long long fileSize);

// Where a deep scanline file's chunk offsets begin: just after the header
// (`head`, well formed by headerProblem); 0 when it cannot be found.
size_t headerEnd(std::string_view head);

// What a deep scanline chunk's own header states (OpenEXR's layout: the
// first row, then the packed sizes of the counts and of the samples, then
// the samples' unpacked size).
struct DeepChunk {
  int64_t firstRow = 0;
  uint64_t packedCounts = 0, packedSamples = 0, unpackedSamples = 0;
};

// Reads the 28 bytes of a deep chunk's header.
DeepChunk deepChunk(std::string_view bytes);

// Why a deep chunk at `offset` of a file of `fileSize` bytes, with `header`,
// cannot hold rows `firstRow` on (`rows` of `width` pixels) with samples of
// `sampleBytes` bytes, at most `maxPerPixel` each, under a codec that
// shrinks by at most `bestRatio`; empty when it can. Every size is bounded
// by the file's, so that what OpenEXR then allocates for the chunk is.
std::string deepChunkProblem(const DeepChunk &header, uint64_t offset, uint64_t fileSize, int64_t firstRow,
                             int64_t rows, int64_t width, uint64_t sampleBytes, uint64_t maxPerPixel,
                             uint64_t bestRatio);

} // namespace qzrender
