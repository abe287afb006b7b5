// CUDA kernels and launchers of the convolution family: im2col (symmetric
// and "same" pads), per-channel bias, col2im and the window copy. Default
// stream, no synchronisation.
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/conv_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr unsigned kThreads = 512;

bool grid_for(uint64_t count, unsigned* blocks) {
  const uint64_t b = (count + kThreads - 1) / kThreads;
  if (b == 0 || b > 0x7fffffffu) return false;
  *blocks = (unsigned)b;
  return true;
}

int32_t launched() { return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError()); }

}  // namespace

namespace {

// One item per (channel, output row, output column): the kernel_h x kernel_w
// column entries of that output position; the window starts at
// (-pad_top, -pad_left).
__device__ void im2col_item(int64_t n, const float* image, int32_t in_h, int32_t in_w,
                            int32_t kernel_h, int32_t kernel_w, int32_t pad_top, int32_t pad_left,
                            int32_t stride_h, int32_t stride_w, int32_t dilation_h,
                            int32_t dilation_w, int32_t out_h, int32_t out_w, float* col) {
  const int64_t index = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (index >= n) return;
  const int64_t out_plane = (int64_t)out_h * out_w;
  const int32_t ox = (int32_t)(index % out_w);
  const int32_t oy = (int32_t)((index / out_w) % out_h);
  const int64_t c = index / out_plane;
  const float* src = image + c * in_h * (int64_t)in_w;
  float* dst = col + c * kernel_h * kernel_w * out_plane + (int64_t)oy * out_w + ox;
  const int64_t r0 = (int64_t)oy * stride_h - pad_top, s0 = (int64_t)ox * stride_w - pad_left;
  for (int32_t i = 0; i < kernel_h; ++i) {
    const int64_t r = r0 + (int64_t)i * dilation_h;
    for (int32_t j = 0; j < kernel_w; ++j) {
      const int64_t s = s0 + (int64_t)j * dilation_w;
      *dst = (r >= 0 && r < in_h && s >= 0 && s < in_w) ? src[r * in_w + s] : 0.0f;
      dst += out_plane;
    }
  }
}

}  // namespace

__global__ void zrkcnn_im2col_gpu_kernel(int64_t n, const float* image, int32_t in_h, int32_t in_w,
                                         int32_t kernel_h, int32_t kernel_w, int32_t pad_top,
                                         int32_t pad_left, int32_t stride_h, int32_t stride_w,
                                         int32_t dilation_h, int32_t dilation_w, int32_t out_h,
                                         int32_t out_w, float* col) {
  im2col_item(n, image, in_h, in_w, kernel_h, kernel_w, pad_top, pad_left, stride_h, stride_w,
              dilation_h, dilation_w, out_h, out_w, col);
}

// The "same"-pad variant: the bottom and right pads enter only through out_h
// and out_w.
__global__ void zrkcnn_tf_im2col_gpu_kernel(int64_t n, const float* image, int32_t in_h,
                                            int32_t in_w, int32_t kernel_h, int32_t kernel_w,
                                            int32_t pad_top, int32_t /*pad_bottom*/,
                                            int32_t pad_left, int32_t /*pad_right*/,
                                            int32_t stride_h, int32_t stride_w, int32_t dilation_h,
                                            int32_t dilation_w, int32_t out_h, int32_t out_w,
                                            float* col) {
  im2col_item(n, image, in_h, in_w, kernel_h, kernel_w, pad_top, pad_left, stride_h, stride_w,
              dilation_h, dilation_w, out_h, out_w, col);
}

// Threads over (position, channel); each adds bias[c] in every image.
__global__ void ZRKCNN_CONV_addbias_kernel(float* top, const float* bias, int32_t plane,
                                           int32_t channels, int32_t batch) {
  const int32_t pos = blockIdx.x * blockDim.x + threadIdx.x;
  const int32_t c = blockIdx.y * blockDim.y + threadIdx.y;
  if (pos >= plane || c >= channels) return;
  const float b = bias[c];
  for (int32_t n = 0; n < batch; ++n) top[((int64_t)n * channels + c) * plane + pos] += b;
}

__global__ void ZRKCNN_DECONV_addbias_kernel(float* data, const float* bias, int32_t plane,
                                             int32_t channels, int32_t batch) {
  const int32_t pos = blockIdx.x * blockDim.x + threadIdx.x;
  const int32_t c = blockIdx.y * blockDim.y + threadIdx.y;
  if (pos >= plane || c >= channels) return;
  const float b = bias[c];
  for (int32_t n = 0; n < batch; ++n) data[((int64_t)n * channels + c) * plane + pos] += b;
}

// One item per image element: the sum, in kernel order, of the column
// entries that land on it (the gather form of the CPU scatter).
__global__ void zrkcnn_col2im_gpu_kernel(int64_t n, const float* col, int32_t full_h,
                                         int32_t full_w, int32_t kernel_h, int32_t kernel_w,
                                         int32_t pad_h, int32_t pad_w, int32_t stride_h,
                                         int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                                         int32_t col_h, int32_t col_w, float* image, float* spare) {
  (void)spare;
  const int64_t index = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (index >= n) return;
  const int32_t x = (int32_t)(index % full_w);
  const int32_t y = (int32_t)((index / full_w) % full_h);
  const int64_t c = index / ((int64_t)full_h * full_w);
  const int64_t col_plane = (int64_t)col_h * col_w;
  float sum = 0.0f;
  for (int32_t i = 0; i < kernel_h; ++i) {
    const int64_t ty = (int64_t)y + pad_h - (int64_t)i * dilation_h;
    if (ty < 0 || ty % stride_h != 0) continue;
    const int64_t cy = ty / stride_h;
    if (cy >= col_h) continue;
    for (int32_t j = 0; j < kernel_w; ++j) {
      const int64_t tx = (int64_t)x + pad_w - (int64_t)j * dilation_w;
      if (tx < 0 || tx % stride_w != 0) continue;
      const int64_t cx = tx / stride_w;
      if (cx >= col_w) continue;
      const int64_t row = (c * kernel_h + i) * kernel_w + j;
      sum += col[row * col_plane + cy * col_w + cx];
    }
  }
  image[index] = sum;
}

