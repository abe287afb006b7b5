#pragma once
// The character-detection task module behind the algorithm: the model in the
// handle's memory, one instance sized for the largest image seen, and the
// two runs (character boxes, and one line's candidate readings).
#include <stdint.h>

#include <memory>
#include <vector>

#include "src/Algorithms/include/tql_chardetect_records.h"
#include "src/Algorithms/retrieval/retrieval_net.h"
#include "src/Algorithms/tql_base_algorithm.h"
#include "support/zrk_memtab.h"
#include "zrkcnn/tasks/char_detect/zrkcnn_char_detect.h"

class ZrkCharDetectModel : public CTQL_AlgorithmModel {
 public:
  ~ZrkCharDetectModel() override;
  // recognition_only: subtypes 0x50001..0x50005 alone (else 0x1000002A).
  // memory: device blocks for the device-space entries (GPU build), null
  // for host only.
  static int32_t Load(const std::vector<uint8_t>& bytes, bool recognition_only,
                      std::unique_ptr<ZrkCharDetectModel>* out,
                      const TQL_DeviceAllocator* memory = nullptr);
  ZRKCNN_MODEL* Engine() const { return model_; }
  int32_t FillValue() const { return fill_; }

 private:
  const TQL_DeviceAllocator* memory_ = nullptr;
  std::vector<uint8_t> bytes_;
  ZRKCNN_MODEL_BUF buf_{};
  ZRK_MEM_TAB tab_[ZRK_MEM_TAB_COUNT];
  bool granted_ = false;
  ZRKCNN_MODEL* model_ = nullptr;
  int32_t fill_ = 0;
};

// Run parameters of both modes, as the parameter lists give them.
struct ZrkCharDetectSettings {
  int32_t threads = 1;
  ZRKTHREAD_HANDLE pool = nullptr;
  ZrkEngineDevice device;  // the GPU build's memory and context
  int32_t max_obj_num = 1;
  float min_score = 0.3f, max_overlap = 0.3f, link_threshold = 0.5f, box_score = 0.3f;
  bool angle_enable = false;
  int32_t start_angle = -180, end_angle = 180;
  bool width_enable = false;
  int32_t min_width = 1, max_width = 4000;
  bool height_enable = false;
  int32_t min_height = 1, max_height = 4000;
  int32_t order = 3;
  bool out_filter_enable = true;
  float out_filter_score = 1.0f;
  int32_t top_n = 10;
};

class ZrkCharDetectTask {
 public:
  ZrkCharDetectTask();
  ~ZrkCharDetectTask();
  ZrkCharDetectTask(const ZrkCharDetectTask&) = delete;
  ZrkCharDetectTask& operator=(const ZrkCharDetectTask&) = delete;

  void Reset();
  // Character boxes of TQL_CHAR_DETECT_INPUT into TQL_CHAR_DETECT_OUTPUT.
  int32_t Detect(const ZrkCharDetectModel* model, const ZrkCharDetectSettings& s,
                 const TQL_CHAR_DETECT_INPUT& in, TQL_CHAR_DETECT_OUTPUT* out);
  // Candidate readings of TQL_CHAR_RECOG_INPUT into TQL_CHAR_RECOG_OUTPUT.
  int32_t Recognise(const ZrkCharDetectModel* model, const ZrkCharDetectSettings& s,
                    const TQL_CHAR_RECOG_INPUT& in, TQL_CHAR_RECOG_OUTPUT* out);

 private:
  int32_t Ensure(const ZrkCharDetectModel* model, const ZrkCharDetectSettings& s, int32_t width,
                 int32_t height);
  int32_t Run(const ZrkCharDetectSettings& s, const ZRKCNN_CHAR_DETECT_PROC_IN& in,
              int32_t max_lines, int32_t sort, bool filters, ZRKCNN_CHAR_DETECT_PROC_OUT* out);

  const ZrkCharDetectModel* made_on_ = nullptr;
  ZRKTHREAD_HANDLE made_with_ = nullptr;
  int32_t made_threads_ = 0;
  ZrkEngineDevice made_device_;
  int32_t max_width_ = 0, max_height_ = 0;
  ZRK_MEM_TAB tab_[ZRK_MEM_TAB_COUNT];
  bool granted_ = false;
  ZRKCNN_CHAR_DETECT* instance_ = nullptr;
  std::vector<TQL_CHAR_DETECT_ITEM> items_;
  std::vector<uint8_t> crop_;  // the upright line, padded to the module's least size
};
