// Deconvolution layer, CPU build: OpenBLAS and packed paths against a
// double-precision transposed convolution and a cv::dnn Deconvolution layer,
// the "is_tf" window, pool forms, memory and the bad-parameter table.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "conv_test_util.h"
#include "testkit/conv_window_ref.h"
#include "testkit/cpu_override.h"

namespace {

using namespace conv_test;
using zrk_test::CpuLevel;
using zrk_test::ScopedCpuLevel;

// One layer set-up together with its input shape. c and k are the input and output channel counts,
// and the reference needs both to be multiples of group. out_size counts only when is_tf is 1: the
// output is then out_size by out_size and the pads are ignored.
struct DeconvCase {
  const char* name;
  int32_t n, c, h, w;
  int32_t k, group;
  int32_t kh, kw, sh, sw, ph, pw, dh, dw;
  int32_t bias;
  int32_t is_tf, out_size;
};

// Both window keys are written for every case, so an ordinary case carries an explicit "is_tf:0
// deconv_output_size:0".
std::string hyper_of(const DeconvCase& c) {
  return zrk_test::window_hyper(c) + " is_tf:" + std::to_string(c.is_tf) +
         " deconv_output_size:" + std::to_string(c.out_size);
}

using Data = zrk_test::WindowData;

// The weights are c x k/group; their count is that of the convolution's.
Data make_data(const DeconvCase& c, uint32_t seed) { return zrk_test::window_data(c, seed); }

// The weight shape leads with input channels, and the group divides the output side. The grouped
// case has 8 x 3 x 3 x 3 weights: 8 inputs, each feeding the 6 / 2 = 3 outputs of its own group.
std::vector<uint8_t> blobs_of(const DeconvCase& c, const Data& d) {
  return zrk_test::window_blobs(c, d, {c.c, c.k / c.group, c.kh, c.kw});
}

using Reference = zrk_test::WindowReference;

// Scatters instead of gathering: each input pixel, times each weight, is added to the output pixel
// it lands on. Alongside the sum it keeps the sum of magnitudes per output element, which the
// tests hand to near_all as the scale of the rounding error.
Reference direct_deconv(const DeconvCase& c, const Data& d) {
  const int32_t ph = c.is_tf ? 0 : c.ph, pw = c.is_tf ? 0 : c.pw;
  // The span of the scattered kernels less the pads on both sides. For the first case, 4 rows at
  // stride 2 with a kernel of 4 and pad 1 give 3 * 2 + 3 - 2 + 1 = 8.
  const int32_t fh = (c.h - 1) * c.sh + (c.kh - 1) * c.dh - 2 * ph + 1;
  const int32_t fw = (c.w - 1) * c.sw + (c.kw - 1) * c.dw - 2 * pw + 1;
  const int32_t icg = c.c / c.group, ocg = c.k / c.group;
  std::vector<double> full((size_t)c.n * c.k * fh * fw, 0.0), fscale(full.size(), 0.0);
  for (int32_t n = 0; n < c.n; ++n)
    for (int32_t ci = 0; ci < c.c; ++ci) {
      // An input channel reaches only the outputs of its own group. With 8 inputs, 6 outputs and 2
      // groups, input 5 has g = 5 / 4 = 1 and writes outputs 3 to 5.
      const int32_t g = ci / icg;
      for (int32_t oc = 0; oc < ocg; ++oc)
        for (int32_t i = 0; i < c.kh; ++i)
          for (int32_t j = 0; j < c.kw; ++j) {
            // Weights are indexed by input channel first, then by output within the group, so the
            // row length here is ocg and not icg.
            const double wv = d.weights[(((size_t)ci * ocg + oc) * c.kh + i) * c.kw + j];
            for (int32_t y = 0; y < c.h; ++y)
              for (int32_t x = 0; x < c.w; ++x) {
                // The pad moves the landing point up and left, and whatever falls outside the
                // result is dropped. In the first case, input row 0 with kernel row 0 lands on -1,
                // and input row 3 with kernel row 3 lands on 8, one past the end.
                const int32_t Y = y * c.sh - ph + i * c.dh, X = x * c.sw - pw + j * c.dw;
                if (Y < 0 || Y >= fh || X < 0 || X >= fw) continue;
                const double v = d.input[(((size_t)n * c.c + ci) * c.h + y) * c.w + x] * wv;
                const size_t at = (((size_t)n * c.k + g * ocg + oc) * fh + Y) * fw + X;
                full[at] += v;
                // Magnitudes are summed without sign, so terms that cancel still leave a scale
                // that reflects the size of what was added.
                fscale[at] += std::fabs(v);
              }
          }
    }
  // The bias goes in once per output element after all the scattering. Inside the loops above it
  // would be added once for each contribution.
  if (c.bias)
    for (int32_t n = 0; n < c.n; ++n)
      for (int32_t o = 0; o < c.k; ++o)
        for (int32_t e = 0; e < fh * fw; ++e) {
          const size_t at = ((size_t)n * c.k + o) * fh * fw + e;
          full[at] += d.bias[o];
          fscale[at] += std::fabs(d.bias[o]);
        }
  Reference r;
  // The "is_tf" window is the top left corner of the full result; surplus rows and columns at the
  // bottom and right are cut. out_size must not exceed fh or fw, because the copy below does not
  // check it.
  r.oh = c.is_tf ? c.out_size : fh;
  r.ow = c.is_tf ? c.out_size : fw;
  for (int32_t n = 0; n < c.n; ++n)
    for (int32_t o = 0; o < c.k; ++o)
      for (int32_t y = 0; y < r.oh; ++y)
        for (int32_t x = 0; x < r.ow; ++x) {
          // Rows are still fw apart in the full result even when only r.ow of them are copied;
          // stepping by r.ow would shear the window.
          const size_t at = (((size_t)n * c.k + o) * fh + y) * fw + x;
          r.out.push_back(full[at]);
          r.scale.push_back(fscale[at]);
        }
  return r;
}

// The weights keep the layer's own order, input channels first, so the same data serves both
// implementations without a transpose.
std::vector<float> opencv_deconv(const DeconvCase& c, const Data& d) {
  const int wshape[4] = {c.c, c.k / c.group, c.kh, c.kw};
  cv::dnn::LayerParams lp = zrk_test::cv_window_layer(c, "deconv", "Deconvolution", d, wshape);
  cv::dnn::Net net;
  net.addLayerToPrev(lp.name, lp.type, lp);
  return zrk_test::cv_window_forward(net, c, d);
}

// clang-format off
const DeconvCase kCases[] = {
  // name                    n  c   h   w  k  g  kh kw sh sw ph pw dh dw bias tf size
  {"4x4 stride 2 pad 1",    1, 6,  4,  4, 5, 1, 4, 4, 2, 2, 1, 1, 1, 1, 1, 0, 0},
  {"grouped batch",         2, 8,  5,  6, 6, 2, 3, 3, 2, 2, 1, 1, 1, 1, 1, 0, 0},
  {"dilated no bias",       1, 4,  6,  5, 3, 1, 3, 2, 1, 2, 0, 1, 2, 3, 0, 0, 0},
  {"pointwise batch",       3, 7,  5,  9, 4, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0},
  {"pointwise grouped",     1, 6,  4,  4, 9, 3, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0},
  {"wide columns",          1, 3, 40, 33, 2, 1, 2, 2, 2, 2, 0, 0, 1, 1, 1, 0, 0},
  {"many input channels",   1,40,  7,  7, 3, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0},
  {"is_tf ignores pads",    1, 3,  4,  4, 2, 1, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 8},
  {"is_tf pointwise batch", 2, 3,  5,  5, 2, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 3},
};
// clang-format on

using RunResult = zrk_test::WindowRun;

// Builds a fresh rig for each run, so neither packed weights nor buffers carry over between CPU
// levels or thread counts. threads should be the size of pool, or 1 when pool is null.
RunResult run_case(const DeconvCase& c, const Data& d, int32_t threads, ZRKTHREAD_HANDLE pool) {
  Rig rig(CONV_TEST_SLOTS(deconv));
  return zrk_test::run_window(rig, hyper_of(c), blobs_of(c, d), c, d.input, threads, pool);
}

// Each case is checked at each CPU level twice over: the single-thread run against the reference
// within a tolerance, then the pool runs against that single-thread run bit for bit.
TEST(DeconvLayer, EveryCaseAgainstDirectReferenceAndPoolForms) {
  int levels_n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&levels_n);
  zrk_test::Pool pool3(3), pool15(15);
  uint32_t seed = 40;
  for (const DeconvCase& c : kCases) {
    const Data d = make_data(c, seed += 5);
    const Reference ref = direct_deconv(c, d);
    for (int li = 0; li < levels_n; ++li) {
      // Has to be in place before run_case, since the level decides while the layer is being built
      // whether packed weights are used.
      ScopedCpuLevel scoped(levels[li]);
      const std::string what = std::string(c.name) + " on " + zrk_test::cpu_level_name(levels[li]);
      const RunResult one = run_case(c, d, 1, nullptr);
      ASSERT_EQ(one.status, 0) << what;
      EXPECT_EQ(one.top.h, ref.oh) << what;
      EXPECT_EQ(one.top.w, ref.ow) << what;
      EXPECT_EQ(one.top.c, c.k) << what;
      EXPECT_TRUE(near_all(one.out, ref.out, ref.scale, 2e-6, 1e-6)) << what;
      for (zrk_test::Pool* p : {&pool3, &pool15}) {
        int32_t t = 0;
        ZRKTHREAD_GetThreadNum(p->get(), &t);
        const RunResult many = run_case(c, d, t, p->get());
        ASSERT_EQ(many.status, 0) << what;
        // Exact equality, not a tolerance: splitting the work over threads must not change the
        // order in which any output element is summed.
        EXPECT_TRUE(same_bits(many.out, one.out)) << what << " on " << t << " threads";
      }
    }
  }
}

