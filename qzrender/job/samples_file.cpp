/*
 * Writes qzrender's samples files through the image module and checks a file's bytes before
 * OpenEXR reads them. writeSamplesFile turns a SamplesHeader into the module's C request, and
 * giveBand pulls each band of rows from the caller's SamplesBand, keeping any exception for
 * rethrowing. samplesFileProblem runs headerProblem, parses attributes with rawHeader, lets
 * readAttributes fill and check a SamplesHeader, then checks each chunk against the file.
 * finalGrid, with cellInGrid, maps an adaptive pixel's samples onto its last level's grid.
 */
#include "samples_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "adaptive_sampler.h"
#include "exr_header.h"
#include "shown_text.h"

namespace qzrender {
namespace {

constexpr uint64_t kBandBytes = uint64_t{64} << 20;

// Joins the grids with single spaces, so {1, 3, 9} gives "1 3 9". The same text is written as the
// levels attribute and regenerated on reading, so readAttributes compares the two exactly.
std::string levelsText(const std::vector<int> &levels) {
  std::string text;
  for (const int level : levels) {
    if (!text.empty())
      text.push_back(' ');
    text.append(std::to_string(level));
  }
  return text;
}

// The most a codec can shrink data by (a bound from above): run-length
// coding 128 bytes into 2, deflate 258 bytes into 2 bits.
uint64_t bestRatio(int compression) {
  // Deflate's 258 bytes into 2 bits gives 258 × 8 / 2 = 1032. Any codec outside the three named
  // falls to that largest bound, which is passed to deepChunkProblem.
  switch (compression) {
  case kNoCompression:
    return 1;
  case kRleCompression:
    return 64;
  default:
    return 1032;
  }
}

// Carries the caller's band through the module's untyped context, along with any exception it
// threw; writeSamplesFile rethrows that exception after the module returns.
struct BandContext {
  const SamplesBand *band = nullptr;
  std::exception_ptr error;
};

// On success, points *counts at the band's counts and returns its words, both inside the
// SourceSamples the band returned. On an exception, stores it and returns null with a fixed
// message.
const void *giveBand(void *context, int32_t firstRow, int32_t rowCount, const uint32_t **counts, char *errorText,
                     size_t errorSize) {
  auto &own = *static_cast<BandContext *>(context);
  try {
    const SourceSamples &samples = (*own.band)(firstRow, rowCount);
    *counts = samples.counts.data();
    return samples.words.data();
  } catch (...) {
    // Nothing unwinds through the module, which is C at its edge.
    own.error = std::current_exception();
    std::snprintf(errorText, errorSize, "the samples were not made");
    return nullptr;
  }
}

// The attributes of an EXR header (well formed by headerProblem) that a
// samples file's check reads.
struct RawHeader {
  std::string type;
  int compression = -1;
  // Far corners of -1 make a missing window an empty one, which readAttributes refuses.
  int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;               // data window
  int64_t fx0 = 0, fy0 = 0, fx1 = -1, fy1 = -1;           // display window
  std::vector<std::pair<std::string, uint32_t>> channels; // name, OpenEXR type (0 uint, 1 half, 2 float)
  bool plainChannels = true;                              // every channel sampled once per pixel
  std::vector<std::pair<std::string, std::string>> strings;
  // Returns the first string attribute of that name, or empty when there is none, so an absent
  // attribute and an empty one read alike.
  std::string text(const std::string &name) const {
    for (const auto &[key, value] : strings)
      if (key == name)
        return value;
    return {};
  }
};

// Reads each attribute as name, NUL, type, NUL, a little-endian 32-bit size and that many value
// bytes. It starts at byte 8, past the magic number and version, and stops at the empty name that
// ends the header.
RawHeader rawHeader(std::string_view head) {
  RawHeader raw;
  size_t at = 8;
  for (;;) {
    const size_t nameEnd = head.find('\0', at);
    if (nameEnd == std::string_view::npos || nameEnd == at)
      return raw;
    const std::string name(head.substr(at, nameEnd - at));
    const size_t typeEnd = head.find('\0', nameEnd + 1);
    const std::string_view type = head.substr(nameEnd + 1, typeEnd - nameEnd - 1);
    const uint32_t size = littleEndian32(head.substr(typeEnd + 1));
    const std::string_view value = head.substr(typeEnd + 5, size);
    at = typeEnd + 5 + size;
    // A box2i is four 32-bit integers: xMin, yMin, xMax, yMax. The cast through int32_t keeps
    // negative coordinates negative once widened.
    const auto box = [&](int64_t *x0, int64_t *y0, int64_t *x1, int64_t *y1) {
      *x0 = static_cast<int32_t>(littleEndian32(value));
      *y0 = static_cast<int32_t>(littleEndian32(value.substr(4)));
      *x1 = static_cast<int32_t>(littleEndian32(value.substr(8)));
      *y1 = static_cast<int32_t>(littleEndian32(value.substr(12)));
    };
    if (type == "string")
      raw.strings.emplace_back(name, std::string(value));
    if (name == "type" && type == "string")
      raw.type = value;
    else if (name == "compression" && type == "compression")
      raw.compression = static_cast<unsigned char>(value[0]);
    else if (name == "dataWindow" && type == "box2i")
      box(&raw.x0, &raw.y0, &raw.x1, &raw.y1);
    else if (name == "displayWindow" && type == "box2i")
      box(&raw.fx0, &raw.fy0, &raw.fx1, &raw.fy1);
    else if (name == "channels" && type == "chlist")
      for (size_t channel = 0; channel < value.size() && value[channel] != '\0';) {
        // Each chlist entry is a name and a NUL, then 16 bytes: pixel type, pLinear and three
        // reserved bytes, x sampling, and y sampling. The list ends with a NUL, which stops the
        // loop.
        const size_t end = value.find('\0', channel);
        const std::string_view layout = value.substr(end + 1, 16);
        raw.channels.emplace_back(std::string(value.substr(channel, end - channel)), littleEndian32(layout));
        raw.plainChannels =
            raw.plainChannels && littleEndian32(layout.substr(8)) == 1 && littleEndian32(layout.substr(12)) == 1;
        channel = end + 17;
      }
  }
}

// The qzrender attributes of a samples file, checked against its windows and
// channels; empty when they hold together.
std::string readAttributes(const RawHeader &raw, SamplesHeader *header) {
  // The format attribute is checked first, so an EXR of another kind is named as such. *header is
  // filled as the checks pass, and is partly set when one fails.
  const std::string format = raw.text(kSamplesFormatAttribute);
  if (format != kSamplesFormat)
    return format.empty() ? "is no samples file of qzrender's (it has no " + std::string(kSamplesFormatAttribute) + ")"
                          : "is a samples file of another format, \"" + qzscene::printableText(format) +
                                "\"; this qzrender reads \"" + kSamplesFormat + "\"";
  if (raw.type != "deepscanline")
    return "is no deep scanline EXR";
  // The frame starts at 0, 0 and spans 1 to 65536 pixels each way: fx1 = 1919 gives a width of
  // 1920.
  if (raw.fx0 != 0 || raw.fy0 != 0 || raw.fx1 < 0 || raw.fy1 < 0 || raw.fx1 >= 65536 || raw.fy1 >= 65536)
    return "has a display window that is no qzrender frame";
  if (raw.x0 < 0 || raw.y0 < 0 || raw.x1 < raw.x0 || raw.y1 < raw.y0 || raw.x1 > raw.fx1 || raw.y1 > raw.fy1)
    return "has a data window outside its display window";
  if (raw.compression < kNoCompression || raw.compression > kZipsCompression)
    return "is compressed with a codec (" + std::to_string(raw.compression) + ") that deep files do not take";
  header->width = static_cast<int>(raw.fx1 + 1);
  header->height = static_cast<int>(raw.fy1 + 1);
  header->region =
      Region{static_cast<int>(raw.x0), static_cast<int>(raw.y0), static_cast<int>(raw.x1), static_cast<int>(raw.y1)};
  header->compression = raw.compression;
  const std::string sampling = raw.text("qzrender:sampling");
  if (!parseSamplingText(sampling, &header->sampling))
    return "has a sampling \"" + qzscene::printableText(sampling) + "\" that qzrender never writes";
  // A uniform render has the one grid N; an adaptive one has the grids samplingLevels derives from
  // samples and maxSamples.
  header->levels = header->adaptive() ? samplingLevels(header->sampling.samples, header->sampling.maxSamples)
                                      : std::vector<int>{header->sampling.samples};
  // The stored levels must equal the text regenerated here: a uniform sampling of 4 must state
  // "4".
  if (raw.text(kLevelsAttribute) != levelsText(header->levels))
    return "has levels \"" + qzscene::printableText(raw.text(kLevelsAttribute)) + "\" that are not those of its " +
           sampling;
  const std::string type = raw.text(kSourceTypeAttribute);
  bool typeFound = false;
  // The stored type must be the name of scalar, integer or colour; any other name leaves typeFound
  // false.
  for (const qzhost::ValueType candidate :
       {qzhost::ValueType::Scalar, qzhost::ValueType::Integer, qzhost::ValueType::Color})
    if (type == qzhost::valueTypeName(candidate)) {
      header->sourceType = candidate;
      typeFound = true;
    }
  if (!typeFound)
    return "has a source type \"" + qzscene::printableText(type) + "\" that is none of scalar, integer and color";
  header->source = raw.text(kSourceAttribute);
  header->sourceNetwork = raw.text(kSourceNetworkAttribute);
  // The network description must begin with the source's own name and a space: a source "noise"
  // needs a sourceNetwork starting "noise ".
  if (header->source.empty() || !header->sourceNetwork.starts_with(header->source + " "))
    return "does not name its source and the source's parameters";
  header->scene = raw.text("qzrender:scene");
  header->shader = raw.text("qzrender:shader");
  header->parameters = raw.text("qzrender:parameters");
  header->software = raw.text("Software");
  header->dateTime = raw.text("capDate");

  // OpenEXR keeps channels sorted by name.
  std::vector<std::pair<std::string, uint32_t>> expected;
  const std::vector<std::string> names = samplesChannelNames(*header);
  for (size_t c = 0; c < names.size(); ++c) {
    // Cell words and an integer result's words are uint (0); the rest are float (2).
    const bool integer = names[c] == "cell" || header->sourceType == qzhost::ValueType::Integer;
    expected.emplace_back(names[c], integer ? 0u : 2u);
  }
  // Sorted as OpenEXR sorts them: an adaptive colour source's R, G, B, A, cell becomes A, B, G, R,
  // cell, since upper case sorts before lower.
  std::sort(expected.begin(), expected.end());
  if (raw.channels != expected || !raw.plainChannels) {
    std::string list;
    for (const auto &[name, kind] : expected) {
      if (!list.empty())
        list.push_back(' ');
      list.append(name).append(kind == 0 ? " (uint)" : " (float)");
    }
    return "does not have the channels of a " + type + " source's samples, " + list;
  }
  return {};
}

// The final grid's cell that a sample of level `level`, cell (i, j), lies
// at, or -1 where it lies at none (sample_position.h: grids nest when one is
// an odd multiple of the other).
int cellInGrid(int n, int i, int j, int finalGrid) {
  // Maps index i of an n grid to the final cell k with 2k + 1 = (2i + 1) × finalGrid / n, or to -1
  // when that quotient is no odd integer. With n = 3 and finalGrid = 9, i = 1 gives 27 / 3 = 9, so
  // k = 4.
  const auto place = [&](int index) {
    const int scaled = (2 * index + 1) * finalGrid;
    if (scaled % n != 0 || (scaled / n) % 2 == 0)
      return -1;
    return (scaled / n - 1) / 2;
  };
  const int x = place(i), y = place(j);
  return x < 0 || y < 0 ? -1 : y * finalGrid + x;
}

} // namespace

// Needs a count of at least one. Each sample's level and cell are checked, and each sample falling
// on the final grid is recorded there. The pixel fails unless every final cell got one; a later
// sample at the same cell replaces an earlier one.
std::string finalGrid(const std::vector<int> &levels, const uint32_t *words, int sampleWords, size_t count, int *n,
                      std::vector<int> &atCell) {
  // The pixel's value is the average of the last grid it took: the grid of
  // its last sample's level.
  const size_t level = static_cast<size_t>(cellLevel(words[(count - 1) * sampleWords + sampleWords - 1]));
  if (level >= levels.size())
    return "has a sample of a level its sampling lacks";
  *n = levels[level];
  atCell.assign(static_cast<size_t>(*n) * *n, -1);
  for (size_t s = 0; s < count; ++s) {
    const uint32_t cell = words[s * sampleWords + sampleWords - 1];
    const size_t sampleLevel = static_cast<size_t>(cellLevel(cell));
    const int grid = sampleLevel < levels.size() ? levels[sampleLevel] : 0;
    if (grid == 0 || cellColumn(cell) >= grid || cellRow(cell) >= grid)
      return "has a sample outside its levels' grids";
    if (const int at = cellInGrid(grid, cellColumn(cell), cellRow(cell), *n); at >= 0)
      atCell[static_cast<size_t>(at)] = static_cast<int>(s);
  }
  if (std::find(atCell.begin(), atCell.end(), -1) != atCell.end())
    return "lacks samples of its " + std::to_string(*n) + "x" + std::to_string(*n) + " grid";
  return {};
}

// Sums every level's n × n: levels {2, 6} give 4 + 36 = 40, and a uniform {4} gives 16.
uint32_t SamplesHeader::maxPerPixel() const {
  uint32_t most = 0;
  for (const int n : levels)
    most += static_cast<uint32_t>(n * n);
  return most;
}

std::vector<std::string> samplesChannelNames(const SamplesHeader &header) {
  std::vector<std::string> names;
  if (header.sourceType == qzhost::ValueType::Color)
    names = {"R", "G", "B", "A"};
  else
    names = {"V"};
  if (header.adaptive())
    names.emplace_back("cell");
  return names;
}

// Each codec deep files take holds one scanline per chunk, so the codec is not consulted.
int samplesChunkRows(int) { return 1; }

// A row takes width × maxPerPixel × sampleWords × 4 bytes. A 1000-pixel row of up to 400 five-word
// samples takes 8,000,000 bytes, so 67,108,864 / 8,000,000 gives 8 rows. The max keeps a zero
// width from dividing by zero.
int samplesBandRows(const SamplesHeader &header, int width) {
  const uint64_t rowBytes =
      static_cast<uint64_t>(width) * header.maxPerPixel() * static_cast<uint64_t>(header.sampleWords()) * 4;
  return static_cast<int>(std::clamp<uint64_t>(kBandBytes / std::max<uint64_t>(rowBytes, 1), 1, 64));
}

// Builds the module's C request: parallel arrays of channel names and integer flags, name and
// value pairs for the attributes, the region's origin and size within the full frame, and giveBand
// as the callback.
void writeSamplesFile(const ImageModule &module, const std::string &path, const SamplesHeader &header, int bandRows,
                      const SamplesBand &band) {
  if (module.writeSamples == nullptr)
    throw std::runtime_error("the image module \"" + module.path +
                             "\" writes no samples files; install qzrender and it "
                             "from the same build");
  const std::vector<std::string> names = samplesChannelNames(header);
  std::vector<const char *> namePointers;
  std::vector<int32_t> integers;
  for (const std::string &name : names) {
    namePointers.push_back(name.c_str());
    integers.push_back(name == "cell" || header.sourceType == qzhost::ValueType::Integer);
  }
  const std::vector<std::pair<std::string, std::string>> attributes = {
      {kSamplesFormatAttribute, kSamplesFormat},
      {"Software", header.software},
      {"capDate", header.dateTime},
      {"qzrender:scene", header.scene},
      {"qzrender:shader", header.shader},
      {"qzrender:parameters", header.parameters},
      {kSourceAttribute, header.source},
      {kSourceTypeAttribute, qzhost::valueTypeName(header.sourceType)},
      {kSourceNetworkAttribute, header.sourceNetwork},
      {"qzrender:sampling", samplingText(header.sampling)},
      {kLevelsAttribute, levelsText(header.levels)}};
  std::vector<const char *> attributeTexts;
  // Empty values are left out; on reading, an absent attribute reads as empty, so the text is the
  // same.
  for (const auto &[name, value] : attributes)
    if (!value.empty()) {
      attributeTexts.push_back(name.c_str());
      attributeTexts.push_back(value.c_str());
    }
  BandContext context{&band, nullptr};
  QzSamplesWriteRequest request{};
  request.interfaceVersion = QZIMAGEIO_SAMPLES_INTERFACE_VERSION;
  request.path = path.c_str();
  request.x = header.region.x0;
  request.y = header.region.y0;
  request.width = header.region.width();
  request.height = header.region.height();
  request.fullWidth = header.width;
  request.fullHeight = header.height;
  request.channels = QzSamplesChannels{static_cast<int32_t>(names.size()), namePointers.data(), integers.data()};
  request.compression = header.compression;
  request.attributes = attributeTexts.data();
  request.attributeCount = static_cast<int32_t>(attributeTexts.size() / 2);
  request.band = giveBand;
  request.bandContext = &context;
  request.bandRows = bandRows;
  char why[1024] = "";
  // A non-null return marks failure. An exception the band threw is rethrown as itself in place of
  // the module's text.
  if (module.writeSamples(&request, why, sizeof why) != nullptr) {
    if (context.error)
      std::rethrow_exception(context.error);
    throw std::runtime_error(std::string("cannot write the samples file: ") + why);
  }
}

// Checks run in order: the EXR header, the tiled flag, the qzrender attributes, then the offset
// table that follows the header and each chunk it points to.
std::string samplesFileProblem(std::string_view head, uint64_t fileSize, const ReadAt &readAt, SamplesHeader *header,
                               std::vector<uint64_t> *chunkSamples) {
  if (std::string problem = headerProblem(head, fileSize); !problem.empty())
    return problem;
  // Byte 5 holds bits 8 to 15 of the version field; 0x02 is bit 9, OpenEXR's tiled flag.
  if (head.size() > 5 && (static_cast<unsigned char>(head[5]) & 0x02))
    return "is a tiled EXR; samples files are scanlines";
  if (std::string problem = readAttributes(rawHeader(head), header); !problem.empty())
    return problem;

  const int64_t rows = samplesChunkRows(header->compression);
  const int64_t height = header->region.height(), width = header->region.width();
  // One chunk per chunkRows rows, rounded up: a region 1080 rows high gives 1080 chunks and a
  // table of 8640 bytes.
  const auto chunks = static_cast<size_t>((height + rows - 1) / rows);
  const uint64_t tableStart = headerEnd(head);
  const uint64_t tableEnd = tableStart + 8 * static_cast<uint64_t>(chunks);
  std::vector<char> table(8 * chunks);
  // A header end of 0 is refused, as is a table past the file's end or one that cannot be read.
  if (tableStart == 0 || tableEnd > fileSize || !readAt(tableStart, table.size(), table.data()))
    return "is cut short: its " + std::to_string(chunks) + " chunks' offsets do not fit in it";
  const uint64_t sampleBytes = 4 * static_cast<uint64_t>(header->sampleWords());
  for (size_t chunk = 0; chunk < chunks; ++chunk) {
    const std::string_view entry(table.data() + 8 * chunk, 8);
    const uint64_t offset = littleEndian32(entry) | static_cast<uint64_t>(littleEndian32(entry.substr(4))) << 32;
    const auto problem = [&](const std::string &why) {
      return "its chunk " + std::to_string(chunk) + " of " + std::to_string(chunks) + " " + why;
    };
    char bytes[28];
    // Each chunk must start after the table and leave room for the 28-byte deep chunk prefix: y
    // and three 64-bit sizes. The min keeps files under 28 bytes from wrapping.
    if (offset < tableEnd || offset > fileSize - std::min<uint64_t>(fileSize, 28) || !readAt(offset, 28, bytes))
      return problem("lies outside the file's samples");
    const DeepChunk deep = deepChunk(std::string_view(bytes, 28));
    const int64_t firstRow = header->region.y0 + static_cast<int64_t>(chunk) * rows;
    if (std::string why =
            deepChunkProblem(deep, offset, fileSize, firstRow, std::min(rows, height - (firstRow - header->region.y0)),
                             width, sampleBytes, header->maxPerPixel(), bestRatio(header->compression));
        !why.empty())
      return problem(why);
    // The stated unpacked bytes divided by a sample's bytes; SamplesFile::read bounds a band's
    // counts by these.
    if (chunkSamples)
      chunkSamples->push_back(deep.unpackedSamples / sampleBytes);
  }
  return {};
}

} // namespace qzrender
