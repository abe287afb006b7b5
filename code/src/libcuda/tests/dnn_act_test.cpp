// cudnnActivationForward of the host back end: each mode against its
// formula, NaN handling, scaling, in-place runs, half and int8 data, and
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/half_kernel.h"
#include "libcuda/tests/dnn_conv_rig.h"

namespace {

using namespace conv_rig;

// NaN must stay last: the tests drop it with end() - 1 or look at it with back(). Both zeros are
// included, and 7.5 lies above the clipping limit of 6 used below.
const std::vector<float> kValues = {-3.0f, -0.5f, -0.0f, 0.0f, 0.25f, 2.0f, 7.5f, NAN};

// Runs one activation over x as a 1x1x1xN tensor and returns the output. The same descriptor
// serves input and output, so a given y must be as long as x. Failures are recorded with EXPECT,
// since ASSERT cannot be used in a function that returns a value.
std::vector<float> run(cudnnActivationMode_t mode, cudnnNanPropagation_t nan, double coef,
                       const std::vector<float>& x, float alpha = 1.0f, float beta = 0.0f,
                       std::vector<float> y = {}) {
  Handle h;
  Tensor d;
  Act a;
  EXPECT_EQ(cudnnSetTensor4dDescriptor(d.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, 1, 1,
                                       (int)x.size()),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnSetActivationDescriptor(a.d, mode, nan, coef), CUDNN_STATUS_SUCCESS);
  // Without prior content the output starts at zero. A caller that passes y gets it blended in
  // through beta.
  if (y.empty()) y.assign(x.size(), 0.0f);
  EXPECT_EQ(cudnnActivationForward(h.h, a.d, &alpha, d.d, x.data(), &beta, d.d, y.data()),
            CUDNN_STATUS_SUCCESS);
  return y;
}

TEST(DnnAct, ModesFollowTheirFormulas) {
  // The second argument of f is the coefficient: the limit for clipped ReLU, the negative scale
  // for ELU, ignored by the others. The lambdas capture nothing, so they convert to plain function
  // pointers.
  struct Mode {
    cudnnActivationMode_t mode;
    double coef;
    double (*f)(double, double);
  };
  const Mode modes[] = {
      {CUDNN_ACTIVATION_RELU, 0.0, [](double v, double) { return v > 0 ? v : 0.0; }},
      {CUDNN_ACTIVATION_CLIPPED_RELU, 6.0,
       [](double v, double c) { return v <= 0 ? 0.0 : (v > c ? c : v); }},
      {CUDNN_ACTIVATION_SIGMOID, 0.0, [](double v, double) { return 1.0 / (1.0 + std::exp(-v)); }},
      {CUDNN_ACTIVATION_TANH, 0.0, [](double v, double) { return std::tanh(v); }},
      {CUDNN_ACTIVATION_ELU, 0.5, [](double v, double c) { return v > 0 ? v : c * std::expm1(v); }},
      {CUDNN_ACTIVATION_IDENTITY, 0.0, [](double v, double) { return v; }},
  };
  const std::vector<float> x(kValues.begin(), kValues.end() - 1);  // NaN tested apart
  for (const Mode& m : modes) {
    const auto y = run(m.mode, CUDNN_PROPAGATE_NAN, m.coef, x);
    // The reference is computed in double and the result is float, hence a tolerance instead of
    // equality. For example, 7.5 clips to 6, and ELU of -3 with 0.5 is about -0.475.
    for (size_t i = 0; i < x.size(); ++i)
      EXPECT_NEAR(y[i], m.f(x[i], m.coef), 1e-6) << "mode " << (int)m.mode << " x " << x[i];
  }
}

TEST(DnnAct, ReluNanFollowsThePropagationSetting) {
  const auto kept = run(CUDNN_ACTIVATION_RELU, CUDNN_PROPAGATE_NAN, 0.0, kValues);
  EXPECT_TRUE(std::isnan(kept.back()));
  // Without propagation ReLU turns NaN into 0, as if it were not positive. Sigmoid has no such
  // cut, and its NaN passes through even under the same setting.
  const auto dropped = run(CUDNN_ACTIVATION_RELU, CUDNN_NOT_PROPAGATE_NAN, 0.0, kValues);
  EXPECT_EQ(dropped.back(), 0.0f);
  EXPECT_TRUE(std::isnan(run(CUDNN_ACTIVATION_CLIPPED_RELU, CUDNN_PROPAGATE_NAN, 6.0, kValues).back()));
  EXPECT_TRUE(std::isnan(run(CUDNN_ACTIVATION_SIGMOID, CUDNN_NOT_PROPAGATE_NAN, 0.0, kValues).back()));
}

TEST(DnnAct, ScalesBlendAndRunInPlace) {
  const std::vector<float> x = {-2.0f, 3.0f, -1.0f, 4.0f};
  const std::vector<float> prior = {1.0f, 1.0f, 2.0f, 2.0f};
  // The result is alpha * relu(x) + beta * prior. The second element gives 0.5 * 3 + 2 * 1 = 3.5,
  // and the first, whose input is negative, keeps only 2 * 1 = 2.
  const auto y = run(CUDNN_ACTIVATION_RELU, CUDNN_PROPAGATE_NAN, 0.0, x, 0.5f, 2.0f, prior);
  EXPECT_EQ(y, (std::vector<float>{2.0f, 3.5f, 4.0f, 6.0f}));

  Handle h;
  Tensor d;
  Act a;
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, 1, 2, 2), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetActivationDescriptor(a.d, CUDNN_ACTIVATION_RELU, CUDNN_PROPAGATE_NAN, 0.0), CUDNN_STATUS_SUCCESS);
  std::vector<float> buf = x;
  const float one = 1.0f, zero = 0.0f;
  // Input and output are the same buffer, so each value has to be read before its place is
  // overwritten.
  ASSERT_EQ(cudnnActivationForward(h.h, a.d, &one, d.d, buf.data(), &zero, d.d, buf.data()),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(buf, (std::vector<float>{0.0f, 3.0f, 0.0f, 4.0f}));
}

