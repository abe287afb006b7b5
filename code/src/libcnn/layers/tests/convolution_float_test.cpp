// Float convolutions through a net: Convolution, ConvReLU and Convolution3D
// against PyTorch over a table of shapes, and against cv::dnn.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include "libcnn/layers/tests/conv_test_util.h"
#include "libcnn/layers/tests/layer_net_rig.h"

namespace {

using conv_test::Geometry;
using zrk_test::CnnBlob;

// One row of the shape table. `what` ends up in the test name, and `type` decides whether the
// activation part of the row counts.
struct FloatCase {
  const char* what;
  Geometry g;
  const char* type;  // Convolution or ConvReLU
  // With ConvReLU, zero means a plain ReLU and the negative_slope key is left out of the layer
  // text. With Convolution the value does not reach the layer.
  float slope;
};

// Weight shape in PyTorch's order: outputs, inputs per group, kernel height, kernel width. The
// "groups 2" row has c = 6, k = 4 and a 3x3 kernel, which gives {4, 3, 3, 3}. The group count must
// divide c, or the division drops channels.
std::vector<int32_t> w_shape(const Geometry& g) { return {g.k, g.c / g.group, g.kh, g.kw}; }

// Spells the geometry as PyTorch keyword arguments. One number stands for both axes, so a geometry
// has the same stride, padding and dilation in height and width.
std::string torch_args(const Geometry& g) {
  std::ostringstream s;
  s << "stride=" << g.stride << ",padding=" << g.pad << ",dilation=" << g.dilation
    << ",groups=" << g.group;
  return s.str();
}

class ConvolutionFloat : public ::testing::TestWithParam<FloatCase> {};

// Builds a one-layer net from the row, runs it on seeded input, then checks the shape first and
// the values second against PyTorch fed with the same input, weights and bias.
TEST_P(ConvolutionFloat, MatchesPyTorch) {
  const FloatCase& fc = GetParam();
  const Geometry& g = fc.g;
  const auto ws = w_shape(g);
  // The cast on the first factor widens the whole product, because multiplication runs from left
  // to right. Input, weights and bias take different seeds.
  const auto x = conv_test::seeded((size_t)g.n * g.c * g.h * g.w, 1);
  const auto w = conv_test::seeded((size_t)ws[0] * ws[1] * ws[2] * ws[3], 2);
  const auto b = conv_test::seeded((size_t)g.k, 3);
  // Blob order matters: weights first, then the bias if there is one. A row without bias hands
  // over a single blob, and the generated b stays unused.
  std::vector<CnnBlob> blobs = {{ws, w}};
  if (g.bias) blobs.push_back({{g.k, 1, 1, 1}, b});
  const bool relu = std::string(fc.type) == "ConvReLU";
  std::string text = conv_test::hyper(g);
  // The key is written just for a leaky row, so rows with slope 0 also cover the layer's default
  // for a missing negative_slope.
  if (relu && fc.slope != 0.0f) text += ",negative_slope:" + std::to_string(fc.slope);
  layer_rig::NetRun run;
  // ASSERT rather than EXPECT, since running a net that failed to build would say nothing more
  // about the layer.
  ASSERT_EQ(run.build(conv_test::conv_model({g.n, g.c, g.h, g.w}, fc.type, text, blobs),
                      {{g.n, g.c, g.h, g.w}}),
            1);
  ASSERT_EQ(run.run({x}), 1);
  ASSERT_EQ(run.outputs.size(), 1u);
  const auto& o = run.outputs[0];
  // Height and width are worked out apart. For "5x5 stride 2" on 11x13 with padding 2 the result
  // is (11 + 4 - 5) / 2 + 1 = 6 rows and (13 + 4 - 5) / 2 + 1 = 7 columns.
  const int32_t oh = conv_test::out_size(g.h, g.kh, g.stride, g.pad, g.dilation);
  const int32_t ow = conv_test::out_size(g.w, g.kw, g.stride, g.pad, g.dilation);
  EXPECT_EQ(o.shape, (std::vector<int32_t>{g.n, g.k, oh, ow}));
  // A null bias pointer stands for a convolution without bias, matching the missing second blob
  // above.
  const auto want = conv_test::torch_conv({g.n, g.c, g.h, g.w}, ws, x, w, g.bias ? &b : nullptr,
                                          torch_args(g), relu, fc.slope);
  conv_test::expect_close(o.values, want, 2e-5f);
}

// n, c, h, w, k, kh, kw, stride, pad, dilation, group, bias
const FloatCase kFloatCases[] = {
    {"1x1", {1, 3, 5, 7, 5, 1, 1, 1, 0, 1, 1, true}, "Convolution", 0},
    {"3x3 pad", {2, 5, 9, 8, 7, 3, 3, 1, 1, 1, 1, true}, "Convolution", 0},
    {"3x3 no bias", {1, 4, 6, 6, 3, 3, 3, 1, 1, 1, 1, false}, "Convolution", 0},
    {"5x5 stride 2", {1, 3, 11, 13, 4, 5, 5, 2, 2, 1, 1, true}, "Convolution", 0},
    {"7x7 stride 2", {2, 3, 15, 15, 5, 7, 7, 2, 3, 1, 1, true}, "Convolution", 0},
    {"3x5 kernel", {1, 3, 8, 9, 2, 3, 5, 1, 0, 1, 1, true}, "Convolution", 0},
    {"dilation 2", {1, 3, 10, 10, 4, 3, 3, 1, 2, 2, 1, true}, "Convolution", 0},
    {"groups 2", {1, 6, 7, 7, 4, 3, 3, 1, 1, 1, 2, true}, "Convolution", 0},
    {"groups 2 no bias", {2, 4, 6, 5, 6, 3, 3, 2, 1, 1, 2, false}, "Convolution", 0},
    {"depthwise", {1, 8, 9, 9, 8, 3, 3, 1, 1, 1, 8, true}, "Convolution", 0},
    {"depthwise stride 2", {2, 5, 10, 11, 5, 3, 3, 2, 1, 1, 5, false}, "Convolution", 0},
    {"fused relu", {1, 3, 7, 7, 5, 3, 3, 1, 1, 1, 1, true}, "ConvReLU", 0},
    {"leaky relu", {2, 3, 7, 6, 5, 3, 3, 1, 1, 1, 1, true}, "ConvReLU", 0.1f},
    {"relu no bias", {1, 3, 7, 7, 4, 3, 3, 2, 0, 1, 1, false}, "ConvReLU", 0},
    {"leaky no bias", {1, 3, 7, 7, 4, 1, 1, 1, 0, 1, 1, false}, "ConvReLU", 0.1f},
    {"grouped leaky", {1, 4, 6, 6, 4, 3, 3, 1, 1, 1, 2, true}, "ConvReLU", 0.1f},
};

INSTANTIATE_TEST_SUITE_P(Shapes, ConvolutionFloat, ::testing::ValuesIn(kFloatCases),
                         [](const ::testing::TestParamInfo<FloatCase>& i) {
                           // GoogleTest accepts just letters, digits and underscores in parameter
                           // names, so "3x3 pad" becomes 3x3_pad. Two rows must not map to the
                           // same name, since names within a suite have to be unique.
                           std::string s = i.param.what;
                           // The loop below casts to unsigned char because std::isalnum is
                           // undefined for negative char values.
                           for (char& ch : s)
                             if (!std::isalnum((unsigned char)ch)) ch = '_';
                           return s;
                         });

TEST(Convolution3D, MatchesPyTorch) {
  // Five-dimensional counterpart of Geometry, with l as the extra axis before h and w. Stride,
  // padding and dilation are one value shared by the three axes.
  struct Case {
    int32_t n, c, l, h, w, k, kl, kh, kw, stride, pad, dilation, group;
    bool bias;
  } const cases[] = {
      {1, 3, 5, 6, 7, 4, 3, 3, 3, 1, 1, 1, 1, true},
      {2, 2, 4, 7, 5, 3, 1, 3, 3, 2, 0, 1, 1, false},
      {1, 4, 5, 5, 5, 4, 3, 3, 3, 1, 2, 2, 2, true},
  };
  // A failed ASSERT leaves the whole test, so later cases do not run after it; the trace tells
  // which case it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.c << "x" << c.l << "x" << c.h << "x" << c.w << " k"
                                    << c.kl << " g" << c.group);
    const std::vector<int32_t> in = {c.n, c.c, c.l, c.h, c.w};
    // Same order as in two dimensions with the kernel's l size put before h and w. The third case
    // has c = 4 in 2 groups, so its weights are {4, 2, 3, 3, 3}.
    const std::vector<int32_t> ws = {c.k, c.c / c.group, c.kl, c.kh, c.kw};
    const auto x = conv_test::seeded((size_t)c.n * c.c * c.l * c.h * c.w, 4);
    const auto w = conv_test::seeded((size_t)ws[0] * ws[1] * ws[2] * ws[3] * ws[4], 5);
    const auto b = conv_test::seeded((size_t)c.k, 6);
    std::vector<CnnBlob> blobs = {{ws, w}};
    // The bias is padded with ones to five dimensions, the same rank as the weights.
    if (c.bias) blobs.push_back({{c.k, 1, 1, 1, 1}, b});
    std::ostringstream text;
    text << "num_output:" << c.k << ",kernel_l:" << c.kl << ",kernel_h:" << c.kh
         << ",kernel_w:" << c.kw;
    // Writes the three settings once per axis. The first case yields
    // stride_w:1,pad_w:1,dilation_w:1 and then the same for h and l.
    for (const char* axis : {"_w:", "_h:", "_l:"}) {
      text << ",stride" << axis << c.stride << ",pad" << axis << c.pad << ",dilation" << axis
           << c.dilation;
    }
    // A bool streams as 1 or 0, which is the form bias_term gets here.
    text << ",group:" << c.group << ",bias_term:" << c.bias;
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(conv_test::conv_model(in, "Convolution3D", text.str(), blobs), {in}), 1);
    ASSERT_EQ(run.run({x}), 1);
    std::ostringstream args;
    args << "stride=" << c.stride << ",padding=" << c.pad << ",dilation=" << c.dilation
         << ",groups=" << c.group;
    const auto want = conv_test::torch_conv(in, ws, x, w, c.bias ? &b : nullptr, args.str());
    // The count is asserted before outputs[0] is touched, so a net without outputs fails here
    // instead of reading past the vector.
    ASSERT_EQ(run.outputs.size(), 1u);
    EXPECT_EQ(run.outputs[0].shape.size(), 5u);
    conv_test::expect_close(run.outputs[0].values, want, 2e-5f);
  }
}

