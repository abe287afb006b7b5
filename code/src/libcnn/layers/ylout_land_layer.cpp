// YoloOutputLand: boxes carrying L landmarks, decoded on the device and
// suppressed per image on the host; rows [image, class, x1, y1, x2, y2,
// score, L (x, y)] normalised to the image, on the host and the device.
#include <cstring>
#include <type_traits>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_layer_common.h"
#include "libcnn/layers_cuda/ylout_land_layer_cuda.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_runtime.h"

namespace {

constexpr uint64_t kParamBytes = 768;
constexpr uint64_t kStateBytes = 5248;
constexpr int32_t kMax = 40;  // anchors and landmarks
constexpr int64_t kCandidateFloats = 135;

struct land_param {
  float nms_thresh;
  float conf_thresh;
  int32_t output_mod;
  int32_t nms_mod;
  int32_t dw;
  int32_t num_anchors;
  int32_t num_classes;
  int32_t absolute;
  int32_t classfix;
  int32_t refine;
  int32_t num_lands;
  int32_t coords;
  float anchor_w[kMax];
  float anchor_h[kMax];
  float land_x[kMax];
  float land_y[kMax];
  float* anchor_w_gpu;
  float* anchor_h_gpu;
  float* land_x_gpu;
  float* land_y_gpu;
};
static_assert(sizeof(land_param) <= kParamBytes, "land param");

struct land_instance {
  land_param* model;
  cnn_ylout_land_state run;
  cnn_blob work;
};
static_assert(sizeof(land_instance) <= kStateBytes, "land state");

template <typename T>
int32_t required(const char* t, const char* key, const char* message, T* v) {
  if (CNN_BASE_find_param(t, key) == nullptr)
    return CNN_LAYER_STEP_FAIL(message, CNN_STATUS_MODEL_ERR);
  if constexpr (std::is_floating_point<T>::value)
    return CNN_DET_FLOAT_REQ(t, key, v);
  else
    return CNN_DET_INT_REQ(t, key, v);
}

// Pairs after key into x[i], y[i].
int32_t read_pairs(const char* t, const char* key, const char* message, int32_t count, float* x,
                   float* y) {
  if (CNN_BASE_find_param(t, key) == nullptr)
    return CNN_LAYER_STEP_FAIL(message, CNN_STATUS_MODEL_ERR);
  float v[2 * kMax];
  const int32_t r = CNN_YOLO_FLOATS(t, key, v, 2 * count, CNN_STATUS_MODEL_ERR);
  if (r != CNN_STATUS_OK) return r;
  for (int32_t i = 0; i < count; ++i) {
    x[i] = v[2 * i];
    y[i] = v[2 * i + 1];
  }
  return CNN_STATUS_OK;
}

int32_t parse(const char* t, land_param* m) {
  m->output_mod = 1;
  m->nms_mod = 1;
  m->dw = -1;
  m->classfix = -1;
  m->refine = 0;
  int32_t r = required(t, "nms_thresh", "ylout_land no nms_thresh info", &m->nms_thresh);
  if (r == CNN_STATUS_OK)
    r = required(t, "conf_thresh", "ylout_land no conf_thresh info", &m->conf_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "output_mod", &m->output_mod);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "nms_mod", &m->nms_mod);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "dw", &m->dw);
  if (r == CNN_STATUS_OK)
    r = required(t, "num_classes", "ylout_land no num_classes info", &m->num_classes);
  if (r == CNN_STATUS_OK)
    r = required(t, "num_anchors", "ylout_land no num_anchors info", &m->num_anchors);
  if (r != CNN_STATUS_OK) return r;
  if (m->num_anchors > kMax || m->num_anchors < 0 || m->num_classes < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = read_pairs(t, "anchors", "ylout_land no anchors info", m->num_anchors, m->anchor_w,
                 m->anchor_h);
  if (r == CNN_STATUS_OK) r = required(t, "coords", "ylout_land no coords info", &m->coords);
  if (r == CNN_STATUS_OK) r = required(t, "absolute", "ylout_land no absolute info", &m->absolute);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "classfix", &m->classfix);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "refine", &m->refine);
  if (r == CNN_STATUS_OK)
    r = required(t, "num_lands", "ylout_land no num_lands info", &m->num_lands);
  if (r != CNN_STATUS_OK) return r;
  // Without refine the normaliser divides by dw.
  if (m->num_lands > kMax || m->num_lands < 0 || (m->refine == 0 && m->dw == 0))
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = read_pairs(t, "lands", "ylout_land no lands info", m->num_lands, m->land_x, m->land_y);
  if (r != CNN_STATUS_OK) return r;
  for (int32_t i = 0; i < m->num_lands; ++i) {
    m->land_x[i] = m->land_x[i] / 6.0f - 0.5f;
    m->land_y[i] = m->land_y[i] / 6.0f - 0.5f;
  }
  return CNN_STATUS_OK;
}

