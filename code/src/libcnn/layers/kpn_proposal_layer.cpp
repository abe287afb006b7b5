// KpnProposal: chooses detections of the configured classes (by score,
// globally or with a quota per class) and writes them as 5-column roi rows
// for a keypoint stage. Host data in, host data out; at most 200 rows.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/ylout_layer_common.h"

namespace {

constexpr int32_t kMaxClasses = 200;
constexpr int32_t kMaxRois = 200;
constexpr int32_t kDetCols = 7;  // class, score, x1, y1, x2, y2, image

struct kpn_proposal_param {
  int32_t yolo_type;
  int32_t num_clses;
  int32_t clses[kMaxClasses];
  int32_t forward_roi_num;
  int32_t forward_roi_num_per_cls[kMaxClasses];
};
constexpr uint64_t kModelBytes = 1664;
constexpr uint64_t kStateBytes = 4736;
static_assert(sizeof(kpn_proposal_param) <= kModelBytes, "model record");

int32_t read_params(const char* text, kpn_proposal_param* p) {
  int32_t r = CNN_DET_INT_REQ(text, "yolo_type", &p->yolo_type);
  if (r != CNN_STATUS_OK) return r;
  if (p->yolo_type != 1 && p->yolo_type != 2) p->yolo_type = 1;
  r = CNN_DET_INT_REQ(text, "num_clses", &p->num_clses);
  if (r != CNN_STATUS_OK) return r;
  if (p->num_clses > kMaxClasses) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (p->num_clses <= 0) {
    if (CNN_BASE_find_param(text, "clses") == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    p->num_clses = 3;
    for (int32_t i = 0; i < 3; ++i) p->clses[i] = i;
  } else {
    r = CNN_YOLO_INTS(text, "clses", p->clses, p->num_clses, CNN_STATUS_MODEL_ERR);
    if (r != CNN_STATUS_OK) return r;
  }
  r = CNN_DET_INT_REQ(text, "forward_roi_num", &p->forward_roi_num);
  if (r != CNN_STATUS_OK) return r;
  return CNN_YOLO_INTS(text, "forward_roi_num_per_cls", p->forward_roi_num_per_cls,
                       p->num_clses, CNN_STATUS_MODEL_ERR);
}

int32_t reshape_rule(cnn_layer* layer) {
  if (layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 2 || layer->output_blobs_num < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* det = layer->input_blobs[0];
  if (det == nullptr || layer->input_blobs[1] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (det->ndims != 4 || det->shape[2] != 1 || det->shape[3] != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_det_set_rows(&layer->output_blobs[0], kMaxRois, 5);
  return CNN_STATUS_OK;
}

struct selection {
  int32_t rows[kMaxRois];
  int32_t count = 0;
  bool has(int32_t r) const {
    for (int32_t i = 0; i < count; ++i)
      if (rows[i] == r) return true;
    return false;
  }
};

bool configured(const kpn_proposal_param* p, float cls) {
  for (int32_t i = 0; i < p->num_clses; ++i)
    if (cls == (float)p->clses[i]) return true;
  return false;
}

// The not yet selected row with the highest score above `floor` among the
// rows `take` accepts (the earliest on a tie), or -1.
template <typename Take>
int32_t best_row(const float* det, int32_t D, const selection& sel, float floor, Take take) {
  int32_t best = -1;
  float best_score = floor;
  for (int32_t r = 0; r < D; ++r) {
    const float* row = det + (int64_t)r * kDetCols;
    if (!take(row[0]) || !(row[1] > best_score) || sel.has(r)) continue;
    best = r;
    best_score = row[1];
  }
  return best;
}

void select_rows(const kpn_proposal_param* p, const float* det, int32_t D, selection& sel) {
  const int32_t want = p->forward_roi_num;
  if (want < 0) {
    // The class filter comes first: rows of other classes take no room.
    for (int32_t r = 0; r < D && sel.count < kMaxRois; ++r)
      if (configured(p, det[(int64_t)r * kDetCols])) sel.rows[sel.count++] = r;
    return;
  }
  if (p->forward_roi_num_per_cls[0] < 0) {
    for (int32_t round = 0; round < D && sel.count < want && sel.count < kMaxRois; ++round) {
      const int32_t r = best_row(det, D, sel, 0.0f, [&](float c) { return configured(p, c); });
      if (r < 0) break;
      sel.rows[sel.count++] = r;
    }
    return;
  }
  int64_t quota[kMaxClasses];
  for (int32_t k = 0; k < p->num_clses; ++k) quota[k] = p->forward_roi_num_per_cls[k];
  for (int32_t k = 0; k < p->num_clses; ++k) {
    if (sel.count >= want) continue;
    if (quota[k] <= 0) continue;
    const float cls = (float)p->clses[k];
    int32_t of_class = 0;
    for (int32_t r = 0; r < D; ++r) of_class += det[(int64_t)r * kDetCols] == cls;
    int64_t taken = 0;
    while (taken < quota[k] && taken < of_class && sel.count < kMaxRois) {
      const int32_t r = best_row(det, D, sel, -1.0f, [&](float c) { return c == cls; });
      if (r < 0) break;
      sel.rows[sel.count++] = r;
      ++taken;
    }
    if (taken < quota[k]) {
      for (int32_t k2 = k + 1; k2 < p->num_clses; ++k2)
        if (quota[k2] > 0) {
          quota[k2] += quota[k] - taken;
          break;
        }
      quota[k] = taken;
    }
  }
}

}  // namespace

extern "C" {

int32_t CNN_KPN_PROPOSAL_init_model(const char* text, const void*, cnn_layer_desc* desc,
                                    cnn_allocator* alloc, void** model) {
  return cnn_det_parsed_model<kpn_proposal_param, read_params>(text, desc, alloc, model, kModelBytes);
}

CNN_RECORD_SIZE_SLOT(KPN_PROPOSAL, cnn_defaults::BlankRecord<kModelBytes, cnn_defaults::kNeedDesc>)

int32_t CNN_KPN_PROPOSAL_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t r = reshape_rule(layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  CNN_DET_ARRAY(float, plan, 1, kMaxRois * 5);
  CNN_DET_ARRAY(float, plan, 2, kMaxRois * 5);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_KPN_PROPOSAL_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  void** s = cnn_layer_carve_model_slot(alloc, kStateBytes, layer);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = reshape_rule(layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  cnn_blob* top = &layer->output_blobs[0];
  top->host_data = CNN_DET_ARRAY(float, plan, 1, kMaxRois * 5);
  top->gpu_data = CNN_DET_ARRAY(float, plan, 2, kMaxRois * 5);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t CNN_KPN_PROPOSAL_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  return reshape_rule(layer);
}

int32_t CNN_KPN_PROPOSAL_forward(void* priv, cnn_layer* layer) {
  auto* s = static_cast<void**>(priv);
  if (s == nullptr || layer == nullptr || s[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t r = reshape_rule(layer);
  if (r != CNN_STATUS_OK) return r;
  const auto* p = static_cast<const kpn_proposal_param*>(s[0]);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* top = &layer->output_blobs[0];
  float* out = static_cast<float*>(top->host_data);
  if (out == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t D = in->shape[0];
  const float* det = static_cast<const float*>(in->host_data);
  if (D > 0 && det == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Rows are read 7 floats apart, whatever the channel count says.
  if (D > 0 && (int64_t)cnn_blob_count(in) < (int64_t)D * kDetCols)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  selection sel;
  if (p->forward_roi_num != 0 && D > 0) select_rows(p, det, D, sel);
  int32_t written = 0;
  for (int32_t i = 0; i < sel.count; ++i) {
    const float* d = det + (int64_t)sel.rows[i] * kDetCols;
    if (!configured(p, d[0])) continue;
    float* row = out + (int64_t)5 * written++;
    row[0] = d[6];
    std::memcpy(row + 1, d + 2, 4 * sizeof(float));
  }
  if (written == 0) {
    static const float kFallback[5] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    std::memcpy(out, kFallback, sizeof(kFallback));
    written = 1;
  }
  top->shape[0] = written;
  return CNN_STATUS_OK;
}

}  // extern "C"
