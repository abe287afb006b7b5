// YoloProposal: every anchor of every cell of the batch decoded on the device
// into a pixel box; the boxes over the threshold become roi rows [class,
// score, x1, y1, x2, y2, image] on the host and the device, without
// suppression. One combined head or split box, objectness and class heads.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_layer_common.h"
#include "libcnn/layers_cuda/ylproposal_layer_cuda.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_runtime.h"

namespace {

constexpr uint64_t kParamBytes = 512;
constexpr uint64_t kStateBytes = 4864;
constexpr int32_t kMaxAnchors = 50;

struct ylproposal_param {
  int32_t num_anchors;
  int32_t num_classes;
  float coords;
  int32_t dw;
  int32_t output_mod;
  float conf_thresh;
  int32_t absolute;
  int32_t classfix;
  float anchors[2 * kMaxAnchors];
  float* anchors_gpu;
  int32_t cls_acti_type;
};
static_assert(sizeof(ylproposal_param) <= kParamBytes, "ylproposal param");

struct ylproposal_instance {
  ylproposal_param* model;
  cnn_ylproposal_state run;
  cnn_blob work;
};
static_assert(sizeof(ylproposal_instance) <= kStateBytes, "ylproposal state");

// The value of cls_acti_type names its activation anywhere in the rest of
// the text, case-sensitively.
int32_t read_activation(const char* t, int32_t* type) {
  const char* at = CNN_BASE_find_param(t, "cls_acti_type");
  if (at == nullptr) return CNN_STATUS_OK;
  const char* value = at + std::strlen("cls_acti_type") + 1;
  if (std::strstr(value, "SIGMOID") != nullptr)
    *type = CNN_YLP_SIGMOID;
  else if (std::strstr(value, "SOFTMAX") != nullptr)
    *type = CNN_YLP_SOFTMAX;
  else
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t parse(const char* t, ylproposal_param* m) {
  m->num_anchors = 5;
  m->num_classes = 20;
  m->coords = 4.0f;
  m->dw = 16;
  m->output_mod = 1;
  m->absolute = 1;
  m->classfix = 0;
  m->cls_acti_type = CNN_YLP_SOFTMAX;
  int32_t r = CNN_DET_INT(t, "num_anchors", &m->num_anchors);
  if (r != CNN_STATUS_OK) return r;
  if (m->num_anchors > kMaxAnchors)
    return CNN_LAYER_STEP_FAIL("num_anchors exceed YLPROPOSAL_MAX_ANCHOR_NUM",
                               CNN_STATUS_MODEL_ERR);
  r = CNN_DET_INT(t, "num_classes", &m->num_classes);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT(t, "coords", &m->coords);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "dw", &m->dw);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "output_mod", &m->output_mod);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT_REQ(t, "conf_thresh", &m->conf_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "absolute", &m->absolute);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "classfix", &m->classfix);
  if (r != CNN_STATUS_OK) return r;
  if (m->num_classes < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (m->num_anchors > 0)
    r = CNN_YOLO_FLOATS(t, "anchors", m->anchors, 2 * m->num_anchors, CNN_STATUS_NULL_PTR);
  if (r == CNN_STATUS_OK) r = read_activation(t, &m->cls_acti_type);
  return r;
}

