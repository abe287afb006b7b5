#pragma once
// An algorithm run on the outside accelerator engine (types 10001..10004):
// each handle owns one engine, made when the handle is created.
#include "src/Algorithms/tql_base_algorithm.h"

class CTSX_Algorithm : public CTQL_BaseAlgorithm {
 public:
  explicit CTSX_Algorithm(int32_t type);
  ~CTSX_Algorithm() override;
  int32_t Init(const TQL_ALGORITHM_CREATE_PARAM& param) override;

 protected:
  int32_t BuildModel(const std::vector<uint8_t>& bytes, int32_t model_type,
                     std::unique_ptr<CTQL_AlgorithmModel>* model) override;
  int32_t RunProcess(int32_t code, void* input, void* output) override;
  int32_t ParamDescriptionId() const override { return Type() - TQL_ALGORITHM_TYPE_FIRST + 101; }

 private:
  void* engine_ = nullptr;
};

// An engine status r as the algorithm layer reports it.
inline int32_t tsx_status(int32_t r) { return r == 0 ? 0 : TQL_ALGO_E_ACCEL_BASE + r; }
