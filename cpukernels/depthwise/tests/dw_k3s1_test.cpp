// 3x3 stride-1 kernels of both sets: every output width from 1 to two vectors
// past one vector (full steps and tails), every row remainder, both paddings,
// bias and activation variants; the SSE set equals the generic kernel and the
// unfused chain exactly, the FMA set the std::fma chain.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cpukernels/depthwise/dw_common.h"
#include "cpukernels/depthwise/tests/dw_set_check.h"
#include "cpukernels/depthwise/tests/dw_test_util.h"
#include "cpukernels/depthwise/zrk_depthwise.h"

namespace {

using dw_test::Layer;
using dw_test::Shape;

struct Epilogue {
  int bias_term, relu_term;
  float slope;
};
const Epilogue kEpilogues[] = {{1, 0, 0.0f}, {0, 1, 0.1f}, {1, 1, 0.0f}, {0, 0, 0.0f}};

Shape k3(int oh, int ow, int pad, const Epilogue& e) {
  Shape s;
  s.N = 2;
  s.C = 3;
  s.ph = s.pw = pad;
  s.H = oh + 2 - 2 * pad;
  s.W = ow + 2 - 2 * pad;
  s.bias_term = e.bias_term;
  s.relu_term = e.relu_term;
  s.slope = e.slope;
  return s;
}

void check_set(ZRKCNN_DW_KERNEL id, int lanes, bool fused) {
  int cases = 0;
  for (int pad = 0; pad <= 1; ++pad)
    for (int oh = 1; oh <= 1 + 2 * lanes; ++oh)
      for (int ow = 1; ow <= 1 + 2 * lanes; ++ow)
        for (const Epilogue& e : kEpilogues) {
          const Shape s = k3(oh, ow, pad, e);
          if (s.H < 1 || s.W < 1) continue;
          SCOPED_TRACE(s.str());
          Layer layer(s, 1, 100 + oh * 31 + ow);
          std::vector<double> bound;
          const std::vector<double> ref = layer.reference(&bound);
          layer.run(id);
          const std::vector<float> got = layer.result();
          ASSERT_TRUE(dw_test::same_values(got, layer.chain(fused)));
          ASSERT_TRUE(dw_test::near_reference(got, ref, bound, 9));
          if (!fused) {
            layer.fill_output(-5.0f);
            layer.run(ZRKCNN_DW_GENERIC);
            ASSERT_TRUE(dw_test::same_values(layer.result(), got));
          }
          ++cases;
        }
  EXPECT_GT(cases, 100);
}

TEST(DwK3s1, SseMatchesGenericAndChainForAllWidthsAndRemainders) {
  check_set(ZRKCNN_DW_K3S1_SSE, 4, false);
}

TEST(DwK3s1, FmaMatchesFusedChainForAllWidthsAndRemainders) {
  ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Avx2Fma);
  check_set(ZRKCNN_DW_K3S1_FMA, 8, true);
}

TEST(DwK3s1, TapTableForWidth10Pad1) {
  Shape s;
  s.H = 4;
  s.W = 10;
  Layer layer(s);
  layer.run(ZRKCNN_DW_K3S1_SSE);
  const int32_t want[18] = {0, 1, 2, 12, 13, 14, 24, 25, 26, 36, 37, 38, 48, 49, 50, 60, 61, 62};
  for (int e = 0; e < 18; ++e) EXPECT_EQ(layer.state()->taps[e], want[e]) << e;
}

