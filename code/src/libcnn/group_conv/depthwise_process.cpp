// Depthwise convolution: the checks, the geometry record and the variant
// (tiled, or channel-looping when the layer's timing chose it), and the
// timing that makes that choice.
#include <climits>

#include "libcnn/group_conv/depthwise_conv.h"
#include "libcnn/group_conv/group_conv.h"
#include "libcnn/group_conv/qor_group_conv_internal.h"
#include "libcnn/layers/convolution_layer.h"
#include "libcnn/layers_cuda/convolution_layer_cuda.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_runtime.h"

namespace {

struct dw_args {
  const void* in;
  const void* filter;
  const void* bias;
  void* out;
  int32_t format, group, n, c, h, w, out_n, out_c, out_h, out_w;
  int32_t kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, dilation_h, dilation_w;
  int32_t bias_term;
};

// The refusals the depthwise kernels need, then the geometry record.
int32_t dw_prepare(const dw_args& a, dw_info* d) {
  if (a.format != 0) {
    CNN_LOG_MSG("depthwise conv only support nchw");
    return CNN_STATUS_NOT_SUPPORT;
  }
  // The kernels read one input plane and one filter plane per output
  // channel: both channel counts must equal the group count.
  if (a.group != a.c || a.group != a.out_c) {
    CNN_LOG_MSG("only support depthwise conv");
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (a.stride_h != a.stride_w) {
    CNN_LOG_MSG("depthwise conv stride must be squared");
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (a.kernel_h != a.kernel_w) {
    CNN_LOG_MSG("depthwise conv kernel must be squared");
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (a.n <= 0 || a.c <= 0 || a.h <= 0 || a.w <= 0 || a.out_n != a.n || a.out_h < 0 ||
      a.out_w < 0 || a.kernel_h <= 0 || a.stride_h <= 0 || a.pad_h < 0 || a.pad_w < 0 ||
      a.dilation_h <= 0 || a.dilation_w <= 0) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  const int64_t count = (int64_t)a.n * a.c * a.out_h * a.out_w;
  const int64_t in_count = (int64_t)a.n * a.c * a.h * a.w;
  if (count > INT32_MAX || in_count > INT32_MAX ||
      (int64_t)a.kernel_h * a.kernel_w > INT32_MAX / a.c) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (a.in == nullptr || a.filter == nullptr || a.out == nullptr ||
      (a.bias_term && a.bias == nullptr)) {
    CNN_LOG_CODE(CNN_STATUS_NULL_DEV_PTR);
    return CNN_STATUS_NULL_DEV_PTR;
  }
  *d = dw_info{a.n,     a.h,     a.w,     a.c,         a.kernel_h,   a.kernel_w,
               a.stride_h, a.pad_h, a.pad_w, a.out_h, a.out_w, (int32_t)count,
               0,       0,       0,       a.out_c,     a.dilation_w, a.dilation_h};
  return CNN_STATUS_OK;
}

// The channel-looping setting; the tiled one is dw_tile_rows4.
void dw_set_channel_loop(dw_info* d, bool bias_only) {
  if (bias_only && dw_pairs_fit(*d))
    dw_tile_pairs(*d);
  else
    dw_tile_positions(*d);
}

#if ZRK_WITH_CUDA
// Average milliseconds of three runs between two events on the default
// stream, after a warm-up that leaves the device idle.
int32_t dw_time_runs(int32_t data_type, const dw_info& d, const dw_args& a, int32_t relu,
                     int32_t channel_loop, float* ms) {
  int32_t st = depthwise_warm_up();
  if (st != CNN_STATUS_OK) return st;
  qdev::cudaEvent_t start = nullptr, stop = nullptr;
  qdev::cudaError_t e = qdev::cudaEventCreate(&start);
  if (e == qdev::cudaSuccess) e = qdev::cudaEventCreate(&stop);
  if (e == qdev::cudaSuccess) e = qdev::cudaEventRecord(start, nullptr);
  for (int i = 0; i < 3 && e == qdev::cudaSuccess && st == CNN_STATUS_OK; ++i)
    st = depthwise_conv_entry(data_type, d, static_cast<const float*>(a.in),
                              static_cast<const float*>(a.filter), a.bias_term, relu,
                              static_cast<const float*>(a.bias), static_cast<float*>(a.out),
                              channel_loop, nullptr);
  if (e == qdev::cudaSuccess && st == CNN_STATUS_OK) e = qdev::cudaEventRecord(stop, nullptr);
  if (e == qdev::cudaSuccess && st == CNN_STATUS_OK) e = qdev::cudaEventSynchronize(stop);
  float total = 0.0f;
  if (e == qdev::cudaSuccess && st == CNN_STATUS_OK) e = qdev::cudaEventElapsedTime(&total, start, stop);
  if (start != nullptr) qdev::cudaEventDestroy(start);
  if (stop != nullptr) qdev::cudaEventDestroy(stop);
  if (st != CNN_STATUS_OK) return st;
  if (e != qdev::cudaSuccess) return cnn_error_from_cuda(e);
  *ms = total / 3.0f;
  return CNN_STATUS_OK;
}
#endif

#if !ZRK_WITH_CUDA
// The group count goes back to one however the call ends.
struct dw_group_reset {
  qdev::cudnnConvolutionDescriptor_t desc;
  ~dw_group_reset() { qdev::cudnnSetConvolutionGroupCount(desc, 1); }
};

// On the host the dnn library's convolution, whose road for one filter per
// channel runs on the instance's workers, carries the float layer (no work
// space: the direct algorithm); a bias with a plain ReLU is its epilogue,
// as is the batch normalisation that the net armed behind a layer without
// a rectifier; any other bias or rectifier is the element-wise pass after
// it. False when
// the library refuses the geometry (the kernels then serve it).
bool dw_host_dnn(cuda_handle* ctx, const dw_args& a, int32_t relu, float slope, int32_t* st) {
  using namespace qdev;
  cnn_cudnn_handle& dnn = ctx->cudnn_handle;
  const int pads[2] = {a.pad_h, a.pad_w}, strides[2] = {a.stride_h, a.stride_w},
            dilations[2] = {a.dilation_h, a.dilation_w};
  if (cudnnSetTensor4dDescriptor(dnn.srcTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, a.n, a.c,
                                 a.h, a.w) != CUDNN_STATUS_SUCCESS ||
      cudnnSetTensor4dDescriptor(dnn.dstTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, a.n,
                                 a.out_c, a.out_h, a.out_w) != CUDNN_STATUS_SUCCESS ||
      cudnnSetFilter4dDescriptor(dnn.filterDesc, CUDNN_DATA_FLOAT, CUDNN_TENSOR_NCHW, a.out_c, 1,
                                 a.kernel_h, a.kernel_w) != CUDNN_STATUS_SUCCESS ||
      cudnnSetConvolutionNdDescriptor(dnn.convDesc, 2, pads, strides, dilations,
                                      CUDNN_CROSS_CORRELATION,
                                      CUDNN_DATA_FLOAT) != CUDNN_STATUS_SUCCESS)
    return false;
  const dw_group_reset reset{dnn.convDesc};
  if (cudnnSetConvolutionGroupCount(dnn.convDesc, a.group) != CUDNN_STATUS_SUCCESS) return false;
  const cudnnConvolutionFwdAlgo_t algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM;
  const float one = 1.0f, zero = 0.0f;
  const bool plain_relu = relu != 0 && slope == 0.0f;
  float* o = static_cast<float*>(a.out);
  cudaStream_t stream = ctx->stream.qor_stream_handle;
  if (a.bias_term &&
      cudnnSetTensor4dDescriptor(dnn.biasTensorDesc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1,
                                 a.out_c, 1, 1) != CUDNN_STATUS_SUCCESS)
    return false;
  cnn_conv_then* then = cnn_conv_then_armed();
  if (then != nullptr && relu == 0) {
    const cudnnStatus_t s = host_convolution_bias_then(
        dnn.cudnn_handle, dnn.srcTensorDesc, a.in, dnn.filterDesc, a.filter, dnn.convDesc,
        a.bias_term ? dnn.biasTensorDesc : nullptr, a.bias_term ? a.bias : nullptr,
        dnn.dstTensorDesc, then->alone ? then->then.out : a.out, &then->then);
    if (s == CUDNN_STATUS_SUCCESS) {
      then->applied = 1;
      *st = CNN_STATUS_OK;
      return true;
    }
    if (s != CUDNN_STATUS_NOT_SUPPORTED) return false;
  }
  if (a.bias_term && plain_relu) {
    if (cudnnSetActivationDescriptor(dnn.activationDesc, CUDNN_ACTIVATION_RELU,
                                     CUDNN_NOT_PROPAGATE_NAN, 0.0) != CUDNN_STATUS_SUCCESS)
      return false;
    if (cudnnConvolutionBiasActivationForward(
            dnn.cudnn_handle, &one, dnn.srcTensorDesc, a.in, dnn.filterDesc, a.filter,
            dnn.convDesc, algo, dnn.cudnn_mem, 0, &zero, dnn.dstTensorDesc, a.out,
            dnn.biasTensorDesc, a.bias, dnn.activationDesc, dnn.dstTensorDesc,
            a.out) != CUDNN_STATUS_SUCCESS)
      return false;
    *st = CNN_STATUS_OK;
    return true;
  }
  if (cudnnConvolutionForward(dnn.cudnn_handle, &one, dnn.srcTensorDesc, a.in, dnn.filterDesc,
                              a.filter, dnn.convDesc, algo, dnn.cudnn_mem, 0, &zero,
                              dnn.dstTensorDesc, a.out) != CUDNN_STATUS_SUCCESS)
    return false;
  const int32_t hw = a.out_h * a.out_w;
  if (a.bias_term)
    *st = CNN_CONV_relu_bias_cuda(o, o, static_cast<const float*>(a.bias), CNN_DT_FLT32, hw,
                                  a.out_c, a.n, relu != 0 ? 1 : 0, stream, slope);
  else if (relu != 0)
    *st = CNN_CONV_relu_cuda(o, o, CNN_DT_FLT32, hw, a.out_c, a.n, stream, slope);
  else
    *st = CNN_STATUS_OK;
  return true;
}
#endif

}  // namespace

extern "C" int32_t qor_depthwise_process(
    cuda_handle* ctx, const void* in, const void* filter, const void* bias, void* out,
    int32_t data_type, int32_t format, const cnn_conv_optimal* optimal, int32_t group, int32_t n,
    int32_t c, int32_t h, int32_t w, int32_t out_n, int32_t out_c, int32_t out_h, int32_t out_w,
    int32_t kernel_h, int32_t kernel_w, int32_t stride_h, int32_t stride_w, int32_t pad_h,
    int32_t pad_w, int32_t dilation_h, int32_t dilation_w, int32_t bias_term, int32_t relu,
    float slope) {
  if (ctx == nullptr || optimal == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  const dw_args a{in,     filter,   bias,     out,      format,   group,    n,
                  c,      h,        w,        out_n,    out_c,    out_h,    out_w,
                  kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, dilation_h,
                  dilation_w, bias_term};
  dw_info d;
  int32_t st = dw_prepare(a, &d);
  if (st != CNN_STATUS_OK) return st;
  if (d.out_count == 0) return CNN_STATUS_OK;
#if !ZRK_WITH_CUDA
  if (data_type == CNN_DT_FLT32 && dw_host_dnn(ctx, a, relu, slope, &st)) {
    if (st != CNN_STATUS_OK) CNN_LOG_STEP("depthwise epilogue", st);
    return st;
  }
#endif
  // The kernels' ReLU takes no slope: a leaky one runs after them.
  const bool leaky = relu != 0 && slope != 0.0f;
  const int32_t kernel_relu = relu != 0 && !leaky ? 1 : 0;
  // Any stored algorithm but 2 runs the tiled variant.
  const int32_t channel_loop = optimal->choice != 0 && optimal->algo == 2 ? 1 : 0;
  if (channel_loop)
    dw_set_channel_loop(&d, bias_term != 0 && kernel_relu == 0);
  else
    dw_tile_rows4(d);
  qdev::cudaStream_t stream = ctx->stream.qor_stream_handle;
  st = depthwise_conv_entry(data_type, d, static_cast<const float*>(in),
                            static_cast<const float*>(filter), bias_term, kernel_relu,
                            static_cast<const float*>(bias), static_cast<float*>(out),
                            channel_loop, stream);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("depthwise_conv_entry failed", st);
    return st;
  }
  if (leaky) {
    float* o = static_cast<float*>(out);
    st = CNN_CONV_relu_cuda(o, o, data_type, out_h * out_w, out_c, n, stream, slope);
    if (st != CNN_STATUS_OK) CNN_LOG_STEP("CNN_CONV_relu_cuda", st);
  }
  return st;
}

extern "C" int32_t QOR_GROUP_CONV_Predict(
    const void* in, const void* filter, const void* bias, void* out, int32_t data_type,
    int32_t format, cnn_conv_optimal* optimal, int32_t group, int32_t n, int32_t c, int32_t h,
    int32_t w, int32_t out_n, int32_t out_c, int32_t out_h, int32_t out_w, int32_t kernel_h,
    int32_t kernel_w, int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w,
    int32_t dilation_h, int32_t dilation_w, int32_t bias_term, int32_t relu) {
  if (optimal == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  const dw_args a{in,     filter,   bias,     out,      format,   group,    n,
                  c,      h,        w,        out_n,    out_c,    out_h,    out_w,
                  kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, dilation_h,
                  dilation_w, bias_term};
  dw_info d;
  int32_t st = dw_prepare(a, &d);
  if (st != CNN_STATUS_OK) return st;
  if (dilation_h != 1 || dilation_w != 1) {
    CNN_LOG_MSG("depthwise conv not support dilation");
    return CNN_STATUS_NOT_SUPPORT;
  }
  // Only a 3x3 float layer with bias and no ReLU has a second variant.
  if (kernel_h != 3 || data_type != CNN_DT_FLT32 || bias_term == 0 || relu != 0 ||
      d.out_count == 0) {
    optimal->choice = 0;
    return CNN_STATUS_OK;
  }
#if ZRK_WITH_CUDA
  float tiled = 0, looping = 0;
  dw_tile_rows4(d);
  st = dw_time_runs(data_type, d, a, relu, 0, &tiled);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("depthwise_conv_entry default failed", st);
    return st;
  }
  dw_set_channel_loop(&d, true);
  st = dw_time_runs(data_type, d, a, relu, 1, &looping);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("depthwise_conv_entry special failed", st);
    return st;
  }
  optimal->choice = 1;
  optimal->algo = tiled > looping ? 2 : 1;
#else
  // Kernels on the host run as grid loops on the calling thread's workers:
  // a timing there says nothing about a device, so the tiled family stays.
  optimal->choice = 1;
  optimal->algo = 1;
#endif
  return CNN_STATUS_OK;
}
