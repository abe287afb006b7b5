// The convolutional LSTM's convolution step: describe, choose the first
// algorithm the library suggests, run in the shared work space, add bias.
#include <cstdio>

#include "libcnn/layers/conv_lstm_layer.h"
#include "libcnn/layers_cuda/convolution_layer_cuda.h"
#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_status.h"

namespace {

int32_t dnn_fail(const char* what, qdev::cudnnStatus_t s) {
  const int32_t r = cnn_error_from_cudnn(s);
  CNN_LOG_STEP(what, r);
  return r;
}

}  // namespace

extern "C" {

int32_t convlstm_cnn_conv_cudnn(cuda_handle* ctx, const float* x, const float* w,
                                const float* bias, float* y, int32_t in_n, int32_t in_c,
                                int32_t in_h, int32_t in_w, int32_t out_n, int32_t out_c,
                                int32_t out_h, int32_t out_w, int32_t kernel_h, int32_t kernel_w,
                                int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w,
                                int32_t dilation_h, int32_t dilation_w, int32_t bias_flag) {
  using namespace qdev;
  if (ctx == nullptr) return CNN_STATUS_NULL_PTR;
  cnn_cudnn_handle& h = ctx->cudnn_handle;
  const int xd[4] = {in_n, in_c, in_h, in_w};
  const int xs[4] = {in_c * in_h * in_w, in_h * in_w, in_w, 1};
  const int yd[4] = {out_n, out_c, out_h, out_w};
  const int ys[4] = {out_c * out_h * out_w, out_h * out_w, out_w, 1};
  cudnnStatus_t st = cudnnSetTensorNdDescriptor(h.srcTensorDesc, CUDNN_DATA_FLOAT, 4, xd, xs);
  if (st == CUDNN_STATUS_SUCCESS)
    st = cudnnSetTensorNdDescriptor(h.dstTensorDesc, CUDNN_DATA_FLOAT, 4, yd, ys);
  if (st != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetTensorNdDescriptor failed", st);
  st = cudnnSetFilter4dDescriptor(h.filterDesc, CUDNN_DATA_FLOAT, CUDNN_TENSOR_NCHW, out_c, in_c,
                                  kernel_h, kernel_w);
  if (st != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetFilter4dDescriptor failed", st);
  const int pad[2] = {pad_h, pad_w}, stride[2] = {stride_h, stride_w};
  const int dilation[2] = {dilation_h, dilation_w};
  st = cudnnSetConvolutionNdDescriptor(h.convDesc, 2, pad, stride, dilation,
                                       CUDNN_CROSS_CORRELATION, CUDNN_DATA_FLOAT);
  // Other layers leave their group count and math type on the shared descriptor.
  if (st == CUDNN_STATUS_SUCCESS) st = cudnnSetConvolutionGroupCount(h.convDesc, 1);
  if (st == CUDNN_STATUS_SUCCESS) st = cudnnSetConvolutionMathType(h.convDesc, CUDNN_DEFAULT_MATH);
  if (st != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnSetConvolutionNdDescriptor failed", st);
  int returned = 0;
  cudnnConvolutionFwdAlgoPerf_t perf{};
  st = cudnnGetConvolutionForwardAlgorithm_v7(h.cudnn_handle, h.srcTensorDesc, h.filterDesc,
                                              h.convDesc, h.dstTensorDesc, 1, &returned, &perf);
  if (st != CUDNN_STATUS_SUCCESS || returned != 1)
    return dnn_fail("cudnnGetConvolutionForwardAlgorithm_v7 failed", st);
  size_t need = 0;
  st = cudnnGetConvolutionForwardWorkspaceSize(h.cudnn_handle, h.srcTensorDesc, h.filterDesc,
                                               h.convDesc, h.dstTensorDesc, perf.algo, &need);
  if (st != CUDNN_STATUS_SUCCESS)
    return dnn_fail("cudnnGetConvolutionForwardWorkspaceSize failed", st);
  if (need > h.cudnn_mem_size) {
    std::printf(
        "Error: cudnnConvolutionForward_Kernel requires more workspace (%g MB) than "
        "pre-allocated (%g MB) memory\n",
        (double)need / 1024 / 1024, (double)h.cudnn_mem_size / 1024 / 1024);
    return CNN_STATUS_BAD_ARG;
  }
  const float one = 1.0f, zero = 0.0f;
  st = cudnnConvolutionForward(h.cudnn_handle, &one, h.srcTensorDesc, x, h.filterDesc, w,
                               h.convDesc, perf.algo, h.cudnn_mem, need, &zero, h.dstTensorDesc,
                               y);
  if (st != CUDNN_STATUS_SUCCESS) return dnn_fail("cudnnConvolutionForward failed", st);
  if (bias_flag == 1) {
    const int32_t r = CNN_CONV_relu_bias_cuda(y, y, bias, CNN_DT_FLT32, out_h * out_w, out_c,
                                              out_n, 0, ctx->stream.qor_stream_handle, 0.0f);
    if (r != CNN_STATUS_OK) {
      CNN_LOG_STEP("CNN_CONV_relu_bias_cuda", r);
      return r;
    }
  }
  return CNN_STATUS_OK;
}

}  // extern "C"
