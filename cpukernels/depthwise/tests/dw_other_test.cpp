// Other-size depthwise kernels (any kernel size, stride 1 or 2; SSE and FMA sets).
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

// Builds a shape with one stride for both axes. Batch size, channels, dilation, bias and
// activation keep the defaults of Shape unless a test sets them afterwards.
Shape kx(int kh, int kw, int stride, int H, int W, int ph, int pw) {
  Shape s;
  s.kh = kh;
  s.kw = kw;
  s.sh = s.sw = stride;
  s.H = H;
  s.W = W;
  s.ph = ph;
  s.pw = pw;
  return s;
}

// A stride other than 1 falls to the stride-2 kernel, so callers pass only 1 or 2.
ZRKCNN_DW_KERNEL sse_of(int stride) { return stride == 1 ? ZRKCNN_DW_KXS1_SSE : ZRKCNN_DW_KXS2_SSE; }
ZRKCNN_DW_KERNEL fma_of(int stride) { return stride == 1 ? ZRKCNN_DW_KXS1_FMA : ZRKCNN_DW_KXS2_FMA; }

// Full size sweeps for a few window shapes (square, wide, tall, even, 1 x 1,
// large), both strides, pads 0 and 1 (and the half-width of the 7 x 7).
TEST(DwOther, SweepMatchesChainsReferenceAndGeneric) {
  const int sizes[][2] = {{1, 1}, {3, 5}, {4, 2}, {7, 7}};
  for (int stride : {1, 2}) {
    for (const auto& k : sizes) {
      for (int pad : {0, 1, 3}) {
        // Pad 3 is kept for the 7 x 7 window, where the sweep can then start at a 1 x 1 input,
        // since 7 − 2·3 = 1.
        if (pad == 3 && k[0] != 7) continue;
        // The sweep returns nothing and just stops when the check gives false, so this flag
        // carries the failure out and ends the outer loops too. ASSERT_TRUE cannot be used inside
        // the lambda, because it returns void from a function that returns bool.
        bool ok = true;
        // The zero sizes are placeholders that the sweep overwrites. It starts at the smallest
        // input the window fits: 7 x 7 with pad 1 runs H and W from 5 to 21.
        dw_check::sweep(kx(k[0], k[1], stride, 0, 0, pad, pad), [&](const Shape& s) {
          const ::testing::AssertionResult r = sets_match(s, sse_of(stride), fma_of(stride));
          EXPECT_TRUE(r);
          return ok = static_cast<bool>(r);
        });
        if (!ok) return;
      }
    }
  }
}

// More window shapes and unequal pads, on a few sizes around the vector widths.
TEST(DwOther, WindowShapesAndUnequalPads) {
  const int sizes[][2] = {{1, 3}, {3, 1}, {2, 2}, {5, 3}, {1, 7}, {6, 4}, {3, 3}, {5, 5}};
  const int pads[][2] = {{0, 0}, {1, 0}, {0, 2}, {2, 1}};
  int v = 0;
  for (int stride : {1, 2})
    for (const auto& k : sizes)
      for (const auto& p : pads)
        for (int H : {std::max(1, k[0] - 2 * p[0]), 9})
          for (int W : {std::max(1, k[1] - 2 * p[1]), 8, 13, 33}) {
            // The first H and W make the padded input exactly as large as the window, or are 1
            // where that would fall below 1. A 6 x 4 window with pads 2 and 1 starts at a 2 x 2
            // input.
            Shape s = kx(k[0], k[1], stride, H, W, p[0], p[1]);
            // The variant repeats after 4 shapes and the channel count after 3, so the pairs
            // repeat only after 12. The count below sees v already advanced: the first shape gets
            // variant 0 and 2 channels.
            dw_check::set_variant(&s, v++);
            s.C = 1 + v % 3;
            ASSERT_TRUE(sets_match(s, sse_of(stride), fma_of(stride)));
          }
}