// One item per channel, copying its top_h x top_w window.
__global__ void zrkcnn_crop_gpu_kernel(const float* full, float* top, int32_t channels,
                                       int32_t full_h, int32_t full_w, int32_t top_h,
                                       int32_t top_w) {
  const int32_t c = blockIdx.x * blockDim.x + threadIdx.x;
  if (c >= channels) return;
  const float* s = full + (int64_t)c * full_h * full_w;
  float* d = top + (int64_t)c * top_h * top_w;
  for (int32_t y = 0; y < top_h; ++y)
    for (int32_t x = 0; x < top_w; ++x) d[(int64_t)y * top_w + x] = s[(int64_t)y * full_w + x];
}

extern "C" {

int32_t zrkcnn_im2col_gpu(const float* image, int32_t data_type, int32_t channels, int32_t in_h,
                          int32_t in_w, int32_t kernel_h, int32_t kernel_w, int32_t pad_h,
                          int32_t pad_w, int32_t stride_h, int32_t stride_w, int32_t dilation_h,
                          int32_t dilation_w, int32_t out_h, int32_t out_w, float* col) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_GRAPH;
  const int64_t n = (int64_t)channels * out_h * out_w;
  unsigned blocks = 0;
  if (n <= 0) return 0;
  if (!grid_for((uint64_t)n, &blocks)) return ZRKCNN_ERR_VALUE;
  zrkcnn_im2col_gpu_kernel<<<blocks, kThreads>>>(n, image, in_h, in_w, kernel_h, kernel_w, pad_h,
                                                 pad_w, stride_h, stride_w, dilation_h, dilation_w,
                                                 out_h, out_w, col);
  return launched();
}

int32_t zrkcnn_tf_im2col_gpu(const float* image, int32_t data_type, int32_t channels, int32_t in_h,
                             int32_t in_w, int32_t kernel_h, int32_t kernel_w, int32_t pad_top,
                             int32_t pad_bottom, int32_t pad_left, int32_t pad_right,
                             int32_t stride_h, int32_t stride_w, int32_t dilation_h,
                             int32_t dilation_w, int32_t out_h, int32_t out_w, float* col) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_GRAPH;
  const int64_t n = (int64_t)channels * out_h * out_w;
  unsigned blocks = 0;
  if (n <= 0) return 0;
  if (!grid_for((uint64_t)n, &blocks)) return ZRKCNN_ERR_VALUE;
  zrkcnn_tf_im2col_gpu_kernel<<<blocks, kThreads>>>(
      n, image, in_h, in_w, kernel_h, kernel_w, pad_top, pad_bottom, pad_left, pad_right, stride_h,
      stride_w, dilation_h, dilation_w, out_h, out_w, col);
  return launched();
}

int32_t zrkcnn_gpu_conv_addbias(float* top, const float* bias, int32_t data_type, int32_t plane,
                                int32_t channels, int32_t batch) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_GRAPH;
  if (plane <= 0 || channels <= 0 || batch <= 0) return 0;
  const dim3 threads(32, 32);
  const dim3 grid((unsigned)((plane + 31) / 32), (unsigned)((channels + 31) / 32));
  ZRKCNN_CONV_addbias_kernel<<<grid, threads>>>(top, bias, plane, channels, batch);
  return launched();
}

int32_t zrkcnn_gpu_deconv_addbias(float* data, const float* bias, int32_t data_type, int32_t plane,
                                  int32_t channels) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_GRAPH;
  if (plane <= 0 || channels <= 0) return 0;
  const dim3 threads(32, 32);
  const dim3 grid((unsigned)((plane + 31) / 32), (unsigned)((channels + 31) / 32));
  ZRKCNN_DECONV_addbias_kernel<<<grid, threads>>>(data, bias, plane, channels, 1);
  return launched();
}

int32_t zrkcnn_col2im_gpu(const float* col, int32_t data_type, int32_t channels, int32_t full_h,
                          int32_t full_w, int32_t kernel_h, int32_t kernel_w, int32_t pad_h,
                          int32_t pad_w, int32_t stride_h, int32_t stride_w, int32_t dilation_h,
                          int32_t dilation_w, int32_t col_h, int32_t col_w, float* image) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_GRAPH;
  const int64_t n = (int64_t)channels * full_h * full_w;
  unsigned blocks = 0;
  if (n <= 0) return 0;
  if (!grid_for((uint64_t)n, &blocks)) return ZRKCNN_ERR_VALUE;
  zrkcnn_col2im_gpu_kernel<<<blocks, kThreads>>>(n, col, full_h, full_w, kernel_h, kernel_w, pad_h,
                                                 pad_w, stride_h, stride_w, dilation_h, dilation_w,
                                                 col_h, col_w, image, nullptr);
  return launched();
}

int32_t zrkcnn_crop_gpu(const float* full, float* top, int32_t channels, int32_t full_h,
                        int32_t full_w, int32_t top_h, int32_t top_w) {
  if (channels <= 0 || top_h <= 0 || top_w <= 0) return 0;
  unsigned blocks = 0;
  if (!grid_for((uint64_t)channels, &blocks)) return ZRKCNN_ERR_VALUE;
  zrkcnn_crop_gpu_kernel<<<blocks, kThreads>>>(full, top, channels, full_h, full_w, top_h, top_w);
  return launched();
}

}  // extern "C"
