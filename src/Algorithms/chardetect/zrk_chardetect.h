#pragma once
// The character-detection algorithm: type 10002 finds character boxes
// (process codes 1 and 2) and reads a line (code 5); type 10010 reads a line
// (code 5) on character-recognition models only.
#include <stdint.h>

#include "src/Algorithms/chardetect/chardetect_task.h"
#include "src/Algorithms/tql_base_algorithm.h"

class CZRKCharDetect : public CTQL_BaseAlgorithm {
 public:
  CZRKCharDetect(int32_t type, int32_t device_type);

 protected:
  int32_t BuildModel(const std::vector<uint8_t>& bytes, int32_t model_type,
                     std::unique_ptr<CTQL_AlgorithmModel>* model) override;
  void OnModelChanged() override;
  int32_t RunProcess(int32_t code, void* input, void* output) override;
  int32_t ParamDescriptionId() const override;

 private:
  ZrkCharDetectSettings Settings();

  ZrkCharDetectTask task_;
};

CTQL_BaseAlgorithm* CreateZRKCharDetect(int32_t algorithm_type, int32_t device_type);
