// Float and half convolution forwards of the host back end against a plain
// double loop, their algorithm and work-space answers, and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <cstdlib>

#include "libcnn/layers_cuda/half_kernel.h"
#include "libcuda/tests/dnn_conv_rig.h"

namespace {

using namespace conv_rig;

constexpr cudnnConvolutionFwdAlgo_t kAlgos[] = {CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM,
                                               CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM,
                                               CUDNN_CONVOLUTION_FWD_ALGO_GEMM};

// Runs one float forward with an exact-size work space and output.
std::vector<float> run_float(const Shape& s, cudnnConvolutionFwdAlgo_t algo,
                             const std::vector<float>& x, const std::vector<float>& w,
                             float alpha = 1.0f, float beta = 0.0f,
                             std::vector<float> y_init = {}) {
  Handle h;
  Tensor xd, yd;
  Filter wd;
  Conv cv;
  describe(s, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, xd, wd, cv, yd);
  size_t ws_size = 0;
  EXPECT_EQ(cudnnGetConvolutionForwardWorkspaceSize(h.h, xd.d, wd.d, cv.d, yd.d, algo, &ws_size),
            CUDNN_STATUS_SUCCESS);
  std::vector<unsigned char> ws(ws_size);
  std::vector<float> y = y_init.empty() ? std::vector<float>((size_t)s.out_count(), NAN) : y_init;
  EXPECT_EQ(cudnnConvolutionForward(h.h, &alpha, xd.d, x.data(), wd.d, w.data(), cv.d, algo,
                                    ws.empty() ? nullptr : ws.data(), ws_size, &beta, yd.d,
                                    y.data()),
            CUDNN_STATUS_SUCCESS);
  return y;
}

// `scale` (the sums of the terms' magnitudes) also admits 1e-5 of it: the
// Winograd road's transforms err in proportion to the terms, not the sum.
void expect_near_all(const std::vector<float>& got, const std::vector<double>& want,
                     const std::string& what, double tol = 1e-4,
                     const std::vector<double>* scale = nullptr) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    const double bound =
        std::max(tol * (1.0 + std::fabs(want[i])), scale ? 1e-5 * (*scale)[i] : 0.0);
    ASSERT_NEAR(got[i], want[i], bound) << what << " at " << i;
  }
}

std::vector<double> magnitude_sums(const Shape& s, const std::vector<float>& x,
                                   const std::vector<float>& w) {
  std::vector<double> ax = to_double(x), aw = to_double(w);
  for (double& v : ax) v = std::fabs(v);
  for (double& v : aw) v = std::fabs(v);
  return reference(s, ax, aw);
}

// n, c, k, groups, sp, in, filt, pad, stride, dil
const Shape kFloatShapes[] = {
    {1, 3, 5, 1, 2, {7, 6}, {3, 3}, {1, 1}, {1, 1}, {1, 1}},
    {2, 3, 4, 1, 2, {9, 11}, {5, 5}, {2, 2}, {2, 2}, {1, 1}},
    {1, 1, 2, 1, 2, {8, 8}, {7, 7}, {3, 3}, {2, 2}, {1, 1}},
    {2, 5, 3, 1, 2, {6, 7}, {1, 1}, {0, 0}, {1, 1}, {1, 1}},
    {1, 4, 6, 2, 2, {7, 7}, {3, 3}, {2, 1}, {1, 2}, {2, 2}},   // groups, dilation
    {2, 6, 6, 6, 2, {9, 8}, {3, 3}, {1, 1}, {2, 2}, {1, 1}},   // depthwise
    {1, 3, 2, 1, 2, {5, 9}, {3, 5}, {0, 2}, {1, 3}, {2, 1}},   // non-square everything
    {1, 2, 3, 1, 3, {4, 5, 6}, {3, 3, 3}, {1, 1, 1}, {1, 2, 1}, {1, 1, 1}},  // 3-D
    {2, 4, 4, 2, 3, {5, 6, 5}, {2, 3, 3}, {0, 1, 2}, {1, 1, 2}, {2, 1, 1}},  // 3-D groups
    {1, 64, 4, 1, 2, {70, 70}, {3, 3}, {1, 1}, {1, 1}, {1, 1}},  // several blocks per plane
};

