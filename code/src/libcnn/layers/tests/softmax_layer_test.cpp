// Softmax and SoftmaxQuantize: float forwards against cv::dnn, the int8
// output and int8 input paths against double references, the half path
// within one half step, per-instance axes and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers_cuda/half_kernel.h"

namespace {

constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

std::vector<float> values(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (float)((int)((i * 53) % 97) - 48) / 9.0f;
  return v;
}

// Softmax in double along axis of a row-major tensor.
std::vector<double> softmax_ref(const std::vector<float>& x, const std::vector<int32_t>& dims,
                                int axis) {
  size_t outer = 1, inner = 1;
  for (int i = 0; i < axis; ++i) outer *= (size_t)dims[i];
  for (size_t i = (size_t)axis + 1; i < dims.size(); ++i) inner *= (size_t)dims[i];
  const size_t c = (size_t)dims[axis];
  std::vector<double> y(x.size());
  for (size_t o = 0; o < outer; ++o)
    for (size_t i = 0; i < inner; ++i) {
      double m = -INFINITY, sum = 0;
      for (size_t k = 0; k < c; ++k) m = std::max(m, (double)x[(o * c + k) * inner + i]);
      for (size_t k = 0; k < c; ++k) sum += std::exp((double)x[(o * c + k) * inner + i] - m);
      for (size_t k = 0; k < c; ++k)
        y[(o * c + k) * inner + i] = std::exp((double)x[(o * c + k) * inner + i] - m) / sum;
    }
  return y;
}

cv::Mat cv_softmax(const std::vector<float>& x, const std::vector<int32_t>& dims, int axis) {
  cv::dnn::LayerParams lp;
  lp.name = "prob";
  lp.type = "Softmax";
  lp.set("axis", axis);
  cv::dnn::Net net;
  net.addLayerToPrev(lp.name, lp.type, lp);
  std::vector<int> d(dims.begin(), dims.end());
  cv::Mat in((int)d.size(), d.data(), CV_32F, const_cast<float*>(x.data()));
  net.setInput(in);
  return net.forward().clone();
}

TEST(SoftmaxForward, FloatMatchesOpenCv) {
  struct Case {
    std::vector<int32_t> dims;
    int axis;
    const char* extra;
  } const cases[] = {
      {{2, 5, 3, 4}, 1, ""},
      {{2, 5, 3, 4}, -1, ""},
      {{2, 3, 7, 2}, 2, ""},
      {{2, 7, 1, 1}, 1, ""},
      // Without fl_layer_in the quantised output is not asked for.
      {{2, 5, 3, 4}, 1, ",fl_layer_out:7,quanti_out:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("axis " + std::to_string(c.axis) + c.extra);
    zrk_test::CnnModel m;
    m.input_num = 1;
    m.input_shapes = {c.dims};
    zrk_test::CnnLayer sl;
    sl.name = "prob";
    sl.type = "Softmax";
    sl.hyper = "axis:" + std::to_string(c.axis) + c.extra;
    sl.bottoms = {"data"};
    sl.tops = {"out"};
    m.layers = {zrk_test::cnn_input_layer({"data"}), sl};
    layer_rig::NetRun r;
    ASSERT_EQ(r.build(m, {c.dims}), 1);
    size_t count = 1;
    for (int32_t d : c.dims) count *= (size_t)d;
    const std::vector<float> x = values(count);
    ASSERT_EQ(r.run({x}), 1);
    ASSERT_EQ(r.outputs.size(), 1u);
    const cv::Mat want = cv_softmax(x, c.dims, c.axis);
    ASSERT_EQ(r.outputs[0].values.size(), count);
    const float* wv = want.ptr<float>();
    for (size_t i = 0; i < count; ++i) ASSERT_NEAR(r.outputs[0].values[i], wv[i], 2e-6f) << i;
  }
}

// The model's axis counts from the end for every instance: one instance's
// input rank does not fix it for the next.
TEST(SoftmaxForward, NegativeAxisIsResolvedPerInstance) {
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Softmax", "axis:-1"), 1);
  for (std::vector<int32_t> dims : {std::vector<int32_t>{2, 3, 4, 5}, {2, 3, 4}}) {
    SCOPED_TRACE(dims.size());
    std::vector<float> x = values(dims.size() == 4 ? 120 : 24);
    cnn_blob in = direct_rig::blob(dims, CNN_DT_FLT32);
    in.gpu_data = x.data();
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    const std::vector<double> want = softmax_ref(x, dims, (int)dims.size() - 1);
    const float* y = static_cast<const float*>(l.out().gpu_data);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], want[i], 1e-6) << i;
  }
}