// The expected sizes follow (H + 2·ph − kh) / stride + 1 in truncating division. The last case
// gives (10 + 6 − 7) / 2 + 1 = 4 + 1 = 5.
TEST(DwOther, OutputGeometry) {
  struct Case {
    Shape s;
    int oh, ow;
  };
  const Case cases[] = {
      {kx(7, 7, 1, 9, 12, 3, 3), 9, 12},    // pads 3 keep the size
      {kx(3, 5, 1, 9, 12, 0, 0), 7, 8},     // (H − 2) x (W − 4)
      {kx(1, 1, 2, 9, 12, 0, 0), 5, 6},     // (H − 1) / 2 + 1
      {kx(7, 7, 2, 10, 10, 3, 3), 5, 5},    // padded width 16: SSE one step and a tail of 1,
                                            // FMA the tail alone
  };
  for (const Case& c : cases) {
    Layer layer(c.s);
    EXPECT_EQ(layer.oh(), c.oh) << c.s.str();
    EXPECT_EQ(layer.ow(), c.ow) << c.s.str();
    EXPECT_TRUE(sets_match(c.s, sse_of(c.s.sh), fma_of(c.s.sh)));
  }
}

// 1 x 1: every output is act(x·w + b), the product rounded before the sum;
// at stride 2 from input (2·oy, 2·ox).
TEST(DwOther, PointwiseTakesOneInputPerOutput) {
  for (int stride : {1, 2}) {
    Shape s = kx(1, 1, stride, 7, 11, 0, 0);
    s.C = 2;
    s.relu_term = 1;
    s.slope = 0.1f;
    for (ZRKCNN_DW_KERNEL id : {sse_of(stride), fma_of(stride)}) {
      if (!dw_check::runs_here(id)) continue;
      Layer layer(s);
      layer.run(id);
      const int OH = layer.oh(), OW = layer.ow();
      for (int c = 0; c < s.C; ++c)
        for (int oy = 0; oy < OH; ++oy)
          for (int ox = 0; ox < OW; ++ox) {
            // Input and output planes have different sizes, so each needs its own index. At stride
            // 2, output (1, 2) of channel 1 reads row 2, column 4, which is float (1·7 + 2)·11 + 4
            // = 103.
            const float x = layer.input()[((size_t)c * s.H + stride * oy) * s.W + stride * ox];
            // With a single tap there is no earlier sum to fuse into, so the same expectation
            // holds for the SSE and the FMA kernel.
            const float p = x * layer.weights()[c];
            const float v = p + layer.bias()[c];
            // One of the two terms is zero for any ordinary v: 3 stays 3, while −2 gives about
            // −0.2. The comparison below is exact, so the slope must be the same float as in the
            // shape.
            const float want = (v > 0 ? v : 0.0f) + 0.1f * (v < 0 ? v : 0.0f);
            ASSERT_EQ(layer.output()[((size_t)c * OH + oy) * OW + ox], want)
                << zrkcnn_dw_kernel_name(id) << " c " << c << " (" << oy << ", " << ox << ")";
          }
    }
  }
}

// For 3 x 3 and 5 x 5 the fixed-size kernels compute the same chain.
TEST(DwOther, SameAsTheFixedSizeKernels) {
  struct Case {
    Shape s;
    ZRKCNN_DW_KERNEL fixed, other;
  };
  // Both kernels of a row belong to the same set. SSE is never compared with FMA here, because
  // fused sums round differently, and checking one id is enough to know that both can run.
  const Case cases[] = {
      {kx(3, 3, 1, 10, 21, 1, 1), ZRKCNN_DW_K3S1_SSE, ZRKCNN_DW_KXS1_SSE},
      {kx(3, 3, 1, 10, 21, 1, 1), ZRKCNN_DW_K3S1_FMA, ZRKCNN_DW_KXS1_FMA},
      {kx(3, 3, 2, 10, 21, 1, 0), ZRKCNN_DW_K3S2_SSE, ZRKCNN_DW_KXS2_SSE},
      {kx(3, 3, 2, 10, 21, 1, 0), ZRKCNN_DW_K3S2_FMA, ZRKCNN_DW_KXS2_FMA},
      {kx(5, 5, 2, 10, 37, 2, 2), ZRKCNN_DW_K5S2_SSE, ZRKCNN_DW_KXS2_SSE},
      {kx(5, 5, 2, 10, 37, 2, 2), ZRKCNN_DW_K5S2_FMA, ZRKCNN_DW_KXS2_FMA},
  };
  for (const Case& c : cases) {
    if (!dw_check::runs_here(c.other)) continue;
    Layer layer(c.s, 1, 9);
    layer.run(c.fixed);
    const std::vector<float> fixed = layer.result();
    // Clears the first kernel's output, so that a second kernel that wrote nothing cannot pass on
    // the old values.
    layer.fill_output(-777.0f);
    layer.run(c.other);
    // Compares the bytes, so even 0 and −0 count as different.
    EXPECT_TRUE(dw_check::bits_equal(fixed, layer.result()))
        << zrkcnn_dw_kernel_name(c.other) << " vs " << zrkcnn_dw_kernel_name(c.fixed) << " "
        << c.s.str();
  }
}

