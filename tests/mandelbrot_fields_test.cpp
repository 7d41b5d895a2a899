// qzFractalMandelbrotFields: the three members against a reference computed
// here from their definition, refused input, the order in which parameters
// are evaluated, and the smooth value's continuity across whole steps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fields_points.h"
#include "host_fixture.h"

namespace {

using namespace qztest;

// Block offsets: the escape shader's six, then bailout and the switch.
constexpr size_t kLeft = 0, kRight = 4, kTop = 8, kBottom = 12, kIterations = 16, kTexSpace = 20, kBailout = 24,
                 kEstimateDistance = 28;

struct Fields {
  float smooth = -1.0f, distance = -1.0f, angle = -1.0f;
};

struct View {
  float left = -2.0f, right = 1.0f, top = 1.5f, bottom = -1.5f;
  int32_t iterations = 100, texSpace = 0;
  float bailout = 256.0f;
  int32_t estimateDistance = 1;
};

// The members from their definition (the header's comment): the orbit in
// doubles exactly as specified, everything after it in long double with the
// C library's functions.
struct Reference {
  bool escaped = false;
  long double smooth = 0, distance = 0, angle = 0;
};

Reference reference(const View &view, float u, float v) {
  const float width = view.right - view.left;
  const float height = view.top - view.bottom;
  const double cr = static_cast<double>(u) * static_cast<double>(width) + static_cast<double>(view.left);
  const double ci = static_cast<double>(v) * static_cast<double>(height) + static_cast<double>(view.bottom);
  const double radius = view.bailout;
  double x = 0.0, y = 0.0;
  long double dx = 0.0L, dy = 0.0L;
  for (int32_t n = 1; n < view.iterations; ++n) {
    if (y * y + x * x > radius * radius) {
      Reference r;
      r.escaped = true;
      const long double modulus = std::hypot(static_cast<long double>(x), static_cast<long double>(y));
      const long double nu = n - std::log2(std::log2(modulus) / std::log2(static_cast<long double>(radius)));
      r.smooth = nu > 0 ? nu / view.iterations : 0.0L;
      const long double distance = modulus * std::log(modulus) / std::hypot(dx, dy) / width;
      r.distance = distance < 1.0L ? distance : 1.0L;
      r.angle = std::atan2(static_cast<long double>(y), static_cast<long double>(x)) / (2.0L * std::acos(-1.0L));
      if (r.angle < 0)
        r.angle += 1.0L;
      return r;
    }
    const long double nextDx = 2.0L * (x * dx - y * dy) + 1.0L;
    const long double nextDy = 2.0L * (x * dy + y * dx);
    dx = nextDx;
    dy = nextDy;
    const double nextX = (x * x - y * y) + cr;
    const double nextY = (x * 2.0) * y + ci;
    x = nextX;
    y = nextY;
  }
  return Reference{};
}

// Within one float ulp of the exact value (the float rounding and the
// plug-in's own functions, within 1 double ulp, together stay below it).
// The angle is compared around the circle: just below 1 turn is near 0.
void expectWithinOneUlp(float got, long double expected, const char *what, const char *member, bool turns = false) {
  const long double ulp = std::fmax(std::ldexp(std::fabs(expected), -23), static_cast<long double>(0x1p-149));
  long double difference = got - expected;
  if (turns)
    difference -= std::round(difference);
  EXPECT_LE(std::fabs(difference), ulp) << what << ": " << member << " " << got << " against " << expected;
}

class MandelbrotFieldsTest : public ::testing::Test {
protected:
  void SetUp() override {
    host.setHandler(&RecordingHost::handle, &recorder);
    fields.setModuleHandle(host.library.handle());
  }
  void fill(const View &view) {
    records.set(kLeft, view.left);
    records.set(kRight, view.right);
    records.set(kTop, view.top);
    records.set(kBottom, view.bottom);
    records.set(kIterations, view.iterations);
    records.set(kTexSpace, view.texSpace);
    records.set(kBailout, view.bailout);
    records.set(kEstimateDistance, view.estimateDistance);
  }
  Fields shadeAt(const View &view, float u, float v) {
    fill(view);
    records.setTextureSpaces({u, v, 0.0f});
    Fields result;
    EXPECT_EQ(fields.shade(&result, records.state(), records.block()), 1);
    return result;
  }
  Plugin &fields = plugin("qzFractalMandelbrotFields");
  StandInHost &host = standInHost();
  HostRecords records;
  RecordingHost recorder{records};
};

View pointView(const FieldsPoint &point) {
  return View{point.left,
              point.left + point.width,
              point.bottom + point.width,
              point.bottom,
              point.iterations,
              0,
              point.bailout,
              1};
}

TEST_F(MandelbrotFieldsTest, AgreesWithTheDefinitionOverTheTable) {
  for (const FieldsPoint &point : fieldsPoints()) {
    const View view = pointView(point);
    const Fields got = shadeAt(view, 0.0f, 0.0f);
    const Reference expected = reference(view, 0.0f, 0.0f);
    EXPECT_EQ(expected.escaped, !point.inside) << point.what; // the table says what it holds
    expectWithinOneUlp(got.smooth, expected.smooth, point.what, "smooth");
    expectWithinOneUlp(got.distance, expected.distance, point.what, "distance");
    expectWithinOneUlp(got.angle, expected.angle, point.what, "angle", true);
    if (point.inside) {
      EXPECT_EQ(got.smooth, 0.0f) << point.what;
      EXPECT_EQ(got.distance, 0.0f) << point.what;
      EXPECT_EQ(got.angle, 0.0f) << point.what;
    } else {
      EXPECT_GE(got.angle, 0.0f) << point.what;
      EXPECT_LT(got.angle, 1.0f) << point.what;
      EXPECT_LE(got.smooth, 1.0f) << point.what;
    }
    EXPECT_FALSE(std::signbit(got.smooth) || std::signbit(got.distance) || std::signbit(got.angle)) << point.what;

    // Without the estimate, distance is 0 and the rest the very same bits:
    // the derivative must not touch the orbit.
    View plain = view;
    plain.estimateDistance = 0;
    const Fields withoutDistance = shadeAt(plain, 0.0f, 0.0f);
    EXPECT_EQ(withoutDistance.distance, 0.0f) << point.what;
    EXPECT_EQ(std::bit_cast<uint32_t>(withoutDistance.smooth), std::bit_cast<uint32_t>(got.smooth)) << point.what;
    EXPECT_EQ(std::bit_cast<uint32_t>(withoutDistance.angle), std::bit_cast<uint32_t>(got.angle)) << point.what;
  }
}

// Refused input gives 0 in all three members, as the escape shader refuses
// its own; the limits themselves are accepted.
TEST_F(MandelbrotFieldsTest, RefusesOutOfRangeInput) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char *what;
    float bailout;
    int32_t iterations, estimateDistance;
    bool refused;
  };
  const Case cases[] = {
      {"bailout 4", 4.0f, 100, 1, false},
      {"bailout 65536", 65536.0f, 100, 1, false},
      {"bailout below 4", std::nextafter(4.0f, 0.0f), 100, 1, true},
      {"bailout above 65536", 65537.0f, 100, 1, true},
      {"bailout 0", 0.0f, 100, 1, true},
      {"bailout -256", -256.0f, 100, 1, true},
      {"bailout NaN", nan, 100, 1, true},
      {"bailout infinite", inf, 100, 1, true},
      {"iterations 10", 256.0f, 10, 1, true},
      {"iterations 10000", 256.0f, 10000, 1, true},
      {"iterations 11", 256.0f, 11, 1, false},
      {"estimateDistance 2", 256.0f, 100, 2, true},
      {"estimateDistance -1", 256.0f, 100, -1, true},
  };
  for (const Case &c : cases) {
    View view;
    view.bailout = c.bailout;
    view.iterations = c.iterations;
    view.estimateDistance = c.estimateDistance;
    const Fields got = shadeAt(view, 1.0f, 0.5f); // c = 1: escapes at once
    if (c.refused) {
      EXPECT_EQ(got.smooth, 0.0f) << c.what;
      EXPECT_EQ(got.distance, 0.0f) << c.what;
      EXPECT_EQ(got.angle, 0.0f) << c.what;
    } else {
      EXPECT_GT(got.smooth, 0.0f) << c.what;
      EXPECT_GT(got.distance, 0.0f) << c.what;
    }
  }
}

