// Deconvolution: float forwards against PyTorch's conv_transpose2d (groups,
// odd channels, batch 2, the direct-write 1 x 1 case), the quantised type
// against a double reference of its fixed-point rules (exact, vec4 and
// vec32, num_output unlike the input channels), and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "libcnn/layers/tests/conv_test_util.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_host.h"
#include "testkit/cnn_model_writer.h"

namespace {

// The literals lie above INT32_MAX, so each is cast to the signed type the rig's calls are
// compared in. Success is 1 throughout, and these codes come out negative.
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

using conv_test::Geometry;

// The transposed convolution's output size.
int32_t out_size(int32_t in, int32_t k, int32_t s, int32_t p) { return (in - 1) * s + k - 2 * p; }

// Weights lead with the input channels and then the outputs of one group, which is the order
// conv_transpose2d takes. With c 6, num_output 9 and group 3 and a 3 x 3 kernel that is {6, 3, 3,
// 3}, not {9, 2, 3, 3} as for a plain convolution.
std::vector<int32_t> weight_dims(const Geometry& g) { return {g.c, g.k / g.group, g.kh, g.kw}; }

// PyTorch's conv_transpose2d in double precision, all cases in one script.
std::vector<std::vector<float>> torch_deconv(const std::vector<Geometry>& cases,
                                             const std::vector<std::vector<float>>& xs,
                                             const std::vector<std::vector<float>>& ws,
                                             const std::vector<std::vector<float>>& bs) {
  // Each case becomes a snippet that binds x, w, b and y afresh, so no tensor leaks from one case
  // to the next. The caller pairs refs[i] with cases[i], so the order of the parts has to follow
  // the order of the cases.
  std::vector<std::string> parts;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Geometry& g = cases[i];
    std::ostringstream s;
    s << "x=" << conv_test::torch_tensor(xs[i], {g.n, g.c, g.h, g.w}) << "\n"
      << "w=" << conv_test::torch_tensor(ws[i], weight_dims(g)) << "\n"
      << "b=" << (g.bias ? conv_test::torch_tensor(bs[i], {g.k}) : "None") << "\n"
      << "y=F.conv_transpose2d(x,w,b,stride=" << g.stride << ",padding=" << g.pad
      << ",dilation=" << g.dilation << ",groups=" << g.group << ")\n";
    parts.push_back(s.str());
  }
  return conv_test::torch_cases(parts);
}

zrk_test::Bytes blobs_of(const std::vector<zrk_test::CnnBlob>& b) {
  return zrk_test::cnn_param_blob_bytes(b);
}

