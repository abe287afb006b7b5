// Upsample against its element rule, Interp against cv::dnn's Interp layer
// (align-corners bilinear), CPU build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/cpu_override.h"
#include "zrkcnn/layers/tests/spatial_test_util.h"

namespace {

using namespace spatial_test;

const Slots kUpsample = SPATIAL_SLOTS(upsample);
const Slots kInterp = SPATIAL_SLOTS(interp);

// The AVX2 flags a test runs with: 1 only where this processor has AVX2.
std::vector<uint32_t> avx2_flags() {
  // The portable flag comes first and the AVX2 flag, where present, last. EdgeCases relies on this
  // order: back() picks the widest code the processor can run and falls back to 0 elsewhere.
  if (zrk_test::cpu_level_available(zrk_test::CpuLevel::Avx2Fma)) return {0u, 1u};
  return {0u};
}

// Builds and runs a one-bottom layer inside the constructor, so a test has only status to check
// before it reads the top. A refused build skips the run, and status then holds the build's error.
struct OneBottomRun {
  OneBottomRun(const Slots& s, const char* hyper, const Shape& in, const std::vector<float>& x,
               uint32_t avx2 = 0)
      : rig(s, 1) {
    rig.set_bottom(0, in, x);
    // Set before build so that build and run see the same flag.
    rig.cpu.avx2 = avx2;
    status = rig.build(hyper);
    if (status == 0) status = rig.run();
  }
  Rig rig;
  int32_t status = -1;
};

// ---- Upsample --------------------------------------------------------------------

// top[n][c][y][x] = bottom[n][c][y / s][x / s]. cv::dnn's nearest resize maps
// through a float scale instead of an integer division, so the rule itself is
// the reference.
TEST(Upsample, MatchesTheElementRule) {
  // Against the eight floats of an AVX2 register, the widths 1, 13, 8 and 17 are less than one,
  // one plus 5, exactly one and two plus 1.
  const Shape shapes[] = {{1, 1, 1, 1}, {2, 3, 5, 13}, {1, 2, 3, 8}, {1, 1, 4, 17}};
  for (int32_t s : {1, 2, 3, 4, 5, 8, 9, 16}) {
    for (const Shape& in : shapes) {
      // The seed depends on scale and width alone, so a failure repeats with the same data. Scale
      // 2 on width 13 gives 27.
      const std::vector<float> x = noise(in.count(), (uint32_t)(s * 7 + in.w));
      std::vector<float> want;
      for (int32_t p = 0; p < in.n * in.c; ++p) {
        for (int32_t y = 0; y < in.h * s; ++y) {
          for (int32_t xx = 0; xx < in.w * s; ++xx) {
            // Planes of all images lie one after another, so p counts n * c planes. In the 4x17
            // shape at scale 2, top row 5, column 7 reads row 2, column 3, which is value (0 * 4 +
            // 2) * 17 + 3 = 37.
            want.push_back(x[((size_t)p * in.h + y / s) * in.w + xx / s]);
          }
        }
      }
      for (uint32_t avx2 : avx2_flags()) {
        const std::string hyper = "scale:" + std::to_string(s);
        OneBottomRun r(kUpsample, hyper.c_str(), in, x, avx2);
        ASSERT_EQ(r.status, 0) << hyper;
        EXPECT_EQ(r.rig.top_shape().h, in.h * s);
        EXPECT_EQ(r.rig.top_shape().w, in.w * s);
        const std::vector<float> got = r.rig.top();
        // Fatal, because the memcmp below reads got.size() floats from both vectors.
        ASSERT_EQ(got.size(), want.size());
        // Upsampling copies values without arithmetic, so the comparison is bit for bit with no
        // tolerance.
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
            << hyper << " avx2 " << avx2 << " on " << in.h << "x" << in.w;
      }
    }
  }
}

TEST(Upsample, EdgeCases) {
  {
    // Each value becomes a 2x2 block: bottom row 1 2 turns into 1 1 2 2, written twice before row
    // 3 4 begins.
    OneBottomRun r(kUpsample, "scale: 2", Shape{1, 1, 2, 2}, {1, 2, 3, 4}, avx2_flags().back());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.rig.top(), (std::vector<float>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  }
  {
    // Without "scale" the factor is 0: an empty top, nothing written.
    OneBottomRun r(kUpsample, "factor:2", Shape{1, 2, 3, 3}, ramp(18));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.rig.top_shape().h, 0);
    EXPECT_EQ(r.rig.top_shape().w, 0);
    EXPECT_EQ(r.rig.layer_needs[1].size, 0u);
  }
  {
    // Another data type passes to the top; the CPU forward leaves it alone.
    Rig rig(kUpsample, 1);
    rig.set_bottom(0, Shape{1, 1, 2, 2}, {1, 2, 3, 4});
    rig.bottoms[0].data_type = ZRKCNN_DT_F16;
    ASSERT_EQ(rig.build("scale:2"), 0);
    EXPECT_EQ(rig.layer.tops[0].data_type, ZRKCNN_DT_F16);
    // The 2x2 bottom grows to 4x4; at 2 bytes a value that is 32 bytes, rounded up to 128.
    EXPECT_EQ(rig.layer_needs[1].size, 128u);  // 16 half values
    ASSERT_EQ(rig.run(), 0);
    const uint8_t* t = rig.top_block->data();
    // 0xA5 stands for an untouched byte. The whole block is scanned, so a stray write into the
    // padding after the values would show up too.
    for (size_t i = 0; i < rig.top_block->size(); ++i) ASSERT_EQ(t[i], 0xA5) << i;
  }
}

TEST(Upsample, Failures) {
  struct Case {
    const char* hyper;
    int32_t status;
  };
  // Factors 1 to 256 are the accepted range, tested at both sides of its upper end. An explicit 0
  // is refused although a missing "scale" is accepted with factor 0, and text that is not a number
  // gets the graph error instead of the value error.
  for (const Case& c : {Case{nullptr, ZRKCNN_ERR_NULL}, Case{"scale:0", ZRKCNN_ERR_VALUE},
                        Case{"scale:257", ZRKCNN_ERR_VALUE}, Case{"scale:-2", ZRKCNN_ERR_VALUE},
                        Case{"scale:x", ZRKCNN_ERR_GRAPH}, Case{"scale:256", 0}}) {
    Rig rig(kUpsample, 1);
    EXPECT_EQ(rig.build_model(c.hyper), c.status) << (c.hyper ? c.hyper : "(no text)");
  }
  struct Counts {
    int32_t bottoms, tops;
    int32_t status;
  };
  // The model text is valid here, so the refusal has to come from layer_create, which is called
  // without a sizing before it. Equal counts do not help: two bottoms with two tops are refused as
  // well.
  for (const Counts& c : {Counts{2, 2, ZRKCNN_ERR_VALUE}, Counts{1, 2, ZRKCNN_ERR_VALUE},
                          Counts{0, 0, ZRKCNN_ERR_VALUE}}) {
    Rig rig(kUpsample, c.bottoms, c.tops);
    for (int i = 0; i < c.bottoms; ++i) rig.set_bottom(i, Shape{1, 1, 2, 2}, ramp(4));
    ASSERT_EQ(rig.build_model("scale:2"), 0);
    Pools np;
    void* inst = nullptr;
    EXPECT_EQ(rig.slots.layer_create(&rig.layer, np.p, &inst), c.status)
        << c.bottoms << " " << c.tops;
  }
  // A top whose height does not fit an i32.
  Rig rig(kUpsample, 1);
  rig.set_bottom(0, Shape{1, 1, 1, 1}, {1});
  // The height is changed after set_bottom, so one stored value is enough. 2^24 * 256 is 2^32,
  // which would wrap to 0 in 32 bits and pass for an empty top.
  rig.bottoms[0].h = 1 << 24;
  ASSERT_EQ(rig.build_model("scale:256"), 0);
  ZRK_MEM_TAB needs[3] = {};
  EXPECT_EQ(rig.slots.layer_mem_size(&rig.layer, needs), ZRKCNN_ERR_VALUE);
}

// ---- Interp ----------------------------------------------------------------------

std::string interp_text(int32_t w, int32_t h) {
  return "width:" + std::to_string(w) + " height:" + std::to_string(h);
}

// Same convention as cv::dnn's Interp: corners onto corners, ratio
// (in - 1) / (out - 1) in single precision, the next row or column clamped at
// the edge. cv::dnn weighs the two neighbours in its own arithmetic order, so
// results differ in the last bits.
TEST(Interp, MatchesCvDnn) {
  const Shape shapes[] = {{1, 1, 2, 2}, {2, 3, 7, 5}, {1, 2, 16, 9}, {1, 1, 1, 6}};
  // Pairs are width first, then height. They mix growing and shrinking, also in opposite
  // directions within one pair, and the sizes of 1 cover the case where out - 1 is 0 and cannot
  // divide.
  const std::pair<int32_t, int32_t> sizes[] = {{3, 3}, {13, 4}, {1, 1}, {8, 8}, {2, 17}, {5, 1}};
  // Counts up per combination, so the 24 pairs of shape and size run on different noise.
  uint32_t seed = 90;
  for (const Shape& in : shapes) {
    for (const auto& size : sizes) {
      const std::vector<float> x = noise(in.count(), seed++);
      cv::dnn::LayerParams p;
      p.set("width", size.first);
      p.set("height", size.second);
      Shape cv_shape{};
      const std::vector<float> want = run_cv("Interp", p, {to_mat(in, x)}, &cv_shape);
      const std::string hyper = interp_text(size.first, size.second);
      OneBottomRun r(kInterp, hyper.c_str(), in, x);
      ASSERT_EQ(r.status, 0) << hyper;
      ASSERT_EQ(r.rig.top_shape().h, cv_shape.h) << hyper;
      ASSERT_EQ(r.rig.top_shape().w, cv_shape.w) << hyper;
      const std::vector<float> got = r.rig.top();
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        // The bound grows with the value but never falls below 2e-6: a wanted 0 allows 2e-6, a
        // wanted 3 allows 8e-6.
        EXPECT_NEAR(got[i], want[i], 2e-6f * (std::fabs(want[i]) + 1.0f))
            << hyper << " on " << in.h << "x" << in.w << " @" << i;
      }
    }
  }
}

