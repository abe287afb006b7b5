// Fixed-point convolutions (ConvolutionRistretto, ConvolutionQuantize)
// against a double reference of the int8 rule, exactly, in the vec4 and
// vec32 layouts; the dequantised form against the float reference; and in a
// net, where a following ReLU is applied by the convolution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "libcnn/layers/convolution_layer.h"
#include "libcnn/layers/tests/conv_test_util.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers_cuda/trim_kernel.h"
#include "libcuda/qdev_host.h"

namespace {

using zrk_test::CnnBlob;

constexpr int32_t N = 2, C = 3, H = 5, W = 6, K = 5, KS = 3;
constexpr int32_t kFlIn = 4, kFlOut = 3, kFlParams = 5;
constexpr int32_t kShift = kFlParams - kFlOut + kFlIn;  // also the bias shift

std::vector<float> ints(size_t n, uint32_t seed, int lo, int hi) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = (float)d(g);
  return v;
}

// acc[n][k][y][x] of the integer codes, pad 1, stride 1.
std::vector<int64_t> accumulate(const std::vector<float>& qx, const std::vector<float>& qw) {
  std::vector<int64_t> acc((size_t)N * K * H * W, 0);
  for (int n = 0; n < N; ++n)
    for (int k = 0; k < K; ++k)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          int64_t s = 0;
          for (int c = 0; c < C; ++c)
            for (int i = 0; i < KS; ++i)
              for (int j = 0; j < KS; ++j) {
                const int yy = y + i - 1, xx = x + j - 1;
                if (yy < 0 || yy >= H || xx < 0 || xx >= W) continue;
                s += (int64_t)qx[((n * C + c) * H + yy) * W + xx] *
                     (int64_t)qw[((k * C + c) * KS + i) * KS + j];
              }
          acc[((n * K + k) * H + y) * W + x] = s;
        }
  return acc;
}

int32_t half_even_sat(double v, double lo, double hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return (int32_t)std::nearbyint(v);
}

struct FixedCase {
  const char* what;
  const char* type;
  int32_t hw_type;  // 2: vec32 tensor-core layout
  int32_t mode;     // 1: one alpha per filter
  bool bias;
  bool relu;        // a "ReLU" layer follows
};

class ConvolutionFixed : public ::testing::TestWithParam<FixedCase> {};

