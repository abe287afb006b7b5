// cuDNN descriptors of the host back end: what they accept, the layouts they
// describe, and refusals that leave a descriptor as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "libcuda/qdev.h"

namespace {

using namespace qdev;

struct tensor {
  tensor() { EXPECT_EQ(cudnnCreateTensorDescriptor(&d), CUDNN_STATUS_SUCCESS); }
  ~tensor() { cudnnDestroyTensorDescriptor(d); }
  std::vector<int> strides() const {
    cudnnDataType_t t;
    int n = 0, dims[8], s[8];
    EXPECT_EQ(cudnnGetTensorNdDescriptor(d, 8, &t, &n, dims, s), CUDNN_STATUS_SUCCESS);
    return std::vector<int>(s, s + n);
  }
  cudnnTensorDescriptor_t d = nullptr;
};

TEST(Dnn, TensorLayoutsGetPackedStrides) {
  tensor t;
  ASSERT_EQ(cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 2, 3, 4, 5),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(t.strides(), (std::vector<int>{60, 20, 5, 1}));
  ASSERT_EQ(cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NHWC, CUDNN_DATA_HALF, 2, 3, 4, 5),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(t.strides(), (std::vector<int>{60, 1, 15, 3}));
  // Vectorised channels count in vectors of 32.
  ASSERT_EQ(cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NCHW_VECT_C, CUDNN_DATA_INT8x32, 2, 64, 4, 5),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(t.strides(), (std::vector<int>{40, 20, 5, 1}));
  const int dims5[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(cudnnSetTensorNdDescriptorEx(t.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 5, dims5),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(t.strides(), (std::vector<int>{120, 60, 20, 5, 1}));
  ASSERT_EQ(cudnnSetTensor4dDescriptorEx(t.d, CUDNN_DATA_FLOAT, 1, 2, 3, 4, 100, 30, 8, 2),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(t.strides(), (std::vector<int>{100, 30, 8, 2}));
}

TEST(Dnn, BadTensorDescriptionsAreRefusedAndChangeNothing) {
  tensor t;
  ASSERT_EQ(cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 2, 3, 4, 5),
            CUDNN_STATUS_SUCCESS);
  const int d3[3] = {2, 3, 4}, s3[3] = {12, 4, 1}, s_far[3] = {0x40000000, 4, 1}, d_far[3] = {3, 1, 1};
  const int d2[2] = {2, 3}, s2[2] = {3, 1};
  const int d9[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1}, s9[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct bad {
    const char* what;
    std::function<cudnnStatus_t()> call;
    cudnnStatus_t want;
  };
  const bad cases[] = {
      {"zero dim", [&] { return cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 2, 0, 4, 5); }, CUDNN_STATUS_BAD_PARAM},
      {"negative dim", [&] { return cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, -1, 3, 4, 5); }, CUDNN_STATUS_BAD_PARAM},
      {"bad format", [&] { return cudnnSetTensor4dDescriptor(t.d, static_cast<cudnnTensorFormat_t>(3), CUDNN_DATA_FLOAT, 2, 3, 4, 5); }, CUDNN_STATUS_BAD_PARAM},
      {"bad type", [&] { return cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NCHW, static_cast<cudnnDataType_t>(99), 2, 3, 4, 5); }, CUDNN_STATUS_BAD_PARAM},
      {"vector type, plain layout", [&] { return cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_INT8x4, 2, 4, 4, 5); }, CUDNN_STATUS_BAD_PARAM},
      {"vector layout, scalar type", [&] { return cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NCHW_VECT_C, CUDNN_DATA_INT8, 2, 4, 4, 5); }, CUDNN_STATUS_BAD_PARAM},
      {"channels not a vector multiple", [&] { return cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NCHW_VECT_C, CUDNN_DATA_INT8x4, 2, 6, 4, 5); }, CUDNN_STATUS_BAD_PARAM},
      {"null descriptor", [&] { return cudnnSetTensor4dDescriptor(nullptr, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 2, 3, 4, 5); }, CUDNN_STATUS_BAD_PARAM},
      {"zero stride", [&] { return cudnnSetTensor4dDescriptorEx(t.d, CUDNN_DATA_FLOAT, 2, 3, 4, 5, 60, 0, 5, 1); }, CUDNN_STATUS_BAD_PARAM},
      {"two dims", [&] { return cudnnSetTensorNdDescriptor(t.d, CUDNN_DATA_FLOAT, 2, d2, s2); }, CUDNN_STATUS_BAD_PARAM},
      {"nine dims", [&] { return cudnnSetTensorNdDescriptor(t.d, CUDNN_DATA_FLOAT, 9, d9, s9); }, CUDNN_STATUS_NOT_SUPPORTED},
      {"null dims", [&] { return cudnnSetTensorNdDescriptor(t.d, CUDNN_DATA_FLOAT, 3, nullptr, s3); }, CUDNN_STATUS_BAD_PARAM},
      {"over 2^31 elements", [&] { return cudnnSetTensor4dDescriptor(t.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 2048, 1024, 1024, 1); }, CUDNN_STATUS_NOT_SUPPORTED},
      {"span over 2^31", [&] { return cudnnSetTensorNdDescriptor(t.d, CUDNN_DATA_FLOAT, 3, d_far, s_far); }, CUDNN_STATUS_NOT_SUPPORTED},
  };
  for (const bad& b : cases) {
    EXPECT_EQ(b.call(), b.want) << b.what;
    EXPECT_EQ(t.strides(), (std::vector<int>{60, 20, 5, 1})) << b.what;
  }
  EXPECT_EQ(cudnnSetTensorNdDescriptor(t.d, CUDNN_DATA_FLOAT, 3, d3, s3), CUDNN_STATUS_SUCCESS);
}

