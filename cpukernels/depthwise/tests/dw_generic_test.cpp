// Generic kernel: any size, stride, dilation and padding; equals the unfused
// chain of the definition exactly and the double reference within rounding.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cpukernels/depthwise/tests/dw_test_util.h"
#include "cpukernels/depthwise/zrk_depthwise.h"

namespace {

using dw_test::Layer;
using dw_test::Shape;

Shape make(int H, int W, int kh, int kw, int sh, int sw, int ph, int pw, int dh, int dw) {
  Shape s;
  s.N = 2;
  s.C = 2;
  s.H = H;
  s.W = W;
  s.kh = kh;
  s.kw = kw;
  s.sh = sh;
  s.sw = sw;
  s.ph = ph;
  s.pw = pw;
  s.dh = dh;
  s.dw = dw;
  return s;
}

void expect_definition(const Shape& s, uint32_t seed) {
  SCOPED_TRACE(s.str());
  Layer layer(s, 1, seed);
  std::vector<double> bound;
  const std::vector<double> ref = layer.reference(&bound);
  layer.run(ZRKCNN_DW_GENERIC);
  const std::vector<float> got = layer.result();
  EXPECT_TRUE(dw_test::same_values(got, layer.chain(false)));
  EXPECT_TRUE(dw_test::near_reference(got, ref, bound, s.kh * s.kw));
}

TEST(DwGeneric, TapTableForDilation2Width5) {
  Layer layer(make(5, 5, 3, 3, 1, 1, 2, 2, 2, 2));
  layer.run(ZRKCNN_DW_GENERIC);
  const int32_t want[9] = {0, 2, 4, 10, 12, 14, 20, 22, 24};
  for (int e = 0; e < 9; ++e) EXPECT_EQ(layer.state()->taps[e], want[e]) << e;
}

// Shapes of note: output sizes, clipped windows reading rows and columns
// dilation apart, windows wholly in the padding, a padding beyond the
// window's reach, and a window larger than the padded input (truncating
// output formula).
TEST(DwGeneric, NotableShapes) {
  struct Case {
    Shape s;
    int oh, ow;
  };
  const Case cases[] = {
      {make(5, 5, 3, 3, 1, 1, 2, 2, 2, 2), 5, 5},
      {make(7, 7, 2, 2, 3, 3, 0, 0, 1, 1), 2, 2},
      {make(6, 6, 3, 3, 1, 1, 2, 2, 2, 2), 6, 6},
      {make(3, 3, 4, 4, 3, 3, 4, 4, 3, 3), 1, 1},
      {make(4, 3, 2, 2, 2, 2, 5, 5, 1, 1), 7, 6},
      {make(2, 2, 3, 3, 2, 2, 0, 0, 1, 1), 1, 1},
      {make(9, 8, 1, 1, 2, 2, 0, 0, 1, 1), 5, 4},
      {make(11, 13, 3, 5, 2, 1, 1, 2, 1, 1), 6, 13},
      {make(12, 10, 7, 7, 1, 1, 3, 3, 1, 1), 12, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dw_test::out_h(c.s), c.oh) << c.s.str();
    EXPECT_EQ(dw_test::out_w(c.s), c.ow) << c.s.str();
    expect_definition(c.s, 7);
  }
}

// Corner output (0, 0) of a 3x3 dilation-2 padding-2 layer takes exactly the
// taps (1,1), (1,2), (2,1), (2,2); output row 1 of a 6-row input with
// padding 2 reads input rows 1 and 3.
TEST(DwGeneric, ClippedWindowsUseTheRightTaps) {
  Shape s = make(6, 6, 3, 3, 1, 1, 2, 2, 2, 2);
  s.N = 1;
  s.C = 1;
  s.bias_term = 0;
  Layer layer(s);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) layer.input()[y * 6 + x] = (float)(1 << (y * 3 % 16)) + x * 0.0f;
  for (int t = 0; t < 9; ++t) layer.weights()[t] = (float)(1 << t);
  // Input value per row only: 1, 8, 64, 512, 4096, 32768.
  layer.run(ZRKCNN_DW_GENERIC);
  const float* out = layer.output();
  // (0, 0): origin (−2, −2): rows 0, 2 (kernel rows 1, 2), columns 0, 2.
  EXPECT_EQ(out[0], 1.0f * (16 + 32) + 64.0f * (128 + 256));
  // (1, 0): origin (−1, −2): rows 1, 3 (kernel rows 1, 2).
  EXPECT_EQ(out[6], 8.0f * (16 + 32) + 512.0f * (128 + 256));
}

TEST(DwGeneric, WindowInThePaddingGivesTheActivatedBias) {
  Shape s = make(2, 2, 2, 2, 1, 1, 3, 3, 1, 1);
  s.relu_term = 1;
  s.slope = 0.5f;
  Layer layer(s);
  layer.run(ZRKCNN_DW_GENERIC);
  const int ow = layer.ow();
  for (int n = 0; n < s.N; ++n)
    for (int c = 0; c < s.C; ++c) {
      const float b = layer.bias()[c];
      EXPECT_EQ(layer.output()[((size_t)(n * s.C + c) * layer.oh()) * ow],
                b > 0 ? b : 0.5f * b);
    }
}

// Random shapes over every kernel size, stride, dilation and padding the
// generic kernel meets, all with guard pages on every buffer.
TEST(DwGeneric, RandomShapesMatchTheDefinition) {
  std::mt19937 rng(2024);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int done = 0;
  while (done < 400) {
    Shape s = make(pick(1, 14), pick(1, 14), pick(1, 7), pick(1, 7), pick(1, 3), pick(1, 3),
                   pick(0, 4), pick(0, 4), pick(1, 3), pick(1, 3));
    s.N = pick(1, 2);
    s.C = pick(1, 3);
    s.bias_term = pick(0, 1);
    s.relu_term = pick(0, 1);
    s.slope = s.relu_term && pick(0, 1) ? 0.1f : 0.0f;
    if (dw_test::out_h(s) < 1 || dw_test::out_w(s) < 1) continue;
    expect_definition(s, 50 + done);
    if (::testing::Test::HasFailure()) return;
    ++done;
  }
}

TEST(DwGeneric, ActivationPass) {
  Shape s = make(5, 6, 3, 3, 1, 1, 1, 1, 1, 1);
  s.N = 3;  // the pass covers every image
  for (float slope : {0.0f, 0.1f}) {
    s.relu_term = 1;
    s.slope = slope;
    Layer layer(s, 1, 4);
    layer.run(ZRKCNN_DW_GENERIC);
    s.relu_term = 0;
    Layer plain(s, 1, 4);
    plain.run(ZRKCNN_DW_GENERIC);
    const std::vector<float> a = layer.result(), b = plain.result();
    int negatives = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      if (b[i] > 0) {
        ASSERT_EQ(a[i], b[i]);
      } else {
        ASSERT_EQ(a[i], b[i] * slope);
        ++negatives;
      }
    }
    EXPECT_GT(negatives, 10);
  }
}

}  // namespace
