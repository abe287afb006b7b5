// GPU back end: every algorithm type of the factory, device kind 2. Without a
// CUDA device no handle is made. The engines' device-space blocks of every
// handle come from cudaMalloc.
#include <stdint.h>

#include <cuda_runtime_api.h>

#include "src/Algorithms/algorithm_factory.h"
#include "src/Algorithms/backend/tql_backend_exports.h"
#include "src/Algorithms/tql_device_context.h"

namespace {

void* device_alloc(uint64_t bytes) {
  void* block = nullptr;
  if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
  return cudaMalloc(&block, (size_t)bytes) == cudaSuccess ? block : nullptr;
}

void device_free(void* block) {
  if (block) cudaFree(block);
}

const TQL_DeviceAllocator kCudaMemory = {device_alloc, device_free};

bool has_device() {
  int count = 0;
  return cudaGetDeviceCount(&count) == cudaSuccess && count > 0;
}

int32_t create_gpu(int32_t type, const TQL_ALGORITHM_CREATE_PARAM& param,
                   CTQL_BaseAlgorithm** out) {
  if (param.nDeviceType != TQL_DEVICE_GPU) return TQL_ALGO_E_UNSUPPORTED;
  if (type < TQL_ALGORITHM_TYPE_FIRST || type > TQL_ALGORITHM_TYPE_LAST)
    return TQL_ALGO_E_UNSUPPORTED;
  if (!has_device()) return TQL_ALGO_E_NO_DEVICE;
  TQL_SetDeviceAllocator(&kCudaMemory);
  return TQL_CreateAlgorithm(type, TQL_DEVICE_GPU, param, out);
}

}  // namespace

TQL_DEFINE_BACKEND_EXPORTS(GPU, create_gpu)
