#pragma once
// The retrieval algorithm: type 10006 matches an image against a gallery
// (process code 1), type 10007 edits galleries (process code 3). The
// descriptor net runs on the second engine.
#include <stdint.h>

#include "src/Algorithms/retrieval/retrieval_task.h"
#include "src/Algorithms/tql_base_algorithm.h"

class CZRKRetrieval : public CTQL_BaseAlgorithm {
 public:
  CZRKRetrieval(int32_t type, int32_t device_type);

 protected:
  int32_t BuildModel(const std::vector<uint8_t>& bytes, int32_t model_type,
                     std::unique_ptr<CTQL_AlgorithmModel>* model) override;
  void OnModelChanged() override;
  int32_t RunProcess(int32_t code, void* input, void* output) override;
  int32_t ParamDescriptionId() const override;

 private:
  ZrkRetrievalTask task_;
};

CTQL_BaseAlgorithm* CreateZRKRetrieval(int32_t algorithm_type, int32_t device_type);