// The same layers as cv::dnn's Convolution builds them.
TEST(ConvolutionFloat, MatchesOpenCvDnn) {
  const Geometry cases[] = {
      {1, 3, 12, 10, 8, 3, 3, 1, 1, 1, 1, true},
      {2, 5, 9, 9, 6, 5, 5, 2, 2, 1, 1, false},
      {1, 6, 8, 8, 6, 3, 3, 1, 2, 2, 3, true},
  };
  for (const Geometry& g : cases) {
    SCOPED_TRACE(conv_test::hyper(g));
    const auto ws = w_shape(g);
    const auto x = conv_test::seeded((size_t)g.n * g.c * g.h * g.w, 7);
    const auto w = conv_test::seeded((size_t)ws[0] * ws[1] * ws[2] * ws[3], 8);
    const auto b = conv_test::seeded((size_t)g.k, 9);
    std::vector<CnnBlob> blobs = {{ws, w}};
    if (g.bias) blobs.push_back({{g.k, 1, 1, 1}, b});
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(conv_test::conv_model({g.n, g.c, g.h, g.w}, "Convolution",
                                              conv_test::hyper(g), blobs),
                        {{g.n, g.c, g.h, g.w}}),
              1);
    ASSERT_EQ(run.run({x}), 1);

    // From here the same layer is described to OpenCV by its own parameter names, with the same
    // weight and bias values as the net above.
    cv::dnn::LayerParams lp;
    lp.type = "Convolution";
    lp.name = "conv";
    lp.set("num_output", g.k);
    lp.set("kernel_h", g.kh);
    lp.set("kernel_w", g.kw);
    lp.set("stride", g.stride);
    lp.set("pad", g.pad);
    lp.set("dilation", g.dilation);
    lp.set("group", g.group);
    lp.set("bias_term", g.bias);
    int wdims[4] = {ws[0], ws[1], ws[2], ws[3]};
    // The Mat constructor wraps the vector's memory without copying and wants a non-const pointer.
    // clone() then gives the layer parameters storage of their own.
    lp.blobs.push_back(cv::Mat(4, wdims, CV_32F, const_cast<float*>(w.data())).clone());
    if (g.bias) {
      // OpenCV gets the bias as a 1 x k matrix, not as the k x 1 x 1 x 1 blob used for the net
      // above.
      int bdims[2] = {1, g.k};
      lp.blobs.push_back(cv::Mat(2, bdims, CV_32F, const_cast<float*>(b.data())).clone());
    }
    cv::dnn::Net net;
    // This is the first layer added, so it is connected to the network input that setInput fills.
    net.addLayerToPrev(lp.name, lp.type, lp);
    int xdims[4] = {g.n, g.c, g.h, g.w};
    // No clone here: the Mat still points into x, which therefore has to live until forward() has
    // finished.
    net.setInput(cv::Mat(4, xdims, CV_32F, const_cast<float*>(x.data())));
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    cv::Mat y = net.forward();
    // The values are read as one flat run of total() floats, which is valid just for a matrix
    // without gaps between rows.
    ASSERT_TRUE(y.isContinuous());
    std::vector<float> want(y.ptr<float>(), y.ptr<float>() + y.total());
    // The tolerance is five times wider than in the PyTorch comparisons.
    conv_test::expect_close(run.outputs[0].values, want, 1e-4f);
  }
}

}  // namespace

