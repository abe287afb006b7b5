// 5x5 stride-1 depthwise kernels (SSE and FMA sets).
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

Shape k5(int H, int W, int ph, int pw) {
  Shape s;
  s.H = H;
  s.W = W;
  s.kh = s.kw = 5;
  s.ph = ph;
  s.pw = pw;
  return s;
}

// Every row remainder (OH mod 4), every column tail of both sets, pads 0 to
// 2 and unequal pads: each set equals its own chain bit for bit.
TEST(DwK5s1, SweepMatchesChainsReferenceAndGeneric) {
  const int pads[][2] = {{0, 0}, {1, 1}, {2, 2}, {2, 0}, {0, 1}};
  for (const auto& p : pads) {
    bool ok = true;
    dw_check::sweep(k5(0, 0, p[0], p[1]), [&](const Shape& s) {
      const ::testing::AssertionResult r = sets_match(s, ZRKCNN_DW_K5S1_SSE, ZRKCNN_DW_K5S1_FMA);
      EXPECT_TRUE(r);
      return ok = static_cast<bool>(r);
    });
    if (!ok) return;
  }
}

TEST(DwK5s1, PadsTwoKeepTheInputSize) {
  Layer layer(k5(9, 6, 2, 2));
  EXPECT_EQ(layer.oh(), 9);
  EXPECT_EQ(layer.ow(), 6);
  EXPECT_TRUE(sets_match(k5(9, 6, 2, 2), ZRKCNN_DW_K5S1_SSE, ZRKCNN_DW_K5S1_FMA));
}

// The tap-table kernel computes the same chain, so both agree bit for bit.
TEST(DwK5s1, SameAsTheOtherSizeKernel) {
  for (const Shape& s : {k5(7, 19, 2, 2), k5(12, 9, 0, 1)}) {
    Layer layer(s, 1, 3);
    const std::pair<ZRKCNN_DW_KERNEL, ZRKCNN_DW_KERNEL> pairs[] = {
        {ZRKCNN_DW_K5S1_SSE, ZRKCNN_DW_KXS1_SSE}, {ZRKCNN_DW_K5S1_FMA, ZRKCNN_DW_KXS1_FMA}};
    for (const auto& pr : pairs) {
      if (!dw_check::runs_here(pr.first)) continue;
      layer.run(pr.first);
      const std::vector<float> fixed = layer.result();
      layer.fill_output(-777.0f);
      layer.run(pr.second);
      EXPECT_TRUE(dw_check::bits_equal(fixed, layer.result()))
          << zrkcnn_dw_kernel_name(pr.first) << " " << s.str();
    }
  }
}

TEST(DwK5s1, PoolWorkerCountChangesNoBit) {
  for (ZRKCNN_DW_KERNEL id : {ZRKCNN_DW_K5S1_SSE, ZRKCNN_DW_K5S1_FMA}) {
    EXPECT_TRUE(dw_check::pool_invariant(k5(11, 13, 2, 1), id));
    // Large enough to split: each worker writes its plane's border itself.
    EXPECT_TRUE(dw_check::pool_invariant(k5(41, 39, 2, 1), id));
  }
}

TEST(DwK5s1, NanPassesAndZeroInputGivesActivatedBias) {
  for (ZRKCNN_DW_KERNEL id : {ZRKCNN_DW_K5S1_SSE, ZRKCNN_DW_K5S1_FMA}) {
    EXPECT_TRUE(dw_check::special_values(k5(14, 17, 2, 2), id));
  }
}