TEST(DeconvolutionFloat, MatchesTorchConvTranspose) {
  // n, c, h, w, num_output, kernel h and w, stride, pad, dilation, group, bias
  const Geometry cases[] = {
      {2, 3, 4, 5, 5, 4, 4, 2, 1, 1, 1, true},   // 4 x 4, stride 2, pad 1: twice the size
      {2, 6, 5, 4, 9, 3, 3, 1, 1, 1, 3, true},   // groups, size kept
      {2, 5, 3, 3, 3, 1, 1, 1, 0, 1, 1, false},  // 1 x 1: straight into the output
      {2, 4, 4, 4, 6, 2, 2, 2, 0, 1, 2, true},   // every output cell from one column value
      {2, 3, 3, 2, 7, 3, 3, 2, 0, 1, 1, false},  // overlapping windows, no bias
  };
  // A bias vector is made for every case, even those without a bias, so that one index serves
  // cases, xs, ws and bs alike. The unused ones are dropped later by the g.bias checks.
  std::vector<std::vector<float>> xs, ws, bs;
  for (const Geometry& g : cases) {
    xs.push_back(conv_test::seeded((size_t)g.n * g.c * g.h * g.w, 11));
    ws.push_back(conv_test::seeded((size_t)g.c * (g.k / g.group) * g.kh * g.kw, 12));
    bs.push_back(conv_test::seeded((size_t)g.k, 13));
  }
  const auto refs =
      torch_deconv(std::vector<Geometry>(std::begin(cases), std::end(cases)), xs, ws, bs);
  ASSERT_EQ(refs.size(), xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    const Geometry& g = cases[i];
    SCOPED_TRACE(conv_test::hyper(g));
    // The weights are the first blob and the bias the second. The bias blob is left out when
    // g.bias is false, matching the None passed to PyTorch.
    std::vector<zrk_test::CnnBlob> blobs = {{weight_dims(g), ws[i]}};
    if (g.bias) blobs.push_back({{g.k, 1, 1, 1}, bs[i]});
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Deconvolution", conv_test::hyper(g), 1, 1, 0, blobs_of(blobs)), 1);
    direct_rig::Blob in = direct_rig::Blob::floats({g.n, g.c, g.h, g.w}, xs[i]);
    ASSERT_EQ(l.create({&in.b}), 1);
    // The formula has no dilation term, which is right here because each case has dilation 1. For
    // the first case the height is (4 - 1) * 2 + 4 - 2 = 8 and the width (5 - 1) * 2 + 4 - 2 = 10.
    const int32_t oh = out_size(g.h, g.kh, g.stride, g.pad);
    const int32_t ow = out_size(g.w, g.kw, g.stride, g.pad);
    ASSERT_EQ(l.out().shape[1], g.k);
    ASSERT_EQ(l.out().shape[2], oh);
    ASSERT_EQ(l.out().shape[3], ow);
    ASSERT_EQ(l.run(), 1);
    const auto got = direct_rig::floats_of(l.out());
    // The sizes must agree before the loop, since it indexes both vectors by the length of the
    // first. The comparison is near rather than equal because the layer sums in float and the
    // reference in double.
    ASSERT_EQ(got.size(), refs[i].size());
    for (size_t j = 0; j < got.size(); ++j) ASSERT_NEAR(got[j], refs[i][j], 1e-4) << "at " << j;
  }
}

// A fold that fails to launch is reported even when no bias follows it.
TEST(DeconvolutionFloat, LaunchFailureReachesTheCaller) {
  const Geometry g{1, 3, 4, 4, 2, 3, 3, 2, 0, 1, 1, false};
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Deconvolution", conv_test::hyper(g), 1, 1, 0,
                    blobs_of({{weight_dims(g), conv_test::seeded(3 * 2 * 9, 8)}})),
            1);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 3, 4, 4}, conv_test::seeded(48, 9));
  ASSERT_EQ(l.create({&in.b}), 1);
  // Injected only after creation has succeeded, so the error can hit nothing but the forward. The
  // status expected next carries the same 4 in its low bits.
  qdev::host_inject_launch_error(4);
  EXPECT_EQ(l.run(), (int32_t)0x86000004);
  // The injected error is spent by the first run; the second must succeed, which shows that the
  // failure leaves no lasting state in the layer.
  EXPECT_EQ(l.run(), 1);
}

// A smaller input after creation runs in the buffers carved for the larger
// one; a larger one is refused instead of overrunning them.
TEST(DeconvolutionFloat, ReshapeWithinCarvedBuffers) {
  // With these numbers a 4-row input gives (4 - 1) * 2 + 3 = 9 output rows, and that is the size
  // the buffers are created for.
  const Geometry g{1, 3, 4, 4, 2, 3, 3, 2, 0, 1, 1, true};
  const auto w = conv_test::seeded((size_t)3 * 2 * 9, 5);
  const auto b = conv_test::seeded(2, 6);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Deconvolution", conv_test::hyper(g), 1, 1, 0,
                    blobs_of({{weight_dims(g), w}, {{2, 1, 1, 1}, b}})),
            1);
  const auto x = conv_test::seeded(3 * 16, 7);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 3, 4, 4}, x);
  ASSERT_EQ(l.create({&in.b}), 1);
  // The shape is edited in place on the blob the layer was created with, and run() has to notice
  // it. Three rows give (3 - 1) * 2 + 3 = 7 output rows, which fits in the 9 made at creation.
  in.b.shape[2] = 3;
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(l.out().shape[2], 7);
  // Five rows would need 11 output rows and 60 input values, while x holds only 48. The refusal
  // therefore has to come before any data is read.
  in.b.shape[2] = 5;
  EXPECT_EQ(l.run(), kModelErr);
}

