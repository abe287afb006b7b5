// Axis transposition of the PixelShuffle layer: thread k splits its top index
// by the output steps and reads the bottom at Σ i_j · in_steps[order[j]].
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr unsigned kThreads = 512;
constexpr int32_t kMaxAxes = 8;

}  // namespace

__global__ void zrkcnn_shuffle_permute_kernel(uint64_t count, const float* bottom,
                                              const int32_t* order, const int32_t* in_steps,
                                              const int32_t* out_steps, int32_t axes,
                                              float* top) {
  const uint64_t k = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (k >= count) return;
  uint64_t rest = k, from = 0;
  for (int32_t j = 0; j < axes; ++j) {
    from += (rest / (uint64_t)out_steps[j]) * (uint64_t)in_steps[order[j]];
    rest %= (uint64_t)out_steps[j];
  }
  top[k] = bottom[from];
}

extern "C" int32_t zrkcnn_gpu_shuffle_permute(const float* bottom, const int32_t* order,
                                              const int32_t* in_steps, const int32_t* out_steps,
                                              uint64_t count, int32_t axes, int32_t permute,
                                              float* top, int32_t data_type) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  if (!bottom || !top) return ZRKCNN_ERR_NULL;
  if (count == 0) return 0;
  if (permute == 0) {
    return zrkcnn_cuda_status_to_code((int32_t)cudaMemcpy(
        top, bottom, (size_t)count * sizeof(float), cudaMemcpyDeviceToDevice));
  }
  if (!order || !in_steps || !out_steps) return ZRKCNN_ERR_NULL;
  if (axes < 1 || axes > kMaxAxes) return ZRKCNN_ERR_VALUE;
  const uint64_t blocks = (count + kThreads - 1) / kThreads;
  if (blocks > 0x7fffffffu) return ZRKCNN_ERR_VALUE;
  zrkcnn_shuffle_permute_kernel<<<(unsigned)blocks, kThreads>>>(count, bottom, order, in_steps,
                                                                out_steps, axes, top);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