TEST(DnnConv, FloatForwardMatchesDoubleLoopForEveryAlgorithm) {
  unsigned seed = 1;
  for (const Shape& s : kFloatShapes) {
    const auto x = random_floats((size_t)s.in_count(), seed++);
    const auto w = random_floats((size_t)s.w_count(), seed++);
    const auto want = reference(s, to_double(x), to_double(w));
    const auto scale = magnitude_sums(s, x, w);
    for (cudnnConvolutionFwdAlgo_t algo : kAlgos)
      expect_near_all(run_float(s, algo, x, w), want,
                      "shape " + std::to_string(&s - kFloatShapes) + " algo " +
                          std::to_string((int)algo),
                      1e-4, &scale);
  }
}

TEST(DnnConv, AlphaBetaBlendAndTrueConvolutionMode) {
  const Shape s = kFloatShapes[1];
  const auto x = random_floats((size_t)s.in_count(), 7);
  const auto w = random_floats((size_t)s.w_count(), 8);
  const auto prior = random_floats((size_t)s.out_count(), 9);
  auto want = reference(s, to_double(x), to_double(w));
  for (size_t i = 0; i < want.size(); ++i) want[i] = 0.5 * want[i] + 0.25 * prior[i];
  for (cudnnConvolutionFwdAlgo_t algo : kAlgos)
    expect_near_all(run_float(s, algo, x, w, 0.5f, 0.25f, prior), want, "blend");

  // CUDNN_CONVOLUTION flips the filter.
  Handle h;
  Tensor xd, yd;
  Filter wd;
  Conv cv;
  describe(s, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, xd, wd, cv, yd);
  ASSERT_EQ(cudnnSetConvolutionNdDescriptor(cv.d, 2, s.pad, s.stride, s.dil, CUDNN_CONVOLUTION,
                                            CUDNN_DATA_FLOAT),
            CUDNN_STATUS_SUCCESS);
  std::vector<float> y((size_t)s.out_count());
  const float one = 1.0f, zero = 0.0f;
  ASSERT_EQ(cudnnConvolutionForward(h.h, &one, xd.d, x.data(), wd.d, w.data(), cv.d,
                                    CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM, nullptr, 0, &zero,
                                    yd.d, y.data()),
            CUDNN_STATUS_SUCCESS);
  expect_near_all(y, reference(s, to_double(x), to_double(w), true), "flipped");
}

TEST(DnnConv, HalfForwardIsWithinHalfPrecision) {
  const Shape s = kFloatShapes[4];
  const auto xf = random_floats((size_t)s.in_count(), 21);
  const auto wf = random_floats((size_t)s.w_count(), 22);
  std::vector<uint16_t> x(xf.size()), w(wf.size());
  std::vector<double> xr(xf.size()), wr(wf.size());
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = cnn_float_to_half(xf[i]);
    xr[i] = cnn_half_to_float(x[i]);
  }
  for (size_t i = 0; i < w.size(); ++i) {
    w[i] = cnn_float_to_half(wf[i]);
    wr[i] = cnn_half_to_float(w[i]);
  }
  const auto want = reference(s, xr, wr);
  for (cudnnDataType_t compute : {CUDNN_DATA_HALF, CUDNN_DATA_FLOAT}) {
    Handle h;
    Tensor xd, yd;
    Filter wd;
    Conv cv;
    describe(s, CUDNN_DATA_HALF, compute, xd, wd, cv, yd);
    for (cudnnConvolutionFwdAlgo_t algo : kAlgos) {
      size_t ws_size = 0;
      ASSERT_EQ(cudnnGetConvolutionForwardWorkspaceSize(h.h, xd.d, wd.d, cv.d, yd.d, algo, &ws_size),
                CUDNN_STATUS_SUCCESS);
      std::vector<unsigned char> ws(ws_size);
      std::vector<uint16_t> y((size_t)s.out_count());
      const float one = 1.0f, zero = 0.0f;
      ASSERT_EQ(cudnnConvolutionForward(h.h, &one, xd.d, x.data(), wd.d, w.data(), cv.d, algo,
                                        ws.data(), ws_size, &zero, yd.d, y.data()),
                CUDNN_STATUS_SUCCESS);
      for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(cnn_half_to_float(y[i]), want[i], 2e-3 * (1.0 + std::fabs(want[i]))) << i;
    }
  }
}

