// The explorer page's host for the colorizers, compiled with them to
// WebAssembly: it lays out the downstream part of the network (every
// instance below the view instance) as the renderer's host does, hands a
// colorizer the view instance's kept scalar for each pixel through
// mi_phen_eval, runs any other connected instance, and encodes the root's
// colour to 8 bits as qzrender's PNG output does (srgb.cpp, the same
// source). The page writes values, tags and scalars into the buffers this
// module hands out; nothing here allocates, and nothing is per pixel but
// the shaders' own calls.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "page_shaders.h"
#include "qzfractal/host_api.h"
#include "srgb.h"

#define QZ_PAGE_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

constexpr int kMaxInstances = 64;
constexpr uint32_t kMaxBlockBytes = 1024;
constexpr uint32_t kMaxSamples = 512 * 512;
constexpr uint32_t kChunk = 1024; // pixels coloured between two encodings

// The renderer's records, at the byte offsets the plug-ins read
// (qzfractal/host_records.h); pointers are 4 bytes here.
constexpr size_t kStateShader = 312;
constexpr size_t kStateBytes = 320;
constexpr size_t kShaderGhostOffset = 96;
constexpr size_t kShaderGhostFlag = 109;
constexpr size_t kShaderRecordBytes = 112;

struct PageInstance {
  // The shader record first: the state points at it, and mi_phen_eval finds
  // the instance from it.
  alignas(8) unsigned char record[kShaderRecordBytes];
  PageShaderEntry entry = nullptr;
  uint32_t blockBytes = 0;
  uint32_t resultBytes = 0;
  // The parameter block, then one connection tag per 4-byte word at
  // ghost offset = blockBytes (0: its own value, k + 1: instance k).
  alignas(16) unsigned char block[2 * kMaxBlockBytes];
  alignas(16) unsigned char result[16];
};

PageInstance instances[kMaxInstances];
int instanceCount = 0;
int viewInstance = -1;
int rootInstance = -1;

alignas(16) unsigned char state[kStateBytes];
float scalars[kMaxSamples];
unsigned char known[kMaxSamples];
bool hasKnown = false;
unsigned char pixels[4 * kMaxSamples];
float colours[4 * kChunk];
char text[256];
alignas(16) unsigned char parsed[16];

// The colours of recent scalars, by their bits: the downstream shaders
// see nothing of a pixel but its scalar (the page serves no texture
// coordinates), so equal scalars give equal colours, and a view holds few
// distinct scalars (steps of the budget). Valid while `stamp` matches.
constexpr uint32_t kRemembered = 4096;
uint32_t rememberedBits[kRemembered];
uint32_t rememberedStamp[kRemembered];
unsigned char rememberedPixel[4 * kRemembered];
uint32_t stamp = 0;

uint32_t sample = 0;
int depth = 0;
bool failed = false; // an unknown scalar or a runaway connection: the tile is not coloured
alignas(16) const unsigned char zeros[16] = {};

PageInstance *callerOf(miState *s) {
  void *record;
  std::memcpy(&record, reinterpret_cast<unsigned char *>(s) + kStateShader, sizeof record);
  return static_cast<PageInstance *>(record);
}

void setCaller(const PageInstance *instance) { std::memcpy(state + kStateShader, &instance, sizeof instance); }

bool run(PageInstance &instance) {
  if (instance.entry == nullptr)
    return false;
  setCaller(&instance);
  instance.entry(instance.result, reinterpret_cast<miState *>(state), instance.block);
  return true;
}