TEST(DeconvolutionRefusals, ModelText) {
  const std::vector<float> w(3 * 2 * 9, 0.5f), b(2, 0.0f);
  // Valid for three input channels, num_output 2, a 3 x 3 kernel and one group: 3 * 2 * 9 = 54
  // weights and two bias values. Rows that use it are wrong in their text alone.
  const auto good = blobs_of({{{3, 2, 3, 3}, w}, {{2, 1, 1, 1}, b}});
  struct Case {
    const char* why;
    const char* type;
    std::string text;
    zrk_test::Bytes blobs;
    int32_t want;
  };
  // A refused row should have a single thing wrong, or it may pass for another reason. The group 2
  // row, for instance, brings weights already shaped for one output per group, so that only the 3
  // inputs fail to divide; the unknown precision row gives all three fixed-point lengths.
  const Case cases[] = {
      {"fine", "Deconvolution", "num_output:2,kernel_size:3", good, 1},
      {"no num_output", "Deconvolution", "kernel_size:3", good, kModelErr},
      {"no kernel", "Deconvolution", "num_output:2", good, kModelErr},
      {"group 0", "Deconvolution", "num_output:2,kernel_size:3,group:0", good, kModelErr},
      {"negative group", "Deconvolution", "num_output:2,kernel_size:3,group:-1", good, kModelErr},
      {"stride 0", "Deconvolution", "num_output:2,kernel_size:3,stride:0", good, kModelErr},
      {"group not dividing the inputs", "Deconvolution", "num_output:2,kernel_size:3,group:2",
       blobs_of({{{3, 1, 3, 3}, std::vector<float>(27)}, {{2, 1, 1, 1}, b}}), kModelErr},
      {"weights of another kernel", "Deconvolution", "num_output:2,kernel_size:2", good, kModelErr},
      {"bias blob missing", "Deconvolution", "num_output:2,kernel_size:3",
       blobs_of({{{3, 2, 3, 3}, w}}), kModelErr},
      {"bias too short", "Deconvolution", "num_output:2,kernel_size:3",
       blobs_of({{{3, 2, 3, 3}, w}, {{1, 1, 1, 1}, {0.0f}}}), kModelErr},
      {"unknown precision", "DeconvolutionQuantize",
       "num_output:2,kernel_size:3,fl_layer_in:1,fl_layer_out:1,fl_params:1,precision:FLOAT", good,
       kModelErr},
      {"precision by prefix, any case", "DeconvolutionQuantize",
       "num_output:2,kernel_size:3,fl_layer_in:1,fl_layer_out:1,fl_params:1,"
       "precision:dynamic_fixed_point_withalpha_x",
       good, 1},
      {"no fixed-point lengths", "DeconvolutionQuantize", "num_output:2,kernel_size:3", good,
       kModelErr},
      {"alpha mode without bias still stores two blobs", "DeconvolutionQuantize",
       "num_output:2,kernel_size:3,bias_term:0,fl_layer_in:1,fl_layer_out:1,fl_params:1,"
       "precision:WEIGHTS_PER_FILTER_ALPHA",
       blobs_of({{{3, 2, 3, 3}, w}}), kModelErr},
  };
  // A fresh layer per row keeps one refusal from affecting the next, and EXPECT rather than ASSERT
  // lets the remaining rows run after a mismatch.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    direct_rig::Layer l;
    EXPECT_EQ(l.model(k.type, k.text, 1, 1, 0, k.blobs), k.want);
  }
}