// The exported row kernels on the driver's own plane: each output row in a
// buffer of exactly OW floats before a guard page, the last block reading
// the plane's final row and its slack (also guarded).
TEST(DwK5s1, RowKernelsWriteOnlyTheirRows) {
  struct Set {
    ZRKCNN_DW_KERNEL id;
    int lanes;
    decltype(&zrkcnn_conv_k5s1_sse_rows2) rows2;
    decltype(&zrkcnn_conv_k5s1_sse_rows3) rows3;
    decltype(&zrkcnn_conv_k5s1_sse_rows4) rows4;
  };
  const Set sets[] = {
      {ZRKCNN_DW_K5S1_SSE, 4, zrkcnn_conv_k5s1_sse_rows2, zrkcnn_conv_k5s1_sse_rows3,
       zrkcnn_conv_k5s1_sse_rows4},
      {ZRKCNN_DW_K5S1_FMA, 8, zrkcnn_conv_k5s1_fma_rows2, zrkcnn_conv_k5s1_fma_rows3,
       zrkcnn_conv_k5s1_fma_rows4},
  };
  for (const Set& set : sets) {
    if (!dw_check::runs_here(set.id)) continue;
    for (int W : {3, 11, 15}) {  // OW = W: tails of 3/7, 3 and 7 values, one or two blocks
      Shape s = k5(8, W, 2, 2);
      s.C = 2;
      s.relu_term = 1;
      s.slope = 0.125f;
      Layer layer(s);
      layer.run(set.id);
      // Plane 0 still holds the last channel, the table is the driver's.
      const int c = s.C - 1, OW = layer.ow(), OH = layer.oh();
      const float* plane = layer.state()->work;
      const int32_t* taps = layer.state()->taps;
      const float* w = (set.lanes == 8 ? layer.state()->fma_weights : layer.state()->sse_weights) +
                       (size_t)c * 25 * set.lanes;
      const float b = layer.bias()[c];
      const float* want = layer.output() + (size_t)c * OH * OW;
      const int WP = W + 4;
      for (int m = 2; m <= 4; ++m) {
        const int oy = OH - m;  // the last rows: the block ends on the plane's last row
        std::vector<zrk_test::GuardBuffer> rows;
        float* o[4];
        for (int k = 0; k < m; ++k) {
          rows.emplace_back((size_t)OW * 4, 4);
          o[k] = rows.back().as<float>();
        }
        const float* p = plane + (size_t)oy * WP;
        if (m == 2) set.rows2(p, taps, OW, w, b, o[0], o[1], 0.125f);
        if (m == 3) set.rows3(p, taps, OW, w, b, o[0], o[1], o[2], 0.125f);
        if (m == 4) set.rows4(p, taps, OW, w, b, o[0], o[1], o[2], o[3], 0.125f);
        for (int k = 0; k < m; ++k) {
          const std::vector<float> got(o[k], o[k] + OW);
          const std::vector<float> ref(want + (size_t)(oy + k) * OW,
                                       want + (size_t)(oy + k + 1) * OW);
          EXPECT_TRUE(dw_check::bits_equal(got, ref))
              << zrkcnn_dw_kernel_name(set.id) << " rows" << m << " row " << k << " W " << W;
        }
      }
    }
  }
}

// Calls that do not fit the kernel, or whose state cannot hold them, write nothing.
TEST(DwK5s1, RefusedCallsWriteNothing) {
  struct Case {
    const char* what;
    Shape shape;
    int mode;  // 0 as given, 1 work area one float short, 2 misaligned weight copy
  };
  Shape s3 = k5(9, 9, 1, 1);
  s3.kh = s3.kw = 3;
  Shape s2 = k5(9, 9, 2, 2);
  s2.sh = s2.sw = 2;
  Shape d2 = k5(12, 12, 2, 2);
  d2.dh = 2;
  Shape k53 = k5(9, 9, 2, 1);
  k53.kw = 3;
  const Case cases[] = {
      {"3x3 weights", s3, 0},       {"stride 2", s2, 0},          {"dilation 2", d2, 0},
      {"5x3 weights", k53, 0},      {"short work area", k5(9, 9, 2, 2), 1},
      {"misaligned weight copy", k5(9, 9, 2, 2), 2},
  };
  for (const Case& cs : cases) {
    Layer layer(cs.shape);
    ZRKCNN_DWCONV_STATE* st = layer.state();
    if (cs.mode == 1) st->work_floats -= 1;
    if (cs.mode == 2) {
      st->sse_weights += 1;
      st->fma_weights += 1;
    }
    EXPECT_TRUE(dw_check::writes_nothing(
        layer, [&] { zrkcnn_dwconv_k5s1_sse(st, layer.in(), layer.out(), layer.output()); },
        cs.what));
    if (!dw_check::fma_here()) continue;
    EXPECT_TRUE(dw_check::writes_nothing(
        layer, [&] { zrkcnn_dwconv_k5s1_fma(st, layer.in(), layer.out(), layer.output()); },
        cs.what));
  }
}

// The forward reaches these kernels for a 5x5 stride-1 layer.
TEST(DwK5s1, ForwardSelectsTheSetsKernel) {
  Shape s = k5(10, 10, 2, 2);
  Layer layer(s);
  const ZRKCNN_DW_KERNEL id = layer.forward();
  const int32_t set = zrkcnn_dw_probe_set();
  if (set == ZRKCNN_DW_SET_GENERIC) GTEST_SKIP() << "no SIMD set on this processor";
  EXPECT_EQ(id, set == ZRKCNN_DW_SET_FMA ? ZRKCNN_DW_K5S1_FMA : ZRKCNN_DW_K5S1_SSE);
  EXPECT_TRUE(dw_test::same_values(layer.result(), layer.chain(set == ZRKCNN_DW_SET_FMA)));
}

}  // namespace
