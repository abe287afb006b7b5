// CUDA kernels of the ConvolutionDepthwise layer: one thread per output
// element (n, c, y, x), taps summed row by row from zero, then the bias, then
// the leaky ReLU — the order of the CPU kernels.
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/core/zrkcnn.h"
#include "zrkcnn/cuda/dwconv_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr unsigned kThreads = 512;

template <bool kBias, bool kRelu>
__device__ __forceinline__ void dw_element(uint64_t i, const float* input, int32_t in_c,
                                           int32_t in_h, int32_t in_w, const float* weights,
                                           int32_t kernel_h, int32_t kernel_w, int32_t pad_h,
                                           int32_t pad_w, int32_t stride_h, int32_t stride_w,
                                           int32_t dilation_h, int32_t dilation_w,
                                           const float* bias, float* output, int32_t out_h,
                                           int32_t out_w, float slope) {
  const int64_t x = (int64_t)(i % (uint64_t)out_w);
  const int64_t y = (int64_t)((i / (uint64_t)out_w) % (uint64_t)out_h);
  const uint64_t plane = i / ((uint64_t)out_w * (uint64_t)out_h);  // n · in_c + c
  const int32_t c = (int32_t)(plane % (uint64_t)in_c);
  const float* src = input + plane * (uint64_t)in_h * (uint64_t)in_w;
  const float* w = weights + (uint64_t)c * (uint64_t)kernel_h * (uint64_t)kernel_w;
  const int64_t y0 = y * stride_h - pad_h, x0 = x * stride_w - pad_w;
  float s = 0.0f;
  for (int32_t ki = 0; ki < kernel_h; ++ki) {
    const int64_t yy = y0 + (int64_t)ki * dilation_h;
    if (yy < 0 || yy >= in_h) continue;
    for (int32_t kj = 0; kj < kernel_w; ++kj) {
      const int64_t xx = x0 + (int64_t)kj * dilation_w;
      if (xx < 0 || xx >= in_w) continue;
      // Separate multiply and add, as the scalar CPU kernel rounds them.
      s = __fadd_rn(s, __fmul_rn(src[yy * in_w + xx], w[ki * kernel_w + kj]));
    }
  }
  if (kBias) s = __fadd_rn(s, bias[c]);
  if (kRelu) s = s > 0.0f ? s : s * slope;
  output[i] = s;
}

}  // namespace

__global__ void zrkcnn_ker_conv_dw_gpu_kernel(uint64_t n, const float* input, int32_t in_c,
                                              int32_t in_h, int32_t in_w, const float* weights,
                                              int32_t kernel_h, int32_t kernel_w, int32_t pad_h,
                                              int32_t pad_w, int32_t stride_h, int32_t stride_w,
                                              int32_t dilation_h, int32_t dilation_w,
                                              float* output, int32_t out_h, int32_t out_w) {
  const uint64_t i = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  dw_element<false, false>(i, input, in_c, in_h, in_w, weights, kernel_h, kernel_w, pad_h, pad_w,
                           stride_h, stride_w, dilation_h, dilation_w, nullptr, output, out_h,
                           out_w, 1.0f);
}

__global__ void zrkcnn_ker_conv_dw_bias_gpu_kernel(uint64_t n, const float* input, int32_t in_c,
                                                   int32_t in_h, int32_t in_w,
                                                   const float* weights, int32_t kernel_h,
                                                   int32_t kernel_w, int32_t pad_h, int32_t pad_w,
                                                   int32_t stride_h, int32_t stride_w,
                                                   int32_t dilation_h, int32_t dilation_w,
                                                   const float* bias, float* output,
                                                   int32_t out_h, int32_t out_w) {
  const uint64_t i = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  dw_element<true, false>(i, input, in_c, in_h, in_w, weights, kernel_h, kernel_w, pad_h, pad_w,
                          stride_h, stride_w, dilation_h, dilation_w, bias, output, out_h, out_w,
                          1.0f);
}