// The fp32 result, trimmed: v = p * 2^fl in single precision, clamped to
// [-127, 127], floor(v + 0.5).
int8_t trim_ref(double p, int fl) {
  const float v = (float)p * std::ldexp(1.0f, fl);
  if (v >= 127.0f) return 127;
  return (int8_t)std::floor((double)v + 0.5);
}

TEST(SoftmaxInt8, QuantisedOutputInBothLayouts) {
  const std::vector<int32_t> dims = {2, 5, 3, 4};
  const int N = 2, C = 5, HW = 12, FL = 7;
  std::vector<float> x = values(120);
  x[0] = 30.0f;  // p near 1: 128 saturates to 127
  const std::vector<double> p = softmax_ref(x, dims, 1);
  for (int hw_type : {0, 2}) {
    SCOPED_TRACE(hw_type == 2 ? "vec32" : "vec4");
    const int width = hw_type == 2 ? 32 : 4;
    direct_rig::Layer l;
    ASSERT_EQ(l.model("SoftmaxQuantize", "fl_layer_in:0,fl_layer_out:7,quanti_out:1", hw_type), 1);
    cnn_blob in = direct_rig::blob(dims, CNN_DT_FLT32);
    in.gpu_data = const_cast<float*>(x.data());
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    const cnn_blob& o = l.out();
    EXPECT_EQ(o.type, CNN_DT_INT8);
    EXPECT_EQ(o.format, CNN_FORMAT_NCHW_VEC);
    EXPECT_EQ(o.fl_num, 1);
    EXPECT_EQ(o.fl[0], FL);
    EXPECT_EQ(o.real_channels, C);
    const int8_t* y = static_cast<const int8_t*>(o.gpu_data);
    const int G = (C + width - 1) / width;
    bool saturated = false;
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < C; ++c)
        for (int i = 0; i < HW; ++i) {
          const int8_t want = trim_ref(p[((size_t)n * C + c) * HW + i], FL);
          saturated |= want == 127;
          ASSERT_EQ(y[(((size_t)n * G + c / width) * HW + i) * width + c % width], want)
              << n << " " << c << " " << i;
        }
    EXPECT_TRUE(saturated);
  }
}

