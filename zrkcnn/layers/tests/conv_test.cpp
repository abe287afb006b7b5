// Convolution layer, CPU build: both kinds on every kernel set against a
// double-precision direct convolution and a cv::dnn Convolution layer, pool
// forms against one thread, the kind rule, memory and the bad-parameter table.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "conv_test_util.h"
#include "cpukernels/gemm/zrk_gemm.h"
#include "cpukernels/winograd/zrk_winograd.h"
#include "testkit/conv_window_ref.h"
#include "testkit/cpu_override.h"
#include "zrkcnn/layers/conv_layer.h"

namespace {

using namespace conv_test;
using zrk_test::CpuLevel;
using zrk_test::ScopedCpuLevel;

struct ConvCase {
  const char* name;
  int32_t n, c, h, w;  // bottom
  int32_t k, group;
  int32_t kh, kw, sh, sw, ph, pw, dh, dw;
  int32_t bias, relu;
  float slope;
  int32_t is_tf;
};

std::string hyper_of(const ConvCase& c) {
  std::string s = zrk_test::window_hyper(c) + " relu_term:" + std::to_string(c.relu) +
                  " is_tf:" + std::to_string(c.is_tf);
  // After "relu_term", so that its lookup finds the short key first.
  char slope[64];
  std::snprintf(slope, sizeof slope, " relu_term_negative_slope:%.9g", c.slope);
  return s + slope;
}

using ConvData = zrk_test::WindowData;

ConvData make_data(const ConvCase& c, uint32_t seed) { return zrk_test::window_data(c, seed); }

std::vector<uint8_t> conv_blobs(const ConvCase& c, const ConvData& d) {
  return zrk_test::window_blobs(c, d, {c.k, c.c / c.group, c.kh, c.kw});
}

// Pads in effect: symmetric, or "same" from the input size (no dilation in
// the total, which may be negative).
void pads_of(const ConvCase& c, int32_t* pt, int32_t* pb, int32_t* pl, int32_t* pr) {
  if (!c.is_tf) {
    *pt = *pb = c.ph;
    *pl = *pr = c.pw;
    return;
  }
  const int32_t th = c.sh * (c.h / c.sh - 1) + c.kh - c.h,
                tw = c.sw * (c.w / c.sw - 1) + c.kw - c.w;
  *pt = th / 2;
  *pb = th - *pt;
  *pl = tw / 2;
  *pr = tw - *pl;
}

using Reference = zrk_test::WindowReference;

Reference direct_conv(const ConvCase& c, const ConvData& d) {
  int32_t pt, pb, pl, pr;
  pads_of(c, &pt, &pb, &pl, &pr);
  Reference r;
  r.oh = (c.h + pt + pb - c.dh * (c.kh - 1) - 1) / c.sh + 1;
  r.ow = (c.w + pl + pr - c.dw * (c.kw - 1) - 1) / c.sw + 1;
  const int32_t icg = c.c / c.group, ocg = c.k / c.group;
  r.out.assign((size_t)c.n * c.k * r.oh * r.ow, 0.0);
  r.scale.assign(r.out.size(), 0.0);
  for (int32_t n = 0; n < c.n; ++n)
    for (int32_t o = 0; o < c.k; ++o) {
      const int32_t g = o / ocg;
      for (int32_t y = 0; y < r.oh; ++y)
        for (int32_t x = 0; x < r.ow; ++x) {
          double s = c.bias ? d.bias[o] : 0.0, a = std::fabs(s);
          for (int32_t ci = 0; ci < icg; ++ci)
            for (int32_t i = 0; i < c.kh; ++i)
              for (int32_t j = 0; j < c.kw; ++j) {
                const int32_t yy = y * c.sh - pt + i * c.dh, xx = x * c.sw - pl + j * c.dw;
                if (yy < 0 || yy >= c.h || xx < 0 || xx >= c.w) continue;
                const double v = d.input[(((size_t)n * c.c + g * icg + ci) * c.h + yy) * c.w + xx];
                const double wv = d.weights[(((size_t)o * icg + ci) * c.kh + i) * c.kw + j];
                s += v * wv;
                a += std::fabs(v * wv);
              }
          if (c.relu && !(s > 0)) s *= c.slope;
          const size_t at = (((size_t)n * c.k + o) * r.oh + y) * r.ow + x;
          r.out[at] = s;
          r.scale[at] = a;
        }
    }
  return r;
}

// A one-layer cv::dnn net (plus ReLU for the activation) on the same data.
// OpenCV's ReLU with negative_slope is the same leaky rectifier.
std::vector<float> opencv_conv(const ConvCase& c, const ConvData& d) {
  const int wshape[4] = {c.k, c.c / c.group, c.kh, c.kw};
  cv::dnn::LayerParams lp = zrk_test::cv_window_layer(c, "conv", "Convolution", d, wshape);
  cv::dnn::Net net;
  net.addLayerToPrev(lp.name, lp.type, lp);
  if (c.relu) {
    cv::dnn::LayerParams rp;
    rp.name = "relu";
    rp.type = "ReLU";
    rp.set("negative_slope", c.slope);
    net.addLayerToPrev(rp.name, rp.type, rp);
  }
  return zrk_test::cv_window_forward(net, c, d);
}

// clang-format off
const ConvCase kCases[] = {
  // name                      n  c   h   w   k  g  kh kw sh sw ph pw dh dw bias relu slope  tf
  {"winograd 3x3",            1, 8, 12, 12, 16, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f,  0},
  {"winograd leaky no bias",  1, 5, 17, 19,  7, 1, 3, 3, 1, 1, 1, 1, 1, 1, 0, 1, 0.25f, 0},
  {"winograd batch relu",     2,40, 10, 11,  9, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0.0f,  0},
  {"grouped batch",           2, 8,  9,  7, 12, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f,  0},
  {"dilated leaky",           1, 6, 11, 10,  5, 1, 3, 3, 1, 1, 2, 2, 2, 2, 1, 1, 0.1f,  0},
  {"strided relu no bias",    1, 4, 15, 13,  7, 1, 5, 3, 2, 3, 2, 1, 1, 1, 0, 1, 0.0f,  0},
  {"pointwise",               2,16,  7,  9,  8, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0.0f,  0},
  {"pointwise grouped leaky", 1,12,  5,  5,  6, 3, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 0.2f,  0},
  {"asymmetric window",       1, 3, 10, 10,  4, 1, 2, 4, 1, 1, 3, 0, 1, 2, 1, 0, 0.0f,  0},
  {"9x9 takes winograd",      1, 3,  9,  9,  5, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0.0f,  0},
  {"8x10 takes gemm",         1, 3,  8, 10,  5, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0.0f,  0},
  {"K above 512",             1,64,  6,  6, 10, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f,  0},
  {"N above 1024",            1, 3, 40, 40,  5, 1, 3, 3, 1, 1, 1, 1, 2, 2, 1, 0, 0.0f,  0},
  {"same pads stride 2",      1, 4,  7,  8,  6, 1, 3, 3, 2, 2, 0, 0, 1, 1, 1, 1, 0.0f,  1},
  {"same pads negative",      1, 3,  7,  7,  2, 1, 1, 1, 2, 2, 0, 0, 1, 1, 1, 0, 0.0f,  1},
  {"same pads 3x3 stride 1",  2, 5, 12, 12,  4, 1, 3, 3, 1, 1, 0, 0, 1, 1, 0, 1, 0.3f,  1},
  // group = channels: the depthwise kernels, their vector bodies and tails
  {"depthwise 3x3 leaky",     1, 8, 12, 11,  8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0.1f,  0},
  {"depthwise s2 no bias",    2, 6,  9, 13,  6, 6, 3, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0.0f,  0},
  {"depthwise 5x5 relu",      1, 5,  7, 19,  5, 5, 5, 5, 1, 1, 2, 2, 1, 1, 1, 1, 0.0f,  0},
  {"depthwise dilated 3x2",   1, 3, 10,  9,  3, 3, 3, 2, 1, 2, 2, 0, 2, 1, 1, 0, 0.0f,  0},
  {"depthwise 1x1 plane",     1, 4,  1,  1,  4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f,  0},
  {"depthwise same pads",     1, 4,  7,  8,  4, 4, 3, 3, 2, 2, 0, 0, 1, 1, 1, 1, 0.0f,  1},
  // bands of output rows over the pool: two K blocks, a width prime to 16
  {"K above 512 in bands",    1,64, 23, 23, 10, 1, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 0.1f,  0},
  {"few channels in bands",   2, 3, 61, 37, 16, 1, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1, 0.0f,  0},
};
// clang-format on

struct RunResult {
  int32_t status = 0;
  int32_t kind = 0;
  std::vector<float> out;
  Shape4 top = {};
};

RunResult run_case(const ConvCase& c, const ConvData& d, int32_t threads, ZRKTHREAD_HANDLE pool) {
  RunResult r;
  Rig rig(CONV_TEST_SLOTS(conv));
  const zrk_test::WindowRun w =
      zrk_test::run_window(rig, hyper_of(c), conv_blobs(c, d), c, d.input, threads, pool);
  r.status = w.status;
  if (r.status != 0) return r;
  r.kind = zrkcnn_conv_select_kind(rig.layer.instance_data, &rig.layer);
  r.out = w.out;
  r.top = {w.top.n, w.top.c, w.top.h, w.top.w};
  return r;
}

bool winograd_rule(const ConvCase& c) {
  return c.kh == 3 && c.kw == 3 && c.sh == 1 && c.sw == 1 && c.ph == 1 && c.pw == 1 && c.dh == 1 &&
         c.dw == 1 && c.group == 1 && !c.is_tf && c.h * c.w > 80;
}

// Plays a machine on which other threads leave `free` processors: a job of
// any pool then gets that many runners at most.
void play_free_processors(int32_t free) {
  const int32_t cpus = ZRKTHREAD_GetProcessorCount();
  zrkthread_play_busy_machine(cpus > free ? cpus - free : 0);
}

TEST(ConvLayer, EveryCaseEveryKernelSetAgainstDirectReference) {
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  zrk_test::Pool pool3(3);
  ASSERT_NE(pool3.get(), nullptr);
  uint32_t seed = 11;
  for (const ConvCase& c : kCases) {
    const ConvData d = make_data(c, seed += 7);
    const Reference ref = direct_conv(c, d);
    for (int li = 0; li < levels_n; ++li) {
      ScopedCpuLevel scoped(levels[li]);
      const std::string what = std::string(c.name) + " on " + zrk_test::cpu_level_name(levels[li]);
      const RunResult one = run_case(c, d, 1, nullptr);
      ASSERT_EQ(one.status, 0) << what;
      EXPECT_EQ(one.kind, winograd_rule(c) ? 4 : 5) << what;
      EXPECT_EQ(one.top.h, ref.oh) << what;
      EXPECT_EQ(one.top.w, ref.ow) << what;
      // Winograd F(6x6, 3x3) amplifies rounding by its transform constants.
      const double rel = one.kind == 4 ? 1e-4 : 2e-6;
      EXPECT_TRUE(near_all(one.out, ref.out, ref.scale, rel, 1e-6)) << what;
      // The pool forms give the single-thread bits.
      const RunResult three = run_case(c, d, 3, pool3.get());
      ASSERT_EQ(three.status, 0) << what;
      EXPECT_TRUE(same_bits(three.out, one.out)) << what << " (3 threads)";
    }
  }
}

TEST(ConvLayer, PoolFormsOfFifteenThreadsMatchOneThread) {
  zrk_test::Pool pool15(15), pool3(3);
  ASSERT_NE(pool15.get(), nullptr);
  for (const ConvCase& c : kCases) {
    const ConvData d = make_data(c, 99);
    const RunResult one = run_case(c, d, 1, nullptr);
    ASSERT_EQ(one.status, 0) << c.name;
    const RunResult many = run_case(c, d, 15, pool15.get());
    ASSERT_EQ(many.status, 0) << c.name;
    EXPECT_TRUE(same_bits(many.out, one.out)) << c.name;
    // Fifteen slices sized, but a pool of three runs them; and no pool at all.
    const RunResult fewer = run_case(c, d, 15, pool3.get());
    EXPECT_TRUE(same_bits(fewer.out, one.out)) << c.name;
    // Fifteen workers on a machine that leaves four processors free: the
    // work is cut for four runners, in slices laid for fifteen.
    play_free_processors(4);
    const RunResult busy = run_case(c, d, 15, pool15.get());
    zrkthread_play_busy_machine(-1);
    ASSERT_EQ(busy.status, 0) << c.name;
    EXPECT_TRUE(same_bits(busy.out, one.out)) << c.name << " (cut for four runners)";
    const RunResult none = run_case(c, d, 15, nullptr);
    EXPECT_TRUE(same_bits(none.out, one.out)) << c.name;
  }
}

// Products big enough to go to the pool in tiles of row parts x column
// bands: band edges inside output rows, row counts off the micro-kernel's
// group, last panels of 1 and 10 columns, one to three K blocks, pieces that
// end inside a band, stride and dilation in the expansion, a batch; pointwise
// layers, whose tiles read the input itself.
TEST(ConvLayer, TiledProductsGiveTheOneThreadBits) {
  const zrk_test::IdleMachine idle;  // the tiles, whatever the test machine runs
  // clang-format off
  const ConvCase tiled[] = {
    // name                       n   c   h   w    k  g  kh kw sh sw ph pw dh dw bias relu slope tf
    {"81 columns, 100 rows",      1, 64, 11, 11, 100, 1, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 0.1f, 0},
    {"wide plane, 13 rows",       2,  5, 40, 37,  13, 1, 3, 3, 1, 1, 0, 0, 1, 1, 0, 1, 0.2f, 0},
    {"three K blocks, 122 rows",  1,130,  8,  8, 122, 1, 3, 3, 1, 1, 0, 0, 1, 1, 1, 0, 0.0f, 0},
    {"strided dilated",           1, 20, 21, 19,  40, 1, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 0.0f, 0},
    {"pointwise, batch",          2, 96, 14, 13,  70, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0.1f, 0},
    {"pointwise grouped",         1,128, 12, 12, 190, 2, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 0.0f, 0},
    // Pieces of 512 columns or more (few threads, a wide image), whose
    // shorter pieces at the band ends would pack wider blocks than a slice.
    {"80x80, 24 rows",            1,  8, 80, 80,  24, 1, 5, 5, 1, 1, 2, 2, 1, 1, 1, 1, 0.0f, 0},
    {"120x120, 12 rows",          1,  4,120,120,  12, 1, 3, 1, 1, 1, 1, 0, 1, 1, 0, 1, 0.1f, 0},
    {"pointwise 100x100",         1, 16,100,100,  20, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0.0f, 0},
    {"pointwise 90x90",           1, 64, 90, 90,  16, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0.0f, 0},
  };
  // clang-format on
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  zrk_test::Pool pool2(2), pool3(3), pool4(4), pool8(8), pool15(15);
  // free: processors the machine plays free, so that the tiles are cut for
  // fewer runners than the slices are laid for (0: idle).
  const struct {
    int32_t threads;
    ZRKTHREAD_HANDLE pool;
    int32_t free;
  } forms[] = {{2, pool2.get(), 0},   {3, pool3.get(), 0},
               {4, pool4.get(), 0},   {8, pool8.get(), 0},
               {15, pool15.get(), 0}, {15, pool3.get(), 0},  // three workers claim the tiles
               {15, pool15.get(), 3}, {8, pool8.get(), 5}};
  for (const auto& f : forms) ASSERT_NE(f.pool, nullptr);
  uint32_t seed = 301;
  for (const ConvCase& c : tiled) {
    const ConvData d = make_data(c, seed += 5);
    const Reference ref = direct_conv(c, d);
    for (int li = 0; li < levels_n; ++li) {
      ScopedCpuLevel scoped(levels[li]);
      const std::string what = std::string(c.name) + " on " + zrk_test::cpu_level_name(levels[li]);
      const RunResult one = run_case(c, d, 1, nullptr);
      ASSERT_EQ(one.status, 0) << what;
      EXPECT_EQ(one.kind, 5) << what;
      EXPECT_TRUE(near_all(one.out, ref.out, ref.scale, 2e-6, 1e-6)) << what;
      for (const auto& f : forms) {
        if (f.free > 0) play_free_processors(f.free);
        const RunResult many = run_case(c, d, f.threads, f.pool);
        if (f.free > 0) zrkthread_play_idle_machine(true);
        const std::string form = what + ", " + std::to_string(f.threads) + " threads, " +
                                 std::to_string(f.free) + " free";
        ASSERT_EQ(many.status, 0) << form;
        EXPECT_TRUE(same_bits(many.out, one.out)) << form;
      }
    }
  }
}

// A group equal to the channel count takes the depthwise kernels: the
// ConvolutionDepthwise layer's bits on the same weights, on every level.
TEST(ConvLayer, GroupEqualToChannelsGivesTheDepthwiseLayersBits) {
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  zrk_test::Pool pool3(3);
  int cases = 0;
  for (const ConvCase& c : kCases) {
    if (c.group != c.c || c.k != c.c || c.is_tf) continue;
    ++cases;
    const ConvData d = make_data(c, 5);
    for (int li = 0; li < levels_n; ++li) {
      ScopedCpuLevel scoped(levels[li]);
      const std::string what = std::string(c.name) + " on " + zrk_test::cpu_level_name(levels[li]);
      Rig dw(CONV_TEST_SLOTS(dwconv));
      ASSERT_EQ(dw.build_model(hyper_of(c).c_str(), conv_blobs(c, d)), 0) << what;
      ASSERT_EQ(dw.build_layer({c.n, c.c, c.h, c.w}, 1, nullptr), 0) << what;
      ASSERT_EQ(dw.run(d.input), 0) << what;
      for (int32_t threads : {1, 3}) {
        const RunResult conv = run_case(c, d, threads, threads > 1 ? pool3.get() : nullptr);
        ASSERT_EQ(conv.status, 0) << what;
        EXPECT_TRUE(same_bits(conv.out, dw.top())) << what << ", " << threads << " threads";
      }
    }
  }
  EXPECT_GE(cases, 4);
}

TEST(ConvLayer, AgainstOpenCvConvolution) {
  // OpenCV's "same" padding is TensorFlow's (never negative, dilation in the
  // total), not this layer's is_tf rule, so those cases are left to the
  // direct reference.
  uint32_t seed = 300;
  for (const ConvCase& c : kCases) {
    if (c.is_tf) continue;
    const ConvData d = make_data(c, seed += 3);
    const RunResult ours = run_case(c, d, 1, nullptr);
    ASSERT_EQ(ours.status, 0) << c.name;
    const std::vector<float> theirs = opencv_conv(c, d);
    const Reference ref = direct_conv(c, d);
    std::vector<double> want(theirs.begin(), theirs.end());
    EXPECT_TRUE(near_all(ours.out, want, ref.scale, 2e-4, 1e-5)) << c.name;
  }
}

// The Winograd kind and the matrix-product kind compute the same
// convolution: pad 1 in the layer versus a zero border laid into the input
// with pad 0 (which takes the matrix product).
TEST(ConvLayer, WinogradAgainstGemmOnEveryKernelSet) {
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  zrk_test::Pool pool4(4);
  const ConvCase wino = {"w", 2, 13, 14, 23, 11, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0.125f, 0};
  ConvCase gemm = wino;
  gemm.h += 2;
  gemm.w += 2;
  gemm.ph = gemm.pw = 0;
  const ConvData d = make_data(wino, 5);
  ConvData padded = d;
  padded.input.assign((size_t)gemm.n * gemm.c * gemm.h * gemm.w, 0.0f);
  for (int32_t n = 0; n < wino.n; ++n)
    for (int32_t ch = 0; ch < wino.c; ++ch)
      for (int32_t y = 0; y < wino.h; ++y)
        for (int32_t x = 0; x < wino.w; ++x)
          padded.input[(((size_t)n * gemm.c + ch) * gemm.h + y + 1) * gemm.w + x + 1] =
              d.input[(((size_t)n * wino.c + ch) * wino.h + y) * wino.w + x];
  const Reference ref = direct_conv(wino, d);
  for (int li = 0; li < levels_n; ++li) {
    ScopedCpuLevel scoped(levels[li]);
    const char* level = zrk_test::cpu_level_name(levels[li]);
    const RunResult w = run_case(wino, d, 4, pool4.get());
    const RunResult g = run_case(gemm, padded, 4, pool4.get());
    ASSERT_EQ(w.status, 0) << level;
    ASSERT_EQ(g.status, 0) << level;
    EXPECT_EQ(w.kind, 4) << level;
    EXPECT_EQ(g.kind, 5) << level;
    std::vector<double> gd(g.out.begin(), g.out.end());
    EXPECT_TRUE(near_all(w.out, gd, ref.scale, 1e-4, 1e-6)) << level;
  }
}

TEST(ConvLayer, KernelSetFollowsTheCpuLevel) {
  struct Want {
    CpuLevel level;
    uint32_t lanes;
  };
  for (const Want k : {Want{CpuLevel::Scalar, 1}, Want{CpuLevel::Sse42, 4}, Want{CpuLevel::Avx, 8},
                       Want{CpuLevel::Avx2Fma, 8}}) {
    if (!zrk_test::cpu_level_available(k.level)) continue;
    ScopedCpuLevel scoped(k.level);
    const ConvCase c = kCases[0];
    const ConvData d = make_data(c, 1);
    Rig rig(CONV_TEST_SLOTS(conv));
    ASSERT_EQ(rig.build_model(hyper_of(c).c_str(), conv_blobs(c, d)), 0);
    ASSERT_EQ(rig.build_layer({c.n, c.c, c.h, c.w}), 0);
    ASSERT_EQ(rig.run(d.input), 0);
    EXPECT_EQ(rig.cpu.conv_lanes, k.lanes) << zrk_test::cpu_level_name(k.level);
  }
}

TEST(ConvLayer, RecordFlagsWithoutOsSupportTakeNoAvxPath) {
  // The net's record says AVX2 and FMA (processor flags), but the OS-aware
  // levels say SSE4.2 only: neither the packed multiply nor an 8-lane set.
  ScopedCpuLevel scoped(CpuLevel::Sse42);
  const ConvCase gemm = kCases[3];
  const ConvData d = make_data(gemm, 2);
  Rig rig(CONV_TEST_SLOTS(conv));
  rig.cpu.avx = rig.cpu.avx2 = rig.cpu.fma = 1;
  rig.cpu.sse42 = 1;
  ASSERT_EQ(rig.build_model(hyper_of(gemm).c_str(), conv_blobs(gemm, d)), 0);
  ASSERT_EQ(rig.build_layer({gemm.n, gemm.c, gemm.h, gemm.w}, 4), 0);
  EXPECT_EQ(rig.layer_needs[0].size, 768u);  // no packed weights
  ASSERT_EQ(rig.run(d.input), 0);
  EXPECT_EQ(rig.cpu.conv_lanes, 4u);
  const Reference ref = direct_conv(gemm, d);
  EXPECT_TRUE(near_all(rig.top(), ref.out, ref.scale, 2e-6, 1e-6));
}

// Memory of the packed path: 768-byte record, packed weights and the zero
// bias in need 0; top, column matrix and T workspace slices in need 1.
TEST(ConvLayer, MemoryNeedsOfThePackedPath) {
  if (!zrk_test::cpu_level_available(CpuLevel::Avx2Fma)) GTEST_SKIP() << "no AVX2/FMA";
  const ConvCase c = {"m", 1, 6, 28, 25, 10, 1, 3, 3, 1, 1, 0, 0, 1, 1, 0, 0, 0.0f, 0};
  const ConvData d = make_data(c, 3);
  Rig rig(CONV_TEST_SLOTS(conv));
  ASSERT_EQ(rig.build_model(hyper_of(c).c_str(), conv_blobs(c, d)), 0);
  ASSERT_EQ(rig.build_layer({c.n, c.c, c.h, c.w}, 4), 0);
  const int32_t N = 26 * 23, K = 6 * 9;
  ASSERT_EQ(N, 598);
  int64_t ws = 0;
  zrkcnn_gemm_workspace_size(N, K, 4, &ws, nullptr);
  EXPECT_EQ(rig.layer_needs[0].size, 768u + zrk_round128_u(10 * K * 4) + zrk_round128_u(10 * 4));
  EXPECT_EQ(rig.layer_needs[1].size,
            zrk_round128_u(10ull * N * 4) + zrk_round128_u((uint64_t)K * N * 4) + (uint64_t)ws);
  EXPECT_EQ(rig.net_pools->used(1), rig.layer_needs[1].size);
  // One thread: round-up-128(4 kb nb).
  Rig one(CONV_TEST_SLOTS(conv));
  ASSERT_EQ(one.build_model(hyper_of(c).c_str(), conv_blobs(c, d)), 0);
  ASSERT_EQ(one.build_layer({c.n, c.c, c.h, c.w}, 1), 0);
  // kb(54) = 54, nb(598) = round-up-16(299) = 304.
  EXPECT_EQ(one.layer_needs[1].size, zrk_round128_u(10ull * N * 4) +
                                         zrk_round128_u((uint64_t)K * N * 4) +
                                         zrk_round128_u(4ull * 54 * 304));
  // A pool that holds one byte less than the need is refused.
  Rig tight(CONV_TEST_SLOTS(conv));
  ASSERT_EQ(tight.build_model(hyper_of(c).c_str(), conv_blobs(c, d)), 0);
  EXPECT_EQ(tight.build_layer({c.n, c.c, c.h, c.w}, 4, nullptr, 1, 1), ZRKCNN_ERR_POOL);
  Rig tight0(CONV_TEST_SLOTS(conv));
  ASSERT_EQ(tight0.build_model(hyper_of(c).c_str(), conv_blobs(c, d)), 0);
  EXPECT_EQ(tight0.build_layer({c.n, c.c, c.h, c.w}, 4, nullptr, 0, 1), ZRKCNN_ERR_POOL);
}

TEST(ConvLayer, WinogradMemoryAndPointwiseHasNoColumns) {
  const ConvCase w = kCases[0];
  const ConvData d = make_data(w, 4);
  Rig rig(CONV_TEST_SLOTS(conv));
  ASSERT_EQ(rig.build_model(hyper_of(w).c_str(), conv_blobs(w, d)), 0);
  ASSERT_EQ(rig.build_layer({w.n, w.c, w.h, w.w}, 2), 0);
  ZRKCNN_WINO_SIZES ws;
  ASSERT_EQ(zrkcnn_wino_work_sizes(w.c, w.k, w.h, w.w, 3, 3, 1, 1, &ws), 0);
  EXPECT_EQ(rig.layer_needs[0].size, 768u);
  EXPECT_EQ(rig.layer_needs[1].size,
            zrk_round128_u(16ull * 12 * 12 * 4) + ws.v_bytes + ws.u_bytes + ws.m_bytes);

  const ConvCase p = kCases[6];  // pointwise
  const ConvData pd = make_data(p, 5);
  Rig pr(CONV_TEST_SLOTS(conv));
  ASSERT_EQ(pr.build_model(hyper_of(p).c_str(), conv_blobs(p, pd)), 0);
  ASSERT_EQ(pr.build_layer({p.n, p.c, p.h, p.w}, 1), 0);
  const uint64_t top = zrk_round128_u(2ull * 8 * 7 * 9 * 4);
  if (zrk_test::cpu_level_available(CpuLevel::Avx2Fma)) {
    EXPECT_EQ(pr.layer_needs[1].size, top + zrk_round128_u(4ull * 16 * 63));
  } else {
    EXPECT_EQ(pr.layer_needs[1].size, top);
  }
}

TEST(ConvLayer, ModelMemoryAndBlobs) {
  const ConvCase c = kCases[3];
  const ConvData d = make_data(c, 6);
  Rig rig(CONV_TEST_SLOTS(conv));
  ASSERT_EQ(rig.build_model(hyper_of(c).c_str(), conv_blobs(c, d)), 0);
  EXPECT_EQ(rig.model_pools->used(0), 256u);
  EXPECT_EQ(rig.model_pools->used(1), zrk_round128_u(d.weights.size() * 4) + 128u);
  const auto* p = static_cast<const ZRKCNN_CONV_PARAM*>(rig.desc.model_data);
  EXPECT_EQ(std::memcmp(p->weights.host, d.weights.data(), d.weights.size() * 4), 0);
  EXPECT_EQ(p->weights.device, nullptr);
  EXPECT_EQ(p->group, 4);
  // Pool 1 one byte short.
  Rig short1(CONV_TEST_SLOTS(conv));
  EXPECT_EQ(short1.build_model(hyper_of(c).c_str(), conv_blobs(c, d), 1, 1), ZRKCNN_ERR_POOL);
  Rig short0(CONV_TEST_SLOTS(conv));
  EXPECT_EQ(short0.build_model(hyper_of(c).c_str(), conv_blobs(c, d), 0, 1), ZRKCNN_ERR_POOL);
}

TEST(ConvLayer, SmallerInputsReuseTheCreatedLayer) {
  // Created for 16x16 (Winograd), run at 8x9 (72 pixels: the rule says the
  // matrix product, whose buffers were never laid) and at 16x16 again.
  const ConvCase big = {"b", 1, 4, 16, 16, 6, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0.0f, 0};
  ConvCase small = big;
  small.h = 8;
  small.w = 9;
  const ConvData d = make_data(big, 8);
  ConvData ds = d;
  ds.input.resize((size_t)small.c * small.h * small.w);
  Rig rig(CONV_TEST_SLOTS(conv));
  ASSERT_EQ(rig.build_model(hyper_of(big).c_str(), conv_blobs(big, d)), 0);
  ASSERT_EQ(rig.build_layer({1, 4, 16, 16}), 0);
  const Shape4 s_small = {1, 4, 8, 9};
  ASSERT_EQ(rig.run(ds.input, &s_small), 0);
  const Reference rs = direct_conv(small, ds);
  EXPECT_TRUE(near_all(rig.top(), rs.out, rs.scale, 1e-4, 1e-6));
  const Shape4 s_big = {1, 4, 16, 16};
  ASSERT_EQ(rig.run(d.input, &s_big), 0);
  const Reference rb = direct_conv(big, d);
  EXPECT_TRUE(near_all(rig.top(), rb.out, rb.scale, 1e-4, 1e-6));
  // Larger than the creation shape: refused, nothing written past the top.
  const Shape4 s_larger = {1, 4, 17, 16};
  std::vector<float> larger((size_t)4 * 17 * 16, 1.0f);
  EXPECT_EQ(rig.run(larger, &s_larger), ZRKCNN_ERR_VALUE);

  // The matrix product on a smaller input whose block rule needs a larger
  // workspace: N 1024 at creation (nb 256), N 600 later (nb 304).
  const ConvCase g = {"g", 1, 3, 32, 32, 4, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0.0f, 0};
  ConvCase gs = g;
  gs.h = 24;
  gs.w = 25;
  const ConvData gd = make_data(g, 9);
  ConvData gsd = gd;
  gsd.input.resize((size_t)3 * 24 * 25);
  for (int32_t threads : {1, 2}) {
    zrk_test::Pool pool(threads);
    Rig r(CONV_TEST_SLOTS(conv));
    ASSERT_EQ(r.build_model(hyper_of(g).c_str(), conv_blobs(g, gd)), 0);
    ASSERT_EQ(r.build_layer({1, 3, 32, 32}, threads, threads > 1 ? pool.get() : nullptr), 0);
    const Shape4 s = {1, 3, 24, 25};
    ASSERT_EQ(r.run(gsd.input, &s), 0);
    const Reference rr = direct_conv(gs, gsd);
    EXPECT_TRUE(near_all(r.top(), rr.out, rr.scale, 2e-6, 1e-6)) << threads;
  }
}

TEST(ConvLayer, TasksLeaveTheFloatModesOfPoolThreads) {
  if (!zrk_test::cpu_level_available(CpuLevel::Avx2Fma)) GTEST_SKIP() << "no AVX2/FMA";
  // New threads inherit the creator's float modes, and an earlier process
  // call leaves flush-to-zero set on this thread: start from a known state.
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved & ~0x8040u);
  zrk_test::Pool pool(3);
  _mm_setcsr(saved);
  const ConvCase c = kCases[3];
  const ConvData d = make_data(c, 10);
  ASSERT_EQ(run_case(c, d, 3, pool.get()).status, 0);
  struct Probe {
    unsigned csr[3];
  } probe = {};
  ZRKTHREAD_Run(
      pool.get(),
      [](void* ctx, int32_t, int32_t worker) {
        static_cast<Probe*>(ctx)->csr[worker] = _mm_getcsr();
      },
      &probe, 3);
  for (unsigned csr : probe.csr) EXPECT_EQ(csr & 0x8040u, 0u);
}