// The image information and the combined head, or three split maps: a
// model with another bottom count is refused with the model.
int32_t bottoms_limit(const cnn_layer_desc* desc) {
  if (desc->input_num != 2 && desc->input_num != 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

bool same_grid(const cnn_blob* a, const cnn_blob* b) {
  return a->shape[0] == b->shape[0] && a->shape[2] == b->shape[2] && a->shape[3] == b->shape[3];
}

// The maps hold the channels the decode reads: the combined head A (C + 5),
// or 4A box, A objectness and A C class channels, all on one grid.
int32_t shape(const ylproposal_param* m, cnn_layer* layer, cnn_blob* work) {
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t nin = layer->input_blobs_num;
  const cnn_blob* in = cnn_yolo_input4(layer, 1);
  if (in == nullptr || layer->output_blobs_num != 1 || (nin != 2 && nin != 4))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The decode reads the first map as fp32 or int8 only: refused with the
  // instance, as the launch would.
  if (in->type != CNN_DT_FLT32 && in->type != CNN_DT_INT8)
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  const int64_t A = m->num_anchors, C = m->num_classes, n = in->shape[0];
  const int64_t hw = (int64_t)in->shape[2] * in->shape[3];
  const int64_t need[4] = {0, nin == 2 ? A * (C + 5) : 4 * A, A, A * C};
  if (A < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t i = 1; i < nin; ++i) {
    const cnn_blob* b = cnn_yolo_input4(layer, i);
    if (b == nullptr || !same_grid(b, in) || b->shape[1] < need[i])
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  if (C * n * hw * A > INT32_MAX || A * hw > INT32_MAX || n * A * hw * (C + 6) > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_det_set_rows(&layer->output_blobs[0], (int32_t)(C * n * hw * A), 7);
  work->ndims = 4;
  work->type = CNN_DT_FLT32;
  work->format = CNN_FORMAT_NCHW;
  work->shape[0] = (int32_t)n;
  work->shape[1] = (int32_t)(A * hw);
  work->shape[2] = (int32_t)(C + 6);
  work->shape[3] = 1;
  work->shape[4] = 1;
  return CNN_STATUS_OK;
}

int32_t blocks(cnn_layer* layer, ylproposal_instance* inst, cnn_det_plan& plan) {
  const int32_t r = shape(inst->model, layer, &inst->work);
  if (r != CNN_STATUS_OK) return r;
  CNN_DET_BLOB(plan, &layer->output_blobs[0], true, true);
  CNN_DET_BLOB(plan, &inst->work, true, true);
  if (plan.status() != CNN_STATUS_OK || !plan.carving_mode()) return plan.status();
  const ylproposal_param* m = inst->model;
  cnn_ylproposal_state& s = inst->run;
  s.num_anchors = m->num_anchors;
  s.num_classes = m->num_classes;
  s.dw = m->dw;
  s.output_mod = m->output_mod;
  s.classfix = m->classfix;
  s.cls_acti_type = m->cls_acti_type;
  s.conf_thresh = m->conf_thresh;
  s.vec_align = CNN_BASE_is_half(layer->desc->hw_type);
  s.anchors = m->anchors_gpu;
  s.work = &inst->work;
  s.work_capacity = cnn_blob_count(&inst->work);
  s.out_capacity = layer->output_blobs[0].shape[0];
  return CNN_STATUS_OK;
}

}  // namespace

int32_t CNN_YLPROPOSAL_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                  cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<ylproposal_param>(alloc, kParamBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = parse(hyperparams, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  r = bottoms_limit(desc);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  m->anchors_gpu = CNN_DET_ARRAY(float, plan, 2, 2 * kMaxAnchors);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  if (qdev::cudaMemcpy(m->anchors_gpu, m->anchors, sizeof(m->anchors),
                       qdev::cudaMemcpyHostToDevice) != qdev::cudaSuccess)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_YLPROPOSAL_get_model_memsize(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                         mem_tab* tab) {
  if (hyperparams == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Sizing answers as creation does.
  ylproposal_param scratch{};
  int32_t r = parse(hyperparams, &scratch);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  r = bottoms_limit(desc);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  CNN_DET_ARRAY(float, plan, 2, 2 * kMaxAnchors);
  plan.to_tabs(tab, kParamBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_YLPROPOSAL_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_yolo_create<ylproposal_instance, blocks>(layer, alloc, priv, kStateBytes);
}

int32_t CNN_YLPROPOSAL_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_yolo_memsize<ylproposal_instance, blocks>(layer, tab, kStateBytes);
}

int32_t CNN_YLPROPOSAL_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<ylproposal_instance*>(priv);
  return shape(inst->model, layer, &inst->work);
}

int32_t CNN_YLPROPOSAL_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<ylproposal_instance*>(priv);
  cnn_im_info info{};
  int32_t r =
      CNN_DET_READ_IM_INFO(layer->input_blobs_num > 0 ? layer->input_blobs[0] : nullptr, &info);
  if (r != CNN_STATUS_OK) return r;
  // The stride is dw / scale.
  if (info.scale == 0.0f) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  // An empty result is still one placeholder row.
  if (inst->run.out_capacity < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = ylproposal_get_region_boxes_launch(layer, &inst->run);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("ylproposal_get_region_boxes_launch", r);
  return CNN_STATUS_OK;
}