TEST(SoftmaxInt8, Int8InputGivesTheDequantisedSoftmax) {
  const int N = 2, C = 6, HW = 6;
  const std::vector<int32_t> dims = {N, C, 2, 3};
  std::vector<int8_t> q((size_t)N * 2 * HW * 4, 0);  // vec4: two 4-channel groups
  std::vector<float> plain((size_t)N * C * HW);
  for (int n = 0; n < N; ++n)
    for (int c = 0; c < C; ++c)
      for (int i = 0; i < HW; ++i) {
        const int8_t v = (int8_t)(((n * 41 + c * 23 + i * 11) % 120) - 60);
        q[(((size_t)n * 2 + c / 4) * HW + i) * 4 + c % 4] = v;
        plain[((size_t)n * C + c) * HW + i] = (float)v / 16.0f;  // fl 4
      }
  direct_rig::Layer l;
  ASSERT_EQ(l.model("SoftmaxQuantize", "fl_layer_in:4,fl_layer_out:7"), 1);
  cnn_blob in = direct_rig::blob(dims, CNN_DT_INT8, CNN_FORMAT_NCHW_VEC);
  in.vec_align = CNN_VEC_ALIGN_4;
  in.fl_num = 1;
  in.fl[0] = 4;
  in.fl_end[0] = C;
  in.gpu_data = q.data();
  ASSERT_EQ(l.create({&in}), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(l.out().type, CNN_DT_FLT32);
  const std::vector<double> want = softmax_ref(plain, dims, 1);
  const float* y = static_cast<const float*>(l.out().gpu_data);
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(y[i], want[i], 1e-6) << i;
}

// One half step at the reference's magnitude.
double half_step(double v) {
  const double a = std::fabs(v);
  if (a < std::ldexp(1.0, -14)) return std::ldexp(1.0, -24);
  return std::ldexp(1.0, std::ilogb(a) - 10);
}

TEST(SoftmaxHalf, HalfInputWithinOneHalfStep) {
  const std::vector<int32_t> dims = {2, 7, 3, 3};
  const size_t count = 126;
  const std::vector<float> x = values(count);
  std::vector<uint16_t> xh(count);
  std::vector<float> xr(count);  // what the half input really holds
  for (size_t i = 0; i < count; ++i) {
    xh[i] = cnn_float_to_half(x[i]);
    xr[i] = cnn_half_to_float(xh[i]);
  }
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Softmax", ""), 1);
  cnn_blob in = direct_rig::blob(dims, CNN_DT_FLT16);
  in.gpu_half_data = xh.data();
  ASSERT_EQ(l.create({&in}), 1);
  ASSERT_EQ(l.run(), 1);
  const std::vector<double> want = softmax_ref(xr, dims, 1);
  const uint16_t* yh = static_cast<const uint16_t*>(l.out().gpu_half_data);
  ASSERT_NE(yh, nullptr);
  for (size_t i = 0; i < count; ++i) {
    const double got = cnn_half_to_float(yh[i]);
    ASSERT_LE(std::fabs(got - want[i]), half_step(want[i])) << i << " " << want[i];
  }
}

TEST(SoftmaxRefusals, Statuses) {
  {
    direct_rig::Layer l;
    EXPECT_EQ(l.model("Softmax", "axis:x"), kModelErr);
  }
  {
    direct_rig::Layer l;
    EXPECT_EQ(l.model("Softmax", "fl_layer_in:1,fl_layer_out:2,quanti_out:x"), kModelErr);
  }
  struct Case {
    const char* text;
    std::vector<int32_t> dims;
    int32_t type;
    int inputs, outputs;
    int32_t want;
  } const cases[] = {
      {"axis:1", {1, 3, 2, 2}, CNN_DT_FLT32, 2, 1, kModelErr},
      {"axis:1", {1, 3, 2, 2}, CNN_DT_FLT32, 1, 2, kModelErr},
      {"axis:4", {1, 3, 2, 2}, CNN_DT_FLT32, 1, 1, kModelErr},
      {"axis:-5", {1, 3, 2, 2}, CNN_DT_FLT32, 1, 1, kModelErr},
      {"fl_layer_in:1,fl_layer_out:7,quanti_out:1", {1, 3, 2, 2}, CNN_DT_FLT16, 1, 1, kNotSupport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Softmax", c.text), 1);
    cnn_blob a = direct_rig::blob(c.dims, c.type), b = a;
    std::vector<cnn_blob*> ins = {&a};
    if (c.inputs == 2) ins.push_back(&b);
    EXPECT_EQ(l.create(ins, c.outputs), c.want);
  }
  {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Softmax", ""), 1);
    std::vector<float> x(12, 0.0f);
    cnn_blob in = direct_rig::blob({1, 3, 2, 2}, CNN_DT_FLT32);
    in.gpu_data = x.data();
    ASSERT_EQ(l.create({&in}), 1);
    in.format = CNN_FORMAT_NCHW_PAD;
    EXPECT_EQ(l.run(), kNotSupport);
    EXPECT_EQ(l.forward(), kNotSupport);
    // Padded or zipped maps have no kernel: refused with the instance.
    for (int32_t format : {CNN_FORMAT_NCHW_PAD, CNN_FORMAT_NCHW_ZIP}) {
      SCOPED_TRACE(format);
      in.format = format;
      direct_rig::Layer m;
      ASSERT_EQ(m.model("Softmax", ""), 1);
      EXPECT_EQ(m.create({&in}), kNotSupport);
    }
  }
}

}  // namespace