TEST(DnnConv, RandomShapesStayInsideExactBuffers) {
  std::mt19937 g(2024);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
  for (int iter = 0; iter < 40; ++iter) {
    Shape s{};
    s.sp = pick(2, 3);
    s.groups = pick(1, 3);
    s.n = pick(1, 2);
    s.c = s.groups * pick(1, 3);
    s.k = s.groups * pick(1, 3);
    for (int i = 0; i < s.sp; ++i) {
      s.filt[i] = pick(1, 4);
      s.dil[i] = pick(1, 2);
      s.pad[i] = pick(0, 2);
      s.stride[i] = pick(1, 3);
      const int span = (s.filt[i] - 1) * s.dil[i] + 1;
      s.in[i] = pick(span > 2 * s.pad[i] ? span - 2 * s.pad[i] : 1, 9);
    }
    const auto x = random_floats((size_t)s.in_count(), 100 + iter);
    const auto w = random_floats((size_t)s.w_count(), 200 + iter);
    const auto want = reference(s, to_double(x), to_double(w));
    for (cudnnConvolutionFwdAlgo_t algo : kAlgos)
      expect_near_all(run_float(s, algo, x, w), want, "random " + std::to_string(iter));
  }
}

TEST(DnnConv, ResultsDoNotDependOnTheWorkers) {
  const Shape s = kFloatShapes[9];  // several blocks per plane
  const auto x = random_floats((size_t)s.in_count(), 41);
  const auto w = random_floats((size_t)s.w_count(), 42);
  int32_t size = 0, align = 0;
  ASSERT_EQ(ZRKTHREAD_GetMemSize(1, &size, &align), 0);
  void* block = std::aligned_alloc((size_t)align, ((size_t)size + align - 1) / align * align);
  ZRKTHREAD_HANDLE one = nullptr;
  ASSERT_EQ(ZRKTHREAD_Create(1, block, size, align, &one), 0);
  for (cudnnConvolutionFwdAlgo_t algo : kAlgos) {
    const auto many = run_float(s, algo, x, w);
    qdev::workers_scope scope(one);
    EXPECT_EQ(run_float(s, algo, x, w), many) << (int)algo;
  }
  ZRKTHREAD_Destroy(one);
  std::free(block);
}

