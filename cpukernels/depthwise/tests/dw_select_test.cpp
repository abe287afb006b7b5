// Kernel selection, the forward entry and the sizes the layer lays.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "cpukernels/depthwise/tests/dw_set_check.h"
#include "cpukernels/depthwise/tests/dw_test_util.h"
#include "cpukernels/depthwise/zrk_depthwise.h"
#include "support/zrk_status.h"
#include "testkit/cpu_override.h"
#include "testkit/output_hook_recorder.h"

namespace {

using dw_test::Layer;
using dw_test::Shape;
using zrk_test::CpuLevel;

TEST(DwSelect, SetFromProbes) {
  struct Case {
    int sse, avx, fma, set;
  };
  const Case cases[] = {
      {0, 0, 0, ZRKCNN_DW_SET_GENERIC}, {6, 0, 0, ZRKCNN_DW_SET_SSE},
      {1, 0, 0, ZRKCNN_DW_SET_SSE},     {6, 1, 1, ZRKCNN_DW_SET_FMA},
      {6, 2, 0, ZRKCNN_DW_SET_SSE},     {6, 2, 1, ZRKCNN_DW_SET_FMA},
      {0, 1, 1, ZRKCNN_DW_SET_FMA},     {0, 2, 0, ZRKCNN_DW_SET_GENERIC},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zrkcnn_dw_set_of(c.sse, c.avx, c.fma), c.set) << c.sse << c.avx << c.fma;
}

TEST(DwSelect, MemberFromShape) {
  struct Case {
    int kh, kw, sh, sw, dh, dw;
    ZRKCNN_DW_KERNEL sse, fma;
  };
  const Case cases[] = {
      {3, 3, 1, 1, 1, 1, ZRKCNN_DW_K3S1_SSE, ZRKCNN_DW_K3S1_FMA},
      {5, 5, 1, 1, 1, 1, ZRKCNN_DW_K5S1_SSE, ZRKCNN_DW_K5S1_FMA},
      {1, 1, 1, 1, 1, 1, ZRKCNN_DW_KXS1_SSE, ZRKCNN_DW_KXS1_FMA},
      {7, 7, 1, 1, 1, 1, ZRKCNN_DW_KXS1_SSE, ZRKCNN_DW_KXS1_FMA},
      {3, 5, 1, 1, 1, 1, ZRKCNN_DW_KXS1_SSE, ZRKCNN_DW_KXS1_FMA},
      {3, 3, 2, 2, 1, 1, ZRKCNN_DW_K3S2_SSE, ZRKCNN_DW_K3S2_FMA},
      {5, 5, 2, 2, 1, 1, ZRKCNN_DW_K5S2_SSE, ZRKCNN_DW_K5S2_FMA},
      {4, 4, 2, 2, 1, 1, ZRKCNN_DW_KXS2_SSE, ZRKCNN_DW_KXS2_FMA},
      {3, 3, 1, 1, 2, 2, ZRKCNN_DW_GENERIC, ZRKCNN_DW_GENERIC},
      {3, 3, 1, 1, 1, 2, ZRKCNN_DW_GENERIC, ZRKCNN_DW_GENERIC},
      {3, 3, 1, 2, 1, 1, ZRKCNN_DW_GENERIC, ZRKCNN_DW_GENERIC},
      {3, 3, 3, 3, 1, 1, ZRKCNN_DW_GENERIC, ZRKCNN_DW_GENERIC},
      {5, 5, 2, 2, 2, 2, ZRKCNN_DW_GENERIC, ZRKCNN_DW_GENERIC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kh << "x" << c.kw << " s" << c.sh << c.sw << " d"
                                      << c.dh << c.dw);
    EXPECT_EQ(zrkcnn_dw_select(ZRKCNN_DW_SET_SSE, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw), c.sse);
    EXPECT_EQ(zrkcnn_dw_select(ZRKCNN_DW_SET_FMA, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw), c.fma);
    EXPECT_EQ(zrkcnn_dw_select(ZRKCNN_DW_SET_GENERIC, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw),
              ZRKCNN_DW_GENERIC);
  }
  EXPECT_STREQ(zrkcnn_dw_kernel_name(ZRKCNN_DW_K5S2_SSE), "zrkcnn_dwconv_k5s2_sse");
  EXPECT_STREQ(zrkcnn_dw_kernel_name(ZRKCNN_DW_KERNEL_COUNT), "?");
  EXPECT_EQ(zrkcnn_dw_kernel_lanes(ZRKCNN_DW_KXS2_FMA), 8);
  EXPECT_EQ(zrkcnn_dw_kernel_lanes(ZRKCNN_DW_K3S1_SSE), 4);
  EXPECT_EQ(zrkcnn_dw_kernel_lanes(ZRKCNN_DW_GENERIC), 1);
}

// The forward on every processor level this machine runs: the set follows
// the levels, and the output is the set's chain.
TEST(DwSelect, ForwardFollowsTheCpuLevel) {
  Shape s;
  s.N = 2;
  s.C = 4;
  s.H = 13;
  s.W = 11;
  s.relu_term = 1;
  s.slope = 0.1f;
  int count = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&count);
  for (int i = 0; i < count; ++i) {
    zrk_test::ScopedCpuLevel cpu(levels[i]);
    SCOPED_TRACE(zrk_test::cpu_level_name(levels[i]));
    const ZRKCNN_DW_KERNEL want = levels[i] == CpuLevel::Scalar    ? ZRKCNN_DW_GENERIC
                                  : levels[i] == CpuLevel::Avx2Fma ? ZRKCNN_DW_K3S1_FMA
                                                                   : ZRKCNN_DW_K3S1_SSE;
    Layer layer(s, 3, 8);
    dw_test::Pool pool(3);
    EXPECT_EQ(layer.forward(pool.get()), want);
    EXPECT_TRUE(dw_test::same_values(layer.result(), layer.chain(want == ZRKCNN_DW_K3S1_FMA)));
  }
}

