/*
 * Checks through the CUDA runtime that device 0 exists and has compute capability major version 3
 * or higher.
 */
#include <cuda_runtime_api.h>

#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_status.h"

int32_t CheckGpuDevice() {
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess || count < 1) return MODU_ERR_NO_GPU;
  cudaDeviceProp prop;
  if (cudaGetDeviceProperties(&prop, 0) != cudaSuccess || prop.major < 3) return MODU_ERR_NO_GPU;
  return 0;
}
