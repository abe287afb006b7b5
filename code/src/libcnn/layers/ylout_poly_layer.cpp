// YoloPolyOutput: the park output's quadrilateral decode with its offsets
// mode (raw offsets and objectness scores, rows without the image column)
// and the suppression of quads that hold the centre of a better one.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_layer_common.h"
#include "libcnn/layers_cuda/ylout_poly_layer_cuda.h"
#include "libcuda/qdev_runtime.h"

namespace {

constexpr uint64_t kParamBytes = 640;
constexpr uint64_t kStateBytes = 4864;
constexpr int32_t kMaxAnchors = 50;
constexpr int32_t kRow = 11;

struct poly_param {
  float nms_thresh;
  float conf_thresh;
  int32_t num_classes;
  int32_t num_anchors;
  int32_t absolute;
  int32_t poly_predict_mode;
  int32_t nms_mid_filter;
  float anchors[3 * kMaxAnchors];  // w, h, angle
  float* anchors_gpu;
};
static_assert(sizeof(poly_param) <= kParamBytes, "poly param");

struct poly_instance {
  poly_param* model;
  cnn_ylout_quad_state run;
  cnn_blob work;
  int64_t top_floats;
};
static_assert(sizeof(poly_instance) <= kStateBytes, "poly state");

int32_t parse(const char* t, poly_param* m) {
  int32_t r = CNN_DET_FLOAT_REQ(t, "nms_thresh", &m->nms_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT_REQ(t, "conf_thresh", &m->conf_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_classes", &m->num_classes);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_anchors", &m->num_anchors);
  if (r != CNN_STATUS_OK) return r;
  if (m->num_anchors > kMaxAnchors || m->num_classes < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = CNN_DET_INT_REQ(t, "absolute", &m->absolute);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "poly_predict_mode", &m->poly_predict_mode);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "nms_mid_filter", &m->nms_mid_filter);
  if (r == CNN_STATUS_OK && m->num_anchors > 0)
    r = CNN_YOLO_FLOATS(t, "anchors", m->anchors, 3 * m->num_anchors, CNN_STATUS_MODEL_ERR);
  return r;
}

int32_t shape(const poly_param* m, cnn_layer* layer, cnn_blob* work) {
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = cnn_yolo_input4(layer, 1);
  if (in == nullptr || layer->output_blobs_num != 1 || in->type > CNN_DT_FLT16)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int64_t A = m->num_anchors, C = m->num_classes, n = in->shape[0];
  const int64_t hw = (int64_t)in->shape[2] * in->shape[3];
  if (A < 1 || in->shape[1] < A * (C + 9) || A * n * hw * kRow > INT32_MAX ||
      A * (C + 11) * hw > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_det_set_rows(&layer->output_blobs[0], (int32_t)(A * n * hw * kRow), 1);
  cnn_det_set_rows(work, (int32_t)(A * (C + 11) * hw), 1);
  work->ndims = 1;
  return CNN_STATUS_OK;
}

int32_t blocks(cnn_layer* layer, poly_instance* inst, cnn_det_plan& plan) {
  const int32_t r = shape(inst->model, layer, &inst->work);
  if (r != CNN_STATUS_OK) return r;
  const cnn_blob* in = layer->input_blobs[1];
  CNN_DET_BLOB(plan, &layer->output_blobs[0], true, false);
  CNN_DET_BLOB(plan, &inst->work, true, true);
  float* unzip = nullptr;
  if (in->type != CNN_DT_FLT32) unzip = CNN_DET_ARRAY(float, plan, 2, cnn_blob_padded_count(in));
  if (plan.status() != CNN_STATUS_OK || !plan.carving_mode()) return plan.status();
  const poly_param* m = inst->model;
  cnn_ylout_quad_state& s = inst->run;
  s.nms_thresh = m->nms_thresh;
  s.conf_thresh = m->conf_thresh;
  s.num_classes = m->num_classes;
  s.num_anchors = m->num_anchors;
  s.poly_predict_mode = m->poly_predict_mode;
  s.nms_mid_filter = m->nms_mid_filter;
  s.vec_align = CNN_BASE_is_half(layer->desc->hw_type);
  s.anchors = m->anchors_gpu;
  s.work = &inst->work;
  s.work_capacity = cnn_blob_count(&inst->work);
  s.unzip_buffer = unzip;
  inst->top_floats = cnn_blob_count(&layer->output_blobs[0]);
  return CNN_STATUS_OK;
}

}  // namespace

int32_t CNN_YLOUT_POLY_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                  cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<poly_param>(alloc, kParamBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = parse(hyperparams, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  m->anchors_gpu = CNN_DET_ARRAY(float, plan, 2, 3 * kMaxAnchors);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  if (qdev::cudaMemcpy(m->anchors_gpu, m->anchors, sizeof(m->anchors),
                       qdev::cudaMemcpyHostToDevice) != qdev::cudaSuccess)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_YLOUT_POLY_get_model_memsize(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                         mem_tab* tab) {
  if (hyperparams == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_det_plan plan = cnn_det_plan::sizing();
  CNN_DET_ARRAY(float, plan, 2, 3 * kMaxAnchors);
  plan.to_tabs(tab, kParamBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_YLOUT_POLY_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_yolo_create<poly_instance, blocks>(layer, alloc, priv, kStateBytes);
}

int32_t CNN_YLOUT_POLY_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_yolo_memsize<poly_instance, blocks>(layer, tab, kStateBytes);
}

int32_t CNN_YLOUT_POLY_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<poly_instance*>(priv);
  return shape(inst->model, layer, &inst->work);
}

int32_t CNN_YLOUT_POLY_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<poly_instance*>(priv);
  if (layer->input_blobs_num < 2) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  inst->run.out_capacity = inst->top_floats / kRow;
  cnn_yolo_half_view half;
  int32_t r = CNN_YOLO_HALF_VIEW(half, layer, 1, inst->run.unzip_buffer);
  if (r != CNN_STATUS_OK) return r;
  r = ylout_poly_pos_cuda_launch(&inst->run, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("ylout_poly_pos_cuda_launch", r);
  return CNN_STATUS_OK;
}
