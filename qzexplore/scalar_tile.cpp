#include "scalar_tile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qzexplore {
namespace {

constexpr uint32_t kKnownMask = 1;
constexpr uint32_t kTable = 2;
constexpr size_t kMostInTable = 65536;

void putWord(std::vector<unsigned char> &out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<unsigned char>((word >> shift) & 0xFFu));
}

// Each distinct pattern's slot in an open-addressed table of twice the
// most a scalar tile's table holds: a tile's pixels are looked up once
// each, far cheaper than a search of the sorted table.
class PatternSlots {
public:
  static constexpr uint32_t kSlots = 2 * kMostInTable;
  // The slot of `pattern`, claimed for it when it is new.
  uint32_t slotOf(uint32_t pattern) {
    uint32_t slot = (pattern * 2654435761u) >> 15; // the top 17 bits: kSlots
    while (used_[slot] && patterns_[slot] != pattern)
      slot = (slot + 1) & (kSlots - 1);
    if (!used_[slot]) {
      used_[slot] = 1;
      patterns_[slot] = pattern;
      ++count_;
    }
    return slot;
  }
  size_t count() const { return count_; }
  uint32_t &index(uint32_t slot) { return index_[slot]; }

private:
  std::vector<unsigned char> used_ = std::vector<unsigned char>(kSlots, 0);
  std::vector<uint32_t> patterns_ = std::vector<uint32_t>(kSlots, 0);
  std::vector<uint32_t> index_ = std::vector<uint32_t>(kSlots, 0);
  size_t count_ = 0;
};
static_assert(PatternSlots::kSlots == 1u << 17);

// The patterns as a table and runs of indices into it; false when there
// are more distinct patterns than two bytes index.
bool appendTable(const std::vector<uint32_t> &bits, std::vector<unsigned char> &out) {
  PatternSlots slots;
  std::vector<uint32_t> slotOfPixel(bits.size());
  std::vector<uint32_t> table;
  for (size_t i = 0; i < bits.size(); ++i) {
    // Neighbours often share their value.
    if (i > 0 && bits[i] == bits[i - 1]) {
      slotOfPixel[i] = slotOfPixel[i - 1];
      continue;
    }
    const size_t before = slots.count();
    slotOfPixel[i] = slots.slotOf(bits[i]);
    if (slots.count() != before) {
      if (slots.count() > kMostInTable)
        return false;
      table.push_back(bits[i]);
    }
  }
  std::sort(table.begin(), table.end());
  for (size_t k = 0; k < table.size(); ++k)
    slots.index(slots.slotOf(table[k])) = static_cast<uint32_t>(k);
  putWord(out, static_cast<uint32_t>(table.size()));
  for (const uint32_t pattern : table)
    putWord(out, pattern);
  // Runs of equal indices in row order: their count, each index (two
  // bytes), then each length (seven bits a byte, low first, the top bit
  // set on every byte but the last).
  std::vector<uint32_t> runIndex, runLength;
  for (size_t i = 0; i < bits.size(); ++i) {
    const uint32_t index = slots.index(slotOfPixel[i]);
    if (!runIndex.empty() && runIndex.back() == index) {
      ++runLength.back();
      continue;
    }
    runIndex.push_back(index);
    runLength.push_back(1);
  }
  putWord(out, static_cast<uint32_t>(runIndex.size()));
  for (const uint32_t index : runIndex)
    out.insert(out.end(), {static_cast<unsigned char>(index & 0xFFu), static_cast<unsigned char>(index >> 8)});
  for (uint32_t length : runLength) {
    for (; length >= 0x80u; length >>= 7)
      out.push_back(static_cast<unsigned char>((length & 0x7Fu) | 0x80u));
    out.push_back(static_cast<unsigned char>(length));
  }
  return true;
}

void appendDeltaPlanes(const std::vector<uint32_t> &bits, std::vector<unsigned char> &out) {
  const size_t samples = bits.size(), start = out.size();
  out.resize(start + 4 * samples);
  uint32_t before = 0;
  for (size_t i = 0; i < samples; ++i) {
    const uint32_t delta = bits[i] ^ before;
    before = bits[i];
    for (size_t plane = 0; plane < 4; ++plane)
      out[start + plane * samples + i] = static_cast<unsigned char>(delta >> (8 * plane));
  }
}

} // namespace

std::string encodeScalarTile(const std::string &keptTable, int width, int height) {
  const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (keptTable.size() != 5 * samples)
    throw std::logic_error("a scalar tile's table has the wrong size");
  const auto *known = reinterpret_cast<const unsigned char *>(keptTable.data());
  std::vector<uint32_t> bits(samples);
  std::memcpy(bits.data(), known + samples, 4 * samples);
  const bool allKnown = std::all_of(known, known + samples, [](unsigned char k) { return k != 0; });

  std::vector<unsigned char> plain;
  plain.reserve(5 * samples);
  if (!allKnown)
    plain.insert(plain.end(), known, known + samples);
  uint32_t flags = allKnown ? 0 : kKnownMask;
  if (appendTable(bits, plain))
    flags |= kTable;
  else
    appendDeltaPlanes(bits, plain);

  uLongf packed = compressBound(static_cast<uLong>(plain.size()));
  std::vector<unsigned char> header;
  header.insert(header.end(), {'Q', 'Z', 'S', '1'});
  putWord(header, static_cast<uint32_t>(width));
  putWord(header, static_cast<uint32_t>(height));
  putWord(header, flags);
  std::string out(header.begin(), header.end());
  out.resize(16 + packed);
  // Level 6: a tile's answer is made once for its source state and view,
  // and kept with the tiles.
  if (compress2(reinterpret_cast<Bytef *>(out.data() + 16), &packed, plain.data(), static_cast<uLong>(plain.size()),
                6) != Z_OK)
    throw std::runtime_error("zlib could not pack a scalar tile");
  out.resize(16 + packed);
  return out;
}

} // namespace qzexplore