// AVX without AVX2 but with FMA3 takes the FMA set.
// The levels are read once and kept; a probe installed over another, and the
// removal of every probe, each make the next call choose again.
TEST(DwSelect, KeptChoiceFollowsEveryProbeChange) {
  const int32_t hw = zrkcnn_dw_probe_set();
  const struct {
    CpuLevel level;
    int32_t set;
  } cases[] = {{CpuLevel::Avx2Fma, ZRKCNN_DW_SET_FMA},
               {CpuLevel::Avx, ZRKCNN_DW_SET_SSE},
               {CpuLevel::Sse42, ZRKCNN_DW_SET_SSE},
               {CpuLevel::Scalar, ZRKCNN_DW_SET_GENERIC}};
  for (const auto& c : cases) {
    if (!zrk_test::cpu_level_available(c.level)) continue;
    const char* name = zrk_test::cpu_level_name(c.level);
    {
      zrk_test::ScopedCpuLevel forced(c.level);
      EXPECT_EQ(zrkcnn_dw_probe_set(), c.set) << name;
      {
        zrk_test::ScopedFakeCpu none({}, 0);
        EXPECT_EQ(zrkcnn_dw_probe_set(), ZRKCNN_DW_SET_GENERIC) << name;
      }
      // Removing the fake removed every probe: the processor's own set.
      EXPECT_EQ(zrkcnn_dw_probe_set(), hw) << name;
    }
    EXPECT_EQ(zrkcnn_dw_probe_set(), hw) << name;
  }
}

TEST(DwSelect, AvxLevelOneWithFmaTakesTheFmaSet) {
  ZRK_SKIP_UNLESS_CPU(CpuLevel::Avx2Fma);
  using Regs = zrk_test::ScopedFakeCpu::Regs;
  const uint32_t ecx = (1u << 0) | (1u << 9) | (1u << 12) | (1u << 19) | (1u << 20) |
                       (1u << 27) | (1u << 28);
  const uint32_t edx = (1u << 25) | (1u << 26);
  zrk_test::ScopedFakeCpu cpu({{{0, 0}, Regs{7, 0, 0, 0}},
                               {{1, 0}, Regs{0, 0, ecx, edx}},
                               {{7, 0}, Regs{0, 0, 0, 0}}},
                              0x7);
  int32_t avx = -1;
  zrkutil_avx_level(&avx);
  ASSERT_EQ(avx, 1);
  EXPECT_EQ(zrkcnn_dw_probe_set(), ZRKCNN_DW_SET_FMA);
  Shape s;
  Layer layer(s);
  EXPECT_EQ(layer.forward(), ZRKCNN_DW_K3S1_FMA);
  EXPECT_TRUE(dw_test::same_values(layer.result(), layer.chain(true)));
}

// The slope of this call lives in the state; the shared parameter record is
// only read.
TEST(DwSelect, ForwardNeverWritesTheParameterRecord) {
  Shape s;
  s.relu_term = 0;
  s.slope = 0.25f;  // present but unused without relu_term
  Layer layer(s, 1, 3);
  const ZRKCNN_DWCONV_PARAM before = *layer.param();
  layer.forward();
  EXPECT_EQ(std::memcmp(&before, layer.param(), sizeof(before)), 0);
  EXPECT_EQ(layer.state()->slope, 1.0f);
  // Identity activation: negative sums stay as they are.
  std::vector<double> bound;
  const std::vector<double> ref = layer.reference(&bound);
  int negatives = 0;
  for (float v : layer.result()) negatives += v < 0;
  EXPECT_GT(negatives, 0);
  EXPECT_TRUE(dw_test::near_reference(layer.result(), ref, bound, 9));
}