TEST(DeconvLayer, AgainstOpenCvDeconvolution) {
  // OpenCV has no "is_tf" window, and its Deconvolution sizes and computes
  // the output as if the dilation were 1; those cases are left to the
  // direct reference.
  uint32_t seed = 77;
  for (const DeconvCase& c : kCases) {
    if (c.is_tf || c.dh != 1 || c.dw != 1) continue;
    const Data d = make_data(c, seed += 2);
    const RunResult ours = run_case(c, d, 1, nullptr);
    ASSERT_EQ(ours.status, 0) << c.name;
    const std::vector<float> theirs = opencv_deconv(c, d);
    const Reference ref = direct_deconv(c, d);
    // OpenCV's result is the expected value here; the direct reference supplies only the scale.
    // The relative tolerance is ten times wider than against the reference because both sides are
    // now single precision.
    EXPECT_TRUE(near_all(ours.out, std::vector<double>(theirs.begin(), theirs.end()), ref.scale,
                         2e-5, 1e-6))
        << c.name;
  }
}

TEST(DeconvLayer, ShapesAndMemory) {
  // in 4x4, kernel 4, stride 2, pad 1: full 8x8.
  const DeconvCase c = kCases[0];
  const Data d = make_data(c, 1);
  Rig rig(CONV_TEST_SLOTS(deconv));
  ASSERT_EQ(rig.build_model(hyper_of(c).c_str(), blobs_of(c, d)), 0);
  EXPECT_EQ(rig.model_pools->used(0), 384u);
  ASSERT_EQ(rig.build_layer({1, 6, 4, 4}, 1), 0);
  EXPECT_EQ(rig.layer.tops[0].h, 8);
  EXPECT_EQ(rig.layer.tops[0].w, 8);
  // 5 channels of 8 x 8 floats, 1280 bytes. It enters the total below three times, followed by the
  // column matrix of 5120 bytes and, on the packed path, 384 bytes of workspace: 9344 in all.
  const uint64_t top = zrk_round128_u(5 * 64 * 4);
  const uint64_t col = zrk_round128_u(5ull * 16 * 16 * 4);  // col_rows 80 x in_hw 16
  const bool packed = zrk_test::cpu_level_available(CpuLevel::Avx2Fma);
  const uint64_t ws = packed ? zrk_round128_u(4ull * 6 * 16) : 0;  // kb(6) nb(16)
  const uint64_t weights = zrk_round128_u(6ull * 5 * 16 * 4);
  EXPECT_EQ(rig.layer_needs[0].size, 256u + (packed ? weights : 0));
  EXPECT_EQ(rig.layer_needs[1].size, top + col + 2 * top + ws);
  // The build must take from the pool exactly what the layer asked for, no more and no less.
  EXPECT_EQ(rig.net_pools->used(1), rig.layer_needs[1].size);
  // With the packed path on, no packed weights when the levels say no FMA.
  {
    ScopedCpuLevel scoped(CpuLevel::Avx);
    Rig r2(CONV_TEST_SLOTS(deconv));
    ASSERT_EQ(r2.build_model(hyper_of(c).c_str(), blobs_of(c, d)), 0);
    ASSERT_EQ(r2.build_layer({1, 6, 4, 4}, 1), 0);
    EXPECT_EQ(r2.layer_needs[0].size, 256u);
    EXPECT_EQ(r2.layer_needs[1].size, top + col + 2 * top);
  }
  // Pointwise: no column matrix.
  const DeconvCase p = kCases[3];
  const Data pd = make_data(p, 2);
  Rig pr(CONV_TEST_SLOTS(deconv));
  ASSERT_EQ(pr.build_model(hyper_of(p).c_str(), blobs_of(p, pd)), 0);
  ASSERT_EQ(pr.build_layer({3, 7, 5, 9}, 1), 0);
  // Covers all three images of the batch, 2160 bytes before rounding. A 1 x 1 kernel at stride 1
  // puts each product on a pixel of its own, so nothing has to be gathered in a column matrix
  // first.
  const uint64_t ptop = zrk_round128_u(3ull * 4 * 45 * 4);
  const uint64_t pws = packed ? zrk_round128_u(4ull * 7 * 45) : 0;
  EXPECT_EQ(pr.layer_needs[1].size, 3 * ptop + pws);
  // is_tf: in 4x4, kernel 3, stride 2: full 9x9, top 8x8.
  const DeconvCase t = kCases[7];
  const Data td = make_data(t, 3);
  Rig tr(CONV_TEST_SLOTS(deconv));
  ASSERT_EQ(tr.build_model(hyper_of(t).c_str(), blobs_of(t, td)), 0);
  ASSERT_EQ(tr.build_layer({1, 3, 4, 4}, 1), 0);
  EXPECT_EQ(tr.layer.tops[0].h, 8);
  EXPECT_EQ(tr.layer.tops[0].w, 8);
  // Pools one byte short.
  Rig s1(CONV_TEST_SLOTS(deconv));
  ASSERT_EQ(s1.build_model(hyper_of(c).c_str(), blobs_of(c, d)), 0);
  // The last two arguments pick the pool and the number of bytes it lacks: pool 1 here, pool 0
  // below. The model step has to succeed first so that the error comes from the layer's own pools.
  EXPECT_EQ(s1.build_layer({1, 6, 4, 4}, 1, nullptr, 1, 1), ZRKCNN_ERR_POOL);
  Rig s0(CONV_TEST_SLOTS(deconv));
  ASSERT_EQ(s0.build_model(hyper_of(c).c_str(), blobs_of(c, d)), 0);
  EXPECT_EQ(s0.build_layer({1, 6, 4, 4}, 1, nullptr, 0, 1), ZRKCNN_ERR_POOL);
}

