// 3x3 and 5x5 stride-2 depthwise kernels (SSE and FMA sets).
#include <gtest/gtest.h>

#include <vector>

#include "cpukernels/depthwise/dw_parts.h"
#include "cpukernels/depthwise/tests/dw_set_check.h"
#include "cpukernels/depthwise/tests/dw_test_util.h"
#include "testkit/guard_buffer.h"

namespace {

using dw_check::sets_match;
using dw_test::Layer;
using dw_test::Shape;

Shape s2(int k, int H, int W, int ph, int pw) {
  Shape s;
  s.kh = s.kw = k;
  s.sh = s.sw = 2;
  s.H = H;
  s.W = W;
  s.ph = ph;
  s.pw = pw;
  return s;
}

struct Pair {
  int k;
  ZRKCNN_DW_KERNEL sse, fma;
};
const Pair kPairs[] = {{3, ZRKCNN_DW_K3S2_SSE, ZRKCNN_DW_K3S2_FMA},
                       {5, ZRKCNN_DW_K5S2_SSE, ZRKCNN_DW_K5S2_FMA}};

// Both column parities of the input, every tail of both sets, all pads up to
// the kernel's half-width and unequal pads.
TEST(DwS2, SweepMatchesChainsReferenceAndGeneric) {
  for (const Pair& pr : kPairs) {
    const int pads[][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 0}, {0, 2}};
    for (const auto& p : pads) {
      if (p[0] > pr.k / 2 || p[1] > pr.k / 2) continue;
      bool ok = true;
      dw_check::sweep(s2(pr.k, 0, 0, p[0], p[1]), [&](const Shape& s) {
        const ::testing::AssertionResult r = sets_match(s, pr.sse, pr.fma);
        EXPECT_TRUE(r);
        return ok = static_cast<bool>(r);
      });
      if (!ok) return;
    }
  }
}

// Output sizes of the truncating formula: the last input column may stay unused.
TEST(DwS2, OutputGeometry) {
  struct Case {
    Shape s;
    int oh, ow;
  };
  const Case cases[] = {
      {s2(3, 8, 8, 1, 1), 4, 4},   // SSE: one full step per row; FMA: tail only
      {s2(3, 5, 10, 0, 0), 2, 4},  // input column 9 unused
      {s2(3, 5, 9, 0, 0), 2, 4},
      {s2(5, 5, 5, 2, 2), 3, 3},
      {s2(5, 40, 37, 2, 2), 20, 19},
  };
  for (const Case& c : cases) {
    Layer layer(c.s);
    EXPECT_EQ(layer.oh(), c.oh) << c.s.str();
    EXPECT_EQ(layer.ow(), c.ow) << c.s.str();
    const Pair& pr = kPairs[c.s.kh == 3 ? 0 : 1];
    EXPECT_TRUE(sets_match(c.s, pr.sse, pr.fma));
  }
}

// A 1 x 1 input with pads 1: only the centre tap reads the image.
TEST(DwS2, SinglePixelUsesTheCentreWeight) {
  Shape s = s2(3, 1, 1, 1, 1);
  s.C = 3;
  s.relu_term = 1;
  s.slope = 0.5f;
  for (ZRKCNN_DW_KERNEL id : {ZRKCNN_DW_K3S2_SSE, ZRKCNN_DW_K3S2_FMA}) {
    if (!dw_check::runs_here(id)) continue;
    Layer layer(s);
    layer.run(id);
    for (int c = 0; c < s.C; ++c) {
      const float v = layer.input()[c] * layer.weights()[c * 9 + 4] + layer.bias()[c];
      EXPECT_EQ(layer.output()[c], v > 0 ? v : 0.5f * v) << zrkcnn_dw_kernel_name(id);
    }
  }
}

TEST(DwS2, PoolWorkerCountChangesNoBit) {
  for (const Pair& pr : kPairs) {
    EXPECT_TRUE(dw_check::pool_invariant(s2(pr.k, 13, 21, pr.k / 2, 1), pr.sse));
    EXPECT_TRUE(dw_check::pool_invariant(s2(pr.k, 13, 21, pr.k / 2, 1), pr.fma));
    // Large enough to split: each worker writes its plane's border itself.
    EXPECT_TRUE(dw_check::pool_invariant(s2(pr.k, 45, 43, pr.k / 2, 1), pr.sse));
    EXPECT_TRUE(dw_check::pool_invariant(s2(pr.k, 45, 43, pr.k / 2, 1), pr.fma));
  }
}

TEST(DwS2, NanPassesAndZeroInputGivesActivatedBias) {
  for (const Pair& pr : kPairs) {
    EXPECT_TRUE(dw_check::special_values(s2(pr.k, 20, 31, 1, 2), pr.sse));
    EXPECT_TRUE(dw_check::special_values(s2(pr.k, 20, 31, 1, 2), pr.fma));
  }
}

