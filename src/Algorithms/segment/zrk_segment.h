#pragma once
// The segmentation algorithms (types 10005 and 10008): a thin adapter that
// hands the tools' records to the flaw module of the same sizes. Code 2 runs
// a one-class model, code 4 a class model, code 5 cuts one class's map from
// the last code-4 scores, code 0x10050001 reads a model's class information.
#include <stdint.h>

#include <vector>

#include "src/Algorithms/include/tql_segment_records.h"
#include "src/Algorithms/tql_base_algorithm.h"
#include "support/zrk_memtab.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

class ZrkSegmentModel;

class CZRKSegment : public CTQL_BaseAlgorithm {
 public:
  CZRKSegment(int32_t type, int32_t device_type);
  ~CZRKSegment() override;

 protected:
  int32_t BuildModel(const std::vector<uint8_t>& bytes, int32_t model_type,
                     std::unique_ptr<CTQL_AlgorithmModel>* model) override;
  void OnModelChanged() override;
  int32_t RunProcess(int32_t code, void* input, void* output) override;
  int32_t ParamDescriptionId() const override;

 private:
  // The flaw instance for images up to width x height with `channels`.
  int32_t Ensure(const ZrkSegmentModel* model, int32_t width, int32_t height, int32_t channels);
  void Release();
  int32_t ApplyKeys();
  // Checks of codes 2 and 4 and the clipped ROI.
  int32_t CheckRun(const ZRK_IMAGE* image, const ZRK_RECT& roi, const ZRK_IMAGE* region,
                   int32_t flag, ZRK_RECT* clipped);
  int32_t ModelInfo(const TQL_SEGMENT_MODEL_INFO_INPUT& in, TQL_SEGMENT_MODEL_INFO_OUTPUT* out);

  ZRK_MEM_TAB tab_[ZRK_MEM_TAB_COUNT];
  bool granted_ = false;
  const TQL_DeviceAllocator* memory_ = nullptr;  // the tables' device memory
  void* context_ = nullptr;                      // the instance's engine context
  void* flaw_ = nullptr;
  const ZrkSegmentModel* made_on_ = nullptr;
  ZRKTHREAD_HANDLE made_with_ = nullptr;
  int32_t made_width_ = 0, made_height_ = 0, made_channels_ = 0;
  std::vector<char> class_text_;
  // The module's progress trace: the instance keeps the step cell it was
  // created with, so one trace serves every call of the handle.
  int32_t step_ = 0;
  alignas(8) uint8_t scratch_[64] = {};  // the module keeps a pointer in it
  ZRKCNN_FLAW_TRACE trace_{&step_, scratch_, sizeof(scratch_)};
};

CTQL_BaseAlgorithm* CreateZRKSegment(int32_t algorithm_type, int32_t device_type);
