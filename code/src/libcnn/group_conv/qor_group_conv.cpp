// Grouped convolutions: depthwise ones on the engine's kernels, every other
// one through the dnn library with its group count.
#include <cstdint>
#include <cstdio>

#include "libcnn/group_conv/group_conv.h"
#include "libcnn/group_conv/qor_group_conv_internal.h"
#include "libcnn/layers/convolution_layer.h"
#include "libcnn/layers_cuda/convolution_layer_cuda.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_status.h"

namespace {

using namespace qdev;

// The shared convolution descriptor goes back to one group however the
// call ends.
struct group_count_reset {
  // Borrowed from the context, not owned: the guard writes the group count back and leaves the
  // descriptor itself alive.
  cudnnConvolutionDescriptor_t desc;
  ~group_count_reset() { cudnnSetConvolutionGroupCount(desc, 1); }
};

// Maps the library's status to an engine status, logs it under the step's name and hands it back,
// so a failing step below ends the call in a single return.
int32_t dnn_fail(const char* what, cudnnStatus_t s) {
  const int32_t r = cnn_error_from_cudnn(s);
  CNN_LOG_STEP(what, r);
  return r;
}

}  // namespace

// Sets the context's shared descriptors, asks the library for an algorithm and its work space,
// then convolves and adds bias and rectifier. The two unnamed parameters are data type and format:
// everything is described as packed float NCHW, so the caller has to turn away other types first.
extern "C" int32_t cudnn_group_conv_process(
    cuda_handle* ctx, const void* in, const void* filter, const void* bias, void* out, int32_t,
    int32_t, const cnn_conv_optimal* optimal, int32_t group, int32_t n, int32_t c, int32_t h,
    int32_t w, int32_t out_n, int32_t out_c, int32_t out_h, int32_t out_w, int32_t kernel_h,
    int32_t kernel_w, int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w,
    int32_t dilation_h, int32_t dilation_w, int32_t bias_term, int32_t relu, float slope) {
  if (ctx == nullptr || optimal == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  // The packed strides must fit the descriptors' int.
  if (group <= 0 || c % group != 0 || out_c % group != 0 || (int64_t)c * h * w > INT32_MAX ||
      (int64_t)out_c * out_h * out_w > INT32_MAX) {
    // With c 6 and group 4 the remainder 2 lands here. Testing group <= 0 first keeps the
    // remainders from dividing by zero.
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  cnn_cudnn_handle& dnn = ctx->cudnn_handle;
  // Strides of a packed NCHW tensor: 4 channels of 9x8 give 288, 72, 8 and 1.
  cudnnStatus_t s = cudnnSetTensor4dDescriptorEx(dnn.srcTensorDesc, CUDNN_DATA_FLOAT, n, c, h, w,
                                                 c * h * w, h * w, w, 1);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetTensorNdDescriptor failed", s);
  s = cudnnSetTensor4dDescriptorEx(dnn.dstTensorDesc, CUDNN_DATA_FLOAT, out_n, out_c, out_h,
                                   out_w, out_c * out_h * out_w, out_h * out_w, out_w, 1);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetTensorNdDescriptor failed", s);
  // A filter sees just the input channels of its own group: 4 channels to 6 in 2 groups take 6
  // filters of 2 planes each.
  s = cudnnSetFilter4dDescriptor(dnn.filterDesc, CUDNN_DATA_FLOAT, CUDNN_TENSOR_NCHW, out_c,
                                 c / group, kernel_h, kernel_w);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetFilter4dDescriptor failed", s);
  const int pads[2] = {pad_h, pad_w}, strides[2] = {stride_h, stride_w},
            dilations[2] = {dilation_h, dilation_w};
  // This sets the type the library computes in; the tensor and filter descriptors stay float
  // either way. Choice 0 computes in float whatever math holds.
  const cudnnDataType_t compute =
      optimal->choice == 1 && optimal->math != 1 ? CUDNN_DATA_HALF : CUDNN_DATA_FLOAT;
  s = cudnnSetConvolutionNdDescriptor(dnn.convDesc, 2, pads, strides, dilations,
                                      CUDNN_CROSS_CORRELATION, compute);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetConvolutionNdDescriptor failed", s);
  // Built before the group count is set, so each return from here on, failed or not, puts the
  // count back to 1. A later user of this descriptor would otherwise inherit the groups.
  const group_count_reset reset{dnn.convDesc};
  s = cudnnSetConvolutionGroupCount(dnn.convDesc, group);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetConvolutionGroupCount failed", s);

  cudnnHandle_t handle = dnn.cudnn_handle;
  int returned = 0;
  cudnnConvolutionFwdAlgoPerf_t perf{};
  // One result is asked for, the library's first pick. Its algo must go unchanged into the work
  // space query and the convolution, since the size holds for that algorithm.
  s = cudnnGetConvolutionForwardAlgorithm_v7(handle, dnn.srcTensorDesc, dnn.filterDesc,
                                             dnn.convDesc, dnn.dstTensorDesc, 1, &returned,
                                             &perf);
  if (s != CUDNN_STATUS_SUCCESS || returned != 1)
    return dnn_fail("cudnnGetConvolutionForwardAlgorithm_v7 failed", s);
  size_t ws = 0;
  s = cudnnGetConvolutionForwardWorkspaceSize(handle, dnn.srcTensorDesc, dnn.filterDesc,
                                              dnn.convDesc, dnn.dstTensorDesc, perf.algo, &ws);
  if (s != CUDNN_STATUS_SUCCESS)
    return dnn_fail("cudnnGetConvolutionForwardWorkspaceSize failed", s);
  // Nothing is allocated here: the context's buffer has to hold ws bytes, and a larger demand ends
  // the call before out is written.
  if (ws > dnn.cudnn_mem_size) {
    std::printf(
        "Error: cudnnConvolutionForward_Kernel requires more workspace (%g MB) than "
        "pre-allocated (%g MB) memory\n",
        (double)ws / 1048576.0, (double)dnn.cudnn_mem_size / 1048576.0);
    return CNN_STATUS_BAD_ARG;
  }

  // The result is one times the convolution plus zero times the old output, so out needs no
  // initial values.
  const float one = 1.0f, zero = 0.0f;
  // The library's RELU activation takes no slope, so a leaky layer goes through the separate
  // passes below, as does one with bias or rectifier alone.
  if (bias_term == 1 && relu == 1 && slope == 0.0f) {
    s = cudnnSetTensor4dDescriptor(dnn.biasTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1,
                                   out_c, 1, 1);
    if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetTensor4dDescriptor", s);
    s = cudnnSetActivationDescriptor(dnn.activationDesc, CUDNN_ACTIVATION_RELU,
                                     CUDNN_NOT_PROPAGATE_NAN, 0.0);
    if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetActivationDescriptor", s);
    s = cudnnConvolutionBiasActivationForward(
        handle, &one, dnn.srcTensorDesc, in, dnn.filterDesc, filter, dnn.convDesc, perf.algo,
        dnn.cudnn_mem, ws, &zero, dnn.dstTensorDesc, out, dnn.biasTensorDesc, bias,
        dnn.activationDesc, dnn.dstTensorDesc, out);
    if (s != CUDNN_STATUS_SUCCESS)
      return dnn_fail("cudnnConvolutionBiasActivationForward failed", s);
    return CNN_STATUS_OK;
  }
  s = cudnnConvolutionForward(handle, &one, dnn.srcTensorDesc, in, dnn.filterDesc, filter,
                              dnn.convDesc, perf.algo, dnn.cudnn_mem, ws, &zero,
                              dnn.dstTensorDesc, out);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnConvolutionForward failed", s);
  float* o = static_cast<float*>(out);
  cudaStream_t stream = ctx->stream.qor_stream_handle;
  // Bias and rectifier run in place over out, on the context's stream. The bias pass takes relu
  // and slope too, so the rectifier must not be run again after it.
  if (bias_term == 1)
    return CNN_CONV_relu_bias_cuda(o, o, static_cast<const float*>(bias), CNN_DT_FLT32,
                                   out_h * out_w, out_c, out_n, relu, stream, slope);
  if (relu == 1)
    return CNN_CONV_relu_cuda(o, o, CNN_DT_FLT32, out_h * out_w, out_c, out_n, stream, slope);
  return CNN_STATUS_OK;
}

extern "C" int32_t QOR_GROUP_CONV_Process(
    cuda_handle* ctx, const void* in, const void* filter, const void* bias, void* out,
    int32_t data_type, int32_t format, cnn_conv_optimal* optimal, int32_t group, int32_t n,
    int32_t c, int32_t h, int32_t w, int32_t out_n, int32_t out_c, int32_t out_h, int32_t out_w,
    int32_t kernel_h, int32_t kernel_w, int32_t stride_h, int32_t stride_w, int32_t pad_h,
    int32_t pad_w, int32_t dilation_h, int32_t dilation_w, int32_t bias_term, int32_t relu,
    float slope) {
  // Four channels in 4 groups with strides 2x1 fail the last test and go to the dnn library. The
  // depthwise road gets the data type unchecked and judges it itself.
  if (group == c && group == out_c && stride_h == stride_w) {
    const int32_t st = qor_depthwise_process(
        ctx, in, filter, bias, out, data_type, format, optimal, group, n, c, h, w, out_n, out_c,
        out_h, out_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, dilation_h,
        dilation_w, bias_term, relu, slope);
    if (st != CNN_STATUS_OK) CNN_LOG_STEP("qor_depthwise_process", st);
    return st;
  }
  if (data_type != CNN_DT_FLT32) {
    CNN_LOG_MSG("only support fp32 group conv");
    return CNN_STATUS_NOT_SUPPORT;
  }
  const int32_t st = cudnn_group_conv_process(
      ctx, in, filter, bias, out, data_type, format, optimal, group, n, c, h, w, out_n, out_c,
      out_h, out_w, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, dilation_h, dilation_w,
      bias_term, relu, slope);
  if (st != CNN_STATUS_OK) CNN_LOG_STEP("cudnn_group_conv_process", st);
  return st;
}