// The exported row routines on the driver's plane, for the last output row
// (its windows end on the plane's last row, its tail run in the guarded
// slack), into a row buffer of exactly OW floats.
TEST(DwS2, RowRoutinesMatchTheDriver) {
  using RowFn = decltype(&zrkcnn_conv_k3s2_sse_row);
  struct Case {
    ZRKCNN_DW_KERNEL id;
    int k, lanes;
    RowFn row;
  };
  const Case cases[] = {{ZRKCNN_DW_K3S2_SSE, 3, 4, zrkcnn_conv_k3s2_sse_row},
                        {ZRKCNN_DW_K5S2_SSE, 5, 4, zrkcnn_conv_k5s2_sse_row},
                        {ZRKCNN_DW_K3S2_FMA, 3, 8, zrkcnn_conv_k3s2_fma_row},
                        {ZRKCNN_DW_K5S2_FMA, 5, 8, zrkcnn_conv_k5s2_fma_row}};
  for (const Case& cs : cases) {
    if (!dw_check::runs_here(cs.id)) continue;
    for (int W : {1, 6, 13, 31}) {
      Shape s = s2(cs.k, 2 * cs.k, W, cs.k / 2, cs.k / 2);
      s.C = 2;
      Layer layer(s);
      layer.run(cs.id);
      const int c = s.C - 1, OH = layer.oh(), OW = layer.ow(), WP = W + 2 * s.pw;
      const float* w = (cs.lanes == 8 ? layer.state()->fma_weights : layer.state()->sse_weights) +
                       (size_t)c * cs.k * cs.k * cs.lanes;
      zrk_test::GuardBuffer row((size_t)OW * 4, 4);
      const int oy = OH - 1;
      cs.row(layer.state()->work + (size_t)2 * oy * WP, layer.state()->taps, OW, w,
             layer.bias()[c], row.as<float>(), 1.0f);
      const float* want = layer.output() + ((size_t)c * OH + oy) * OW;
      EXPECT_TRUE(dw_check::bits_equal(std::vector<float>(row.as<float>(), row.as<float>() + OW),
                                       std::vector<float>(want, want + OW)))
          << zrkcnn_dw_kernel_name(cs.id) << " W " << W;
    }
  }
}

TEST(DwS2, RefusedCallsWriteNothing) {
  struct Case {
    const char* what;
    Shape shape;
    int mode;  // 0 as given, 1 work area one float short, 2 misaligned SSE copy
  };
  Shape s1 = s2(3, 9, 9, 1, 1);
  s1.sh = s1.sw = 1;
  Shape mixed = s2(3, 9, 9, 1, 1);
  mixed.sw = 1;
  Shape d2 = s2(3, 12, 12, 1, 1);
  d2.dw = 2;
  const Case cases[] = {
      {"stride 1", s1, 0},
      {"strides 2, 1", mixed, 0},
      {"dilation 2", d2, 0},
      {"window past the padded input", s2(3, 2, 9, 0, 0), 0},
      {"short work area", s2(3, 9, 9, 1, 1), 1},
      {"misaligned SSE copy", s2(3, 9, 9, 1, 1), 2},
  };
  for (const Case& cs : cases) {
    Layer layer(cs.shape);
    ZRKCNN_DWCONV_STATE* st = layer.state();
    if (cs.mode == 1) st->work_floats -= 1;
    if (cs.mode == 2) st->sse_weights += 1;
    EXPECT_TRUE(dw_check::writes_nothing(
        layer, [&] { zrkcnn_dwconv_k3s2_sse(st, layer.in(), layer.out(), layer.output()); },
        cs.what));
    if (cs.mode != 2 && dw_check::fma_here()) {
      EXPECT_TRUE(dw_check::writes_nothing(
          layer, [&] { zrkcnn_dwconv_k3s2_fma(st, layer.in(), layer.out(), layer.output()); },
          cs.what));
    }
  }
  // A 3x3 layer is not a 5x5 one, and the reverse.
  Layer l3(s2(3, 9, 9, 1, 1)), l5(s2(5, 9, 9, 2, 2));
  EXPECT_TRUE(dw_check::writes_nothing(l3, [&] { l3.run(ZRKCNN_DW_K5S2_SSE); }, "5x5 on 3x3"));
  EXPECT_TRUE(dw_check::writes_nothing(l5, [&] { l5.run(ZRKCNN_DW_K3S2_SSE); }, "3x3 on 5x5"));
  if (!dw_check::fma_here()) return;
  EXPECT_TRUE(dw_check::writes_nothing(l3, [&] { l3.run(ZRKCNN_DW_K5S2_FMA); }, "5x5 on 3x3"));
  EXPECT_TRUE(dw_check::writes_nothing(l5, [&] { l5.run(ZRKCNN_DW_K3S2_FMA); }, "3x3 on 5x5"));
}

TEST(DwS2, ForwardSelectsTheSetsKernel) {
  const int32_t set = zrkcnn_dw_probe_set();
  if (set == ZRKCNN_DW_SET_GENERIC) GTEST_SKIP() << "no SIMD set on this processor";
  const bool fma = set == ZRKCNN_DW_SET_FMA;
  for (const Pair& pr : kPairs) {
    Layer layer(s2(pr.k, 11, 12, 1, 1));
    EXPECT_EQ(layer.forward(), fma ? pr.fma : pr.sse);
    EXPECT_TRUE(dw_test::same_values(layer.result(), layer.chain(fma)));
  }
}

}  // namespace
