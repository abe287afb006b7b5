// YoloKeypointProposal: detections of the classes that carry keypoints,
// scaled to image pixels and routed into one top per keypoint category,
// each holding at most max_kp_cat_num rows [class, score, x1, y1, x2, y2,
// image or 1].
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_layer_common.h"

namespace {

constexpr uint64_t kParamBytes = 384;
constexpr uint64_t kStateBytes = 256;
constexpr int32_t kMaxCategories = 32;

struct kp_param {
  int32_t num_kp_classes;
  int32_t max_kp_cat_num;
  float classes[kMaxCategories];
  float thresholds[kMaxCategories];
};
static_assert(sizeof(kp_param) <= kParamBytes, "kp param");

struct kp_instance {
  kp_param* model;
  cnn_blob staging;
  int64_t staging_bytes;
};
static_assert(sizeof(kp_instance) <= kStateBytes, "kp state");

int32_t parse(const char* t, const cnn_layer_desc* desc, kp_param* m) {
  int32_t r = CNN_DET_INT_REQ(t, "num_kp_classes", &m->num_kp_classes);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "max_kp_cat_num", &m->max_kp_cat_num);
  if (r != CNN_STATUS_OK) return r;
  // One top per category.
  const int32_t tops =
      desc->output_num < CNN_MAX_OUTPUT_BLOBS ? desc->output_num : CNN_MAX_OUTPUT_BLOBS;
  if (m->num_kp_classes < 0 || m->num_kp_classes > tops || m->max_kp_cat_num < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (m->num_kp_classes == 0) return CNN_STATUS_OK;
  r = CNN_YOLO_FLOATS(t, "kp_obj_index", m->classes, m->num_kp_classes, CNN_STATUS_NULL_PTR);
  if (r == CNN_STATUS_OK)
    r = CNN_YOLO_FLOATS(t, "conf_thresh", m->thresholds, m->num_kp_classes, CNN_STATUS_NULL_PTR);
  return r;
}

int32_t shape(const kp_param* m, cnn_layer* layer, cnn_blob* staging) {
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num < 2 || layer->input_blobs[1] == nullptr ||
      layer->output_blobs_num < m->num_kp_classes)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t i = 0; i < m->num_kp_classes; ++i)
    cnn_det_set_rows(&layer->output_blobs[i], m->max_kp_cat_num, 7);
  const cnn_blob* in = layer->input_blobs[1];
  // The router reads fp32 rows of 6 or 7 columns only: refused with the
  // instance (sizing, creation, reshape) and kept as the forward's guard.
  if (in->type != CNN_DT_FLT32 || (in->shape[1] != 6 && in->shape[1] != 7))
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  void* keep = staging->host_data;
  std::memset(staging, 0, sizeof(*staging));
  staging->ndims = in->ndims;
  std::memcpy(staging->shape, in->shape, sizeof(staging->shape));
  staging->type = in->type;
  staging->host_data = keep;
  return CNN_STATUS_OK;
}

int32_t blocks(cnn_layer* layer, kp_instance* inst, cnn_det_plan& plan) {
  const int32_t r = shape(inst->model, layer, &inst->staging);
  if (r != CNN_STATUS_OK) return r;
  for (int32_t i = 0; i < inst->model->num_kp_classes; ++i)
    CNN_DET_BLOB(plan, &layer->output_blobs[i], true, true);
  inst->staging_bytes = (int64_t)cnn_blob_data_size(&inst->staging);
  inst->staging.host_data = CNN_DET_BLOCK(plan, 1, inst->staging_bytes);
  return plan.status();
}

int32_t route(const kp_param* m, cnn_layer* layer, const float* rows, int64_t n, int32_t c) {
  const float* size = static_cast<const float*>(layer->input_blobs[0]->host_data);
  float sx = size[1], sy = size[0];
  int32_t counter[kMaxCategories] = {0};
  const int32_t score_col = c == 6 ? 5 : 1, box_col = c == 6 ? 1 : 2;
  for (int64_t q = 0; q < n; ++q) {
    const float* row = rows + q * c;
    int32_t cat = -1;
    for (int32_t i = 0; i < m->num_kp_classes && cat < 0; ++i)
      if (row[0] == m->classes[i] && row[score_col] >= m->thresholds[i]) cat = i;
    if (cat < 0 || counter[cat] >= m->max_kp_cat_num) continue;
    // Boxes already in pixels stop the scaling for the rest of the run.
    if (row[2] > 1.0f || row[3] > 1.0f || row[4] > 1.0f) sx = sy = 1.0f;
    float* o = static_cast<float*>(layer->output_blobs[cat].host_data) + (int64_t)counter[cat] * 7;
    o[0] = row[0];
    o[1] = row[score_col];
    o[2] = sx * row[box_col];
    o[3] = sy * row[box_col + 1];
    o[4] = sx * row[box_col + 2];
    o[5] = sy * row[box_col + 3];
    o[6] = c == 7 ? row[6] : 1.0f;
    ++counter[cat];
  }
  for (int32_t i = 0; i < m->num_kp_classes; ++i) {
    cnn_blob* top = &layer->output_blobs[i];
    if (counter[i] == 0) std::memset(top->host_data, 0, 7 * sizeof(float));
    cnn_det_set_rows(top, counter[i] > 0 ? counter[i] : 1, 7);
    const int32_t r = CNN_DET_PUBLISH(layer, top);
    if (r != CNN_STATUS_OK) return r;
  }
  return CNN_STATUS_OK;
}

}  // namespace

int32_t CNN_YL_KP_PROPOSAL_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                      cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<kp_param>(alloc, kParamBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = parse(hyperparams, desc, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_YL_KP_PROPOSAL_get_model_memsize(const char* hyperparams, const void*,
                                             cnn_layer_desc* desc, mem_tab* tab) {
  return cnn_det_record_model_memsize(hyperparams, desc, tab, kParamBytes);
}

int32_t CNN_YL_KP_PROPOSAL_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_yolo_create<kp_instance, blocks>(layer, alloc, priv, kStateBytes);
}

int32_t CNN_YL_KP_PROPOSAL_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_yolo_memsize<kp_instance, blocks>(layer, tab, kStateBytes);
}

int32_t CNN_YL_KP_PROPOSAL_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<kp_instance*>(priv);
  return shape(inst->model, layer, &inst->staging);
}

int32_t CNN_YL_KP_PROPOSAL_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<kp_instance*>(priv);
  const kp_param* m = inst->model;
  int32_t r = shape(m, layer, &inst->staging);
  if (r != CNN_STATUS_OK) return r;
  const cnn_blob* size = layer->input_blobs[0];
  cnn_blob* in = layer->input_blobs[1];
  if (size == nullptr || size->host_data == nullptr || cnn_blob_count(size) < 2)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t c = in->shape[1];
  const int64_t count = cnn_blob_count(in);
  const bool staged = in->host_data == nullptr;
  if (staged) {
    if (count * (int64_t)sizeof(float) > inst->staging_bytes || in->gpu_data == nullptr)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    r = CNN_DET_TO_HOST(layer, inst->staging.host_data, in->gpu_data,
                        (size_t)count * sizeof(float));
    if (r != CNN_STATUS_OK) return r;
    in->host_data = inst->staging.host_data;
  }
  r = route(m, layer, static_cast<const float*>(in->host_data), count / c, c);
  if (staged) in->host_data = nullptr;
  return r;
}
