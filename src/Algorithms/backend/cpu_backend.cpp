// CPU back end: every algorithm type of the factory, device kind 1.
#include "src/Algorithms/algorithm_factory.h"
#include "src/Algorithms/backend/tql_backend_exports.h"

namespace {

int32_t create_cpu(int32_t type, const TQL_ALGORITHM_CREATE_PARAM& param,
                   CTQL_BaseAlgorithm** out) {
  if (param.nDeviceType != TQL_DEVICE_CPU) return TQL_ALGO_E_UNSUPPORTED;
  return TQL_CreateAlgorithm(type, TQL_DEVICE_CPU, param, out);
}

}  // namespace

TQL_DEFINE_BACKEND_EXPORTS(CPU, create_cpu)