// A single tap of −2 with relu_term 1 and slope 0.1 gives −0.2 in every set;
// without a bias term an all-zero input gives 0.
TEST(DwSelect, SmallExactResultsInEverySet) {
  Shape s;
  s.N = 1;
  s.C = 2;
  s.H = s.W = 3;
  s.ph = s.pw = 0;
  s.bias_term = 0;
  s.relu_term = 1;
  s.slope = 0.1f;
  for (ZRKCNN_DW_KERNEL id : {ZRKCNN_DW_K3S1_SSE, ZRKCNN_DW_K3S1_FMA, ZRKCNN_DW_GENERIC}) {
    if (!dw_check::runs_here(id)) continue;
    Layer layer(s);
    for (int i = 0; i < 9; ++i) layer.input()[i] = layer.input()[9 + i] = 1.0f;
    for (int t = 0; t < 18; ++t) layer.weights()[t] = 0.0f;
    layer.weights()[4] = -2.0f;
    zrkcnn_dw_broadcast_weights(layer.weights(), 18, 8, layer.state()->fma_weights);
    zrkcnn_dw_broadcast_weights(layer.weights(), 18, 4, layer.state()->sse_weights);
    layer.run(id);
    EXPECT_EQ(layer.output()[0], 0.1f * -2.0f) << zrkcnn_dw_kernel_name(id);
    EXPECT_EQ(layer.output()[1], 0.0f) << zrkcnn_dw_kernel_name(id);
    for (size_t i = 0; i < layer.in_count(); ++i) layer.input()[i] = 0.0f;
    layer.run(id);
    EXPECT_EQ(layer.output()[0], 0.0f);
    EXPECT_EQ(layer.output()[1], 0.0f);
  }
}

// What the forward does when the create's layout cannot serve the SIMD set.
TEST(DwSelect, ForwardStepsDownSafely) {
  Shape s;
  s.H = 9;
  s.W = 10;
  ZRK_SKIP_UNLESS_CPU(CpuLevel::Avx2Fma);
  zrk_test::ScopedCpuLevel cpu(CpuLevel::Avx2Fma);
  {  // the create laid only the SSE copy
    Layer layer(s);
    layer.state()->fma_weights = nullptr;
    EXPECT_EQ(layer.forward(), ZRKCNN_DW_K3S1_SSE);
    EXPECT_TRUE(dw_test::same_values(layer.result(), layer.chain(false)));
  }
  {  // no copy at all
    Layer layer(s);
    layer.state()->fma_weights = nullptr;
    layer.state()->sse_weights = nullptr;
    EXPECT_EQ(layer.forward(), ZRKCNN_DW_GENERIC);
    EXPECT_TRUE(dw_test::same_values(layer.result(), layer.chain(false)));
  }
  {  // a work area laid for a smaller input
    Layer layer(s);
    layer.state()->work_floats = layer.plane_floats() - 1;
    EXPECT_EQ(layer.forward(), ZRKCNN_DW_GENERIC);
    EXPECT_TRUE(dw_test::same_values(layer.result(), layer.chain(false)));
  }
  {  // a 3x3 stride-2 window larger than the padded input: the truncating
     // output formula still gives one row
    Shape t;
    t.H = 2;
    t.W = 9;
    t.ph = t.pw = 0;
    t.sh = t.sw = 2;
    ASSERT_EQ(dw_test::out_h(t), 1);
    Layer layer(t);
    EXPECT_EQ(layer.forward(), ZRKCNN_DW_GENERIC);
    EXPECT_TRUE(dw_test::same_values(layer.result(), layer.chain(false)));
  }
  {  // null arguments
    Layer layer(s);
    EXPECT_EQ(zrkcnn_dw_forward(nullptr, layer.in(), layer.out(), nullptr),
              ZRKCNN_DW_KERNEL_COUNT);
    EXPECT_EQ(zrkcnn_dw_forward(layer.state(), nullptr, layer.out(), nullptr),
              ZRKCNN_DW_KERNEL_COUNT);
  }
}

// Without a pool and with 1 or 15 workers the forward gives the same bits.
TEST(DwSelect, ForwardIndependentOfWorkers) {
  Shape s;
  s.N = 2;
  s.C = 20;
  s.H = 17;
  s.W = 21;
  Layer serial(s, 1, 11);
  serial.forward();
  const std::vector<float> want = serial.result();
  for (int threads : {1, 15}) {
    dw_test::Pool pool(threads);
    Layer layer(s, threads, 11);
    layer.forward(pool.get());
    EXPECT_TRUE(dw_test::same_values(layer.result(), want)) << threads;
  }
}