// Which parameters a call evaluates, in order, with every one connected:
// the budget and the two new ones are checked before the texture is read.
TEST_F(MandelbrotFieldsTest, EvaluationOrderAndEarlyReturns) {
  struct Case {
    const char *what;
    View view;
    std::vector<size_t> order;
  };
  const std::vector<size_t> all{kIterations, kBailout, kEstimateDistance, kTexSpace, kLeft, kRight, kTop, kBottom};
  View badBailout;
  badBailout.bailout = 2.0f;
  View badSwitch;
  badSwitch.estimateDistance = 3;
  View badBudget;
  badBudget.iterations = 5;
  const Case cases[] = {
      {"valid", View{}, all},
      {"iterations 5", badBudget, {kIterations}},
      {"bailout 2", badBailout, {kIterations, kBailout}},
      {"estimateDistance 3", badSwitch, {kIterations, kBailout, kEstimateDistance}},
  };
  for (const Case &c : cases) {
    fill(View{5.0f, 6.0f, 7.0f, 8.0f, 50, 3, 300.0f, 0});
    records.connect({kLeft, kRight, kTop, kBottom, kIterations, kTexSpace, kBailout, kEstimateDistance});
    recorder.answer(kLeft, c.view.left);
    recorder.answer(kRight, c.view.right);
    recorder.answer(kTop, c.view.top);
    recorder.answer(kBottom, c.view.bottom);
    recorder.answer(kIterations, c.view.iterations);
    recorder.answer(kTexSpace, c.view.texSpace);
    recorder.answer(kBailout, c.view.bailout);
    recorder.answer(kEstimateDistance, c.view.estimateDistance);
    recorder.clear();
    records.setTextureSpaces({1.0f, 0.5f, 0.0f});
    Fields got;
    fields.shade(&got, records.state(), records.block());
    EXPECT_EQ(recorder.requests(), c.order) << c.what;
    EXPECT_EQ(got.smooth > 0.0f, c.order == all) << c.what;
  }
}

