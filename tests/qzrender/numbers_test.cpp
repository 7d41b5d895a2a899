// The one reading of numbers that qzrender's, qzexplore's and qzassemble's
// command lines, qzexplore's requests and qzassemble's pieces share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "numbers.h"
#include "token_stream.h"
#include "values.h"

namespace {

using qzscene::NumberRead;

struct WholeCase {
  const char *text;
  NumberRead read;
  int64_t value;
};

TEST(Numbers, WholeNumbersAreDigitsWithAnOptionalMinusAndNothingElse) {
  const WholeCase cases[] = {
      {"0", NumberRead::ok, 0},
      {"-0", NumberRead::ok, 0},
      {"007", NumberRead::ok, 7},
      {"-100", NumberRead::ok, -100},
      {"100", NumberRead::ok, 100},
      {"101", NumberRead::outOfRange, 0},
      {"-101", NumberRead::outOfRange, 0},
      {"9223372036854775807", NumberRead::outOfRange, 0}, // a whole number, only too large
      {"9223372036854775808", NumberRead::malformed, 0},  // beyond 64 bits
      {"99999999999999999999", NumberRead::malformed, 0},
      {"", NumberRead::malformed, 0},
      {"-", NumberRead::malformed, 0},
      {"+5", NumberRead::malformed, 0},
      {" 5", NumberRead::malformed, 0},
      {"5 ", NumberRead::malformed, 0},
      {"5x", NumberRead::malformed, 0},
      {"0x10", NumberRead::malformed, 0},
      {"1e3", NumberRead::malformed, 0},
      {"5.0", NumberRead::malformed, 0},
      {"--5", NumberRead::malformed, 0},
  };
  for (const WholeCase &c : cases) {
    SCOPED_TRACE(c.text);
    int64_t value = 12345;
    EXPECT_EQ(qzscene::readWholeNumber(c.text, -100, 100, &value), c.read);
    EXPECT_EQ(value, c.read == NumberRead::ok ? c.value : 12345); // left alone unless read
  }
  int64_t value = 0;
  EXPECT_EQ(qzscene::readWholeNumber("-9223372036854775808", INT64_MIN, INT64_MAX, &value), NumberRead::ok);
  EXPECT_EQ(value, INT64_MIN);
  // A view into a longer text ends where the view does.
  EXPECT_EQ(qzscene::readWholeNumber(std::string_view("12x", 2), 0, 100, &value), NumberRead::ok);
  EXPECT_EQ(value, 12);
}

TEST(Numbers, FiniteNumbersRefuseWhatTheTypeCannotHold) {
  float single = 0.0f;
  double wide = 0.0;
  EXPECT_TRUE(qzscene::readFiniteNumber("0.1", &single));
  EXPECT_EQ(single, 0.1f); // rounded once, to single precision
  EXPECT_TRUE(qzscene::readFiniteNumber("-0", &single));
  EXPECT_TRUE(std::signbit(single));
  EXPECT_TRUE(qzscene::readFiniteNumber("1e-3", &wide));
  EXPECT_EQ(wide, 1e-3);
  EXPECT_TRUE(qzscene::readFiniteNumber("1e300", &wide));
  for (const char *text : {"", "nan", "inf", "-inf", "1e39", "+1", " 1", "1 ", "1,5", "0x1p3", "1e", "."}) {
    SCOPED_TRACE(text);
    single = 7.0f;
    EXPECT_FALSE(qzscene::readFiniteNumber(text, &single));
    EXPECT_EQ(single, 7.0f);
  }
  EXPECT_FALSE(qzscene::readFiniteNumber("1e999", &wide));
}

// Scalars are written (scene text, the explorer's panel and address, image
// metadata) in the shortest form that the scene reader reads back to the
// very same bits.
TEST(Numbers, ScalarsAreWrittenShortestAndReadBackBitForBit) {
  struct Case {
    float scalar;
    const char *text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},
      {0.003f, "0.003"},
      {1e-8f, "1e-08"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {1.1754942e-38f, "1.1754942e-38"}, // the largest subnormal
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {-std::numeric_limits<float>::max(), "-3.4028235e+38"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {3.0f, "3"},
      {-2.25f, "-2.25"},
      {16777216.0f, "16777216"},
      {1e10f, "1e+10"},
      {0.020000001f, "0.020000001"},
  };
  for (const Case &c : cases) {
    qzscene::Value value{};
    std::memcpy(value.data(), &c.scalar, sizeof c.scalar);
    const std::string text = qzscene::formatValue(value, qzscene::ValueType::Scalar);
    EXPECT_EQ(text, c.text);
    qzscene::TokenStream tokens(text, "scalar");
    const qzscene::Value read = qzscene::readValue(tokens, qzscene::ValueType::Scalar, "the scalar");
    EXPECT_EQ(std::memcmp(read.data(), value.data(), sizeof(float)), 0) << text;
  }
}

} // namespace