TEST(DeconvolutionRefusals, InputsAtReshapeAndForward) {
  const std::vector<float> w(3 * 2 * 9, 0.5f), b(2, 0.0f);
  const auto blobs = blobs_of({{{3, 2, 3, 3}, w}, {{2, 1, 1, 1}, b}});
  // 48 values cover the largest shape in the table; the two-channel row uses 32 of them.
  const std::vector<float> x(3 * 16, 1.0f);
  struct Case {
    const char* why;
    const char* type;
    std::vector<int32_t> shape;
    int32_t dtype, format;
    int32_t create, forward;
  };
  // Rows name the quantised type through this pointer because the text below is chosen by
  // comparing pointers, not characters. A new row that spelled the name out could miss the
  // fixed-point keys and be refused by model() instead.
  const char* q = "DeconvolutionQuantize";
  const Case cases[] = {
      // Inputs no road reads: refused with the instance, as the forward did.
      {"fp16 into the float type", "Deconvolution", {1, 3, 4, 4}, CNN_DT_FLT16, 0, kBadArg, 0},
      {"int8 into the float type", "Deconvolution", {1, 3, 4, 4}, CNN_DT_INT8, 0, kBadArg, 0},
      {"padded layout", "Deconvolution", {1, 3, 4, 4}, CNN_DT_FLT32, 1, kBadArg, 0},
      {"plain int8 into the quantised type", q, {1, 3, 4, 4}, CNN_DT_INT8, 0, kBadArg, 0},
      {"channels unlike the weights", "Deconvolution", {1, 2, 4, 4}, CNN_DT_FLT32, 0, kModelErr, 0},
      {"three dimensions", "Deconvolution", {3, 4, 4}, CNN_DT_FLT32, 0, kModelErr, 0},
      {"fp16 into the quantised type", q, {1, 3, 4, 4}, CNN_DT_FLT16, 0, kNotSupport, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    direct_rig::Layer l;
    const std::string text = std::string("num_output:2,kernel_size:3") +
                             (k.type == q ? ",fl_layer_in:0,fl_layer_out:0,fl_params:0" : "");
    // The model text has to be accepted first, so that the status checked afterwards comes from
    // the input blob. Lengths of 0 are valid here, whereas leaving the keys out is refused.
    ASSERT_EQ(l.model(k.type, text, 1, 1, 0, blobs), 1);
    direct_rig::Blob in = direct_rig::Blob::floats(k.shape, x, k.dtype);
    in.b.format = k.format;
    ASSERT_EQ(l.create({&in.b}), k.create);
    if (k.create == 1) {
      EXPECT_EQ(l.run(), k.forward);
    }
  }
  // Dilation is accepted when the model text is read and refused only at creation, so model() is
  // asserted to succeed and the status is taken from create().
  direct_rig::Layer dilated;
  ASSERT_EQ(dilated.model(q,
                          "num_output:2,kernel_size:3,dilation:2,fl_layer_in:0,"
                          "fl_layer_out:0,fl_params:0",
                          1, 1, 0, blobs),
            1);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 3, 4, 4}, x);
  EXPECT_EQ(dilated.create({&in.b}), kNotSupport);
}

// Round half up after the clamp to [-127 - ext, 127].
int32_t trim(double v, int32_t fl, int32_t ext) {
  double s = v * std::ldexp(1.0, fl);
  // Written as a negated comparison so that a NaN also ends here and gives 127, instead of
  // reaching the integer cast.
  if (!(s < 127.0)) return 127;
  // With ext 0 the lowest code is -127, keeping the range symmetric; an ext of 1 would admit -128.
  if (s < -127.0 - ext) s = -127.0 - ext;
  // Ties go upwards for both signs: 2.5 becomes 3 and -2.5 becomes -2. std::round would give -3
  // for the latter and disagree with the rule being checked.
  return (int32_t)std::floor(s + 0.5);
}

// mode and split together decide what the second blob holds: the bias in mode 0, bias then alpha
// in mode 1 with split, and alpha alone in mode 1 without it. In that last case the reference adds
// no bias.
struct QCase {
  const char* why;
  int32_t vec;   // input and output packing
  int32_t mode;  // 0: one length, 1: alpha per filter
  bool split;    // mode 1: bias and alpha halves in one blob
  int32_t group;
  int32_t stride, pad;
  bool float_input = false;  // fp32 input values used as they are
};

