// Axis permutation: one thread per top element, the index rule of the CPU
// forward.
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/permute_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

__global__ void ZRKCNN_permute_order_kernel(int32_t count, const float* bottom,
                                            const int32_t* order, const int32_t* bottom_steps,
                                            const int32_t* top_steps, int32_t axes, float* top) {
  const int64_t i = (int64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  int64_t r = i, s = 0;
  for (int32_t j = 0; j < axes; ++j) {
    s += (r / top_steps[j]) * (int64_t)bottom_steps[order[j]];
    r %= top_steps[j];
  }
  top[i] = bottom[s];
}

extern "C" int32_t zrkcnn_gpu_permute(const float* bottom, const int32_t* order,
                                      const int32_t* bottom_steps, const int32_t* top_steps,
                                      int32_t count, int32_t axes, int32_t flag, float* top,
                                      int32_t data_type) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  if (count <= 0) return 0;
  if (!bottom || !top) return ZRKCNN_ERR_NULL;
  if (flag == 0) {
    const cudaError_t err =
        cudaMemcpy(top, bottom, (size_t)count * 4, cudaMemcpyDeviceToDevice);
    if (err != cudaSuccess) return zrkcnn_cuda_status_to_code((int32_t)err);
  } else {
    if (!order || !bottom_steps || !top_steps || axes < 1 || axes > 4) return ZRKCNN_ERR_VALUE;
    const unsigned blocks = (unsigned)(((int64_t)count + 511) / 512);
    ZRKCNN_permute_order_kernel<<<blocks, 512>>>(count, bottom, order, bottom_steps, top_steps,
                                                 axes, top);
  }
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
