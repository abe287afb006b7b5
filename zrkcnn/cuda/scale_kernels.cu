// Per-channel scale and bias over outer x S x inner floats, in place.
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/scale_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

__global__ void zrkcnn_scale_channel_scale_kernel(const float* scale, float* data, int32_t inner,
                                                  int32_t S, int32_t outer) {
  const int64_t i = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= (int64_t)inner * S * outer) return;
  data[i] = data[i] * scale[(i / inner) % S];
}

__global__ void zrkcnn_scale_channel_bias_kernel(const float* bias, float* data, int32_t inner,
                                                 int32_t S, int32_t outer) {
  const int64_t i = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= (int64_t)inner * S * outer) return;
  data[i] = data[i] + bias[(i / inner) % S];
}

namespace {

bool grid(int32_t inner, int32_t S, int32_t outer, unsigned* blocks) {
  if (inner <= 0 || S <= 0 || outer <= 0) return false;
  const int64_t b = ((int64_t)inner * S * outer + 511) / 512;
  if (b > 0x7fffffff) return false;
  *blocks = (unsigned)b;
  return true;
}

}  // namespace

extern "C" int32_t zrkcnn_gpu_scale_channel_scale(const float* scale, float* data, int32_t inner,
                                                  int32_t S, int32_t outer) {
  unsigned blocks = 0;
  if (!grid(inner, S, outer, &blocks)) return 0;
  if (!scale || !data) return ZRKCNN_ERR_NULL;
  zrkcnn_scale_channel_scale_kernel<<<blocks, 512>>>(scale, data, inner, S, outer);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}

extern "C" int32_t zrkcnn_gpu_scale_channel_bias(const float* bias, float* data, int32_t inner,
                                                 int32_t S, int32_t outer) {
  unsigned blocks = 0;
  if (!grid(inner, S, outer, &blocks)) return 0;
  if (!bias || !data) return ZRKCNN_ERR_NULL;
  zrkcnn_scale_channel_bias_kernel<<<blocks, 512>>>(bias, data, inner, S, outer);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