// Stored codes q stand for q * 2^-fl; every product and sum is exact in
// float here, so the codes must agree exactly.
TEST(DeconvolutionQuantize, FixedPointAgainstDoubleReference) {
  const int32_t N = 2, C = 3, H = 3, W = 4, K = 5, kk = 3;
  // Input codes step by 1/2, weights by 1/4 and outputs by 1/2, so a product counts in 1/8 and two
  // bits are rounded away. A sum of 10 such units is 1.25, or 2.5 output steps, and becomes 3;
  // such ties make the rounding rule matter.
  const int32_t fl_in = 1, fl_params = 2, fl_out = 1;
  const QCase cases[] = {
      {"vec4, one length", CNN_VEC_ALIGN_4, 0, false, 1, 2, 1},
      {"vec32, one length", CNN_VEC_ALIGN_32, 0, false, 1, 1, 0},
      {"vec4, alpha and bias halves", CNN_VEC_ALIGN_4, 1, true, 1, 2, 0},
      {"vec32, alpha only", CNN_VEC_ALIGN_32, 1, false, 1, 2, 1},
      {"vec4, float input", CNN_VEC_ALIGN_4, 0, false, 1, 2, 1, true},
  };
  for (const QCase& k : cases) {
    SCOPED_TRACE(k.why);
    const int32_t Kg = K / k.group, Cg = C / k.group;
    std::vector<int32_t> xq((size_t)N * C * H * W);
    // The cast comes before the subtraction, because i is unsigned and the difference would wrap
    // below zero. The codes run from -11 to 11, and the weights below from -8 to 8.
    for (size_t i = 0; i < xq.size(); ++i) xq[i] = (int32_t)((i * 7) % 23) - 11;
    std::vector<float> wq((size_t)C * Kg * kk * kk);
    for (size_t i = 0; i < wq.size(); ++i) wq[i] = (float)((int32_t)((i * 5) % 17) - 8);
    std::vector<float> bq(K), alpha(K);
    for (int32_t c = 0; c < K; ++c) {
      bq[c] = (float)(3 * c - 7);
      // Alphas are powers of two, so scaling by them loses no bits and the exact comparison still
      // holds.
      alpha[c] = c % 3 == 0 ? 0.5f : (c % 3 == 1 ? 1.0f : 2.0f);
    }
    std::vector<zrk_test::CnnBlob> blobs = {{{C, Kg, kk, kk}, wq}};
    std::string text =
        "num_output:" + std::to_string(K) + ",kernel_size:3,stride:" + std::to_string(k.stride) +
        ",pad:" + std::to_string(k.pad) + ",fl_layer_in:1,fl_layer_out:1,fl_params:2";
    if (k.mode == 1) {
      text += ",precision:DYNAMIC_FIXED_POINT_WITHALPHA";
      if (k.split) {
        // One blob of 2 * K values: the five biases first, then the five alphas. Swapping the
        // halves would still load, but with wrong numbers.
        std::vector<float> both(bq);
        both.insert(both.end(), alpha.begin(), alpha.end());
        blobs.push_back({{K, 2, 1, 1}, both});
      } else {
        blobs.push_back({{K, 1, 1, 1}, alpha});
      }
    } else {
      blobs.push_back({{K, 1, 1, 1}, bq});
    }
    // Hardware type 2 goes with the 32-channel packing and 0 with the 4-channel one. The output's
    // vec_align is checked against the same k.vec below.
    const int32_t hw_type = k.vec == CNN_VEC_ALIGN_32 ? 2 : 0;
    direct_rig::Layer l;
    ASSERT_EQ(l.model("DeconvolutionQuantize", text, 1, 1, hw_type, blobs_of(blobs)), 1);
    std::vector<float> xf;
    // Undoes the input scale, so code 11 becomes 5.5. Both kinds of input then stand for the same
    // real values, and one reference serves them both.
    for (int32_t q : xq) xf.push_back((float)std::ldexp((double)q, -fl_in));
    direct_rig::Blob in = k.float_input ? direct_rig::Blob::floats({N, C, H, W}, xf)
                                        : direct_rig::Blob::int8({N, C, H, W}, xq, fl_in, k.vec);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    const int32_t OH = out_size(H, kk, k.stride, k.pad), OW = out_size(W, kk, k.stride, k.pad);
    ASSERT_EQ(l.out().shape[1], K);
    ASSERT_EQ(l.out().shape[2], OH);
    EXPECT_EQ(l.out().type, CNN_DT_INT8);
    EXPECT_EQ(l.out().vec_align, k.vec);
    EXPECT_EQ(l.out().fl[0], fl_out);
    // Scatter form of the transposed convolution, in double.
    std::vector<double> y((size_t)N * K * OH * OW, 0.0);
    for (int32_t n = 0; n < N; ++n)
      for (int32_t ci = 0; ci < C; ++ci)
        for (int32_t i = 0; i < H; ++i)
          for (int32_t j = 0; j < W; ++j) {
            const double xv = xq[((size_t)(n * C + ci) * H + i) * W + j] * std::ldexp(1.0, -fl_in);
            const int32_t g = ci / Cg;
            for (int32_t co = 0; co < Kg; ++co)
              for (int32_t a = 0; a < kk; ++a)
                for (int32_t b = 0; b < kk; ++b) {
                  // Input cell (i, j) spreads over a kernel-sized window starting at i * stride -
                  // pad. With stride 2 and pad 1, the first row of the first window lands on -1
                  // and is dropped; padding trims the output here rather than widening the input.
                  const int32_t oy = i * k.stride - k.pad + a, ox = j * k.stride - k.pad + b;
                  if (oy < 0 || oy >= OH || ox < 0 || ox >= OW) continue;
                  const int32_t kc = g * Kg + co;
                  double wv =
                      wq[(((size_t)ci * Kg + co) * kk + a) * kk + b] * std::ldexp(1.0, -fl_params);
                  // Alpha scales the weight only. The bias is added afterwards, unscaled.
                  if (k.mode == 1) wv *= alpha[kc];
                  y[((size_t)(n * K + kc) * OH + oy) * OW + ox] += xv * wv;
                }
          }
    std::vector<int32_t> want;
    for (int32_t n = 0; n < N; ++n)
      for (int32_t c = 0; c < K; ++c)
        for (int32_t p = 0; p < OH * OW; ++p) {
          double v = y[(size_t)(n * K + c) * OH * OW + p];
          // Stored biases use the scale of an input times a weight, 2^-(1 + 2), so the first one,
          // -7, stands for -0.875. It joins the sum before the single rounding in trim; rounding
          // twice could change the code.
          if (k.mode == 0 || k.split) v += bq[c] * std::ldexp(1.0, -(fl_in + fl_params));
          want.push_back(trim(v, fl_out, 0));
        }
    EXPECT_EQ(direct_rig::codes_of(l.out()), want);
  }
}

