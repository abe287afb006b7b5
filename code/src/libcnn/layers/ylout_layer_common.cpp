#include "libcnn/layers/ylout_layer_common.h"

#include <charconv>
#include <cstring>

#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_runtime.h"

namespace {

const char* scan_number(const char* p, float* v) {
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  float x = 0.0f;
  const std::from_chars_result r = std::from_chars(p, p + std::strlen(p), x);
  if (r.ec != std::errc() || r.ptr == p) return nullptr;
  *v = neg ? -x : x;
  return r.ptr;
}

const char* scan_number(const char* p, int32_t* v) { return cnn_scan_int(p, v); }

template <typename T>
int32_t read_list(const char* text, const char* key, T* out, int32_t count, int32_t missing_comma,
                  const char* file, int line) {
  const char* at = CNN_BASE_find_param(text, key);
  if (at == nullptr) return cnn_layer_detail::code_fail(file, line, CNN_STATUS_NULL_PTR);
  const char* p = at + std::strlen(key) + 1;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) {
      const char* comma = std::strchr(p, ',');
      if (comma == nullptr) return cnn_layer_detail::code_fail(file, line, missing_comma);
      p = comma + 1;
    }
    const char* next = scan_number(p, &out[i]);
    if (next == nullptr) return cnn_layer_detail::code_fail(file, line, CNN_STATUS_MODEL_ERR);
    p = next;
  }
  return CNN_STATUS_OK;
}

// Keys in the order the region output reads them.
int32_t parse_ylout(const char* t, ylout_param* m) {
  m->output_mod = 1;
  m->dw = -1;
  m->nms_mod = 1;
  int32_t r = CNN_DET_FLOAT_REQ(t, "nms_thresh", &m->nms_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT_REQ(t, "conf_thresh", &m->conf_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "output_mod", &m->output_mod);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "dw", &m->dw);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(t, "nms_mod", &m->nms_mod);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_classes", &m->num_classes);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_anchors", &m->num_anchors);
  if (r != CNN_STATUS_OK) return r;
  // The grid divides by dw; the anchor table and the class softmax are bounded.
  if (m->num_anchors > CNN_YLOUT_MAX_ANCHORS || m->num_classes < 1 || m->dw == 0 || m->dw < -1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = CNN_DET_INT_REQ(t, "absolute", &m->absolute);
  if (r == CNN_STATUS_OK && m->num_anchors > 0)
    r = CNN_YOLO_FLOATS(t, "anchors", m->anchors, 2 * m->num_anchors, CNN_STATUS_NULL_PTR);
  return r;
}

}  // namespace

int32_t cnn_yolo_read_floats_at(const char* text, const char* key, float* out, int32_t count,
                                int32_t missing_comma, const char* file, int line) {
  return read_list(text, key, out, count, missing_comma, file, line);
}

int32_t cnn_yolo_read_ints_at(const char* text, const char* key, int32_t* out, int32_t count,
                              int32_t missing_comma, const char* file, int line) {
  return read_list(text, key, out, count, missing_comma, file, line);
}

cnn_yolo_half_view::~cnn_yolo_half_view() {
  if (layer_ != nullptr) layer_->input_blobs[idx_] = saved_;
}

int32_t cnn_yolo_half_view::begin_at(cnn_layer* layer, int32_t idx, float* buffer, const char* file,
                                     int line) {
  cnn_blob* in = layer->input_blobs[idx];
  if (in == nullptr || in->type != CNN_DT_FLT16) return CNN_STATUS_OK;
  if (buffer == nullptr) return cnn_layer_detail::code_fail(file, line, CNN_STATUS_NULL_PTR);
  view_ = *in;
  view_.gpu_data = buffer;
  const int32_t r = cnn_blob_half2float(&view_, cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return cnn_layer_detail::step_fail(file, line, "cnn_blob_half2float", r);
  view_.type = CNN_DT_FLT32;
  view_.format = CNN_FORMAT_NCHW;
  saved_ = in;
  idx_ = idx;
  layer_ = layer;
  layer->input_blobs[idx] = &view_;
  return CNN_STATUS_OK;
}

const cnn_blob* cnn_yolo_input4(const cnn_layer* layer, int32_t idx) {
  if (layer == nullptr || idx >= layer->input_blobs_num || idx >= CNN_MAX_INPUT_BLOBS)
    return nullptr;
  const cnn_blob* b = layer->input_blobs[idx];
  return b != nullptr && b->ndims == 4 ? b : nullptr;
}

int32_t cnn_ylout_init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                             void** model) {
  if (text == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<ylout_param>(alloc, CNN_YLOUT_PARAM_BYTES);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = parse_ylout(text, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  m->anchors_gpu = CNN_DET_ARRAY(float, plan, 2, 2 * CNN_YLOUT_MAX_ANCHORS);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  if (qdev::cudaMemcpy(m->anchors_gpu, m->anchors, sizeof(m->anchors),
                       qdev::cudaMemcpyHostToDevice) != qdev::cudaSuccess)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t cnn_ylout_model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab) {
  if (text == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_det_plan plan = cnn_det_plan::sizing();
  CNN_DET_ARRAY(float, plan, 2, 2 * CNN_YLOUT_MAX_ANCHORS);
  plan.to_tabs(tab, CNN_YLOUT_PARAM_BYTES);
  return CNN_STATUS_OK;
}
