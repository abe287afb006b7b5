// GPU builds: space-2 entries live in device memory (the entry's alignment is
// not applied; the runtime's own is larger than any the libraries ask for).
#include <cuda_runtime_api.h>

#include "modules/heavy/frame/alg_common.h"

void* AlgCommon_CudaMemMalloc(uint64_t size) {
  void* p = nullptr;
  if (cudaMalloc(&p, static_cast<size_t>(size)) != cudaSuccess) return nullptr;
  return p;
}

void AlgCommon_CudaMemFree(void* p) {
  if (p != nullptr) cudaFree(p);
}