// A layer built for 2 x 8 x 5 x 6 runs a 1 x 8 x 3 x 4 input without being rebuilt. Channels and
// kernel stay the same, so the weights still fit.
TEST(DeconvLayer, SmallerInputAfterCreation) {
  const DeconvCase big = kCases[1];
  DeconvCase small = big;
  small.h = 3;
  small.w = 4;
  small.n = 1;
  const Data d = make_data(big, 4);
  Data ds = d;
  // Keeps the first 96 input values and reads them with the smaller shape; layer and reference
  // share this vector, so they agree on its layout.
  ds.input.resize((size_t)small.c * small.h * small.w);
  Rig rig(CONV_TEST_SLOTS(deconv));
  ASSERT_EQ(rig.build_model(hyper_of(big).c_str(), blobs_of(big, d)), 0);
  ASSERT_EQ(rig.build_layer({big.n, big.c, big.h, big.w}, 1), 0);
  const Shape4 s = {1, small.c, small.h, small.w};
  ASSERT_EQ(rig.run(ds.input, &s), 0);
  const Reference ref = direct_deconv(small, ds);
  EXPECT_TRUE(near_all(rig.top(), ref.out, ref.scale, 2e-6, 1e-6));
  // One row too many is refused although the batch is smaller: 1 x 8 x 6 x 6 is 288 values against
  // the 480 the layer was built for, so a smaller total does not excuse a larger side.
  const Shape4 larger = {1, big.c, big.h + 1, big.w};
  EXPECT_EQ(rig.run(std::vector<float>((size_t)big.c * (big.h + 1) * big.w), &larger),
            ZRKCNN_ERR_VALUE);
}