TEST(Dnn, OtherDescriptorsRefuseBadArguments) {
  cudnnHandle_t h = nullptr;
  cudnnFilterDescriptor_t f = nullptr;
  cudnnConvolutionDescriptor_t c = nullptr;
  cudnnPoolingDescriptor_t p = nullptr;
  cudnnActivationDescriptor_t a = nullptr;
  cudnnDropoutDescriptor_t dr = nullptr;
  cudnnRNNDescriptor_t r = nullptr;
  ASSERT_EQ(cudnnCreate(&h), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreateFilterDescriptor(&f), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreateConvolutionDescriptor(&c), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreatePoolingDescriptor(&p), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreateActivationDescriptor(&a), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreateDropoutDescriptor(&dr), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreateRNNDescriptor(&r), CUDNN_STATUS_SUCCESS);
  const int two[2] = {1, 1}, neg[2] = {-1, 0}, zero[2] = {0, 0}, dims5[5] = {8, 4, 3, 3, 3};
  struct call {
    const char* what;
    std::function<cudnnStatus_t()> fn;
    cudnnStatus_t want;
  };
  const cudnnStatus_t ok = CUDNN_STATUS_SUCCESS, bad = CUDNN_STATUS_BAD_PARAM;
  const call cases[] = {
      {"filter", [&] { return cudnnSetFilter4dDescriptor(f, CUDNN_DATA_FLOAT, CUDNN_TENSOR_NCHW, 8, 4, 3, 3); }, ok},
      {"filter 5-D", [&] { return cudnnSetFilterNdDescriptor(f, CUDNN_DATA_HALF, CUDNN_TENSOR_NCHW, 5, dims5); }, ok},
      {"filter zero", [&] { return cudnnSetFilter4dDescriptor(f, CUDNN_DATA_FLOAT, CUDNN_TENSOR_NCHW, 8, 0, 3, 3); }, bad},
      {"filter int8x32 in 33 channels", [&] { return cudnnSetFilter4dDescriptor(f, CUDNN_DATA_INT8x32, CUDNN_TENSOR_NCHW_VECT_C, 8, 33, 3, 3); }, bad},
      {"conv", [&] { return cudnnSetConvolution2dDescriptor(c, 1, 1, 2, 2, 1, 1, CUDNN_CROSS_CORRELATION, CUDNN_DATA_FLOAT); }, ok},
      {"conv negative pad", [&] { return cudnnSetConvolution2dDescriptor(c, -1, 0, 1, 1, 1, 1, CUDNN_CROSS_CORRELATION, CUDNN_DATA_FLOAT); }, bad},
      {"conv zero stride", [&] { return cudnnSetConvolution2dDescriptor(c, 0, 0, 0, 1, 1, 1, CUDNN_CROSS_CORRELATION, CUDNN_DATA_FLOAT); }, bad},
      {"conv zero dilation", [&] { return cudnnSetConvolutionNdDescriptor(c, 2, zero, two, zero, CUDNN_CONVOLUTION, CUDNN_DATA_FLOAT); }, bad},
      {"conv bad mode", [&] { return cudnnSetConvolution2dDescriptor(c, 0, 0, 1, 1, 1, 1, static_cast<cudnnConvolutionMode_t>(2), CUDNN_DATA_FLOAT); }, bad},
      {"conv vector compute type", [&] { return cudnnSetConvolution2dDescriptor(c, 0, 0, 1, 1, 1, 1, CUDNN_CONVOLUTION, CUDNN_DATA_INT8x4); }, bad},
      {"conv no dims", [&] { return cudnnSetConvolutionNdDescriptor(c, 0, zero, two, two, CUDNN_CONVOLUTION, CUDNN_DATA_FLOAT); }, bad},
      {"group 0", [&] { return cudnnSetConvolutionGroupCount(c, 0); }, bad},
      {"group 4", [&] { return cudnnSetConvolutionGroupCount(c, 4); }, ok},
      {"math", [&] { return cudnnSetConvolutionMathType(c, CUDNN_TENSOR_OP_MATH_ALLOW_CONVERSION); }, ok},
      {"bad math", [&] { return cudnnSetConvolutionMathType(c, static_cast<cudnnMathType_t>(4)); }, bad},
      {"pool", [&] { return cudnnSetPooling2dDescriptor(p, CUDNN_POOLING_MAX, CUDNN_NOT_PROPAGATE_NAN, 3, 3, 1, 1, 2, 2); }, ok},
      {"pool zero window", [&] { return cudnnSetPooling2dDescriptor(p, CUDNN_POOLING_MAX, CUDNN_NOT_PROPAGATE_NAN, 0, 3, 0, 0, 1, 1); }, bad},
      {"pool negative pad", [&] { return cudnnSetPoolingNdDescriptor(p, CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING, CUDNN_NOT_PROPAGATE_NAN, 2, two, neg, two); }, bad},
      {"pool bad mode", [&] { return cudnnSetPooling2dDescriptor(p, static_cast<cudnnPoolingMode_t>(4), CUDNN_NOT_PROPAGATE_NAN, 3, 3, 0, 0, 1, 1); }, bad},
      {"pool bad nan", [&] { return cudnnSetPooling2dDescriptor(p, CUDNN_POOLING_MAX, static_cast<cudnnNanPropagation_t>(2), 3, 3, 0, 0, 1, 1); }, bad},
      {"activation", [&] { return cudnnSetActivationDescriptor(a, CUDNN_ACTIVATION_RELU, CUDNN_PROPAGATE_NAN, 0.0); }, ok},
      {"activation bad mode", [&] { return cudnnSetActivationDescriptor(a, static_cast<cudnnActivationMode_t>(7), CUDNN_PROPAGATE_NAN, 0.0); }, bad},
      {"activation NaN coefficient", [&] { return cudnnSetActivationDescriptor(a, CUDNN_ACTIVATION_CLIPPED_RELU, CUDNN_PROPAGATE_NAN, std::nan("")); }, bad},
      {"dropout", [&] { return cudnnSetDropoutDescriptor(dr, h, 0.5f, nullptr, 0, 1); }, ok},
      {"dropout above 1", [&] { return cudnnSetDropoutDescriptor(dr, h, 1.5f, nullptr, 0, 1); }, bad},
      {"dropout without handle", [&] { return cudnnSetDropoutDescriptor(dr, nullptr, 0.5f, nullptr, 0, 1); }, bad},
      {"lstm", [&] { return cudnnSetRNNDescriptor_v8(r, CUDNN_RNN_ALGO_STANDARD, CUDNN_LSTM, CUDNN_RNN_DOUBLE_BIAS, CUDNN_BIDIRECTIONAL, CUDNN_LINEAR_INPUT, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, CUDNN_DEFAULT_MATH, 32, 64, 64, 2, dr, 0); }, ok},
      {"lstm projection above hidden", [&] { return cudnnSetRNNDescriptor_v8(r, CUDNN_RNN_ALGO_STANDARD, CUDNN_LSTM, CUDNN_RNN_DOUBLE_BIAS, CUDNN_UNIDIRECTIONAL, CUDNN_LINEAR_INPUT, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, CUDNN_DEFAULT_MATH, 32, 64, 65, 1, nullptr, 0); }, bad},
      {"gru projection", [&] { return cudnnSetRNNDescriptor_v8(r, CUDNN_RNN_ALGO_STANDARD, CUDNN_GRU, CUDNN_RNN_DOUBLE_BIAS, CUDNN_UNIDIRECTIONAL, CUDNN_LINEAR_INPUT, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, CUDNN_DEFAULT_MATH, 32, 64, 32, 1, nullptr, 0); }, bad},
      {"rnn int8", [&] { return cudnnSetRNNDescriptor_v8(r, CUDNN_RNN_ALGO_STANDARD, CUDNN_LSTM, CUDNN_RNN_DOUBLE_BIAS, CUDNN_UNIDIRECTIONAL, CUDNN_LINEAR_INPUT, CUDNN_DATA_INT8, CUDNN_DATA_FLOAT, CUDNN_DEFAULT_MATH, 32, 64, 64, 1, nullptr, 0); }, bad},
      {"rnn no layers", [&] { return cudnnSetRNNDescriptor_v8(r, CUDNN_RNN_ALGO_STANDARD, CUDNN_LSTM, CUDNN_RNN_DOUBLE_BIAS, CUDNN_UNIDIRECTIONAL, CUDNN_LINEAR_INPUT, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT, CUDNN_DEFAULT_MATH, 32, 64, 64, 0, nullptr, 0); }, bad},
      {"fused ops kind", [&] { cudnnFusedOpsPlan_t plan = nullptr; return cudnnCreateFusedOpsPlan(&plan, static_cast<cudnnFusedOps_t>(7)); }, bad},
      {"create into null", [&] { return cudnnCreateTensorDescriptor(nullptr); }, bad},
      {"stream of no handle", [&] { return cudnnSetStream(nullptr, nullptr); }, bad},
  };
  for (const call& k : cases) EXPECT_EQ(k.fn(), k.want) << k.what;
  EXPECT_EQ(cudnnDestroyRNNDescriptor(r), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnDestroyDropoutDescriptor(dr), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnDestroyActivationDescriptor(a), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnDestroyPoolingDescriptor(p), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnDestroyConvolutionDescriptor(c), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnDestroyFilterDescriptor(f), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnDestroy(h), CUDNN_STATUS_SUCCESS);
}

}  // namespace
