#pragma once
// The classification algorithm (type 10001): the best K classes of a
// rectangle of the image with their scores and the confidence of the choice.
// It has no run parameters.
#include <stdint.h>

#include <vector>

#include "src/Algorithms/common/cnn_road.h"
#include "src/Algorithms/include/tql_classify_records.h"
#include "src/Algorithms/tql_base_algorithm.h"

class CZRKClassify : public CTQL_BaseAlgorithm {
 public:
  CZRKClassify(int32_t type, int32_t device_type);

  int32_t GetValueByString(const char* name, int32_t size, char* value) override;
  int32_t SetValueByString(const char* name, const char* value) override;
  int32_t SaveConfigData(char* buffer, int32_t size, int32_t* length) override;
  int32_t LoadConfigData(const char* xml, int32_t length) override;

 protected:
  int32_t BuildModel(const std::vector<uint8_t>& bytes, int32_t model_type,
                     std::unique_ptr<CTQL_AlgorithmModel>* model) override;
  void OnModelChanged() override;
  int32_t RunProcess(int32_t code, void* input, void* output) override;

 private:
  ZrkCnnNet net_;
  std::vector<TQL_CLASSIFY_ITEM> items_;
};

CTQL_BaseAlgorithm* CreateZRKClassify(int32_t algorithm_type, int32_t device_type);
