// Eltwise kernels: weighted sum and product of up to eight bottoms, in the
// order of the CPU forward (sum from 0, product from 1, bottom by bottom).
#include <cuda_runtime.h>

#include <cstdint>

#include "zrkcnn/cuda/eltwise_gpu.h"
#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

constexpr uint32_t kThreads = 512;

struct Bottoms {
  const float* p[8];
};

}  // namespace

__global__ void zrkcnn_eltwise_forward_kernel(Bottoms b, float* top, const float* coeff,
                                              uint32_t count, int32_t bottom_count) {
  const uint64_t i = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  float acc = 0.0f;
  // No contraction into FMA: the CPU forward rounds the product first.
  for (int32_t k = 0; k < bottom_count; ++k) acc = __fadd_rn(acc, __fmul_rn(coeff[k], b.p[k][i]));
  top[i] = acc;
}

__global__ void zrkcnn_eltwise_forward_kernel_prod(Bottoms b, float* top, uint32_t count,
                                                   int32_t bottom_count) {
  const uint64_t i = (uint64_t)blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  float acc = 1.0f;
  for (int32_t k = 0; k < bottom_count; ++k) acc = acc * b.p[k][i];
  top[i] = acc;
}

namespace {

bool gather(const float* const bottoms[8], int32_t bottom_count, Bottoms* out) {
  if (!bottoms || bottom_count < 1 || bottom_count > 8) return false;
  for (int32_t k = 0; k < 8; ++k) out->p[k] = k < bottom_count ? bottoms[k] : nullptr;
  for (int32_t k = 0; k < bottom_count; ++k) {
    if (!out->p[k]) return false;
  }
  return true;
}

}  // namespace

extern "C" int32_t zrkcnn_gpu_eltwise_sum(const float* const bottoms[8], float* top,
                                          const float* coeff, uint32_t count,
                                          int32_t bottom_count, int32_t data_type) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  Bottoms b;
  if (!gather(bottoms, bottom_count, &b) || !top || !coeff) return ZRKCNN_ERR_NULL;
  if (count == 0) return 0;
  const uint32_t blocks = (uint32_t)(((uint64_t)count + kThreads - 1) / kThreads);
  zrkcnn_eltwise_forward_kernel<<<blocks, kThreads>>>(b, top, coeff, count, bottom_count);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}

extern "C" int32_t zrkcnn_gpu_eltwise_prod(const float* const bottoms[8], float* top,
                                           uint32_t count, int32_t bottom_count,
                                           int32_t data_type) {
  if (data_type != ZRKCNN_DT_F32) return ZRKCNN_ERR_VALUE;
  Bottoms b;
  if (!gather(bottoms, bottom_count, &b) || !top) return ZRKCNN_ERR_NULL;
  if (count == 0) return 0;
  const uint32_t blocks = (uint32_t)(((uint64_t)count + kThreads - 1) / kThreads);
  zrkcnn_eltwise_forward_kernel_prod<<<blocks, kThreads>>>(b, top, count, bottom_count);
  return zrkcnn_cuda_status_to_code((int32_t)cudaGetLastError());
}