TEST_P(ConvolutionFixed, Int8OutputIsExact) {
  const FixedCase& fc = GetParam();
  const auto codes = ints((size_t)N * C * H * W, 21, -8, 8);
  std::vector<float> x(codes.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = codes[i] / 16.0f;  // exact at fl 4
  const auto qw = ints((size_t)K * C * KS * KS, 22, -8, 8);
  const auto B = ints(K, 23, -300, 300);
  const auto A = ints(K, 24, 1, 31);
  std::vector<CnnBlob> blobs = {{{K, C, KS, KS}, qw}};
  if (fc.mode == 1) {
    std::vector<float> two = fc.bias ? B : A;
    if (fc.bias) two.insert(two.end(), A.begin(), A.end());
    blobs.push_back({{K, fc.bias ? 2 : 1, 1, 1}, two});
  } else if (fc.bias) {
    blobs.push_back({{K, 1, 1, 1}, B});
  }
  std::string text = "fl_layer_in:" + std::to_string(kFlIn) + ",fl_layer_out:" +
                     std::to_string(kFlOut) + ",fl_params:" + std::to_string(kFlParams) +
                     ",num_output:5,kernel_size:3,pad:1,bias_term:" + (fc.bias ? "1" : "0");
  text += fc.mode == 1 ? ",precision:DYNAMIC_FIXED_POINT_WITHALPHA" : ",precision:DYNAMIC_FIXED_POINT";
  conv_test::Direct d;
  ASSERT_EQ(d.model(fc.type, text, blobs, fc.hw_type, fc.relu ? "ReLU" : nullptr), 1);
  cnn_blob in = direct_rig::blob({N, C, H, W}, CNN_DT_FLT32);
  in.gpu_data = x.data();
  ASSERT_EQ(d.create({&in}), 1);
  ASSERT_EQ(d.run(), 1);
  const cnn_blob& o = d.out();
  EXPECT_EQ(o.type, CNN_DT_INT8);
  EXPECT_EQ(o.format, CNN_FORMAT_NCHW_VEC);
  EXPECT_EQ(o.vec_align, fc.hw_type == 2 ? 2 : 1);
  EXPECT_EQ(o.fl[0], kFlOut);
  EXPECT_EQ(o.real_channels, K);

  const auto acc = accumulate(codes, qw);
  const double unit = std::ldexp(1.0, -kShift);
  const bool vec4_alpha = fc.hw_type != 2 && fc.mode == 1;
  const int8_t* got = static_cast<const int8_t*>(o.gpu_data);
  const int64_t HW = H * W, C4 = 8, C32 = 32;
  for (int n = 0; n < N; ++n)
    for (int k = 0; k < K; ++k)
      for (int p = 0; p < H * W; ++p) {
        const int64_t a = acc[(n * K + k) * HW + p];
        const double b = fc.bias ? B[k] * unit : 0.0;
        const double v = fc.mode == 1 ? a * (A[k] * unit) + b : a * unit + b;
        int32_t want;
        if (fc.relu) {
          want = half_even_sat(v, 0.0, 127.0);
        } else if (vec4_alpha) {
          want = (int32_t)std::floor(std::min(std::max(v, -127.0), 127.0) + 0.5);
        } else {
          want = half_even_sat(v, -128.0, 127.0);
        }
        const int64_t at = fc.hw_type == 2 ? cnn_vec32_offset(n, k, p, C32, HW)
                                           : ((n * (C4 / 4) + k / 4) * HW + p) * 4 + k % 4;
        ASSERT_EQ(got[at], want) << "n " << n << " k " << k << " p " << p << " v " << v;
      }
}

const FixedCase kFixedCases[] = {
    {"vec4", "ConvolutionRistretto", 0, 0, true, false},
    {"vec4 relu", "ConvolutionRistretto", 0, 0, true, true},
    {"vec4 no bias", "ConvolutionQuantize", 0, 0, false, false},
    {"vec4 no bias relu", "ConvolutionQuantize", 0, 0, false, true},
    {"vec4 alpha", "ConvolutionQuantize", 0, 1, true, false},
    {"vec4 alpha relu", "ConvolutionRistretto", 0, 1, true, true},
    {"vec4 alpha only", "ConvolutionQuantize", 0, 1, false, false},
    {"vec32", "ConvolutionRistretto", 2, 0, true, false},
    {"vec32 relu", "ConvolutionQuantize", 2, 0, true, true},
    {"vec32 no bias", "ConvolutionRistretto", 2, 0, false, false},
    {"vec32 alpha", "ConvolutionQuantize", 2, 1, true, false},
    {"vec32 alpha relu", "ConvolutionRistretto", 2, 1, true, true},
    {"vec32 alpha only", "ConvolutionQuantize", 2, 1, false, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ConvolutionFixed, ::testing::ValuesIn(kFixedCases),
                         [](const ::testing::TestParamInfo<FixedCase>& i) {
                           std::string s = i.param.what;
                           for (char& ch : s)
                             if (!std::isalnum((unsigned char)ch)) ch = '_';
                           return s;
                         });

// quanti_out 0: the parameters become floats and the convolution runs in
// fp32; the output is the float reference of the dequantised values.
TEST(ConvolutionFixed, DequantisedRunsInFloat) {
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    const auto x = conv_test::seeded((size_t)N * C * H * W, 31);
    const auto qw = ints((size_t)K * C * KS * KS, 32, -100, 100);
    const auto B = ints(K, 33, -300, 300);
    const auto A = ints(K, 34, 1, 31);
    std::vector<float> bias_blob = B;
    if (mode == 1) bias_blob.insert(bias_blob.end(), A.begin(), A.end());
    std::string text = "fl_layer_in:4,fl_layer_out:3,fl_params:5,quanti_out:0,num_output:5,"
                       "kernel_size:3,pad:1";
    if (mode == 1) text += ",precision:WEIGHTS_PER_FILTER_ALPHA,fl_alpha:5";
    conv_test::Direct d;
    ASSERT_EQ(d.model("ConvolutionRistretto", text,
                      {{{K, C, KS, KS}, qw}, {{K, mode ? 2 : 1, 1, 1}, bias_blob}}),
              1);
    cnn_blob in = direct_rig::blob({N, C, H, W}, CNN_DT_FLT32);
    in.gpu_data = const_cast<float*>(x.data());
    ASSERT_EQ(d.create({&in}), 1);
    ASSERT_EQ(d.run(), 1);
    EXPECT_EQ(d.out().type, CNN_DT_FLT32);
    std::vector<float> w(qw.size()), b(K);
    for (size_t i = 0; i < qw.size(); ++i)
      w[i] = qw[i] / 32.0f * (mode ? (float)A[i / (C * KS * KS)] : 1.0f);
    for (int k = 0; k < K; ++k) b[k] = B[k] / 512.0f;  // fl_layer_in + fl_params
    const auto want = conv_test::torch_conv({N, C, H, W}, {K, C, KS, KS}, x, w, &b,
                                            "stride=1,padding=1");
    const float* got = static_cast<const float*>(d.out().gpu_data);
    conv_test::expect_close(std::vector<float>(got, got + want.size()), want, 2e-5f);
  }
}

}  // namespace


