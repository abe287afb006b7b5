// Accelerator back end: types 10001..10004 on the outside accelerator engine.
#include "src/Algorithms/backend/tql_backend_exports.h"
#include "src/Algorithms/tsx/tsx_algorithm.h"

namespace {

// Makes and starts one handle; *out is written only after Init succeeds, so on failure the
// caller's pointer is unchanged.
int32_t create_tsx(int32_t type, const TQL_ALGORITHM_CREATE_PARAM& param,
                   CTQL_BaseAlgorithm** out) {
  if (param.nDeviceType != TQL_DEVICE_TSX) return TQL_ALGO_E_UNSUPPORTED;
  if (type < TQL_ALGORITHM_CLASSIFY || type > TQL_ALGORITHM_DETECT) return TQL_ALGO_E_UNSUPPORTED;
  CTSX_Algorithm* a = new (std::nothrow) CTSX_Algorithm(type);
  if (!a) return TQL_ALGO_E_NOMEM;
  const int32_t status = a->Init(param);
  if (status != TQL_ALGO_OK) {
    // The destructor also destroys the engine when it was created but the base class Init then
    // failed.
    delete a;
    return status;
  }
  *out = a;
  return TQL_ALGO_OK;
}

}  // namespace

TQL_DEFINE_BACKEND_EXPORTS(TSX, create_tsx)