// The output hook: each output element in exactly one call, made once the
// kernel wrote it, for the kernels with the channel split (on the caller and
// on the pool) and for those that hand over all planes at the end; the same
// bits as without the hook.
TEST(DwSelect, OutputHookSeesEveryWrittenPlaneOnce) {
  struct Case {
    int k, stride, dilation, C, H, W;
  };
  // 3x3 and 5x5 at strides 1 and 2 (channel split, large enough for the
  // pool), 7x7 and a dilated 3x3 (no split), two images each.
  const Case cases[] = {{3, 1, 1, 32, 40, 40}, {5, 1, 1, 24, 37, 41}, {3, 2, 1, 32, 41, 40},
                        {5, 2, 1, 16, 30, 30}, {7, 1, 1, 8, 20, 23},  {3, 1, 2, 8, 19, 17}};
  for (const Case& c : cases) {
    Shape s;
    s.N = 2;
    s.C = c.C;
    s.H = c.H;
    s.W = c.W;
    s.kh = s.kw = c.k;
    s.sh = s.sw = c.stride;
    s.dh = s.dw = c.dilation;
    s.ph = s.pw = c.k / 2 * c.dilation;
    s.relu_term = 1;
    s.slope = 0.1f;
    Layer plain(s, 4, 21);
    plain.forward();
    const std::vector<float> want = plain.result();
    for (int threads : {1, 4}) {
      SCOPED_TRACE(s.str() + " threads " + std::to_string(threads));
      dw_test::Pool pool(threads);
      Layer layer(s, threads, 21);
      zrk_test::OutputHookRecorder rec(layer.output(), (int64_t)s.N * s.C * out_h(s), out_w(s));
      layer.state()->hook = rec.hook();
      layer.forward(pool.get());
      EXPECT_TRUE(dw_test::same_values(layer.result(), want));
      EXPECT_EQ(rec.out_of_range(), 0);
      EXPECT_EQ(rec.not_once(), 0);
      EXPECT_EQ(rec.changed_after(), 0);
    }
  }
}

TEST(DwSelect, Sizes) {
  ZRKCNN_DW_SIZES z;
  ASSERT_EQ(zrkcnn_dw_sizes(2, 32, 112, 112, 3, 3, 1, 1, 1, 1, 1, 1, 4, &z), ZRK_OK);
  EXPECT_EQ(z.out_h, 112);
  EXPECT_EQ(z.out_w, 112);
  EXPECT_EQ(z.plane_floats, 114 * 114 + 19);
  EXPECT_EQ(z.work_floats, (uint64_t)(114 * 114 + 19) * 4);
  EXPECT_EQ(z.work_bytes, (z.work_floats * 4 + 127) / 128 * 128);
  EXPECT_EQ(z.tap_entries, 18u);
  EXPECT_EQ(z.tap_bytes, 128u);
  EXPECT_EQ(z.fma_weight_floats, 9u * 32 * 8);
  EXPECT_EQ(z.sse_weight_bytes, 9u * 32 * 16);
  EXPECT_EQ(z.ones_floats, 112u * 112);
  EXPECT_EQ(z.zero_bias_bytes, 128u);
  EXPECT_EQ(z.output_floats, 2u * 32 * 112 * 112);

  EXPECT_EQ(zrkcnn_dw_sizes(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, nullptr), ZRK_ERR_NULL);
  // Empty output, bad arguments, products past 64 bits, taps past 32 bits.
  EXPECT_EQ(zrkcnn_dw_sizes(1, 1, 2, 2, 3, 3, 1, 1, 0, 0, 1, 1, 1, &z), ZRK_ERR_PARAM);
  EXPECT_EQ(z.plane_floats, 0);
  EXPECT_EQ(zrkcnn_dw_sizes(1, 1, 4, 4, 3, 3, 0, 1, 0, 0, 1, 1, 1, &z), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_dw_sizes(1, 1, 4, 4, 3, 3, 1, 1, -1, 0, 1, 1, 1, &z), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_dw_sizes(1, 1, 4, 4, 3, 3, 1, 1, 0, 0, 1, 1, 0, &z), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_dw_sizes(INT32_MAX, INT32_MAX, 65536, 65536, 1, 1, 1, 1, 0, 0, 1, 1, 1, &z),
            ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_dw_sizes(1, 1, 4, 1 << 29, 3, 3, 1, 1, 1, 1, 1, 1, 1, &z), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_dw_sizes(1, 1, 4, 1 << 20, 3, 3, 1, 1, 1, 1, 1, 1, 1, &z), ZRK_OK);
}

}  // namespace