__global__ void zrkcnn_ker_conv_dw_bias_relu_gpu_kernel(
    uint64_t n, const float* input, int32_t in_c, int32_t in_h, int32_t in_w,
    const float* weights, int32_t kernel_h, int32_t kernel_w, int32_t pad_h, int32_t pad_w,
    int32_t stride_h, int32_t stride_w, int32_t dilation_h, int32_t dilation_w, const float* bias,
    float* output, int32_t out_h, int32_t out_w, float negative_slope) {
  const uint64_t i = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  dw_element<true, true>(i, input, in_c, in_h, in_w, weights, kernel_h, kernel_w, pad_h, pad_w,
                         stride_h, stride_w, dilation_h, dilation_w, bias, output, out_h, out_w,
                         negative_slope);
}

__global__ void zrkcnn_ker_conv_dw_relu_gpu_kernel(uint64_t n, const float* input, int32_t in_c,
                                                   int32_t in_h, int32_t in_w,
                                                   const float* weights, int32_t kernel_h,
                                                   int32_t kernel_w, int32_t pad_h, int32_t pad_w,
                                                   int32_t stride_h, int32_t stride_w,
                                                   int32_t dilation_h, int32_t dilation_w,
                                                   float* output, int32_t out_h, int32_t out_w,
                                                   float negative_slope) {
  const uint64_t i = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  dw_element<false, true>(i, input, in_c, in_h, in_w, weights, kernel_h, kernel_w, pad_h, pad_w,
                          stride_h, stride_w, dilation_h, dilation_w, nullptr, output, out_h,
                          out_w, negative_slope);
}

extern "C" int32_t zrkcnn_gpu_dwconv(const ZRKCNN_DWCONV_GPU_ARGS* a) {
  if (!a) return ZRKCNN_ERR_NULL;
  if (a->data_type != 1) return ZRKCNN_ERR_GRAPH;
  if (a->count == 0) return 0;
  if (!a->input || !a->weights || !a->output || (a->bias_term && !a->bias)) return ZRKCNN_ERR_NULL;
  if (a->in_c < 1 || a->in_h < 1 || a->in_w < 1 || a->out_h < 1 || a->out_w < 1 ||
      a->kernel_h < 1 || a->kernel_w < 1 || a->stride_h < 1 || a->stride_w < 1 ||
      a->dilation_h < 1 || a->dilation_w < 1 || a->pad_h < 0 || a->pad_w < 0) {
    return ZRKCNN_ERR_VALUE;
  }
  const uint64_t blocks = (a->count + kThreads - 1) / kThreads;
  if (blocks > 0x7fffffffu) return ZRKCNN_ERR_VALUE;
  const unsigned grid = (unsigned)blocks;
  if (a->bias_term && a->relu_term) {
    zrkcnn_ker_conv_dw_bias_relu_gpu_kernel<<<grid, kThreads>>>(
        a->count, a->input, a->in_c, a->in_h, a->in_w, a->weights, a->kernel_h, a->kernel_w,
        a->pad_h, a->pad_w, a->stride_h, a->stride_w, a->dilation_h, a->dilation_w, a->bias,
        a->output, a->out_h, a->out_w, a->negative_slope);
  } else if (a->bias_term) {
    zrkcnn_ker_conv_dw_bias_gpu_kernel<<<grid, kThreads>>>(
        a->count, a->input, a->in_c, a->in_h, a->in_w, a->weights, a->kernel_h, a->kernel_w,
        a->pad_h, a->pad_w, a->stride_h, a->stride_w, a->dilation_h, a->dilation_w, a->bias,
        a->output, a->out_h, a->out_w);
  } else if (a->relu_term) {
    zrkcnn_ker_conv_dw_relu_gpu_kernel<<<grid, kThreads>>>(
        a->count, a->input, a->in_c, a->in_h, a->in_w, a->weights, a->kernel_h, a->kernel_w,
        a->pad_h, a->pad_w, a->stride_h, a->stride_w, a->dilation_h, a->dilation_w, a->output,
        a->out_h, a->out_w, a->negative_slope);
  } else {
    zrkcnn_ker_conv_dw_gpu_kernel<<<grid, kThreads>>>(
        a->count, a->input, a->in_c, a->in_h, a->in_w, a->weights, a->kernel_h, a->kernel_w,
        a->pad_h, a->pad_w, a->stride_h, a->stride_w, a->dilation_h, a->dilation_w, a->output,
        a->out_h, a->out_w);
  }
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