TEST(DnnConv, AlgorithmAndWorkspaceAnswersDescribeTheReferences) {
  const Shape s = kFloatShapes[0];
  Handle h;
  Tensor xd, yd;
  Filter wd;
  Conv cv;
  describe(s, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, xd, wd, cv, yd);
  cudnnConvolutionFwdAlgoPerf_t perf[10];
  int got = 0;
  ASSERT_EQ(cudnnGetConvolutionForwardAlgorithm_v7(h.h, xd.d, wd.d, cv.d, yd.d, 10, &got, perf),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(got, 8);
  EXPECT_EQ(perf[0].algo, CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM);
  EXPECT_EQ(perf[0].status, CUDNN_STATUS_SUCCESS);
  // Lowered columns: channels * taps * positions floats.
  EXPECT_EQ(perf[0].memory, (size_t)3 * 9 * 7 * 6 * 4);
  EXPECT_EQ(perf[1].algo, CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM);
  EXPECT_EQ(perf[1].memory, 0u);
  for (int i = 0; i < got; ++i) {
    size_t size = 0;
    EXPECT_EQ(cudnnGetConvolutionForwardWorkspaceSize(h.h, xd.d, wd.d, cv.d, yd.d, perf[i].algo, &size),
              perf[i].status);
    if (perf[i].status == CUDNN_STATUS_SUCCESS) {
      EXPECT_EQ(size, perf[i].memory);
    }
  }
  EXPECT_EQ(perf[6].algo, CUDNN_CONVOLUTION_FWD_ALGO_WINOGRAD);
  EXPECT_EQ(perf[6].status, CUDNN_STATUS_NOT_SUPPORTED);
  ASSERT_EQ(cudnnGetConvolutionForwardAlgorithm_v7(h.h, xd.d, wd.d, cv.d, yd.d, 1, &got, perf),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(got, 1);

  // A large image keeps its column block, and so its work space, bounded.
  Tensor bx, by;
  Filter bw;
  Conv bc;
  const Shape big{1, 64, 64, 1, 2, {512, 512}, {3, 3}, {1, 1}, {1, 1}, {1, 1}};
  describe(big, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, bx, bw, bc, by);
  size_t size = 0;
  ASSERT_EQ(cudnnGetConvolutionForwardWorkspaceSize(h.h, bx.d, bw.d, bc.d, by.d,
                                                    CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM,
                                                    &size),
            CUDNN_STATUS_SUCCESS);
  EXPECT_LE(size, (size_t)8 << 20);
  EXPECT_GT(size, 0u);
}

TEST(DnnConv, OutputDimensionsFollowTheDescriptors) {
  Tensor x;
  Filter w;
  Conv cv;
  const int xd[4] = {2, 4, 10, 9}, wd[4] = {6, 2, 3, 3};
  ASSERT_EQ(cudnnSetTensorNdDescriptorEx(x.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 4, xd),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetFilterNdDescriptor(w.d, CUDNN_DATA_FLOAT, CUDNN_TENSOR_NCHW, 4, wd),
            CUDNN_STATUS_SUCCESS);
  const int pad[2] = {1, 0}, stride[2] = {2, 1}, dil[2] = {1, 2};
  ASSERT_EQ(cudnnSetConvolutionNdDescriptor(cv.d, 2, pad, stride, dil, CUDNN_CROSS_CORRELATION,
                                            CUDNN_DATA_FLOAT),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetConvolutionGroupCount(cv.d, 2), CUDNN_STATUS_SUCCESS);
  int out[4] = {0};
  ASSERT_EQ(cudnnGetConvolutionNdForwardOutputDim(cv.d, x.d, w.d, 4, out), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{2, 6, 5, 5}));
  // A filter wider than the padded input leaves no output.
  const int wide[4] = {6, 2, 3, 12};
  ASSERT_EQ(cudnnSetFilterNdDescriptor(w.d, CUDNN_DATA_FLOAT, CUDNN_TENSOR_NCHW, 4, wide),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnGetConvolutionNdForwardOutputDim(cv.d, x.d, w.d, 4, out), CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(cudnnGetConvolutionNdForwardOutputDim(cv.d, x.d, w.d, 3, out), CUDNN_STATUS_BAD_PARAM);
}

TEST(DnnConv, BadProblemsAreRefusedWithCudnnStatuses) {
  const Shape s = kFloatShapes[0];
  Handle h;
  Tensor xd, yd, other;
  Filter wd;
  Conv cv, unset_conv;
  describe(s, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, xd, wd, cv, yd);
  Tensor unset;
  Filter unset_w;
  std::vector<float> x((size_t)s.in_count(), 1.0f), w((size_t)s.w_count(), 1.0f);
  std::vector<float> y((size_t)s.out_count(), 7.0f);
  const std::vector<float> y_before = y;
  std::vector<unsigned char> ws(1 << 16);
  const float one = 1.0f, zero = 0.0f;
  const auto precomp = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;
  auto fwd = [&](cudnnTensorDescriptor_t x_d, cudnnFilterDescriptor_t w_d,
                 cudnnConvolutionDescriptor_t c_d, cudnnTensorDescriptor_t y_d,
                 cudnnConvolutionFwdAlgo_t algo, size_t ws_size) {
    return cudnnConvolutionForward(h.h, &one, x_d, x.data(), w_d, w.data(), c_d, algo, ws.data(),
                                   ws_size, &zero, y_d, y.data());
  };
  auto set_other = [&](cudnnDataType_t t, std::vector<int> dims) {
    EXPECT_EQ(cudnnSetTensorNdDescriptorEx(other.d, CUDNN_TENSOR_NCHW, t, (int)dims.size(), dims.data()),
              CUDNN_STATUS_SUCCESS);
    return other.d;
  };
  const cudnnStatus_t bad = CUDNN_STATUS_BAD_PARAM, unsup = CUDNN_STATUS_NOT_SUPPORTED;
  struct Case {
    const char* what;
    std::function<cudnnStatus_t()> call;
    cudnnStatus_t want;
  };
  const Case cases[] = {
      {"unset input", [&] { return fwd(unset.d, wd.d, cv.d, yd.d, precomp, ws.size()); }, bad},
      {"unset filter", [&] { return fwd(xd.d, unset_w.d, cv.d, yd.d, precomp, ws.size()); }, bad},
      {"unset convolution", [&] { return fwd(xd.d, wd.d, unset_conv.d, yd.d, precomp, ws.size()); }, bad},
      {"null descriptor", [&] { return fwd(xd.d, wd.d, cv.d, nullptr, precomp, ws.size()); }, bad},
      {"output size wrong", [&] { return fwd(xd.d, wd.d, cv.d, set_other(CUDNN_DATA_FLOAT, {1, 5, 7, 7}), precomp, ws.size()); }, bad},
      {"output channels wrong", [&] { return fwd(xd.d, wd.d, cv.d, set_other(CUDNN_DATA_FLOAT, {1, 4, 7, 6}), precomp, ws.size()); }, bad},
      {"output images wrong", [&] { return fwd(xd.d, wd.d, cv.d, set_other(CUDNN_DATA_FLOAT, {2, 5, 7, 6}), precomp, ws.size()); }, bad},
      {"input channels wrong", [&] { return fwd(set_other(CUDNN_DATA_FLOAT, {1, 4, 7, 6}), wd.d, cv.d, yd.d, precomp, ws.size()); }, bad},
      {"rank differs", [&] { return fwd(xd.d, wd.d, cv.d, set_other(CUDNN_DATA_FLOAT, {1, 5, 7, 6, 1}), precomp, ws.size()); }, bad},
      {"half output of float input", [&] { return fwd(xd.d, wd.d, cv.d, set_other(CUDNN_DATA_HALF, {1, 5, 7, 6}), precomp, ws.size()); }, unsup},
      {"double data", [&] { return fwd(set_other(CUDNN_DATA_DOUBLE, {1, 3, 7, 6}), wd.d, cv.d, yd.d, precomp, ws.size()); }, unsup},
      {"work space too small", [&] { return fwd(xd.d, wd.d, cv.d, yd.d, precomp, 100); }, bad},
      {"no work space", [&] { return cudnnConvolutionForward(h.h, &one, xd.d, x.data(), wd.d, w.data(), cv.d, precomp, nullptr, 0, &zero, yd.d, y.data()); }, bad},
      {"algorithm not offered", [&] { return fwd(xd.d, wd.d, cv.d, yd.d, CUDNN_CONVOLUTION_FWD_ALGO_FFT, ws.size()); }, unsup},
      {"algorithm out of range", [&] { return fwd(xd.d, wd.d, cv.d, yd.d, static_cast<cudnnConvolutionFwdAlgo_t>(8), ws.size()); }, bad},
      {"null data", [&] { return cudnnConvolutionForward(h.h, &one, xd.d, nullptr, wd.d, w.data(), cv.d, precomp, ws.data(), ws.size(), &zero, yd.d, y.data()); }, bad},
      {"null handle", [&] { return cudnnConvolutionForward(nullptr, &one, xd.d, x.data(), wd.d, w.data(), cv.d, precomp, ws.data(), ws.size(), &zero, yd.d, y.data()); }, bad},
      {"null alpha", [&] { return cudnnConvolutionForward(h.h, nullptr, xd.d, x.data(), wd.d, w.data(), cv.d, precomp, ws.data(), ws.size(), &zero, yd.d, y.data()); }, bad},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.what;
    EXPECT_EQ(y, y_before) << c.what;
  }

  // Groups that do not divide the filters, and float data computed in half.
  ASSERT_EQ(cudnnSetConvolutionGroupCount(cv.d, 3), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(fwd(xd.d, wd.d, cv.d, yd.d, precomp, ws.size()), bad);
  ASSERT_EQ(cudnnSetConvolutionNdDescriptor(cv.d, 2, s.pad, s.stride, s.dil, CUDNN_CROSS_CORRELATION,
                                            CUDNN_DATA_HALF),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetConvolutionGroupCount(cv.d, 1), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(fwd(xd.d, wd.d, cv.d, yd.d, precomp, ws.size()), unsup);
  size_t size = 0;
  EXPECT_EQ(cudnnGetConvolutionForwardWorkspaceSize(h.h, xd.d, wd.d, cv.d, yd.d, precomp, &size), unsup);
  int got = 0;
  cudnnConvolutionFwdAlgoPerf_t perf[1];
  EXPECT_EQ(cudnnGetConvolutionForwardAlgorithm_v7(h.h, xd.d, wd.d, cv.d, yd.d, 0, &got, perf), bad);
  EXPECT_EQ(y, y_before);
}

TEST(DnnConv, BiasActivationForwardFusesBiasResidualAndRelu) {
  const Shape s = kFloatShapes[4];  // grouped and dilated
  const auto x = random_floats((size_t)s.in_count(), 31);
  const auto w = random_floats((size_t)s.w_count(), 32);
  const auto bias = random_floats((size_t)s.k, 33);
  const auto z = random_floats((size_t)s.out_count(), 34);
  const auto conv = reference(s, to_double(x), to_double(w));
  Handle h;
  Tensor xd, yd, bd;
  Filter wd;
  Conv cv;
  Act act;
  describe(s, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, xd, wd, cv, yd);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(bd.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, s.k, 1, 1),
            CUDNN_STATUS_SUCCESS);
  struct Case {
    cudnnActivationMode_t mode;
    cudnnConvolutionFwdAlgo_t algo;
    float alpha1, alpha2;
  };
  const Case cases[] = {
      {CUDNN_ACTIVATION_RELU, CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM, 1.0f, 0.0f},
      {CUDNN_ACTIVATION_RELU, CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM, 0.5f, 0.75f},
      {CUDNN_ACTIVATION_IDENTITY, CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM, 1.0f, 1.0f},
  };
  const int64_t plane = s.out_plane();
  for (const Case& c : cases) {
    ASSERT_EQ(cudnnSetActivationDescriptor(act.d, c.mode, CUDNN_NOT_PROPAGATE_NAN, 0.0),
              CUDNN_STATUS_SUCCESS);
    size_t ws_size = 0;
    ASSERT_EQ(cudnnGetConvolutionForwardWorkspaceSize(h.h, xd.d, wd.d, cv.d, yd.d, c.algo, &ws_size),
              CUDNN_STATUS_SUCCESS);
    std::vector<unsigned char> ws(ws_size);
    std::vector<float> y = z;  // z and y share the buffer, as the engine calls it
    ASSERT_EQ(cudnnConvolutionBiasActivationForward(h.h, &c.alpha1, xd.d, x.data(), wd.d, w.data(),
                                                    cv.d, c.algo, ws.data(), ws_size, &c.alpha2,
                                                    yd.d, y.data(), bd.d, bias.data(), act.d,
                                                    yd.d, y.data()),
              CUDNN_STATUS_SUCCESS);
    std::vector<double> want(conv.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const double v = c.alpha1 * conv[i] + c.alpha2 * z[i] + bias[(i / plane) % s.k];
      want[i] = c.mode == CUDNN_ACTIVATION_RELU && v < 0 ? 0.0 : v;
    }
    expect_near_all(y, want, "mode " + std::to_string((int)c.mode));
  }

  // IDENTITY needs the precomputed algorithm; other activations are not fused.
  std::vector<float> y((size_t)s.out_count(), 3.0f);
  const float one = 1.0f, zero = 0.0f;
  ASSERT_EQ(cudnnSetActivationDescriptor(act.d, CUDNN_ACTIVATION_IDENTITY, CUDNN_NOT_PROPAGATE_NAN, 0.0),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnConvolutionBiasActivationForward(h.h, &one, xd.d, x.data(), wd.d, w.data(), cv.d,
                                                  CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM, nullptr,
                                                  0, &zero, yd.d, y.data(), bd.d, bias.data(),
                                                  act.d, yd.d, y.data()),
            CUDNN_STATUS_NOT_SUPPORTED);
  ASSERT_EQ(cudnnSetActivationDescriptor(act.d, CUDNN_ACTIVATION_TANH, CUDNN_NOT_PROPAGATE_NAN, 0.0),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnConvolutionBiasActivationForward(h.h, &one, xd.d, x.data(), wd.d, w.data(), cv.d,
                                                  CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM, nullptr,
                                                  0, &zero, yd.d, y.data(), bd.d, bias.data(),
                                                  act.d, yd.d, y.data()),
            CUDNN_STATUS_NOT_SUPPORTED);
  // A bias of the wrong channel count.
  ASSERT_EQ(cudnnSetActivationDescriptor(act.d, CUDNN_ACTIVATION_RELU, CUDNN_NOT_PROPAGATE_NAN, 0.0),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(bd.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, s.k + 1, 1, 1),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnConvolutionBiasActivationForward(h.h, &one, xd.d, x.data(), wd.d, w.data(), cv.d,
                                                  CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM, nullptr,
                                                  0, &zero, yd.d, y.data(), bd.d, bias.data(),
                                                  act.d, yd.d, y.data()),
            CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(y, std::vector<float>((size_t)s.out_count(), 3.0f));
}

TEST(DnnConv, CallRecordListsTheOperationsThatRan) {
  const Shape s = kFloatShapes[0];
  Handle h;
  Tensor xd, yd, bd;
  Filter wd;
  Conv cv;
  Act act;
  describe(s, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, xd, wd, cv, yd);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(bd.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, s.k, 1, 1),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetActivationDescriptor(act.d, CUDNN_ACTIVATION_RELU, CUDNN_NOT_PROPAGATE_NAN, 0.0),
            CUDNN_STATUS_SUCCESS);
  std::vector<float> x((size_t)s.in_count(), 1.0f), w((size_t)s.w_count(), 1.0f);
  std::vector<float> y((size_t)s.out_count()), b((size_t)s.k, 0.0f);
  const float one = 1.0f, zero = 0.0f;
  const auto gemm = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM;

  cudnn_call_record_clear();
  EXPECT_EQ(cudnn_call_record_size(), 0);
  ASSERT_EQ(cudnnConvolutionBiasActivationForward(h.h, &one, xd.d, x.data(), wd.d, w.data(), cv.d,
                                                  gemm, nullptr, 0, &zero, yd.d, y.data(), bd.d,
                                                  b.data(), act.d, yd.d, y.data()),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnActivationForward(h.h, act.d, &one, yd.d, y.data(), &zero, yd.d, y.data()),
            CUDNN_STATUS_SUCCESS);
  // A refused call is not recorded.
  EXPECT_EQ(cudnnConvolutionForward(h.h, &one, xd.d, x.data(), wd.d, w.data(), cv.d,
                                    CUDNN_CONVOLUTION_FWD_ALGO_FFT, nullptr, 0, &zero, yd.d, y.data()),
            CUDNN_STATUS_NOT_SUPPORTED);
  ASSERT_EQ(cudnn_call_record_size(), 2);
  EXPECT_STREQ(cudnn_call_record_at(0), "cudnnConvolutionBiasActivationForward");
  EXPECT_STREQ(cudnn_call_record_at(1), "cudnnActivationForward");
  EXPECT_EQ(cudnn_call_record_at(2), nullptr);
  EXPECT_EQ(cudnn_call_record_at(-1), nullptr);
  EXPECT_EQ(cudnn_call_record_count("cudnnConvolutionForward"), 0);
  EXPECT_EQ(cudnn_call_record_count("cudnnConvolutionBiasActivationForward"), 1);

  // The record keeps the newest 64 names, oldest first.
  for (int i = 0; i < 70; ++i)
    ASSERT_EQ(cudnnConvolutionForward(h.h, &one, xd.d, x.data(), wd.d, w.data(), cv.d, gemm,
                                      nullptr, 0, &zero, yd.d, y.data()),
              CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnn_call_record_size(), 64);
  EXPECT_EQ(cudnn_call_record_count("cudnnConvolutionForward"), 64);
  cudnn_call_record_clear();
  EXPECT_EQ(cudnn_call_record_size(), 0);
}

}  // namespace
