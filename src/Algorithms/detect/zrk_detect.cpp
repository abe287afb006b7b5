/*
 * Runs a detection network on one image and hands the caller an array of box records. RunProcess
 * drives it: image and region checks, run parameters, thresholds into the net, the net run, then
 * conversion, filtering and copying of boxes. The threshold step must come before the net run and
 * is repeated on each call, so changed parameters take effect without reloading the model. The
 * net, the box list and the item array are members kept between calls.
 */
#include "src/Algorithms/detect/zrk_detect.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "src/Algorithms/include/tql_algo_status.h"

namespace {

constexpr int32_t kMinSide = 64;
constexpr int32_t kDetectParams = 102;

// Built on the first call and then shared, so the threshold and run calls name the same output
// request.
const std::vector<ZRKCNN_OUTPUT_REQ>& last_rows() {
  static const std::vector<ZRKCNN_OUTPUT_REQ> v{ZRKCNN_OUTPUT_REQ{-1, 0}};
  return v;
}

}  // namespace

// A null list yields the struct defaults; otherwise each field's current value goes in as the
// fallback for its own parameter.
ZrkDetectSettings zrk_detect_settings(const CTQL_ParamList* p) {
  ZrkDetectSettings s;
  if (!p) return s;
  ZrkCnnFilters& f = s.filters;
  s.min_score = p->Float("MinScore", s.min_score);
  s.max_overlap = p->Float("MaxOverlap", s.max_overlap);
  s.diff_class_nms = p->Bool("DiffClassNMSEnable", s.diff_class_nms);
  f.max_count = p->Int("MaxObjNum", f.max_count);
  f.angle_enable = p->Bool("AngleEnable", f.angle_enable);
  f.start_angle = p->Int("StartAngle", f.start_angle);
  f.end_angle = p->Int("EndAngle", f.end_angle);
  f.width_enable = p->Bool("WidthEnable", f.width_enable);
  f.min_width = p->Int("MinWidth", f.min_width);
  f.max_width = p->Int("MaxWidth", f.max_width);
  f.height_enable = p->Bool("HeightEnable", f.height_enable);
  f.min_height = p->Int("MinHeight", f.min_height);
  f.max_height = p->Int("MaxHeight", f.max_height);
  f.order = p->Int("OrderType", f.order);
  f.out_filter_enable = p->Bool("OutFilterEnable", f.out_filter_enable);
  f.out_filter_score = p->Float("OutFilterScore", f.out_filter_score);
  f.max_coverage = p->Float("MaxCoverage", f.max_coverage);
  return s;
}

int32_t zrk_detect_thresholds(ZrkCnnNet* net, const ZrkCnnModel* model, int32_t threads,
                              ZRKTHREAD_HANDLE pool, const ZrkEngineDevice& device,
                              const std::vector<ZRKCNN_OUTPUT_REQ>& outputs,
                              const ZrkDetectSettings& s) {
  // Handed over as raw bytes with its size, so field order and widths matter: four 4-byte fields,
  // 16 bytes, with the bool widened to 32 bits.
  struct {
    float score, overlap;
    uint32_t diff_class;
    int32_t top_k;
  } rec{s.min_score, s.max_overlap, s.diff_class_nms ? 1u : 0u, 0};
  const int32_t st = net->SetConfig(model, threads, pool, device, outputs,
                                    ZRKCNN_CFG_OUTPUT_THRESH, &rec, sizeof(rec));
  // Only a subtype mismatch leads to the second key; success and any other error return at once.
  if (st != ZRKCNN_ERR_SUBTYPE) return st;
  return net->SetConfig(model, threads, pool, device, outputs, ZRKCNN_CFG_DET_THRESH, &rec,
                        sizeof(rec));
}

CZRKDetect::CZRKDetect(int32_t type, int32_t device_type) : CTQL_BaseAlgorithm(type, device_type) {}

int32_t CZRKDetect::ParamDescriptionId() const { return kDetectParams; }

int32_t CZRKDetect::BuildModel(const std::vector<uint8_t>& bytes, int32_t /*model_type*/,
                               std::unique_ptr<CTQL_AlgorithmModel>* model) {
  return zrk_cnn_build_model(DeviceContext(), bytes, model);
}

void CZRKDetect::OnModelChanged() { net_.Reset(); }

int32_t CZRKDetect::RunProcess(int32_t /*code*/, void* input, void* output) {
  const TQL_DETECT_INPUT& in = *static_cast<const TQL_DETECT_INPUT*>(input);
  TQL_DETECT_OUTPUT* out = static_cast<TQL_DETECT_OUTPUT*>(output);
  int32_t st = zrk_cnn_check_image(&in.image, kMinSide);
  if (st != 0) return st;
  ZrkCnnRegion region;
  if ((st = zrk_cnn_region(in.image, in.roi, in.region, in.region_flag, &region)) != 0) return st;
  const ZrkDetectSettings s = zrk_detect_settings(Params());
  const ZrkCnnModel* model = ModelAs<ZrkCnnModel>();
  // A missing context is reported by the net calls, after the record checks.
  ZrkEngineDevice dev;
  zrk_engine_device(DeviceContext(), true, &dev);
  st = zrk_detect_thresholds(&net_, model, ThreadCount(), WorkerPool(), dev, last_rows(), s);
  if (st != 0) return st;
  ZRKCNN_PROC_OUT po;
  st = net_.Run(model, ThreadCount(), WorkerPool(), dev, last_rows(), in.image, region.rect, &po);
  if (st != 0) return st;
  zrk_cnn_rows_to_boxes(po.outputs[0], net_.Mapping(), &boxes_);
  zrk_cnn_filter_boxes(s.filters, region, &boxes_);
  try {
    // Sized by the count limit, not by the boxes found, and never shrunk: 20 items stay 20 when
    // the limit drops to 5. The loop below indexes without a check, so filtering must leave no
    // more boxes than this limit.
    if (items_.size() < (size_t)s.filters.max_count) items_.resize((size_t)s.filters.max_count);
  } catch (const std::bad_alloc&) {
    return TQL_ALGO_E_NOMEM;
  }
  for (size_t k = 0; k < boxes_.size(); ++k) {
    const ZrkCnnBox& b = boxes_[k];
    TQL_DETECT_ITEM& item = items_[k];
    // Clearing the whole item also supplies the name's terminating zero: a 200-byte label copies
    // 127 bytes and byte 127 stays 0.
    memset(&item, 0, sizeof(item));
    item.class_index = b.cls;
    item.score = b.score;
    item.center_x = b.box.center_x;
    item.center_y = b.box.center_y;
    item.width = b.box.width;
    item.height = b.box.height;
    item.angle = b.box.angle;
    zrk_cnn_box_corners(b.box, item.corners);
    const std::string& name = model->Label(b.cls);
    memcpy(item.class_name, name.data(), std::min<size_t>(name.size(), TQL_DETECT_NAME_BYTES - 1));
  }
  // Points into the member array, so with no boxes found it can still be non-null; count is what
  // tells.
  out->items = items_.empty() ? nullptr : items_.data();
  out->count = (int32_t)boxes_.size();
  return 0;
}

// Returns null when the allocation fails; the caller owns the object.
CTQL_BaseAlgorithm* CreateZRKDetect(int32_t algorithm_type, int32_t device_type) {
  return new (std::nothrow) CZRKDetect(algorithm_type, device_type);
}