// Enough channels that every worker of a 15-worker pool gets some; every
// plane is laid exactly, so a worker straying off its plane hits the guard.
// The 17 x 13 images (65 KB of input and output) are below the split size
// and run on the calling thread; the 89 x 83 ones go to the pool.
TEST(DwK3s1, SameResultWithoutPoolAndWithOneOrFifteenWorkers) {
  const int planes[2][2] = {{17, 13}, {89, 83}};
  static_assert(17 * 13 * 37 * 8 < kDwSplitBytes && 89 * 83 * 37 * 8 >= kDwSplitBytes, "split");
  for (const auto& hw : planes)
  for (ZRKCNN_DW_KERNEL id : {ZRKCNN_DW_K3S1_SSE, ZRKCNN_DW_K3S1_FMA}) {
    Shape s;
    s.N = 2;
    s.C = 37;
    s.H = hw[0];
    s.W = hw[1];
    s.relu_term = 1;
    s.slope = 0.25f;
    if (!dw_check::runs_here(id)) continue;
    SCOPED_TRACE(::testing::Message() << zrkcnn_dw_kernel_name(id) << " " << s.H << "x" << s.W);
    Layer serial(s, 1, 9);
    serial.run(id);
    const std::vector<float> want = serial.result();
    ASSERT_TRUE(dw_test::same_values(want, serial.chain(id == ZRKCNN_DW_K3S1_FMA)));
    for (int threads : {1, 15}) {
      dw_test::Pool pool(threads);
      Layer layer(s, threads, 9);
      for (int rep = 0; rep < 3; ++rep) {
        layer.fill_output(-1.0f);
        layer.run(id, pool.get());
        ASSERT_TRUE(dw_test::same_values(layer.result(), want)) << threads << " workers";
      }
    }
    // A pool with more workers than the planes laid runs on the calling thread.
    dw_test::Pool pool(15);
    Layer narrow(s, 1, 9);
    narrow.run(id, pool.get());
    EXPECT_TRUE(dw_test::same_values(narrow.result(), want));
    // So does one whose jobs would find no processor free besides the caller's.
    ZRKTHREAD_HANDLE pinned = zrk_test::roomless_pool(15);
    ASSERT_NE(pinned, nullptr);
    Layer roomless(s, 15, 9);
    roomless.run(id, pinned);
    EXPECT_TRUE(dw_test::same_values(roomless.result(), want));
  }
}

// A larger plane and channel count than the sweep, with odd sizes, checked
// against the double reference only.
TEST(DwK3s1, WidePlanesAgainstReference) {
  const Shape shapes[] = {
      [] { Shape s; s.C = 5; s.H = 57; s.W = 61; return s; }(),
      [] { Shape s; s.C = 2; s.H = 112; s.W = 112; s.ph = s.pw = 0; s.relu_term = 1; return s; }(),
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.str());
    Layer layer(s, 1, 3);
    std::vector<double> bound;
    const std::vector<double> ref = layer.reference(&bound);
    for (ZRKCNN_DW_KERNEL id : {ZRKCNN_DW_K3S1_SSE, ZRKCNN_DW_K3S1_FMA}) {
      if (!dw_check::runs_here(id)) continue;
      layer.fill_output(0.0f);
      layer.run(id);
      EXPECT_TRUE(dw_test::near_reference(layer.result(), ref, bound, 9))
          << zrkcnn_dw_kernel_name(id);
    }
  }
}