TEST(DnnAct, HalfIsWithinHalfAStepAndInt8KeepsEveryLane) {
  Handle h;
  Tensor d;
  Act a;
  ASSERT_EQ(cudnnSetActivationDescriptor(a.d, CUDNN_ACTIVATION_RELU, CUDNN_PROPAGATE_NAN, 0.0), CUDNN_STATUS_SUCCESS);
  const float one = 1.0f, zero = 0.0f;

  const auto xf = random_floats(60, 3);
  std::vector<uint16_t> xh(xf.size()), yh(xf.size());
  // The expected values below start from the stored half and not from xf, so the rounding of this
  // conversion does not count as an error of the activation.
  for (size_t i = 0; i < xf.size(); ++i) xh[i] = cnn_float_to_half(xf[i] * 50.0f);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_HALF, 2, 3, 2, 5), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnActivationForward(h.h, a.d, &one, d.d, xh.data(), &zero, d.d, yh.data()), CUDNN_STATUS_SUCCESS);
  for (size_t i = 0; i < xh.size(); ++i) {
    const double v = cnn_half_to_float(xh[i]);
    const double want = v > 0 ? v : 0.0;
    // A half has 11 significant bits, so rounding may be off by at most 2^-11 of the value: for 8
    // that is about 0.0039. Where the expected value is 0 the bound is 0 too and the result must
    // be exact.
    EXPECT_LE(std::fabs(cnn_half_to_float(yh[i]) - want), std::ldexp(std::fabs(want), -11)) << i;
  }

  // Five real channels padded to eight: the padding lanes are rectified too.
  const auto x8 = random_int8(2 * 8 * 3, 4);
  // Filled with 99 so that lanes left unwritten stand out. The shape 1, 8, 2, 3 holds 48 bytes,
  // with the 8 channels stored in groups of four.
  std::vector<int8_t> y8(x8.size(), 99);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.d, CUDNN_TENSOR_NCHW_VECT_C, CUDNN_DATA_INT8x4, 1, 8, 2, 3),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnActivationForward(h.h, a.d, &one, d.d, x8.data(), &zero, d.d, y8.data()), CUDNN_STATUS_SUCCESS);
  for (size_t i = 0; i < x8.size(); ++i) EXPECT_EQ(y8[i], x8[i] > 0 ? x8[i] : 0) << i;
}

TEST(DnnAct, RefusalsLeaveTheOutputAlone) {
  Handle h;
  Tensor x, y, unset;
  Act a, unset_a;
  ASSERT_EQ(cudnnSetTensor4dDescriptor(x.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, 2, 2, 2), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetActivationDescriptor(a.d, CUDNN_ACTIVATION_RELU, CUDNN_PROPAGATE_NAN, 0.0), CUDNN_STATUS_SUCCESS);
  // ReLU of -1 is 0, so a call that computed anything would replace the 5s in the output.
  std::vector<float> in(8, -1.0f), out(8, 5.0f);
  const float one = 1.0f, zero = 0.0f;
  auto fwd = [&](cudnnActivationDescriptor_t ad, cudnnTensorDescriptor_t xd, cudnnTensorDescriptor_t yd) {
    return cudnnActivationForward(h.h, ad, &one, xd, in.data(), &zero, yd, out.data());
  };
  ASSERT_EQ(cudnnSetTensor4dDescriptor(y.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, 2, 2, 1), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(fwd(a.d, x.d, y.d), CUDNN_STATUS_BAD_PARAM);  // shapes differ
  ASSERT_EQ(cudnnSetTensor4dDescriptor(y.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_HALF, 1, 2, 2, 2), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(fwd(a.d, x.d, y.d), CUDNN_STATUS_BAD_PARAM);  // types differ
  EXPECT_EQ(fwd(a.d, unset.d, unset.d), CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(fwd(unset_a.d, x.d, x.d), CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(fwd(a.d, x.d, nullptr), CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(cudnnActivationForward(nullptr, a.d, &one, x.d, in.data(), &zero, x.d, out.data()),
            CUDNN_STATUS_BAD_PARAM);
  // The descriptor accepts this mode; only the forward call refuses it, as not supported rather
  // than as a bad parameter.
  ASSERT_EQ(cudnnSetActivationDescriptor(a.d, CUDNN_ACTIVATION_SWISH, CUDNN_PROPAGATE_NAN, 1.0), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(fwd(a.d, x.d, x.d), CUDNN_STATUS_NOT_SUPPORTED);
  // Back to ReLU, so that the double type is the only reason left for the next refusal. y is
  // passed on both sides to keep the types equal.
  ASSERT_EQ(cudnnSetActivationDescriptor(a.d, CUDNN_ACTIVATION_RELU, CUDNN_PROPAGATE_NAN, 0.0), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(y.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_DOUBLE, 1, 2, 2, 2), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(fwd(a.d, y.d, y.d), CUDNN_STATUS_NOT_SUPPORTED);
  // One check after all the refusals is enough, because they share the same output buffer.
  EXPECT_EQ(out, std::vector<float>(8, 5.0f));
}

}  // namespace
