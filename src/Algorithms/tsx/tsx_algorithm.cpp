#include "src/Algorithms/tsx/tsx_algorithm.h"

#include "vendor/tsx/tsx_engine.h"

namespace {
// The engine keeps the model itself; the handle only records that it has one.
class CTSX_Model : public CTQL_AlgorithmModel {};
}  // namespace

CTSX_Algorithm::CTSX_Algorithm(int32_t type) : CTQL_BaseAlgorithm(type, TQL_DEVICE_TSX) {}

CTSX_Algorithm::~CTSX_Algorithm() {
  if (engine_) TSX_Destroy(engine_);
}

int32_t CTSX_Algorithm::Init(const TQL_ALGORITHM_CREATE_PARAM& param) {
  const int32_t status = tsx_status(TSX_Create(&engine_, 0));
  if (status != 0) {
    engine_ = nullptr;
    return status;
  }
  return CTQL_BaseAlgorithm::Init(param);
}

int32_t CTSX_Algorithm::BuildModel(const std::vector<uint8_t>& bytes, int32_t /*model_type*/,
                                   std::unique_ptr<CTQL_AlgorithmModel>* model) {
  const int32_t status = tsx_status(TSX_LoadModel(engine_, bytes.data(), bytes.size()));
  if (status != 0) return status;
  model->reset(new CTSX_Model());
  return TQL_ALGO_OK;
}

int32_t CTSX_Algorithm::RunProcess(int32_t /*code*/, void* /*input*/, void* /*output*/) {
  // The engine's input and output layouts of these types are not defined yet.
  return TQL_ALGO_E_UNSUPPORTED;
}