TEST(Interp, EdgeCases) {
  {
    // The ratio is (2 - 1) / (3 - 1) = 0.5, so output positions 0, 1, 2 sample 0, 0.5 and 1. The
    // centre is the mean of all four values, 1.5. Halves are exact in binary, which permits an
    // exact comparison.
    OneBottomRun r(kInterp, "width:3 height:3", Shape{1, 1, 2, 2}, {0, 1, 2, 3});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.rig.top(), (std::vector<float>{0, 0.5f, 1, 1, 1.5f, 2, 2, 2.5f, 3}));
  }
  {
    // The bottom's own size is a copy, infinities and NaN included.
    std::vector<float> x = noise(2 * 4 * 5, 3);
    x[1] = INFINITY;
    x[7] = std::nanf("");
    OneBottomRun r(kInterp, "height:4 width:5", Shape{1, 2, 4, 5}, x);
    ASSERT_EQ(r.status, 0);
    const std::vector<float> got = r.rig.top();
    // Compared as bytes because NaN is unequal to itself. Blending could not pass here: a zero
    // weight times infinity is already NaN.
    EXPECT_EQ(std::memcmp(got.data(), x.data(), x.size() * sizeof(float)), 0);
  }
  {
    OneBottomRun r(kInterp, "width:4 height:2", Shape{1, 1, 8, 8}, ramp(64));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.rig.top_shape().h, 2);
    EXPECT_EQ(r.rig.top_shape().w, 4);
    EXPECT_EQ(r.rig.top()[0], 0.0f);
    // Value 7 is row 1, column 3 of the 2x4 top, the last corner. It must land on the bottom's
    // last value, 63, even when the plane shrinks.
    EXPECT_EQ(r.rig.top()[7], 63.0f);
  }
  {
    // An output size of 1 samples row and column 0.
    OneBottomRun r(kInterp, "width:1 height:1", Shape{1, 1, 3, 3}, ramp(9, 5));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.rig.top(), std::vector<float>{5.0f});
  }
}

