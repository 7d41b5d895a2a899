// The scalar tiles' encoding read back as the page reads it: every pattern
// (NaNs, -0, subnormals) and the known-mask exactly, whether the values fit
// a table or not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scalar_tile.h"
#include "scalar_tile_reader.h"

namespace {

// Lays out the known-mask, then the native-endian patterns, as the input encodeScalarTile is given
// here.
std::string keptTable(const std::vector<unsigned char> &known, const std::vector<uint32_t> &bits) {
  std::string table(known.begin(), known.end());
  table.append(reinterpret_cast<const char *>(bits.data()), 4 * bits.size());
  return table;
}

TEST(ScalarTile, ReadsBackEveryPatternAndTheKnownMask) {
  constexpr int kSide = 512;
  const size_t samples = size_t{kSide} * kSide;
  struct Case {
    const char *name;
    uint32_t distinct; // patterns cycled through
    bool allKnown;
    uint32_t flags;
  };
  // 700 and 5 distinct patterns fit a table (flag 2, plus 1 for the mask); 70001 exceeds the 65536
  // a 16-bit index reaches, so the planes are expected (flags 0).
  for (const Case &test : {Case{"few values, all known", 700, true, 2}, Case{"few values, some unknown", 5, false, 3},
                           Case{"more than a table holds", 70001, true, 0}}) {
    SCOPED_TRACE(test.name);
    std::vector<uint32_t> bits(samples);
    std::vector<unsigned char> known(samples, 1);
    const uint32_t special[] = {0x80000000u, 0x00000001u, 0x7FC12345u, 0xFF800000u};
    for (size_t i = 0; i < samples; ++i) {
      // The first four are -0, the smallest subnormal, a NaN with a payload and -inf; multiplying
      // by an odd constant maps distinct residues to distinct patterns.
      bits[i] = i < 4 ? special[i] : static_cast<uint32_t>(i % test.distinct) * 2654435761u;
      if (!test.allKnown && i % 7 == 3)
        known[i] = 0;
    }
    const qztest::ScalarTile tile =
        qztest::readScalarTile(qzexplore::encodeScalarTile(keptTable(known, bits), kSide, kSide));
    EXPECT_EQ(tile.width, static_cast<uint32_t>(kSide));
    EXPECT_EQ(tile.flags, test.flags);
    // A tile whose every pixel is known is expected to carry no mask.
    EXPECT_EQ(tile.known, test.allKnown ? std::vector<unsigned char>{} : known);
    EXPECT_TRUE(tile.bits == bits);
  }
}

} // namespace