TEST(DeconvLayer, BadParameters) {
  const std::vector<float> w9(2 * 9, 0.1f), b2(2, 0.0f);
  // Valid blobs for one input channel, two outputs and a 3 x 3 kernel with bias. Most rows below
  // pair them with a faulty text; the last few pair a valid text with blobs that do not match it.
  const std::vector<uint8_t> good = blob_section({{{1, 2, 3, 3}, w9}, {{1, 2, 1, 1}, b2}});
  using Case = zrk_test::HyperCase;
  // A required key that is absent, or a value that cannot be read, is a graph error; a value that
  // reads well but is out of range or contradicts the blobs is a value error.
  const Case cases[] = {
      {"no kernel", "num_output:2", good, ZRKCNN_ERR_GRAPH},
      {"no num_output", "kernel_size:3", good, ZRKCNN_ERR_GRAPH},
      {"unreadable num_output", "kernel_size:3 num_output:?", good, ZRKCNN_ERR_GRAPH},
      {"unreadable bias_term", "kernel_size:3 num_output:2 bias_term:b", good, ZRKCNN_ERR_GRAPH},
      {"unreadable group", "kernel_size:3 num_output:2 group:", good, ZRKCNN_ERR_GRAPH},
      {"unreadable is_tf", "kernel_size:3 num_output:2 is_tf:t", good, ZRKCNN_ERR_GRAPH},
      {"unreadable output size", "kernel_size:3 num_output:2 deconv_output_size:s", good,
       ZRKCNN_ERR_GRAPH},
      {"kernel 0", "kernel_size:0 num_output:2", good, ZRKCNN_ERR_VALUE},
      {"pad -1", "kernel_size:3 num_output:2 pad:-1", good, ZRKCNN_ERR_VALUE},
      {"stride 0", "kernel_size:3 num_output:2 stride_h:0", good, ZRKCNN_ERR_VALUE},
      {"dilation 0", "kernel_size:3 num_output:2 dilation:0", good, ZRKCNN_ERR_VALUE},
      {"num_output 0", "kernel_size:3 num_output:0", good, ZRKCNN_ERR_VALUE},
      {"bias_term 2", "kernel_size:3 num_output:2 bias_term:2", good, ZRKCNN_ERR_VALUE},
      {"bias_term -1", "kernel_size:3 num_output:2 bias_term:-1", good, ZRKCNN_ERR_VALUE},
      {"group 0", "kernel_size:3 num_output:2 group:0", good, ZRKCNN_ERR_VALUE},
      {"is_tf 2", "kernel_size:3 num_output:2 is_tf:2", good, ZRKCNN_ERR_VALUE},
      {"is_tf without output size", "kernel_size:3 num_output:2 is_tf:1", good, ZRKCNN_ERR_VALUE},
      {"group does not divide num_output", "kernel_size:3 num_output:2 group:4", good,
       ZRKCNN_ERR_VALUE},
      {"one blob for a biased layer", "kernel_size:3 num_output:2",
       blob_section({{{1, 2, 3, 3}, w9}}), ZRKCNN_ERR_VALUE},
      {"weights for 3 outputs", "kernel_size:3 num_output:2",
       blob_section({{{1, 3, 3, 3}, std::vector<float>(27, 0.1f)}, {{1, 2, 1, 1}, b2}}),
       ZRKCNN_ERR_VALUE},
      {"weights of a 2x2 kernel", "kernel_size:3 num_output:2",
       blob_section({{{2, 2, 2, 2}, std::vector<float>(16, 0.1f)}, {{1, 2, 1, 1}, b2}}),
       ZRKCNN_ERR_VALUE},
      {"bias of 1 value", "kernel_size:3 num_output:2",
       blob_section({{{1, 2, 3, 3}, w9}, {{1, 1, 1, 1}, {0}}}), ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) {
    Rig rig(CONV_TEST_SLOTS(deconv));
    EXPECT_EQ(rig.build_model(c.hyper, c.blobs), c.status) << c.what;
  }
  // Faults that show only once the bottom is known; the text and blobs alone are valid.
  struct Shape {
    const char* what;
    const char* hyper;
    Shape4 bottom;
    int32_t ndim, bottoms, tops, status;
  };
  // The pad row gives 1 + 2 - 6 + 1 = -2 output rows. The window row has a full result of 2 + 2 +
  // 1 = 5 on a side, short of the 9 asked for.
  const Shape shapes[] = {
      {"input channels differ from the weights",
       "kernel_size:3 num_output:2",
       {1, 2, 4, 4},
       4,
       1,
       1,
       ZRKCNN_ERR_VALUE},
      {"2-D bottom", "kernel_size:3 num_output:2", {1, 1, 4, 4}, 2, 1, 1, ZRKCNN_ERR_VALUE},
      {"two tops", "kernel_size:3 num_output:2", {1, 1, 4, 4}, 4, 1, 2, ZRKCNN_ERR_VALUE},
      {"no bottom", "kernel_size:3 num_output:2", {1, 1, 4, 4}, 4, 0, 1, ZRKCNN_ERR_VALUE},
      {"pads eat the output",
       "kernel_size:3 num_output:2 pad:3",
       {1, 1, 2, 2},
       4,
       1,
       1,
       ZRKCNN_ERR_VALUE},
      {"window larger than the full result",
       "kernel_size:3 num_output:2 is_tf:1 "
       "deconv_output_size:9",
       {1, 1, 3, 3},
       4,
       1,
       1,
       ZRKCNN_ERR_VALUE},
  };
  for (const Shape& c : shapes) {
    Rig rig(CONV_TEST_SLOTS(deconv));
    ASSERT_EQ(rig.build_model(c.hyper, good), 0) << c.what;
    rig.set_bare_bottom(c.ndim, c.bottom);
    rig.layer.bottom_count = c.bottoms;
    rig.layer.top_count = c.tops;
    ZRK_MEM_TAB needs[3] = {};
    // The size query and the reshape must each reject the set-up by itself. The null first
    // argument of the reshape does not change the answer; only a null layer, tried below, gives
    // the null error.
    EXPECT_EQ(zrkcnn_deconv_layer_mem_size(&rig.layer, needs), c.status) << c.what;
    EXPECT_EQ(zrkcnn_deconv_reshape(nullptr, &rig.layer), c.status) << c.what;
  }
  EXPECT_EQ(zrkcnn_deconv_reshape(nullptr, nullptr), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_deconv_forward(nullptr, nullptr), ZRKCNN_ERR_NULL);
}

}  // namespace