// The output size is fixed by the text, so a smaller bottom still fits the built layer, but the
// ratios must follow the current bottom. Rows go from (9 - 1) / (5 - 1) = 2 to (3 - 1) / (5 - 1) =
// 0.5; ratios kept from the build would sample the wrong places.
TEST(Interp, SmallerInputAfterBuild) {
  Rig rig(kInterp, 1);
  rig.set_bottom(0, Shape{1, 2, 9, 9}, noise(162, 4));
  ASSERT_EQ(rig.build("width:6 height:5"), 0);
  const Shape small{1, 2, 3, 4};
  const std::vector<float> x = noise(small.count(), 5);
  rig.refill(0, small, x);
  ASSERT_EQ(rig.run(), 0);
  cv::dnn::LayerParams p;
  p.set("width", 6);
  p.set("height", 5);
  const std::vector<float> want = run_cv("Interp", p, {to_mat(small, x)});
  const std::vector<float> got = rig.top();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 2e-6f * (std::fabs(want[i]) + 1.0f)) << i;
  }
}

TEST(Interp, Failures) {
  struct Case {
    const char* hyper;
    int32_t status;
  };
  // Both sizes are required, unlike Upsample's scale: a missing one is a value error, as is zero
  // or a negative number. A key whose value cannot be read as a number, or is absent after the
  // colon, is a graph error.
  const Case cases[] = {
      {nullptr, ZRKCNN_ERR_NULL},        {"height:3", ZRKCNN_ERR_VALUE},
      {"width:3", ZRKCNN_ERR_VALUE},     {"width:0 height:3", ZRKCNN_ERR_VALUE},
      {"width:3 height:-2", ZRKCNN_ERR_VALUE}, {"width:abc height:3", ZRKCNN_ERR_GRAPH},
      {"width:3 height:", ZRKCNN_ERR_GRAPH},   {"width:1 height:1", 0},
  };
  for (const Case& c : cases) {
    Rig rig(kInterp, 1);
    EXPECT_EQ(rig.build_model(c.hyper), c.status) << (c.hyper ? c.hyper : "(no text)");
  }
  struct ShapeCase {
    const char* what;
    int32_t bottoms, tops;
    Shape in;
  };
  for (const ShapeCase& c : {ShapeCase{"two bottoms", 2, 1, {1, 1, 2, 2}},
                             ShapeCase{"two tops", 1, 2, {1, 1, 2, 2}},
                             ShapeCase{"empty plane", 1, 1, {1, 1, 0, 2}}}) {
    Rig rig(kInterp, c.bottoms, c.tops);
    for (int i = 0; i < c.bottoms; ++i) rig.set_bottom(i, c.in, ramp(c.in.count()));
    // The text is valid, so the model is created; counts and shapes come into play only in the
    // layer slots. Sizing and creation must both refuse, with the same status.
    ASSERT_EQ(rig.build_model("width:3 height:3"), 0);
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(rig.slots.layer_mem_size(&rig.layer, needs), ZRKCNN_ERR_VALUE) << c.what;
    Pools np;
    void* inst = nullptr;
    EXPECT_EQ(rig.slots.layer_create(&rig.layer, np.p, &inst), ZRKCNN_ERR_VALUE) << c.what;
  }
  // A bottom of another data type is refused by the forward, not read as floats.
  Rig rig(kInterp, 1);
  rig.set_bottom(0, Shape{1, 1, 2, 2}, ramp(4));
  ASSERT_EQ(rig.build("width:3 height:3"), 0);
  // The type changes after a successful build, so a check made only at creation would miss it.
  rig.bottoms[0].data_type = ZRKCNN_DT_U8;
  EXPECT_EQ(rig.run(), ZRKCNN_ERR_VALUE);
}

}  // namespace