// A number as qzrender's scene reader takes one: decimal or exponent form,
// an optional sign, nothing else.
bool numberText(const char *from, const char *to) {
  const char *at = from + ((*from == '+' || *from == '-') ? 1 : 0);
  int digits = 0;
  while (at < to && *at >= '0' && *at <= '9')
    ++at, ++digits;
  if (at < to && *at == '.') {
    ++at;
    while (at < to && *at >= '0' && *at <= '9')
      ++at, ++digits;
  }
  if (digits == 0)
    return false;
  if (at < to && (*at == 'e' || *at == 'E')) {
    ++at;
    if (at < to && (*at == '+' || *at == '-'))
      ++at;
    const char *exponent = at;
    while (at < to && *at >= '0' && *at <= '9')
      ++at;
    if (at == exponent)
      return false;
  }
  return at == to;
}

// Both correctly rounded: strtof here and from_chars in qzrender; a number
// that underflows reads as zero with its sign in both.
bool readScalar(const char *from, const char *to, float *value) {
  if (!numberText(from, to))
    return false;
  char number[64];
  const size_t length = static_cast<size_t>(to - from);
  if (length >= sizeof number)
    return false;
  std::memcpy(number, from, length);
  number[length] = '\0';
  errno = 0;
  const float read = std::strtof(number, nullptr);
  if (read > 3.4028235e38f || read < -3.4028235e38f)
    return false;
  *value = read;
  return true;
}

