#pragma once
// The detection algorithm (type 10004): rotated boxes of trained classes in
// the ROI rectangle or the region image's bounding box, filtered and ordered
// by the run parameters.
#include <stdint.h>

#include <vector>

#include "src/Algorithms/common/cnn_road.h"
#include "src/Algorithms/include/tql_detect_records.h"
#include "src/Algorithms/tql_base_algorithm.h"

// Run parameters shared by the detection algorithms.
struct ZrkDetectSettings {
  float min_score = 0.5f;
  float max_overlap = 0.5f;
  bool diff_class_nms = false;
  ZrkCnnFilters filters;
};

// Reads the detection run parameters (description 102) that the list holds.
ZrkDetectSettings zrk_detect_settings(const CTQL_ParamList* params);

// MinScore and MaxOverlap into the model's detection layer (4112, else 4105).
int32_t zrk_detect_thresholds(ZrkCnnNet* net, const ZrkCnnModel* model, int32_t threads,
                              ZRKTHREAD_HANDLE pool, const ZrkEngineDevice& device,
                              const std::vector<ZRKCNN_OUTPUT_REQ>& outputs,
                              const ZrkDetectSettings& s);

class CZRKDetect : public CTQL_BaseAlgorithm {
 public:
  CZRKDetect(int32_t type, int32_t device_type);

 protected:
  int32_t BuildModel(const std::vector<uint8_t>& bytes, int32_t model_type,
                     std::unique_ptr<CTQL_AlgorithmModel>* model) override;
  void OnModelChanged() override;
  int32_t RunProcess(int32_t code, void* input, void* output) override;
  int32_t ParamDescriptionId() const override;

 private:
  ZrkCnnNet net_;
  std::vector<ZrkCnnBox> boxes_;
  std::vector<TQL_DETECT_ITEM> items_;
};

CTQL_BaseAlgorithm* CreateZRKDetect(int32_t algorithm_type, int32_t device_type);
