// CUDA kernels and launchers of the leaky rectifier (also the Convolution
// layer's fused ReLU) and of PReLU. One thread per element, 512 per block,
// default stream.
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr unsigned kThreads = 512;

// Blocks for `count` elements; false when the grid would not fit.
bool grid_for(uint64_t count, unsigned* blocks) {
  const uint64_t b = (count + kThreads - 1) / kThreads;
  if (b > 0x7fffffffu) return false;
  *blocks = (unsigned)b;
  return true;
}

}  // namespace

__global__ void zrkcnn_relu_leaky_cuda_kernel(const float* input, float* output, uint64_t count,
                                              float slope) {
  const uint64_t i = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  const float x = input[i];
  output[i] = x > 0.0f ? x : slope * x;
}

// Element e of planes of `plane` elements takes slope (e / plane) mod
// slope_count: every image of a batch gets the per-channel slopes.
__global__ void zrkcnn_prelu_channel_prelu_kernel(const float* input, float* output,
                                                  uint64_t count, const float* slopes,
                                                  uint64_t slope_count, uint64_t plane) {
  const uint64_t i = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  const float x = input[i];
  output[i] = x > 0.0f ? x : slopes[(i / plane) % slope_count] * x;
}

extern "C" int32_t zrkcnn_gpu_relu_leaky(const float* input, float* output, int32_t data_type,
                                         uint64_t count, float slope) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  if (count == 0) return 0;
  unsigned blocks = 0;
  if (!grid_for(count, &blocks)) return ZRKCNN_ERR_VALUE;
  zrkcnn_relu_leaky_cuda_kernel<<<blocks, kThreads>>>(input, output, count, slope);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}

extern "C" int32_t zrkcnn_gpu_prelu(const float* input, float* output, int32_t data_type,
                                    uint64_t count, const float* slopes, uint64_t slope_count,
                                    uint64_t plane_size) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  if (count == 0) return 0;
  if (slope_count == 0 || plane_size == 0) return ZRKCNN_ERR_VALUE;
  unsigned blocks = 0;
  if (!grid_for(count, &blocks)) return ZRKCNN_ERR_VALUE;
  zrkcnn_prelu_channel_prelu_kernel<<<blocks, kThreads>>>(input, output, count, slopes,
                                                          slope_count, plane_size);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