bool readInteger(const char *from, const char *to, int32_t *value) {
  const char *at = from + ((*from == '+' || *from == '-') ? 1 : 0);
  if (at == to)
    return false;
  int64_t whole = 0;
  for (; at < to; ++at) {
    if (*at < '0' || *at > '9')
      return false;
    whole = whole * 10 + (*at - '0');
    if (whole > 2147483648LL)
      return false;
  }
  if (*from == '-')
    whole = -whole;
  if (whole > 2147483647LL)
    return false;
  *value = static_cast<int32_t>(whole);
  return true;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

// The connected parameter's value for the pixel being coloured: the kept
// scalar for the view instance, else the connected instance run for it.
// Checked against the blocks laid out here, as the renderer's host does.
extern "C" void *mi_phen_eval(miState *s, void *param) {
  if (s == nullptr || param == nullptr)
    return const_cast<unsigned char *>(zeros);
  PageInstance *caller = callerOf(s);
  if (caller == nullptr)
    return const_cast<unsigned char *>(zeros);
  const auto address = reinterpret_cast<uintptr_t>(param);
  const auto block = reinterpret_cast<uintptr_t>(caller->block);
  if (address < block || address - block >= caller->blockBytes || (address - block) % 4 != 0)
    return const_cast<unsigned char *>(zeros);
  const size_t offset = address - block;
  int32_t tag;
  std::memcpy(&tag, caller->block + caller->blockBytes + offset, sizeof tag);
  if (tag == 0 || tag == -2)
    return param;
  const int source = tag - 1;
  if (source < 0 || source >= instanceCount)
    return const_cast<unsigned char *>(zeros);
  PageInstance &connected = instances[source];
  if (source == viewInstance) {
    if (hasKnown && !known[sample])
      failed = true;
    std::memcpy(connected.result, &scalars[sample], sizeof(float));
    return connected.result;
  }
  if (++depth > kMaxInstances || !run(connected))
    failed = true;
  --depth;
  setCaller(caller);
  return connected.result;
}

// ---- what the page asks ----

QZ_PAGE_EXPORT(qz_shader_count) int qzShaderCount() { return kPageShaderCount; }
QZ_PAGE_EXPORT(qz_shader_name) const char *qzShaderName(int index) {
  return index >= 0 && index < kPageShaderCount ? kPageShaders[index].name : nullptr;
}

// A network of `count` instances; `view` is the instance whose results the
// scalars are, `root` the one whose colour is each pixel.
QZ_PAGE_EXPORT(qz_network) int qzNetwork(int count, int view, int root) {
  if (count < 1 || count > kMaxInstances || view < 0 || view >= count || root < 0 || root >= count || root == view)
    return 0;
  instanceCount = count;
  viewInstance = view;
  rootInstance = root;
  for (int i = 0; i < count; ++i) {
    instances[i].entry = nullptr;
    instances[i].blockBytes = 0;
    instances[i].resultBytes = 0;
  }
  return 1;
}

// Instance `index` runs shader `shader` (-1: the view instance, run by no
// one here) over a block of `blockBytes`; answers the block's address, its
// tags following it, zeroed: every parameter its own value.
QZ_PAGE_EXPORT(qz_instance)
unsigned char *qzInstance(int index, int shader, uint32_t blockBytes, uint32_t resultBytes) {
  if (index < 0 || index >= instanceCount || shader >= kPageShaderCount || blockBytes > kMaxBlockBytes ||
      blockBytes % 4 != 0 || resultBytes > 16)
    return nullptr;
  PageInstance &instance = instances[index];
  std::memset(instance.record, 0, sizeof instance.record);
  const int32_t ghostOffset = static_cast<int32_t>(blockBytes);
  std::memcpy(instance.record + kShaderGhostOffset, &ghostOffset, sizeof ghostOffset);
  instance.record[kShaderGhostFlag] = 1;
  instance.entry = shader >= 0 ? kPageShaders[shader].entry : nullptr;
  instance.blockBytes = blockBytes;
  instance.resultBytes = resultBytes;
  std::memset(instance.block, 0, 2 * static_cast<size_t>(blockBytes));
  return instance.block;
}

// The text buffer qz_parse reads, 255 bytes and a NUL.
QZ_PAGE_EXPORT(qz_text) char *qzText() { return text; }
// The value qz_parse read last.
QZ_PAGE_EXPORT(qz_parsed) unsigned char *qzParsed() { return parsed; }

// Reads the text buffer's first `length` bytes as a value of `type` (0
// scalar, 1 integer, 2 colour: r g b [a], alpha 0 when left out), as
// qzrender's --param does; 1 when it is one.
QZ_PAGE_EXPORT(qz_parse) int qzParse(int type, uint32_t length) {
  if (length >= sizeof text)
    return 0;
  std::memset(parsed, 0, sizeof parsed);
  const char *at = text;
  const char *end = text + length;
  int read = 0;
  const int wanted = type == 2 ? 4 : 1;
  while (read < wanted) {
    while (at < end && space(*at))
      ++at;
    if (at == end)
      break;
    const char *stop = at;
    while (stop < end && !space(*stop))
      ++stop;
    if (type == 1) {
      int32_t value;
      if (!readInteger(at, stop, &value))
        return 0;
      std::memcpy(parsed, &value, sizeof value);
    } else {
      float value;
      if (!readScalar(at, stop, &value))
        return 0;
      std::memcpy(parsed + 4 * read, &value, sizeof value);
    }
    ++read;
    at = stop;
  }
  while (at < end && space(*at))
    ++at;
  return at == end && (read == wanted || (type == 2 && read == 3)) ? 1 : 0;
}

// The buffers of one tile: its scalars, as the kept results' bits, and
// whether the view instance gave each (only when `withKnown`).
QZ_PAGE_EXPORT(qz_scalars) float *qzScalars() { return scalars; }
QZ_PAGE_EXPORT(qz_known) unsigned char *qzKnown() { return known; }
QZ_PAGE_EXPORT(qz_pixels) unsigned char *qzPixels() { return pixels; }

namespace {

// Colours samples first..last - 1 (at most kChunk) into the pixels buffer.
void colourRange(PageInstance &root, uint32_t first, uint32_t last) {
  uint32_t missed[kChunk]; // the samples coloured by the shaders
  uint32_t misses = 0;
  for (sample = first; sample < last; ++sample) {
    uint32_t bits;
    std::memcpy(&bits, &scalars[sample], sizeof bits);
    const uint32_t slot = (bits ^ (bits >> 12) ^ (bits >> 20)) % kRemembered;
    if (rememberedStamp[slot] == stamp && rememberedBits[slot] == bits && !(hasKnown && !known[sample])) {
      std::memcpy(pixels + 4 * static_cast<size_t>(sample), rememberedPixel + 4 * slot, 4);
      continue;
    }
    depth = 0;
    run(root);
    float value[4];
    std::memcpy(value, root.result, sizeof value);
    // As the renderer stores one sample: its value plus +0 (-0 becomes +0).
    for (int c = 0; c < 4; ++c)
      colours[4 * misses + c] = value[c] + 0.0f;
    missed[misses++] = sample;
  }
  unsigned char encoded[4 * kChunk];
  qzrender::encodeLook8(colours, 4 * static_cast<size_t>(misses), 4, encoded);
  for (uint32_t m = 0; m < misses; ++m) {
    const uint32_t at = missed[m];
    std::memcpy(pixels + 4 * static_cast<size_t>(at), encoded + 4 * m, 4);
    uint32_t bits;
    std::memcpy(&bits, &scalars[at], sizeof bits);
    const uint32_t slot = (bits ^ (bits >> 12) ^ (bits >> 20)) % kRemembered;
    rememberedStamp[slot] = stamp;
    rememberedBits[slot] = bits;
    std::memcpy(rememberedPixel + 4 * slot, encoded + 4 * m, 4);
  }
}

// The root, ready to colour a new picture; null when nothing is laid out.
PageInstance *startColouring(int withKnown) {
  if (instanceCount == 0)
    return nullptr;
  PageInstance &root = instances[rootInstance];
  if (root.entry == nullptr || root.resultBytes != 16)
    return nullptr;
  hasKnown = withKnown != 0;
  failed = false;
  if (++stamp == 0) { // after 2^32 pictures: forget everything once
    std::memset(rememberedStamp, 0, sizeof rememberedStamp);
    stamp = 1;
  }
  return &root;
}

} // namespace

// Colours `count` samples into the pixels buffer, 8-bit RGBA as qzrender's
// PNG holds them. 1 when every pixel is the network's; 0 when one needed a
// scalar the view instance did not give or a connection ran away (the tile
// then takes the server's picture).
QZ_PAGE_EXPORT(qz_colour) int qzColour(uint32_t count, int withKnown) {
  PageInstance *root = startColouring(withKnown);
  if (root == nullptr || count > kMaxSamples)
    return 0;
  for (uint32_t first = 0; first < count && !failed; first += kChunk)
    colourRange(*root, first, first + kChunk < count ? first + kChunk : count);
  return failed ? 0 : 1;
}

// The same for the columns x0..x1 - 1 of the rows y0..y1 - 1 of a tile
// `width` samples across (the part of it the map shows), as qz_colour.
QZ_PAGE_EXPORT(qz_colour_part)
int qzColourPart(uint32_t width, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int withKnown) {
  PageInstance *root = startColouring(withKnown);
  if (root == nullptr || x0 > x1 || x1 > width || width > kChunk || y0 > y1 ||
      static_cast<uint64_t>(y1) * width > kMaxSamples)
    return 0;
  for (uint32_t y = y0; y < y1 && !failed; ++y)
    colourRange(*root, y * width + x0, y * width + x1);
  return failed ? 0 : 1;
}

// For the tests: one root colour, unencoded, of the scalar whose 32 bits
// are `pattern` (a NaN's payload included: no float crosses into the page).
QZ_PAGE_EXPORT(qz_colour_one_bits) float *qzColourOneBits(uint32_t pattern) {
  std::memcpy(&scalars[0], &pattern, sizeof pattern);
  hasKnown = false;
  sample = 0;
  depth = 0;
  run(instances[rootInstance]);
  std::memcpy(colours, instances[rootInstance].result, 16);
  return colours;
}

// For the tests: the 8-bit sRGB encoding of one linear value.
QZ_PAGE_EXPORT(qz_encode_srgb) int qzEncodeSrgb(float linear) { return qzrender::encodeSrgb8(linear); }
