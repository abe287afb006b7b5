#pragma once
// The OCR algorithm (type 10003): process code 1 reads one text line of the
// input record's rotated ROI into the output record.
#include <stdint.h>

#include "src/Algorithms/ocr/ocr_task.h"
#include "src/Algorithms/tql_base_algorithm.h"

class CZRKOCR : public CTQL_BaseAlgorithm {
 public:
  explicit CZRKOCR(int32_t device_type);

 protected:
  int32_t BuildModel(const std::vector<uint8_t>& bytes, int32_t model_type,
                     std::unique_ptr<CTQL_AlgorithmModel>* model) override;
  void OnModelChanged() override;
  int32_t RunProcess(int32_t code, void* input, void* output) override;
  // The OCR tools never send a core mask; the codes reach RunProcess.
  bool TakesCoreMask() const override { return false; }

 private:
  ZrkOcrTask task_;
};

CTQL_BaseAlgorithm* CreateZRKOCR(int32_t algorithm_type, int32_t device_type);