// The quantised type runs the dnn library's backward data where the float
// type runs GEMM + fold + bias; with the same real weights both give the
// same codes within one quantised step, on either algorithm of the library
// (work space shared or none), with groups, strides, padding and batches.
TEST(DeconvolutionQuantize, BackwardDataRoadAgreesWithTheColumnRoad) {
  struct Case {
    const char* why;
    int32_t n, c, h, w, k, kernel, stride, pad, group, vec;
    bool int8_input, workspace;
  };
  const Case cases[] = {
      {"int8 vec4, stride 2, pad 1", 2, 3, 5, 4, 6, 4, 2, 1, 1, CNN_VEC_ALIGN_4, true, false},
      {"int8 vec32, groups 2, work space", 2, 4, 4, 6, 6, 3, 1, 1, 2, CNN_VEC_ALIGN_32, true, true},
      {"float input, stride 3 over kernel 2", 1, 5, 4, 4, 3, 2, 3, 0, 1, CNN_VEC_ALIGN_4, false,
       true},
      {"float input, 1 x 1", 2, 8, 3, 5, 4, 1, 1, 0, 1, CNN_VEC_ALIGN_4, false, false},
  };
  // Real steps are 1/32 for inputs, 1/64 for weights and 1/8 for outputs.
  const int32_t fl_in = 5, fl_params = 6, fl_out = 3;
  uint32_t seed = 11;
  // A small linear congruential generator, giving values from -span to span. It works in uint32_t,
  // where overflow wraps by definition, and shifts out the low bits, which are the least random.
  // The state carries on from case to case, so adding or reordering cases changes the data of
  // those that follow.
  const auto next = [&seed](int32_t span) {
    seed = seed * 1103515245u + 12345u;
    return (int32_t)((seed >> 8) % (uint32_t)(2 * span + 1)) - span;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    const int32_t Kg = k.k / k.group;
    std::vector<float> wq((size_t)k.c * Kg * k.kernel * k.kernel), bq(k.k);
    for (float& v : wq) v = (float)next(90);
    for (float& v : bq) v = (float)next(3000);
    std::vector<int32_t> xq((size_t)k.n * k.c * k.h * k.w);
    for (int32_t& v : xq) v = next(120);
    // Real-valued twins of the codes for the float layer. Scaling by powers of two is exact for
    // numbers this small, so both layers start from identical values.
    std::vector<float> xf, wf, bf;
    for (int32_t q : xq) xf.push_back(std::ldexp((float)q, -fl_in));
    for (float q : wq) wf.push_back(std::ldexp(q, -fl_params));
    for (float q : bq) bf.push_back(std::ldexp(q, -(fl_in + fl_params)));
    const std::string geo = "num_output:" + std::to_string(k.k) +
                            ",kernel_size:" + std::to_string(k.kernel) +
                            ",stride:" + std::to_string(k.stride) + ",pad:" + std::to_string(k.pad) +
                            ",group:" + std::to_string(k.group);
    const std::vector<int32_t> wdims = {k.c, Kg, k.kernel, k.kernel}, bdims = {k.k, 1, 1, 1};

    // The column road, in floats.
    direct_rig::Layer f;
    ASSERT_EQ(f.model("Deconvolution", geo, 1, 1, 0, blobs_of({{wdims, wf}, {bdims, bf}})), 1);
    direct_rig::Blob fin = direct_rig::Blob::floats({k.n, k.c, k.h, k.w}, xf);
    ASSERT_EQ(f.create({&fin.b}), 1);
    // Cleared right before the run so that the count covers this forward alone.
    qdev::cudnn_call_record_clear();
    ASSERT_EQ(f.run(), 1);
    EXPECT_EQ(qdev::cudnn_call_record_count("cudnnConvolutionBackwardData"), 0);
    const std::vector<float> yf = direct_rig::floats_of(f.out());

    direct_rig::Layer q;
    const int32_t hw_type = k.vec == CNN_VEC_ALIGN_32 ? 2 : 0;
    // The quantised layer takes the codes themselves, wq and bq, and learns their scale from the
    // fl keys, while the float layer above was given wf and bf.
    ASSERT_EQ(q.model("DeconvolutionQuantize",
                      geo + ",fl_layer_in:" + std::to_string(fl_in) +
                          ",fl_layer_out:" + std::to_string(fl_out) +
                          ",fl_params:" + std::to_string(fl_params),
                      1, 1, hw_type, blobs_of({{wdims, wq}, {bdims, bq}})),
              1);
    direct_rig::Blob qin = k.int8_input
                               ? direct_rig::Blob::int8({k.n, k.c, k.h, k.w}, xq, fl_in, k.vec)
                               : direct_rig::Blob::floats({k.n, k.c, k.h, k.w}, xf);
    ASSERT_EQ(q.create({&qin.b}), 1);
    // The buffer has to outlive the run, since the handle keeps only a raw pointer to it. Without
    // work space the vector is empty, and pointer and size are set to null and 0.
    std::vector<float> shared(k.workspace ? (1 << 20) : 0);
    q.ctx->h->cudnn_handle.cudnn_mem = k.workspace ? shared.data() : nullptr;
    // The size is in bytes, hence the 4 per float: 4 MiB when work space is given.
    q.ctx->h->cudnn_handle.cudnn_mem_size = shared.size() * 4;
    qdev::cudnn_call_record_clear();
    ASSERT_EQ(q.run(), 1);
    // Without this check the codes could agree while the quantised layer took the other road, and
    // the comparison would prove nothing.
    EXPECT_GE(qdev::cudnn_call_record_count("cudnnConvolutionBackwardData"), 1);
    const std::vector<int32_t> codes = direct_rig::codes_of(q.out());
    ASSERT_EQ(codes.size(), yf.size());
    int32_t worst = 0;
    for (size_t i = 0; i < yf.size(); ++i) {
      // The float result is brought to output codes by the same clamp and rounding, so both sides
      // are compared in whole steps.
      const int32_t want = trim(yf[i], fl_out, 0);
      worst = std::max(worst, std::abs(codes[i] - want));
    }
    // One step is allowed because a tiny difference in the float sums can push a value across a
    // rounding boundary. Keeping the largest gap gives one message per case instead of one per
    // value.
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
