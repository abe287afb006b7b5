/*
 * Connects the character task to the common algorithm base: it builds the model, turns the
 * parameter list into settings for each run, and picks the mode from the process code. One class
 * serves both the detection and the recognition type, and Type() decides which models, parameters
 * and codes apply. The single task object keeps its engine instance between runs and has to be
 * reset when the model changes.
 */
#include "src/Algorithms/chardetect/zrk_chardetect.h"

#include <algorithm>
#include <new>

#include "dispatcher/tql_algorithm.h"

namespace {

constexpr int32_t kDetectA = 1, kDetectB = 2, kRecognise = 5;
constexpr int32_t kDetectParams = 103, kRecogniseParams = 110;

}  // namespace

CZRKCharDetect::CZRKCharDetect(int32_t type, int32_t device_type)
    : CTQL_BaseAlgorithm(type, device_type) {}

int32_t CZRKCharDetect::BuildModel(const std::vector<uint8_t>& bytes, int32_t /*model_type*/,
                                   std::unique_ptr<CTQL_AlgorithmModel>* model) {
  // Only the recognition type restricts the model's subtype.
  const bool recognition = Type() == TQL_ALGORITHM_CHAR_RECOG;
  return zrk_engine_build_model<ZrkCharDetectModel>(
      DeviceContext(),
      [&](const TQL_DeviceAllocator* memory, std::unique_ptr<ZrkCharDetectModel>* m) {
        return ZrkCharDetectModel::Load(bytes, recognition, m, memory);
      },
      model);
}

// The instance was created on the old model, and the task recognises a model by its address alone.
void CZRKCharDetect::OnModelChanged() { task_.Reset(); }

int32_t CZRKCharDetect::ParamDescriptionId() const {
  return Type() == TQL_ALGORITHM_CHAR_RECOG ? kRecogniseParams : kDetectParams;
}

ZrkCharDetectSettings CZRKCharDetect::Settings() {
  ZrkCharDetectSettings s;
  s.threads = ThreadCount();
  s.pool = WorkerPool();
  // A missing context fails only when the instance is made.
  zrk_engine_device(DeviceContext(), true, &s.device);
  CTQL_ParamList* p = Params();
  if (!p) return s;
  // The two parameters read here are the ones this type uses; the rest keep their struct defaults,
  // such as 0.3 for the box score. The fallback minimum is 0.5 here, not the struct's 0.3.
  if (Type() == TQL_ALGORITHM_CHAR_RECOG) {
    s.min_score = p->Float("MinScore", 0.5f);
    s.top_n = std::min(10, std::max(1, p->Int("TopN", s.top_n)));
    return s;
  }
  // A loaded description may hold values outside the ranges.
  s.max_obj_num = std::min(100, std::max(1, p->Int("MaxObjNum", s.max_obj_num)));
  s.min_score = p->Float("MinScore", s.min_score);
  s.max_overlap = p->Float("MaxOverlap", s.max_overlap);
  s.link_threshold = p->Float("LinkThreshold", s.link_threshold);
  s.box_score = p->Float("BoxScore", s.box_score);
  s.angle_enable = p->Bool("AngleEnable", s.angle_enable);
  s.start_angle = p->Int("StartAngle", s.start_angle);
  s.end_angle = p->Int("EndAngle", s.end_angle);
  s.width_enable = p->Bool("WidthEnable", s.width_enable);
  s.min_width = p->Int("MinWidth", s.min_width);
  s.max_width = p->Int("MaxWidth", s.max_width);
  s.height_enable = p->Bool("HeightEnable", s.height_enable);
  s.min_height = p->Int("MinHeight", s.min_height);
  s.max_height = p->Int("MaxHeight", s.max_height);
  s.order = p->Int("OrderType", s.order);
  s.out_filter_enable = p->Bool("OutFilterEnable", s.out_filter_enable);
  s.out_filter_score = p->Float("OutFilterScore", s.out_filter_score);
  return s;
}

int32_t CZRKCharDetect::RunProcess(int32_t code, void* input, void* output) {
  const ZrkCharDetectModel* model = ModelAs<ZrkCharDetectModel>();
  const bool detects = Type() == TQL_ALGORITHM_CHAR_DETECT;
  // Tested before the type, because both types read lines. The code alone decides how the untyped
  // pointers are cast, so the caller's records have to match it. A missing model is left to the
  // task, which returns a status for it.
  if (code == kRecognise) {
    return task_.Recognise(model, Settings(), *static_cast<const TQL_CHAR_RECOG_INPUT*>(input),
                           static_cast<TQL_CHAR_RECOG_OUTPUT*>(output));
  }
  if (!detects || (code != kDetectA && code != kDetectB)) return TQL_ALGO_E_UNSUPPORTED;
  return task_.Detect(model, Settings(), *static_cast<const TQL_CHAR_DETECT_INPUT*>(input),
                      static_cast<TQL_CHAR_DETECT_OUTPUT*>(output));
}

// Gives null when memory runs out, so the caller has to check the result.
CTQL_BaseAlgorithm* CreateZRKCharDetect(int32_t algorithm_type, int32_t device_type) {
  return new (std::nothrow) CZRKCharDetect(algorithm_type, device_type);
}