TEST(ConvLayer, SameShapesOfTheEdgeCases) {
  // in_h 7, stride 2, kernel 1: total -2, pads -1 and -1, out_h 3.
  const ConvCase c = kCases[14];
  const ConvData d = make_data(c, 12);
  Rig rig(CONV_TEST_SLOTS(conv));
  ASSERT_EQ(rig.build_model(hyper_of(c).c_str(), conv_blobs(c, d)), 0);
  ASSERT_EQ(rig.build_layer({c.n, c.c, c.h, c.w}), 0);
  EXPECT_EQ(rig.layer.tops[0].h, 3);
  EXPECT_EQ(rig.layer.tops[0].w, 3);
  EXPECT_EQ(rig.layer.tops[0].ndim, 4);
  // The shared model record is not written by the shapes.
  const auto* p = static_cast<const ZRKCNN_CONV_PARAM*>(rig.desc.model_data);
  EXPECT_EQ(p->pad_h, 0);
  EXPECT_EQ(p->pad_w, 0);
}

TEST(ConvLayer, BadHyperParameters) {
  const std::vector<float> w9(9 * 2, 0.1f), w9x4(9 * 4, 0.1f), b2(2, 0.0f);
  const std::vector<uint8_t> good = blob_section({{{2, 1, 3, 3}, w9}, {{1, 2, 1, 1}, b2}});
  const std::vector<uint8_t> weights_only = blob_section({{{2, 1, 3, 3}, w9}});
  using Case = zrk_test::HyperCase;
  const Case cases[] = {
      {"no kernel", "num_output:2", good, ZRKCNN_ERR_GRAPH},
      {"no num_output", "kernel_size:3", good, ZRKCNN_ERR_GRAPH},
      {"unreadable num_output", "kernel_size:3 num_output:x", good, ZRKCNN_ERR_GRAPH},
      {"unreadable pad", "kernel_size:3 num_output:2 pad:?", good, ZRKCNN_ERR_GRAPH},
      {"slope key before relu_term",  // "relu_term" is not found inside the slope key
       "kernel_size:3 num_output:2 relu_term_negative_slope:0.1 relu_term:1", good, 0},
      {"unreadable group", "kernel_size:3 num_output:2 group:g", good, ZRKCNN_ERR_GRAPH},
      {"num_output 0", "kernel_size:3 num_output:0", good, ZRKCNN_ERR_VALUE},
      {"group 0", "kernel_size:3 num_output:2 group:0", good, ZRKCNN_ERR_VALUE},
      {"stride 0", "kernel_size:3 num_output:2 stride:0", good, ZRKCNN_ERR_VALUE},
      {"stride_w 0", "kernel_size:3 num_output:2 stride_w:0", good, ZRKCNN_ERR_VALUE},
      {"dilation 0", "kernel_size:3 num_output:2 dilation:0", good, ZRKCNN_ERR_VALUE},
      {"dilation -1", "kernel_size:3 num_output:2 dilation_h:-1", good, ZRKCNN_ERR_VALUE},
      {"pad -1", "kernel_size:3 num_output:2 pad:-1", good, ZRKCNN_ERR_VALUE},
      {"kernel 0", "kernel_size:0 num_output:2", good, ZRKCNN_ERR_VALUE},
      {"bias_term 2", "kernel_size:3 num_output:2 bias_term:2", good, ZRKCNN_ERR_VALUE},
      {"bias_term -1", "kernel_size:3 num_output:2 bias_term:-1", good, ZRKCNN_ERR_VALUE},
      {"relu_term 2", "kernel_size:3 num_output:2 relu_term:2", good, ZRKCNN_ERR_VALUE},
      {"is_tf -1", "kernel_size:3 num_output:2 is_tf:-1", good, ZRKCNN_ERR_VALUE},
      {"group does not divide num_output", "kernel_size:3 num_output:2 group:4", good,
       ZRKCNN_ERR_VALUE},
      {"one blob for a biased layer", "kernel_size:3 num_output:2", weights_only, ZRKCNN_ERR_VALUE},
      {"two blobs without bias", "kernel_size:3 num_output:2 bias_term:0", good, ZRKCNN_ERR_VALUE},
      {"no blobs", "kernel_size:3 num_output:2", {}, ZRKCNN_ERR_VALUE},
      {"weights for 4 outputs", "kernel_size:3 num_output:2",
       blob_section({{{4, 1, 3, 3}, w9x4}, {{1, 2, 1, 1}, b2}}), ZRKCNN_ERR_VALUE},
      {"weights of another kernel", "kernel_size:3 kernel_w:3 kernel_h:2 num_output:2", good,
       ZRKCNN_ERR_VALUE},
      {"bias of 3 values", "kernel_size:3 num_output:2",
       blob_section({{{2, 1, 3, 3}, w9}, {{1, 3, 1, 1}, {0, 0, 0}}}), ZRKCNN_ERR_VALUE},
      {"section shorter than it says", "kernel_size:3 num_output:2",
       std::vector<uint8_t>(good.begin(), good.end() - 4), ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) {
    Rig rig(CONV_TEST_SLOTS(conv));
    EXPECT_EQ(rig.build_model(c.hyper, c.blobs), c.status) << c.what;
    // The create slot gives the same answer as the size slot.
    rig.desc.hyper = c.hyper;
    rig.desc.blobs = c.blobs.empty() ? nullptr : c.blobs.data();
    rig.desc.blobs_size = (uint32_t)c.blobs.size();
    uint64_t sizes[3] = {4096, 4096, 4096};
    Pools pools(sizes);
    void* data = nullptr;
    EXPECT_EQ(zrkcnn_conv_model_create(c.hyper, rig.desc.blobs, &rig.desc, pools.p, &data),
              c.status)
        << c.what;
  }
}

TEST(ConvLayer, BadShapesAtReshape) {
  const std::vector<float> w(2 * 3 * 9, 0.1f), b(2, 0.0f);
  const std::vector<uint8_t> blobs = blob_section({{{2, 3, 3, 3}, w}, {{1, 2, 1, 1}, b}});
  struct Case {
    const char* what;
    Shape4 bottom;
    int32_t ndim;
    int32_t bottoms, tops;
    int32_t status;
  };
  const Case cases[] = {
      {"input channels differ from the weights", {1, 4, 8, 8}, 4, 1, 1, ZRKCNN_ERR_VALUE},
      {"window larger than the padded input", {1, 3, 2, 8}, 4, 1, 1, ZRKCNN_ERR_VALUE},
      {"3-D bottom", {1, 3, 8, 8}, 3, 1, 1, ZRKCNN_ERR_GRAPH},
      {"empty bottom", {1, 3, 0, 8}, 4, 1, 1, ZRKCNN_ERR_GRAPH},
      {"two bottoms", {1, 3, 8, 8}, 4, 2, 1, ZRKCNN_ERR_GRAPH},
      {"two tops", {1, 3, 8, 8}, 4, 1, 2, ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    Rig rig(CONV_TEST_SLOTS(conv));
    ASSERT_EQ(rig.build_model("kernel_size:3 num_output:2", blobs), 0);
    rig.layer.bottoms[1] = &rig.bottoms[0];
    rig.layer.bottom_count = c.bottoms;
    rig.layer.top_count = c.tops;
    rig.set_bare_bottom(c.ndim, c.bottom);
    ZRK_MEM_TAB needs[3] = {};
    EXPECT_EQ(zrkcnn_conv_layer_mem_size(&rig.layer, needs), c.status) << c.what;
    EXPECT_EQ(zrkcnn_conv_reshape(nullptr, &rig.layer), c.status) << c.what;
    uint64_t sizes[3] = {1 << 16, 1 << 16, 1 << 16};
    Pools pools(sizes);
    void* data = nullptr;
    EXPECT_EQ(zrkcnn_conv_layer_create(&rig.layer, pools.p, &data), c.status) << c.what;
  }
  // Null arguments.
  Rig rig(CONV_TEST_SLOTS(conv));
  ASSERT_EQ(rig.build_model("kernel_size:3 num_output:2", blobs), 0);
  ZRK_MEM_TAB needs[3] = {};
  EXPECT_EQ(zrkcnn_conv_layer_mem_size(nullptr, needs), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_conv_layer_mem_size(&rig.layer, nullptr), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_conv_forward(nullptr, &rig.layer), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_conv_model_create("kernel_size:3 num_output:2", blobs.data(), nullptr,
                                     rig.model_pools->p, &rig.desc.model_data),
            ZRKCNN_ERR_NULL);
  // A null input pointer at forward.
  ASSERT_EQ(rig.build_layer({1, 3, 8, 8}), 0);
  rig.bottoms[0].host = nullptr;
  EXPECT_EQ(zrkcnn_conv_forward(rig.layer.instance_data, &rig.layer), ZRKCNN_ERR_NULL);
}

}  // namespace