namespace {

// Direct double reference of a grouped, dilated convolution with bias and
// leaky ReLU (slope < 0: none).
std::vector<float> reference(const Geometry& g, const std::vector<float>& x,
                             const std::vector<float>& w, const std::vector<float>& b,
                             float slope) {
  // The caller has to rule out negative sizes first, as they are multiplied into the size of y
  // below.
  const int32_t oh = conv_test::out_size(g.h, g.kh, g.stride, g.pad, g.dilation);
  const int32_t ow = conv_test::out_size(g.w, g.kw, g.stride, g.pad, g.dilation);
  // Channels per group on the input and the output side. Both divisions must be exact for the
  // group arithmetic below to hold.
  const int32_t cg = g.c / g.group, kg = g.k / g.group;
  std::vector<float> y((size_t)g.n * g.k * oh * ow);
  for (int n = 0; n < g.n; ++n)
    for (int k = 0; k < g.k; ++k)
      for (int oy = 0; oy < oh; ++oy)
        for (int ox = 0; ox < ow; ++ox) {
          // The sum is kept in double and rounded to float once at the end, so the reference adds
          // little rounding error of its own to the comparison.
          double s = g.bias ? b[k] : 0.0;
          // Output k reads just the input channels of its own group. With 4 outputs in 2 groups kg
          // is 2, so outputs 0 and 1 use group 0 and outputs 2 and 3 use group 1, whose channels
          // start at cg.
          const int grp = k / kg;
          for (int c = 0; c < cg; ++c)
            for (int i = 0; i < g.kh; ++i)
              for (int j = 0; j < g.kw; ++j) {
                // Maps a kernel tap to an input row. With oy = 0, padding 2 and dilation 2, tap 0
                // lands on row -2, inside the padding, and tap 1 on row 0.
                const int yy = oy * g.stride - g.pad + i * g.dilation;
                const int xx = ox * g.stride - g.pad + j * g.dilation;
                // Padding counts as zeros, so a tap outside the input adds nothing and can be
                // skipped.
                if (yy < 0 || yy >= g.h || xx < 0 || xx >= g.w) continue;
                // The input index needs the group's channel offset, while the weights are stored
                // per output with c counted inside the group.
                s += (double)x[(((size_t)n * g.c + grp * cg + c) * g.h + yy) * g.w + xx] *
                     w[(((size_t)k * cg + c) * g.kh + i) * g.kw + j];
              }
          // Applied after the bias. A slope of 0 clears negative sums, 0.1 scales them, and -1
          // leaves them as they are.
          if (slope >= 0 && s < 0) s *= slope;
          y[(((size_t)n * g.k + k) * oh + oy) * ow + ox] = (float)s;
        }
  return y;
}

// Random geometries in exact-size guard blocks: nothing is read or written
// past a buffer, and the values follow the reference.
TEST(ConvolutionFloat, RandomShapesStayInsideTheirBuffers) {
  // A fixed seed makes the rounds repeatable with one standard library; the values drawn by
  // uniform_int_distribution may differ in another.
  std::mt19937 rng(77);
  // Both bounds are included. The calls share one generator, so adding, dropping or reordering a
  // pick changes the shapes drawn after it.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int compared = 0;
  for (int round = 0; round < 40; ++round) {
    Geometry g;
    g.n = pick(1, 2);
    // Channels and outputs are drawn as multiples of the group count, which keeps c / group and k
    // / group exact.
    g.group = pick(1, 3);
    g.c = g.group * pick(1, 3);
    g.k = g.group * pick(1, 3);
    // Replaces the three values together in about a quarter of the rounds, so the exact division
    // still holds.
    if (pick(0, 3) == 0) g.c = g.k = g.group = pick(2, 6);  // depthwise
    g.kh = pick(1, 5);
    g.kw = pick(0, 1) ? g.kh : pick(1, 5);
    g.stride = pick(1, 3);
    g.dilation = pick(1, 2);
    g.pad = pick(0, 2);
    g.h = pick(1, 12);
    g.w = pick(1, 12);
    g.bias = pick(0, 1) == 1;
    const bool relu = pick(0, 1) == 1;
    // Encodes three states for reference(): -1 for no activation, 0 for plain ReLU, 0.1 for the
    // leaky form.
    const float slope = relu ? (pick(0, 1) ? 0.1f : 0.0f) : -1.0f;
    const int32_t oh = conv_test::out_size(g.h, g.kh, g.stride, g.pad, g.dilation);
    const int32_t ow = conv_test::out_size(g.w, g.kw, g.stride, g.pad, g.dilation);
    std::string text = conv_test::hyper(g);
    if (slope > 0) text += ",negative_slope:0.1";
    SCOPED_TRACE(text + " in " + std::to_string(g.h) + "x" + std::to_string(g.w));
    const auto ws = w_shape(g);
    const auto x = conv_test::seeded((size_t)g.n * g.c * g.h * g.w, 100 + round);
    const auto w = conv_test::seeded((size_t)ws[0] * ws[1] * ws[2] * ws[3], 200 + round);
    const auto b = conv_test::seeded((size_t)g.k, 300 + round);
    std::vector<CnnBlob> blobs = {{ws, w}};
    if (g.bias) blobs.push_back({{g.k, 1, 1, 1}, b});
    layer_rig::NetRun run;
    // Switched on in rounds 0, 4, 8 and so on, ten of the forty, and set before the build.
    run.check_tight = round % 4 == 0;
    const int32_t st = run.build(
        conv_test::conv_model({g.n, g.c, g.h, g.w}, relu ? "ConvReLU" : "Convolution", text, blobs),
        {{g.n, g.c, g.h, g.w}});
    // A kernel reaching far past the padded input gives a negative size: h = 1, kernel 5, dilation
    // 2, stride 1 and no padding make (1 - 9) / 1 + 1 = -7. The build has to refuse it. A size of
    // zero does not enter this branch.
    if (oh < 0 || ow < 0) {
      EXPECT_EQ(st, (int32_t)0x80000031);
      continue;
    }
    // A non-square depthwise kernel is refused by the depthwise kernels.
    const bool dw = g.group > 1 && g.c == g.group && g.k == g.group;
    // The refusal may come from the build already. If the build succeeds, the run must return this
    // status, and there are no values to compare in either case.
    if (dw && g.kh != g.kw) {
      if (st == 1) {
        EXPECT_EQ(run.run({x}), (int32_t)0x86004E21);
      }
      continue;
    }
    ASSERT_EQ(st, 1);
    // A window that does not fit the padded input even once still gives one
    // output by the truncating size rule; the dnn path may refuse it.
    const bool unfit = g.h + 2 * g.pad < (g.kh - 1) * g.dilation + 1 ||
                       g.w + 2 * g.pad < (g.kw - 1) * g.dilation + 1;
    const int32_t ran = run.run({x});
    // A refusal is accepted here just for windows that do not fit. Where such a window does run,
    // its values are still compared.
    if (unfit && ran != 1) continue;
    ASSERT_EQ(ran, 1);
    ASSERT_EQ(run.outputs.size(), 1u);
    conv_test::expect_close(run.outputs[0].values, reference(g, x, w, b, slope), 2e-5f);
    ++compared;
  }
  // Several branches above skip the comparison, so a floor on the count keeps the test from
  // passing with hardly anything compared.
  EXPECT_GE(compared, 20);
}

}  // namespace