int32_t check_inputs(const land_param* m, const cnn_layer* layer) {
  const int32_t nin = layer->input_blobs_num;
  for (int32_t i = 1; i < nin && i < CNN_MAX_INPUT_BLOBS; ++i) {
    const cnn_blob* b = layer->input_blobs[i];
    if (b == nullptr || (b->type != CNN_DT_INT8 && b->type != CNN_DT_FLT32))
      return CNN_LAYER_STEP_FAIL("ylout_land only support float or int8", CNN_STATUS_MODEL_ERR);
  }
  if (nin != 2 && nin != 5)
    return CNN_LAYER_STEP_FAIL("only support bottom num 2 and 5", CNN_STATUS_NOT_SUPPORT);
  const int64_t A = m->num_anchors, K = m->num_classes, L = m->num_lands;
  const int64_t five[5] = {0, A * m->coords, A, A * K, A * 2 * L};
  static const char* const messages[5] = {
      "", "model not match input blob[1]", "model not match input blob[2]",
      "model not match input blob[3]", "model not match input blob[4]"};
  const cnn_blob* in = layer->input_blobs[1];
  for (int32_t i = 1; i < nin; ++i) {
    const cnn_blob* b = layer->input_blobs[i];
    const int64_t want = nin == 5 ? five[i] : A * (K + m->coords + 2 * L + 1);
    if (b->ndims != 4 || b->shape[1] != want || b->shape[0] != in->shape[0] ||
        b->shape[2] != in->shape[2] || b->shape[3] != in->shape[3])
      return CNN_LAYER_STEP_FAIL(messages[i], CNN_STATUS_MODEL_ERR);
  }
  return CNN_STATUS_OK;
}

