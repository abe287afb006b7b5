// Scan-line measurement: profiles built from synthetic bar images with edge
// points on pixel boundaries, and the element non-uniformity on hand-made
// profiles.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "grading/proc3/symverify_proc3_measure.h"
#include "grading/proc3/symverify_proc3_stage.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"

namespace {

constexpr int kH = 20;

// Bars from element widths (modules), quiet zones of `quiet` modules.
struct BarImage {
  std::vector<uint8_t> pixels;
  int width = 0;
  std::vector<ZRK_POINT_F> points;  // quiet start, every edge, quiet end
  std::vector<int32_t> values;
};

BarImage Make128(const std::vector<int32_t>& values, double px, double quiet, int light = 230,
                 int dark = 20) {
  BarImage b;
  b.values = values;
  std::vector<int> el;
  for (int32_t v : values) {
    const uint8_t* w = symverify_code128_widths(v);
    for (int k = 0; k < (v == 106 ? 7 : 6); ++k) el.push_back(w[k]);
  }
  int modules = 0;
  for (int w : el) modules += w;
  b.width = (int)((modules + 2 * quiet + 2) * px);
  b.pixels.assign((size_t)b.width * kH, (uint8_t)light);
  double x = px + quiet * px;
  b.points.push_back({(float)px, kH / 2.0f});
  for (size_t e = 0; e < el.size(); ++e) {
    b.points.push_back({(float)x, kH / 2.0f});
    const double next = x + el[e] * px;
    if (e % 2 == 0)
      for (int y = 0; y < kH; ++y)
        for (int c = (int)x; c < (int)next; ++c) b.pixels[(size_t)y * b.width + c] = (uint8_t)dark;
    x = next;
  }
  b.points.push_back({(float)x, kH / 2.0f});
  b.points.push_back({(float)(x + quiet * px), kH / 2.0f});
  return b;
}

const std::vector<int32_t> kValues = {104, 33, 34, 35, 36, 106};

Proc3LineInput Input(const BarImage& b, float x, int32_t aperture = 1, int32_t kind = 3) {
  Proc3LineInput in;
  in.complete = 1;
  in.points = b.points.data();
  in.elements = (int32_t)b.points.size() - 1;
  in.values = b.values.data();
  in.value_count = (int32_t)b.values.size();
  in.module_width = x;
  in.aperture = aperture;
  in.kind = kind;
  in.label_type = 1;
  return in;
}

ZRKSYMBOLVERIFY_GRADE_1D Grade(const BarImage& b, const Proc3LineInput& in) {
  const ZRK_SIZE size{b.width, kH};
  uint64_t need = 0;
  EXPECT_EQ(symverify_proc3_line_mem_size(size, &need), 0);
  std::vector<uint8_t> scratch(need);
  ZRKSYMBOLVERIFY_GRADE_1D r;
  memset(&r, 0x77, sizeof(r));
  EXPECT_EQ(symverify_proc3_grade_line(b.pixels.data(), b.width, size, &in, &r, scratch.data()), 0);
  return r;
}

bool Empty(const ZRKSYMBOLVERIFY_GRADE_1D& r) {
  ZRKSYMBOLVERIFY_GRADE_1D z;
  memset(&z, 0, sizeof(z));
  return memcmp(&r, &z, sizeof(r)) == 0;
}

// Both profiles of a clean line give the levels, full modulation and
// decodability 1; wide from 5.0 pixels per module on.
TEST(Proc3Measure, CleanLineBothProfiles) {
  for (double px : {3.0, 4.0, 5.0, 7.0}) {
    const BarImage b = Make128(kValues, px, 12);
    const ZRKSYMBOLVERIFY_GRADE_1D r = Grade(b, Input(b, (float)px));
    EXPECT_EQ(r.decode, 4) << px;
    EXPECT_NEAR(r.sc_score, 210 / 255.f, 1e-5f) << px;
    EXPECT_NEAR(r.minr_score, 20 / 230.f, 1e-5f) << px;
    EXPECT_NEAR(r.mine_score, 210 / 255.f, 1e-5f) << px;
    EXPECT_NEAR(r.mod_score, 1.0f, 1e-5f) << px;
    EXPECT_NEAR(r.dcd_score, 1.0f, 1e-4f) << px;
    EXPECT_NEAR(r.def_score, 0.0f, 1e-6f) << px;
    EXPECT_EQ(r.quiet_zone, 4) << px;
    EXPECT_NEAR(r.qz_score, 12.0f / 9.5f, 1e-4f) << px;
  }
}

// X = 5.0 takes the wide profile, which clamps points into the image; 4.99
// takes the narrow one, which refuses a point outside.
TEST(Proc3Measure, FivePixelsTakeTheWideProfile) {
  BarImage b = Make128(kValues, 5, 12);
  b.points[0].x = -3.0f;
  EXPECT_FALSE(Empty(Grade(b, Input(b, 5.0f))));
  EXPECT_TRUE(Empty(Grade(b, Input(b, 4.99f))));
}

// A wide-module line spanning 29 pixels has no result; 30 has one.
TEST(Proc3Measure, WideSpanBelowThirty) {
  BarImage b = Make128(kValues, 6, 12);
  for (int span : {29, 30}) {
    BarImage c = b;
    c.points.assign({{10, 10}, {15, 10}, {20, 10}, {30, 10}, {(float)(10 + span), 10}});
    EXPECT_EQ(Empty(Grade(c, Input(c, 6.0f))), span == 29) << span;
  }
}

// A one-pixel light spike in a four-module bar: no smoothing with aperture 1
// (its full depth, read bilinearly at 5 samples a module), less with 3.
TEST(Proc3Measure, ApertureOneLeavesTheNarrowProfileRaw) {
  BarImage b = Make128({104, 33, 106}, 4, 12);  // 'A' holds no 4-module bar; the stop's 3 does
  // Widest bar: the stop's second bar (3 modules); put the spike in its middle.
  const ZRK_POINT_F& s = b.points[b.points.size() - 1 - 6];
  const int col = (int)(s.x + 6);
  for (int y = 0; y < kH; ++y) b.pixels[(size_t)y * b.width + col] = 120;
  const float raw = Grade(b, Input(b, 4.0f, 1)).def_score;
  const float smooth = Grade(b, Input(b, 4.0f, 3)).def_score;
  EXPECT_GT(raw, 50 / 210.f);
  EXPECT_LE(raw, 100 / 210.f + 1e-5f);
  EXPECT_LT(smooth, raw - 0.05f);
}

// Leading quiet zone of 9 X: grade 0 and the value 9 / 9.5.
TEST(Proc3Measure, QuietZoneBelowNineAndAHalfModules) {
  const BarImage b = Make128(kValues, 6, 12);
  BarImage c = b;
  c.points[0].x = c.points[1].x - 9 * 6.0f;
  ZRKSYMBOLVERIFY_GRADE_1D r = Grade(c, Input(c, 6.0f));
  EXPECT_EQ(r.quiet_zone, 0);
  EXPECT_NEAR(r.qz_score, 9 / 9.5f, 1e-5f);
  c = b;
  c.points.back().x = c.points[c.points.size() - 2].x + 9.4f * 6.0f;
  r = Grade(c, Input(c, 6.0f));
  EXPECT_EQ(r.quiet_zone, 0);
  EXPECT_NEAR(r.qz_score, 9.4f / 9.5f, 1e-5f);  // the leading zone is wide: the trailing value
}

TEST(Proc3Measure, NarrowProfileRefusesForeignSymbols) {
  const BarImage b = Make128(kValues, 3, 12);
  BarImage c = b;
  c.values[2] = 107;
  EXPECT_TRUE(Empty(Grade(c, Input(c, 3.0f))));
  c = b;
  c.values[2] = -1;
  EXPECT_TRUE(Empty(Grade(c, Input(c, 3.0f))));
  // One element more than the stop holds.
  c = b;
  c.points.insert(c.points.end() - 1, {c.points[c.points.size() - 2].x + 3, 10});
  EXPECT_TRUE(Empty(Grade(c, Input(c, 3.0f))));
  // Code 39 indices outside 0..43.
  c = b;
  c.values.assign(4, 44);
  EXPECT_TRUE(Empty(Grade(c, Input(c, 3.0f, 1, 4))));
  // Fewer than five points.
  c = b;
  c.points.resize(4);
  EXPECT_TRUE(Empty(Grade(c, Input(c, 3.0f))));
}

TEST(Proc3Measure, NullPointersLeaveTheResult) {
  const BarImage b = Make128(kValues, 6, 12);
  Proc3LineInput in = Input(b, 6.0f);
  std::vector<uint8_t> scratch(1 << 16);
  ZRKSYMBOLVERIFY_GRADE_1D r;
  memset(&r, 0x33, sizeof(r));
  const ZRK_SIZE size{b.width, kH};
  EXPECT_EQ(symverify_proc3_grade_line(nullptr, b.width, size, &in, &r, scratch.data()),
            ZRK_ERR_NULL);
  EXPECT_EQ(symverify_proc3_grade_line(b.pixels.data(), b.width, size, &in, &r, nullptr),
            ZRK_ERR_NULL);
  EXPECT_EQ(
      symverify_proc3_grade_line(b.pixels.data(), b.width, size, &in, nullptr, scratch.data()),
      ZRK_ERR_NULL);
  in.points = nullptr;
  EXPECT_EQ(symverify_proc3_grade_line(b.pixels.data(), b.width, size, &in, &r, scratch.data()),
            ZRK_ERR_NULL);
  in = Input(b, 6.0f);
  in.values = nullptr;
  EXPECT_EQ(symverify_proc3_grade_line(b.pixels.data(), b.width, size, &in, &r, scratch.data()),
            ZRK_ERR_NULL);
  EXPECT_EQ(r.over_quality, 0x33);
}

// Measurement on hand-made profiles: one Code 39 character has decodability
// 0; a bar of 4 samples is left out of the defects.
TEST(Proc3Measure, ProfileLevelEdgeCases) {
  std::vector<uint8_t> raw(200, 200);
  std::vector<ZRK_POINT_F> pts;
  std::vector<int32_t> pos;
  for (int j = 0; j < 12; ++j) {
    pts.push_back({(float)(10 * j), 0});
    pos.push_back(10 * j);
  }
  const int32_t one_char[3] = {43, 0, 43};
  Proc3LineInput in{1, pts.data(), 11, one_char, 3, 10.0f, 1, 4, 1};
  ZRKSYMBOLVERIFY_GRADE_1D r;
  symverify_proc3_measure_line(raw.data(), raw.data(), 200, pos.data(), &in, &r);
  EXPECT_EQ(r.dcd_score, 0.0f);
  EXPECT_EQ(r.decode, 4);

  // Bar 1 of 4 samples with a peak inside, then the same bar 5 samples wide.
  std::vector<uint8_t> prof(200, 200);
  for (int i = 10; i < 100; ++i) prof[i] = 20;
  prof[12] = 120;
  std::vector<int32_t> p2 = {0, 10, 14, 60, 100, 150};
  std::vector<ZRK_POINT_F> q2;
  for (int32_t v : p2) q2.push_back({(float)v, 0});
  Proc3LineInput in2{1, q2.data(), 5, one_char, 3, 1.0f, 1, 3, 1};
  symverify_proc3_measure_line(prof.data(), prof.data(), 200, p2.data(), &in2, &r);
  EXPECT_EQ(r.def_score, 0.0f);
  p2[2] = 15;
  symverify_proc3_measure_line(prof.data(), prof.data(), 200, p2.data(), &in2, &r);
  EXPECT_NEAR(r.def_score, (100 / 255.f) / (180 / 255.f), 1e-4f);
}

struct Peak {
  std::vector<int> v;
  int s, e, bar;
  float want;
};

TEST(Proc3Nonuniformity, PeaksAndValleys) {
  const float d = 60 / 255.f, small = 10 / 255.f;
  const Peak cases[] = {
      {{20, 20, 20, 80, 80, 20, 20, 20}, 0, 7, 1, d},             // plateau counts once
      {{20, 20, 80, 20, 20}, 0, 4, 1, d},                         // peak at s + 2
      {{20, 20, 20, 20, 20, 20}, 0, 5, 1, 0.0f},                  // flat
      {{20, 30, 40, 50, 60, 70}, 0, 5, 1, 0.0f},                  // monotone
      {{20, 20, 80, 70, 70, 20}, 0, 5, 1, d * (small / 0.075f)},  // shallow right side
      {{200, 200, 140, 200, 200}, 0, 4, 0, d},                    // valley in a space
      {{20, 30, 30, 20, 20}, 0, 4, 1, small * (small / 0.075f)},  // shallow both sides
      {{20, 80, 20, 20}, 0, 2, 1, 0.0f},                          // a peak needs i < e - 1
  };
  for (const Peak& c : cases) {
    std::vector<uint8_t> p(c.v.begin(), c.v.end());
    EXPECT_NEAR(symverify_element_nonuniformity(p.data(), (int32_t)p.size(), c.s, c.e, c.bar),
                c.want, 1e-5f)
        << c.v.size() << " " << c.v[2];
  }
  // The right side's lowest local minimum (70), not its lowest sample, sets the depth.
  const std::vector<uint8_t> p = {20, 20, 30, 80, 70, 70, 75, 75, 10};
  EXPECT_NEAR(symverify_element_nonuniformity(p.data(), 9, 0, 8, 1),
              (60 / 255.f) * ((10 / 255.f) / 0.075f), 1e-5f);
}

// Random lines, points partly outside the image or not finite, foreign
// values and odd sizes: the plane (pitch above the width) and the scratch
// end at guard pages, so any read or write past them faults.
TEST(Proc3Measure, RandomLinesStayInTheirBuffers) {
  std::mt19937 rng(7);
  auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  for (int run = 0; run < 400; ++run) {
    const ZRK_SIZE size{1 + (int32_t)(rng() % 90), 1 + (int32_t)(rng() % 90)};
    const int32_t pitch = size.width + (int32_t)(rng() % 5);
    zrk_test::GuardBuffer plane((size_t)pitch * size.height);
    for (size_t i = 0; i < plane.size(); ++i) plane.data()[i] = (uint8_t)rng();
    uint64_t need = 0;
    ASSERT_EQ(symverify_proc3_line_mem_size(size, &need), 0);
    zrk_test::GuardBuffer scratch(need);
    const int32_t points = (int32_t)(rng() % 70);
    std::vector<ZRK_POINT_F> pts((size_t)points + 1);
    float x = uni(-5, 10), y = uni(-5, (float)size.height + 5);
    for (ZRK_POINT_F& q : pts) {
      q = {x, y};
      x += uni(-1, 8);
      y += uni(-2, 2);
    }
    if (rng() % 10 == 0) pts[rng() % pts.size()].x = NAN;
    if (rng() % 10 == 0) pts[rng() % pts.size()].y = INFINITY;
    std::vector<int32_t> values(1 + rng() % 12);
    for (int32_t& v : values) v = rng() % 8 == 0 ? (int32_t)rng() : (int32_t)(rng() % 107);
    Proc3LineInput in;
    in.complete = (int32_t)(rng() % 2);
    in.points = pts.data();
    in.elements = points;
    in.values = values.data();
    in.value_count = (int32_t)values.size();
    in.module_width = uni(0.2f, 12.0f);
    in.aperture = 1 + (int32_t)(rng() % 80);
    in.kind = 3 + (int32_t)(rng() % 3);
    in.label_type = 1 + (int32_t)(rng() % 2);
    ZRKSYMBOLVERIFY_GRADE_1D r;
    EXPECT_EQ(symverify_proc3_grade_line(plane.data(), pitch, size, &in, &r, scratch.data()), 0);
  }
}

}  // namespace
