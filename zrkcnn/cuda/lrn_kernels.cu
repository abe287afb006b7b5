// LRN across channels: one thread per (image, position), walking the
// channels with a running sum of squares as the CPU forward does.
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/lrn_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

__global__ void zrkcnn_lrn_across_kernel(const float* x, float* y, int64_t positions,
                                         int32_t channels, int64_t plane, int32_t size,
                                         float scale, float neg_beta) {
  const int64_t t = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= positions) return;
  const int64_t image = t / plane, s = t % plane;
  const float* xi = x + image * channels * plane + s;
  float* yi = y + image * channels * plane + s;
  const int32_t d = (size - 1) / 2;
  float sum = 0.0f;
  const int32_t first = channels < d ? channels : d;
  for (int32_t j = 0; j < first; ++j) sum = __fadd_rn(sum, __fmul_rn(xi[j * plane], xi[j * plane]));
  for (int32_t c = 0; c < channels; ++c) {
    if (c + d < channels) {
      const float v = xi[(c + d) * plane];
      sum = __fadd_rn(sum, __fmul_rn(v, v));
    }
    if (c - d - 1 >= 0) {
      const float v = xi[(c - d - 1) * plane];
      sum = __fsub_rn(sum, __fmul_rn(v, v));
    }
    yi[c * plane] = xi[c * plane] * powf(__fadd_rn(1.0f, __fmul_rn(scale, sum)), neg_beta);
  }
}

extern "C" int32_t zrkcnn_gpu_lrn_across(const float* x, float* y, int32_t n, int32_t c,
                                         int32_t h, int32_t w, int32_t size, float scale,
                                         float neg_beta) {
  if (n <= 0 || c <= 0 || h <= 0 || w <= 0) return 0;
  if (!x || !y) return ZRKCNN_ERR_NULL;
  if (size <= 0 || size % 2 == 0) return ZRKCNN_ERR_GRAPH;
  const int64_t plane = (int64_t)h * w;
  const int64_t positions = (int64_t)n * plane;
  const int64_t blocks = (positions + 511) / 512;
  if (blocks > 0x7fffffff) return ZRKCNN_ERR_VALUE;
  zrkcnn_lrn_across_kernel<<<(unsigned)blocks, 512>>>(x, y, positions, c, plane, size, scale,
                                                      neg_beta);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