int32_t shape(const land_param* m, cnn_layer* layer, cnn_blob* work) {
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->output_blobs_num != 1 || layer->input_blobs_num < 2 || m->num_anchors < 1 ||
      m->coords < 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t r = check_inputs(m, layer);
  if (r != CNN_STATUS_OK) return r;
  const cnn_blob* in = layer->input_blobs[1];
  const int64_t n = in->shape[0], cells = (int64_t)in->shape[2] * in->shape[3] * m->num_anchors;
  const int64_t K = m->num_classes, L = m->num_lands;
  if (cells * K > INT32_MAX || n * cells * K * (2 * L + 7) > INT32_MAX ||
      n * cells * (2 * L + K + 7) > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* top = &layer->output_blobs[0];
  cnn_det_set_rows(top, (int32_t)n, (int32_t)(cells * K));
  top->shape[2] = (int32_t)(2 * L + 7);
  cnn_det_set_rows(work, (int32_t)n, (int32_t)cells);
  work->shape[2] = (int32_t)(2 * L + K + 7);
  return CNN_STATUS_OK;
}

int32_t blocks(cnn_layer* layer, land_instance* inst, cnn_det_plan& plan) {
  const int32_t r = shape(inst->model, layer, &inst->work);
  if (r != CNN_STATUS_OK) return r;
  const cnn_blob* in = layer->input_blobs[1];
  const int64_t cells = (int64_t)in->shape[2] * in->shape[3] * inst->model->num_anchors;
  CNN_DET_BLOB(plan, &layer->output_blobs[0], true, true);
  CNN_DET_BLOB(plan, &inst->work, true, true);
  float* candidates = CNN_DET_ARRAY(float, plan, 1, cells* kCandidateFloats);
  int32_t* keep = CNN_DET_ARRAY(int32_t, plan, 1, cells);
  float* unzip[4] = {nullptr, nullptr, nullptr, nullptr};
  if (in->type == CNN_DT_INT8)
    for (int32_t i = 1; i < layer->input_blobs_num; ++i)
      unzip[i - 1] = CNN_DET_ARRAY(float, plan, 2, cnn_blob_padded_count(layer->input_blobs[i]));
  if (plan.status() != CNN_STATUS_OK || !plan.carving_mode()) return plan.status();
  const land_param* m = inst->model;
  cnn_ylout_land_state& s = inst->run;
  s.nms_thresh = m->nms_thresh;
  s.conf_thresh = m->conf_thresh;
  s.output_mod = m->output_mod;
  s.nms_mod = m->nms_mod;
  s.dw = m->dw;
  s.num_anchors = m->num_anchors;
  s.num_classes = m->num_classes;
  s.classfix = m->classfix;
  s.refine = m->refine;
  s.num_lands = m->num_lands;
  s.vec_align = CNN_BASE_is_half(layer->desc->hw_type);
  s.anchor_w = m->anchor_w_gpu;
  s.anchor_h = m->anchor_h_gpu;
  s.land_x = m->land_x_gpu;
  s.land_y = m->land_y_gpu;
  s.work = &inst->work;
  s.work_capacity = cnn_blob_count(&inst->work);
  s.candidates = candidates;
  s.keep = keep;
  s.list_capacity = cells;
  for (int i = 0; i < 4; ++i) s.unzip[i] = unzip[i];
  s.out_capacity = (int64_t)layer->output_blobs[0].shape[0] * layer->output_blobs[0].shape[1];
  return CNN_STATUS_OK;
}

// The four device tables, each 40 floats.
void table_blocks(cnn_det_plan& plan, land_param* m) {
  float** tables[4] = {&m->anchor_h_gpu, &m->anchor_w_gpu, &m->land_y_gpu, &m->land_x_gpu};
  for (float** t : tables) *t = CNN_DET_ARRAY(float, plan, 2, kMax);
}

// The decode takes the combined head or four split maps, behind the image
// information: a model with another bottom count is refused with the model.
int32_t bottoms_limit(const cnn_layer_desc* desc) {
  if (desc->input_num != 2 && desc->input_num != 5)
    return CNN_LAYER_STEP_FAIL("only support bottom num 2 and 5", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_OK;
}

}  // namespace

int32_t CNN_YLOUT_LAND_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                  cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<land_param>(alloc, kParamBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = parse(hyperparams, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  r = bottoms_limit(desc);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  table_blocks(plan, m);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  const float* host[4] = {m->anchor_h, m->anchor_w, m->land_y, m->land_x};
  float* dev[4] = {m->anchor_h_gpu, m->anchor_w_gpu, m->land_y_gpu, m->land_x_gpu};
  for (int i = 0; i < 4; ++i)
    if (qdev::cudaMemcpy(dev[i], host[i], kMax * sizeof(float), qdev::cudaMemcpyHostToDevice) !=
        qdev::cudaSuccess)
      return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_YLOUT_LAND_get_model_memsize(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                         mem_tab* tab) {
  if (hyperparams == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  land_param scratch{};
  int32_t r = parse(hyperparams, &scratch);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  r = bottoms_limit(desc);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  table_blocks(plan, &scratch);
  plan.to_tabs(tab, kParamBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_YLOUT_LAND_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_yolo_create<land_instance, blocks>(layer, alloc, priv, kStateBytes);
}

int32_t CNN_YLOUT_LAND_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_yolo_memsize<land_instance, blocks>(layer, tab, kStateBytes);
}

int32_t CNN_YLOUT_LAND_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<land_instance*>(priv);
  return shape(inst->model, layer, &inst->work);
}

int32_t CNN_YLOUT_LAND_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<land_instance*>(priv);
  if (inst->model->refine == 0) {
    cnn_im_info info{};
    const int32_t r =
        CNN_DET_READ_IM_INFO(layer->input_blobs_num > 0 ? layer->input_blobs[0] : nullptr, &info);
    if (r != CNN_STATUS_OK) return r;
    // The normaliser is scale x size / dw.
    if (info.scale == 0.0f) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  }
  int32_t r = get_region_boxes_launch(layer, &inst->run);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("get_region_boxes_launch", r);
  cnn_blob* top = &layer->output_blobs[0];
  // Nothing kept: one element, 0.
  if (top->shape[0] == 1 && top->shape[1] == 1) {
    static const float zero = 0.0f;
    *static_cast<float*>(top->host_data) = zero;
    r = CNN_DET_TO_DEVICE(layer, top->gpu_data, &zero, sizeof(float));
  }
  return r;
}