// The pool is never used: plane 0 only, its slack neither cleared nor
// written, and the same bits with a pool as without.
TEST(DwOther, CallingThreadAndPlaneZeroOnly) {
  for (int stride : {1, 2}) {
    for (ZRKCNN_DW_KERNEL id : {sse_of(stride), fma_of(stride)}) {
      if (!dw_check::runs_here(id)) continue;
      Shape s = kx(7, 3, stride, 12, 17, 2, 1);
      // More channels than the 15 workers, so a split by channel would have work for all of them
      // and would show in the planes checked below.
      s.C = 20;
      Layer layer(s, 15);
      dw_test::Pool pool(15);
      layer.run(id, pool.get());
      const std::vector<float> with_pool = layer.result();
      // The padded plane alone, 16 x 19 = 304 floats. The loop starts right behind it and covers
      // the slack of plane 0 and the other 14 planes, which must still hold the fill value 1234.5.
      const size_t plane = (size_t)(s.H + 2 * s.ph) * (s.W + 2 * s.pw);
      const float* work = layer.state()->work;
      for (size_t i = plane; i < layer.plane_floats() * 15; ++i)
        ASSERT_EQ(work[i], 1234.5f) << zrkcnn_dw_kernel_name(id) << " wrote work float " << i;
      layer.fill_output(-777.0f);
      layer.run(id);
      EXPECT_TRUE(dw_check::bits_equal(with_pool, layer.result())) << zrkcnn_dw_kernel_name(id);
      EXPECT_TRUE(dw_test::same_values(with_pool, layer.chain(id == fma_of(stride))));
    }
  }
}

// The size keeps the NaN pattern mixed, as special_values demands. A NaN at each 53rd input puts
// at most 8 in a plane of 399, and a 3 x 5 window spreads each to at most 15 outputs at stride 1,
// so at most 120 of 399 are NaN.
TEST(DwOther, NanPassesAndZeroInputGivesActivatedBias) {
  for (int stride : {1, 2}) {
    EXPECT_TRUE(dw_check::special_values(kx(3, 5, stride, 21, 19, 1, 2), sse_of(stride)));
    EXPECT_TRUE(dw_check::special_values(kx(3, 5, stride, 21, 19, 1, 2), fma_of(stride)));
  }
}

// The exported stride-2 single-row routines on the driver's plane, for the
// last output row into a buffer of exactly OW floats.
TEST(DwOther, StrideTwoRowRoutineMatchesTheDriver) {
  struct Case {
    ZRKCNN_DW_KERNEL id;
    int lanes;
    decltype(&zrkcnn_conv_sse_row1_s2) row;
  };
  const Case cases[] = {{ZRKCNN_DW_KXS2_SSE, 4, zrkcnn_conv_sse_row1_s2},
                        {ZRKCNN_DW_KXS2_FMA, 8, zrkcnn_conv_fma_row1_s2}};
  for (const Case& cs : cases) {
    if (!dw_check::runs_here(cs.id)) continue;
    // These widths give 1, 5, 8 and 15 outputs per row: for 8 lanes a tail alone twice, one full
    // vector, and a vector with a tail of 7; for 4 lanes also a vector with a tail of 1.
    for (int W : {2, 9, 16, 30}) {
      Shape s = kx(4, 3, 2, 9, W, 1, 1);
      s.C = 2;
      Layer layer(s);
      // The driver must run first, since it leaves the padded input in the work area that the row
      // routine reads below.
      layer.run(cs.id);
      // The driver reuses one plane for all channels, so after the run the work area holds the
      // last channel, and only that one can be compared.
      const int c = s.C - 1, OH = layer.oh(), OW = layer.ow(), WP = W + 2;
      // The weight copies repeat each of the 4·3 = 12 taps once per lane, so channel 1 starts at
      // float 48 in the SSE copy and 96 in the FMA copy.
      const float* w = (cs.lanes == 8 ? layer.state()->fma_weights : layer.state()->sse_weights) +
                       (size_t)c * 12 * cs.lanes;
      zrk_test::GuardBuffer row((size_t)OW * 4, 4);
      const int oy = OH - 1;
      // Output row oy starts at padded row 2·oy. Here OH is 4, so the window covers rows 6 to 9 of
      // 11. Slope 1 is the identity activation and has to agree with what the driver applied.
      cs.row(layer.state()->work + (size_t)2 * oy * WP, layer.state()->taps, 12, OW, w,
             layer.bias()[c], row.as<float>(), 1.0f);
      const float* want = layer.output() + ((size_t)c * OH + oy) * OW;
      EXPECT_TRUE(dw_check::bits_equal(std::vector<float>(row.as<float>(), row.as<float>() + OW),
                                       std::vector<float>(want, want + OW)))
          << zrkcnn_dw_kernel_name(cs.id) << " W " << W;
    }
  }
}

