// Crop: thread t splits its top index by the output steps, adds the offsets
// and reads the first bottom at the input-step sum.
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/spatial_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr unsigned kThreads = 512;
constexpr int32_t kMaxAxes = 8;

}  // namespace

__global__ void zrkcnn_crop_kernel_forward(uint64_t count, int32_t axes, const int32_t* in_steps,
                                           const int32_t* out_steps, const int32_t* offsets,
                                           const float* bottom, float* top) {
  const uint64_t t = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= count) return;
  uint64_t rest = t, from = 0;
  for (int32_t d = 0; d < axes; ++d) {
    const uint64_t i = rest / (uint64_t)out_steps[d];
    rest %= (uint64_t)out_steps[d];
    from += (i + (uint64_t)offsets[d]) * (uint64_t)in_steps[d];
  }
  top[t] = bottom[from];
}

extern "C" int32_t zrkcnn_gpu_crop(uint64_t count, int32_t axes, const int32_t* in_steps,
                                   const int32_t* out_steps, const int32_t* offsets,
                                   const float* bottom, float* top) {
  if (!in_steps || !out_steps || !offsets || !bottom || !top) return ZRKCNN_ERR_NULL;
  if (axes < 1 || axes > kMaxAxes) return ZRKCNN_ERR_VALUE;
  if (count == 0) return 0;
  const uint64_t blocks = (count + kThreads - 1) / kThreads;
  if (blocks > 0x7fffffffu) return ZRKCNN_ERR_VALUE;
  zrkcnn_crop_kernel_forward<<<(unsigned)blocks, kThreads>>>(count, axes, in_steps, out_steps,
                                                             offsets, bottom, top);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