// Along the real axis right of the cusp, from 0.27 to 0.5, the escape step
// falls from about 22 to 4. Between neighbouring samples the escape value
// jumps by 1/iterations at each whole step; the smooth value may change by
// no more than its slope over the spacing, at most 0.02 steps here: a jump
// at its own whole steps (at R = 256) would show as one of 1.
TEST_F(MandelbrotFieldsTest, SmoothValueIsContinuousAcrossWholeSteps) {
  constexpr int kSamples = 8192;
  constexpr int32_t kIterationsHere = 100;
  constexpr float kMaxChange = 0.05f / kIterationsHere;
  Plugin &escape = plugin("qzFractalMandelbrot");
  escape.setModuleHandle(host.library.handle());
  View view{0.27f, 0.5f, 1.0f, 0.0f, kIterationsHere, 0, 256.0f, 0};
  float previousSmooth = 0.0f;
  float previousEscape = 0.0f;
  int escapeJumps = 0;
  for (int i = 0; i < kSamples; ++i) {
    const float u = static_cast<float>(i) / (kSamples - 1);
    const float smooth = shadeAt(view, u, 0.0f).smooth;
    float escapeValue = -1.0f;
    escape.shade(&escapeValue, records.state(), records.block()); // the same first six parameters
    ASSERT_GT(smooth, 0.0f) << u;
    if (i > 0) {
      EXPECT_LT(std::fabs(smooth - previousSmooth), kMaxChange) << "u " << u;
      if (std::fabs(escapeValue - previousEscape) > 0.5f / kIterationsHere)
        ++escapeJumps;
    }
    previousSmooth = smooth;
    previousEscape = escapeValue;
  }
  EXPECT_GT(escapeJumps, 10); // the line crosses many whole steps
}

} // namespace
