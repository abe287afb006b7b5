// GPU back end: every algorithm type of the factory, device kind 2. Without a
// CUDA device no handle is made.
#include <cuda_runtime_api.h>

#include "src/Algorithms/algorithm_factory.h"
#include "src/Algorithms/backend/tql_backend_exports.h"

namespace {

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
  return TQL_CreateAlgorithm(type, TQL_DEVICE_GPU, param, out);
}

}  // namespace

TQL_DEFINE_BACKEND_EXPORTS(GPU, create_gpu)