// The single-row kernel serves any tap count (the other-size kernels use it).
TEST(DwK3s1, SingleRowKernelOverA25TapTable) {
  const int wp = 13, rows = 5, cols = 5, ow = wp - cols + 1;
  std::vector<float> plane((size_t)wp * rows + ZRKCNN_DW_PLANE_SLACK, 0.0f);
  dw_test::randomize(plane.data(), (size_t)wp * rows, 5);
  std::vector<int32_t> taps((size_t)(rows + 3) * cols);
  zrkcnn_dw_fill_taps_padded(taps.data(), rows + 3, cols, wp);
  std::vector<float> w(25);
  dw_test::randomize(w.data(), w.size(), 6);
  alignas(32) float w8[25 * 8];
  alignas(16) float w4[25 * 4];
  zrkcnn_dw_broadcast_weights(w.data(), 25, 8, w8);
  zrkcnn_dw_broadcast_weights(w.data(), 25, 4, w4);
  for (bool fused : {false, true}) {
    if (fused && !dw_check::fma_here()) continue;
    std::vector<float> out(ow + 1, -3.0f);
    if (fused) {
      zrkcnn_conv_fma_row1(plane.data(), taps.data(), 25, ow, w8, 0.5f, out.data(), 0.1f);
    } else {
      zrkcnn_conv_sse_row1(plane.data(), taps.data(), 25, ow, w4, 0.5f, out.data(), 0.1f);
    }
    for (int x = 0; x < ow; ++x) {
      float acc = 0.0f;
      for (int t = 0; t < 25; ++t) {
        const float p = plane[(size_t)taps[t] + x];
        acc = fused ? std::fma(p, w[t], acc) : acc + p * w[t];
      }
      const float s = acc + 0.5f;
      EXPECT_EQ(out[x], std::fmax(s, 0.0f) + 0.1f * std::fmin(s, 0.0f)) << x;
    }
    EXPECT_EQ(out[ow], -3.0f);  // nothing past the row
  }
}

// A NaN input is not rectified away: every output whose window holds it is
// NaN in both sets, as in the generic kernel.
TEST(DwK3s1, NanInputStaysNan) {
  Shape s;
  s.C = 1;
  s.H = 6;
  s.W = 9;
  s.relu_term = 1;
  s.slope = 0.0f;
  for (ZRKCNN_DW_KERNEL id : {ZRKCNN_DW_K3S1_SSE, ZRKCNN_DW_K3S1_FMA, ZRKCNN_DW_GENERIC}) {
    if (!dw_check::runs_here(id)) continue;
    Layer layer(s);
    layer.input()[2 * 9 + 4] = std::nanf("");
    layer.run(id);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 9; ++x) {
        const bool hit = y >= 1 && y <= 3 && x >= 3 && x <= 5;
        EXPECT_EQ(std::isnan(layer.output()[y * 9 + x]), hit)
            << zrkcnn_dw_kernel_name(id) << " " << y << "," << x;
      }
  }
}

// Calls the kernels must refuse: nothing is written.
TEST(DwK3s1, InconsistentCallsWriteNothing) {
  Shape s;
  s.H = 6;
  s.W = 7;
  for (ZRKCNN_DW_KERNEL id : {ZRKCNN_DW_K3S1_SSE, ZRKCNN_DW_K3S1_FMA}) {
    if (!dw_check::runs_here(id)) continue;
    {  // output plane not what the layer formula gives
      Layer layer(s);
      layer.out()->h = layer.oh() - 1;
      layer.run(id);
      for (float v : layer.result()) ASSERT_EQ(v, -777.0f);
    }
    {  // a work area smaller than one plane
      Layer layer(s, 1);
      layer.state()->work_floats = layer.plane_floats() - 1;
      layer.run(id);
      for (float v : layer.result()) ASSERT_EQ(v, -777.0f);
    }
    {  // no weight copy of the set
      Layer layer(s);
      layer.state()->sse_weights = nullptr;
      layer.state()->fma_weights = nullptr;
      layer.run(id);
      for (float v : layer.result()) ASSERT_EQ(v, -777.0f);
    }
    {  // not a 3x3 stride-1 layer
      Shape d = s;
      d.dh = 2;
      d.ph = 2;
      Layer layer(d);
      layer.run(id);
      for (float v : layer.result()) ASSERT_EQ(v, -777.0f);
    }
  }
  // Window larger than the padded input: empty output, a zero-sized output
  // buffer right before its guard page.
  Shape e;
  e.H = 1;
  e.W = 5;
  e.ph = e.pw = 0;
  ASSERT_LE(dw_test::out_h(e), 0);
  Layer layer(e);
  layer.run(ZRKCNN_DW_K3S1_SSE);
  if (dw_check::fma_here()) layer.run(ZRKCNN_DW_K3S1_FMA);
  layer.run(ZRKCNN_DW_GENERIC);
}

}  // namespace