namespace {

// In a net: ConvolutionRistretto, then (or not) a "ReLU" whose forward the
// net skips because the convolution applied it, then a dequantised 1 x 1
// identity that unpacks the int8 codes to floats (code / 2^fl_layer_out).
TEST(ConvolutionFixedNet, FollowingReluIsAppliedByTheConvolution) {
  struct Case {
    int major, minor;  // device capability: 6.1 packs by 4, 7.5 by 32
    bool relu;
  } const cases[] = {{6, 1, false}, {6, 1, true}, {7, 5, false}, {7, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << (c.relu ? " relu" : ""));
    qdev::host_override_capability(c.major, c.minor);
    const auto codes = ints((size_t)N * C * H * W, 51, -8, 8);
    std::vector<float> x(codes.size());
    for (size_t i = 0; i < x.size(); ++i) x[i] = codes[i] / 16.0f;
    const auto qw = ints((size_t)K * C * KS * KS, 52, -8, 8);
    const auto B = ints(K, 53, -300, 300);
    const std::string fl = "fl_layer_in:4,fl_layer_out:3,fl_params:5,";
    zrk_test::CnnModel m = conv_test::conv_model(
        {N, C, H, W}, "ConvolutionRistretto", fl + "num_output:5,kernel_size:3,pad:1",
        {{{K, C, KS, KS}, qw}, {{K, 1, 1, 1}, B}});
    std::string last = "out";
    if (c.relu) {
      zrk_test::CnnLayer r;
      r.name = "relu";
      r.type = "ReLU";
      r.hyper = "negative_slope:0";
      r.bottoms = {"out"};
      r.tops = {"out"};
      m.layers.push_back(r);
    }
    m.layers.push_back(zrk_test::cnn_int8_readout_layer(K, last, "floats"));
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(m, {{N, C, H, W}}), 1);
    ASSERT_EQ(run.run({x}), 1);
    ASSERT_EQ(run.outputs.size(), 1u);
    const auto acc = accumulate(codes, qw);
    const double unit = std::ldexp(1.0, -kShift);
    const auto& got = run.outputs[0].values;
    ASSERT_EQ(got.size(), acc.size());
    bool negative = false;
    for (size_t i = 0; i < acc.size(); ++i) {
      const int k = (int)((i / (H * W)) % K);
      const double v = acc[i] * unit + B[k] * unit;
      const int32_t want = half_even_sat(v, c.relu ? 0.0 : -128.0, 127.0);
      negative = negative || want < 0;
      ASSERT_EQ(got[i], want / 8.0f) << i;
    }
    EXPECT_EQ(negative, !c.relu);
  }
  qdev::host_override_capability(0, 0);
}

}  // namespace

namespace {

// An int8 input already in the layer's length and packing is read as it is
// (no conversion room); the result equals that of the float input.
TEST(ConvolutionFixed, MatchingInt8InputIsReadDirectly) {
  for (int32_t hw_type : {0, 2}) {
    SCOPED_TRACE(hw_type);
    const auto codes = ints((size_t)N * C * H * W, 61, -8, 8);
    std::vector<float> x(codes.size());
    for (size_t i = 0; i < x.size(); ++i) x[i] = codes[i] / 16.0f;
    const int64_t HW = H * W, Cp = hw_type == 2 ? 32 : 4;
    std::vector<int8_t> packed((size_t)N * Cp * HW, 0);
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < C; ++c)
        for (int p = 0; p < HW; ++p) {
          const int64_t at = hw_type == 2 ? cnn_vec32_offset(n, c, p, Cp, HW)
                                          : cnn_vec4_offset(n, c, p, Cp / 4, HW);
          packed[at] = (int8_t)codes[((size_t)n * C + c) * HW + p];
        }
    const std::vector<CnnBlob> blobs = {{{K, C, KS, KS}, ints((size_t)K * C * KS * KS, 62, -8, 8)},
                                        {{K, 1, 1, 1}, ints(K, 63, -300, 300)}};
    const std::string text = "fl_layer_in:4,fl_layer_out:3,fl_params:5,num_output:5,"
                             "kernel_size:3,pad:1";
    conv_test::Direct from_float, from_int8;
    ASSERT_EQ(from_float.model("ConvolutionQuantize", text, blobs, hw_type), 1);
    ASSERT_EQ(from_int8.model("ConvolutionQuantize", text, blobs, hw_type), 1);
    cnn_blob f = direct_rig::blob({N, C, H, W}, CNN_DT_FLT32);
    f.gpu_data = x.data();
    cnn_blob q = direct_rig::blob({N, C, H, W}, CNN_DT_INT8, CNN_FORMAT_NCHW_VEC);
    q.gpu_data = packed.data();
    q.vec_align = hw_type == 2 ? 2 : 1;
    q.fl_num = 1;
    q.fl[0] = 4;
    q.fl_end[0] = C;
    q.real_channels = C;
    ASSERT_EQ(from_float.create({&f}), 1);
    ASSERT_EQ(from_int8.create({&q}), 1);
    const auto* fi = static_cast<const cnn_conv_instance*>(from_float.priv);
    const auto* qi = static_cast<const cnn_conv_instance*>(from_int8.priv);
    EXPECT_NE(fi->int8_in_buf, nullptr);
    EXPECT_EQ(qi->int8_in_buf, nullptr);
    ASSERT_EQ(from_float.run(), 1);
    ASSERT_EQ(from_int8.run(), 1);
    const uint64_t bytes = cnn_blob_data_size(&from_float.out());
    ASSERT_EQ(bytes, cnn_blob_data_size(&from_int8.out()));
    EXPECT_EQ(std::memcmp(from_float.out().gpu_data, from_int8.out().gpu_data, bytes), 0);
  }
}

}  // namespace