TEST(DwOther, RefusedCallsWriteNothing) {
  struct Case {
    const char* what;
    Shape shape;
    int stride;  // the driver called
    int mode;    // 0 as given, 1 work area one float short, 2 misaligned SSE copy
  };
  Shape mixed = kx(3, 5, 1, 9, 9, 1, 1);
  mixed.sw = 2;
  Shape d2 = kx(3, 5, 1, 12, 12, 1, 1);
  d2.dh = 2;
  // The window that is too tall still has an output to check, because (3 − 4) / 2 truncates to 0
  // and the formula gives one row.
  const Case cases[] = {
      {"stride 2 layer", kx(3, 5, 2, 9, 9, 1, 1), 1, 0},
      {"stride 1 layer", kx(3, 5, 1, 9, 9, 1, 1), 2, 0},
      {"strides 1, 2", mixed, 1, 0},
      {"strides 1, 2", mixed, 2, 0},
      {"dilation 2", d2, 1, 0},
      {"window past the padded input", kx(4, 1, 2, 3, 9, 0, 0), 2, 0},
      {"short work area", kx(3, 5, 1, 9, 9, 1, 1), 1, 1},
      {"short work area", kx(3, 5, 2, 9, 9, 1, 1), 2, 1},
      {"misaligned SSE copy", kx(3, 5, 1, 9, 9, 1, 1), 1, 2},
  };
  for (const Case& cs : cases) {
    // A fresh layer for each case keeps the changes made to its state from reaching the next one.
    Layer layer(cs.shape);
    ZRKCNN_DWCONV_STATE* st = layer.state();
    if (cs.mode == 1) st->work_floats -= 1;
    if (cs.mode == 2) st->sse_weights += 1;
    // The drivers are called directly, so a layer can be handed to the one for the other stride.
    auto sse = cs.stride == 1 ? zrkcnn_dwconv_kxs1_sse : zrkcnn_dwconv_kxs2_sse;
    auto fma = cs.stride == 1 ? zrkcnn_dwconv_kxs1_fma : zrkcnn_dwconv_kxs2_fma;
    EXPECT_TRUE(dw_check::writes_nothing(
        layer, [&] { sse(st, layer.in(), layer.out(), layer.param(), layer.output()); }, cs.what));
    // Mode 2 moves only the SSE copy. The FMA driver would find a valid layer and rightly write
    // its output.
    if (cs.mode != 2 && dw_check::fma_here()) {
      EXPECT_TRUE(dw_check::writes_nothing(
          layer, [&] { fma(st, layer.in(), layer.out(), layer.param(), layer.output()); },
          cs.what));
    }
  }
}

TEST(DwOther, ForwardSelectsTheSetsKernel) {
  const int32_t set = zrkcnn_dw_probe_set();
  if (set == ZRKCNN_DW_SET_GENERIC) GTEST_SKIP() << "no SIMD set on this processor";
  const bool fma = set == ZRKCNN_DW_SET_FMA;
  // None of these windows is 3 x 3 or 5 x 5, which select the fixed-size kernels instead.
  for (const Shape& s : {kx(1, 1, 1, 6, 9, 0, 0), kx(7, 7, 1, 9, 9, 3, 3), kx(3, 5, 1, 9, 9, 0, 0),
                         kx(7, 7, 2, 10, 10, 3, 3), kx(1, 1, 2, 9, 12, 0, 0)}) {
    Layer layer(s);
    EXPECT_EQ(layer.forward(), fma ? fma_of(s.sh) : sse_of(s.sh)) << s.str();
    EXPECT_TRUE(dw_test::same_values(layer.result(), layer.chain(fma))) << s.str();
  }
}

}  // namespace
