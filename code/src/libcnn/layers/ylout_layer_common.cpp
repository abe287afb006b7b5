/*
 * Parses the hyper-parameter text of the YOLO output units into model records, then shapes, sizes
 * and fills what their launchers work on. At model time the parsed anchor table stays on the host
 * and is mirrored to the device. At layer time the shapes come first, then the memory plan, then
 * the launcher state, which borrows the device anchors and the scratch blob. At run time an fp16
 * input is swapped for an fp32 view and put back afterwards. The sizing routines must request the
 * same blocks as the carving ones, or the reserved memory will not match what is carved.
 */
#include "libcnn/layers/ylout_layer_common.h"

#include <cstring>

#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/layers/ylout_quad_common.h"
#include "libcnn/layers_cuda/ylout_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_runtime.h"

namespace {

// The two overloads let read_list pick the float or the integer scanner from the type of its
// output array.
const char* scan_number(const char* p, float* v) { return cnn_scan_float(p, v); }

const char* scan_number(const char* p, int32_t* v) { return cnn_scan_int(p, v); }

template <typename T>
int32_t read_list(const char* text, const char* key, T* out, int32_t count, int32_t missing_comma,
                  const char* file, int line) {
  const char* at = CNN_BASE_find_param(text, key);
  if (at == nullptr) return cnn_layer_detail::code_fail(file, line, CNN_STATUS_NULL_PTR);
  // Steps over the key and its colon. For "anchors:1.5,2" with count 2, p starts at "1.5"; the
  // scanner stops at the comma, and the next round starts at "2". Numbers beyond count are not
  // read.
  const char* p = at + std::strlen(key) + 1;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) {
      const char* comma = std::strchr(p, ',');
      // The caller chooses this status, so units can report a short list differently while an
      // absent key gives the same code for all.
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
  // These defaults have to be set before the reads below, because the three keys are optional.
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
  // Five anchors read 10 floats. A count of zero or less passes the parser without a table, and
  // the shape routines refuse it later through A < 1.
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
  // layer_ is set only once the swap is certain, so a view that never began, or whose conversion
  // failed, restores nothing.
  if (layer_ != nullptr) layer_->input_blobs[idx_] = saved_;
}

int32_t cnn_yolo_half_view::begin_at(cnn_layer* layer, int32_t idx, float* buffer, const char* file,
                                     int line) {
  cnn_blob* in = layer->input_blobs[idx];
  // An absent input or one that is not fp16 counts as success and stays in place. The buffer is
  // tested after this, so it may be null for an fp32 head.
  if (in == nullptr || in->type != CNN_DT_FLT16) return CNN_STATUS_OK;
  if (buffer == nullptr) return cnn_layer_detail::code_fail(file, line, CNN_STATUS_NULL_PTR);
  // The descriptor is copied and only the copy is redirected to buffer, which leaves the layer's
  // own blob with its type and data pointer.
  view_ = *in;
  view_.gpu_data = buffer;
  // The conversion runs while view_ is still marked fp16; type and format change only after it
  // succeeds.
  const int32_t r = cnn_blob_half2float(&view_, cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return cnn_layer_detail::step_fail(file, line, "cnn_blob_half2float", r);
  view_.type = CNN_DT_FLT32;
  view_.format = CNN_FORMAT_NCHW;
  saved_ = in;
  idx_ = idx;
  layer_ = layer;
  // The layer now points into this object, so it must outlive the launch and keep its address;
  // that is why copying is deleted.
  layer->input_blobs[idx] = &view_;
  return CNN_STATUS_OK;
}

const cnn_blob* cnn_yolo_input4(const cnn_layer* layer, int32_t idx) {
  // The index is held against both the layer's count and the array's fixed size before the slot is
  // read.
  if (layer == nullptr || idx >= layer->input_blobs_num || idx >= CNN_MAX_INPUT_BLOBS)
    return nullptr;
  const cnn_blob* b = layer->input_blobs[idx];
  return b != nullptr && b->ndims == 4 ? b : nullptr;
}

int32_t cnn_ylout_init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                             void** model) {
  return cnn_yolo_anchor_model<ylout_param, parse_ylout>(text, desc, alloc, model,
                                                         CNN_YLOUT_PARAM_BYTES);
}

int32_t cnn_ylout_model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab) {
  // Sized for the largest table, 2 * 40 = 80 floats, whatever num_anchors says, because
  // cnn_yolo_anchor_model mirrors the whole array.
  return cnn_yolo_anchor_model_memsize(text, desc, tab, 2 * CNN_YLOUT_MAX_ANCHORS,
                                       CNN_YLOUT_PARAM_BYTES);
}

void cnn_ylout_fill_state(cnn_ylout_state* s, const ylout_param* m, const cnn_layer* layer,
                          cnn_blob* work, float* unzip) {
  s->nms_thresh = m->nms_thresh;
  s->conf_thresh = m->conf_thresh;
  s->output_mod = m->output_mod;
  s->num_classes = m->num_classes;
  s->num_anchors = m->num_anchors;
  s->absolute = m->absolute;
  s->dw = m->dw;
  s->nms_mod = m->nms_mod;
  s->vec_align = CNN_BASE_is_half(layer->desc->hw_type);
  // Borrowed from the model record, as work is from the instance; both must outlive the state.
  s->anchors = m->anchors_gpu;
  s->work = work;
  // Counted from the shaped scratch, so the shape routine must have run before this.
  s->work_capacity = cnn_blob_count(work);
  s->unzip_buffer = unzip;
}

int32_t cnn_yolo_mirror_anchors(cnn_allocator* alloc, const float* anchors, int64_t floats,
                                float** anchors_gpu) {
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  *anchors_gpu = CNN_DET_ARRAY(float, plan, 2, floats);
  // Checked before the copy, so a failed carve never becomes a copy destination.
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  if (qdev::cudaMemcpy(*anchors_gpu, anchors, (size_t)floats * sizeof(float),
                       qdev::cudaMemcpyHostToDevice) != qdev::cudaSuccess)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  return CNN_STATUS_OK;
}

int32_t cnn_yolo_anchor_model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab,
                                      int64_t anchor_floats, uint64_t bytes) {
  if (text == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_det_plan plan = cnn_det_plan::sizing();
  // The same element type, tag and count as the carve in cnn_yolo_mirror_anchors; change the two
  // together.
  CNN_DET_ARRAY(float, plan, 2, anchor_floats);
  plan.to_tabs(tab, bytes);
  return CNN_STATUS_OK;
}

int32_t cnn_yolo_plan_head(cnn_layer* layer, cnn_blob* work, cnn_det_plan& plan, float** unzip) {
  // Read without a null test: the caller's shape routine must already have accepted input 1.
  const cnn_blob* in = layer->input_blobs[1];
  // Sizing and carving both pass through this sequence, so they agree on the blocks and their
  // order.
  CNN_DET_BLOB(plan, &layer->output_blobs[0], true, false);
  CNN_DET_BLOB(plan, work, true, true);
  *unzip = nullptr;
  if (in->type != CNN_DT_FLT32) *unzip = CNN_DET_ARRAY(float, plan, 2, cnn_blob_padded_count(in));
  return plan.status();
}

int32_t cnn_ylout_quad_shape(int32_t num_anchors, int32_t num_classes, cnn_layer* layer,
                             cnn_blob* work) {
  const cnn_blob* in = cnn_yolo_input4(layer, 1);
  if (in == nullptr || layer->output_blobs_num != 1 || in->type > CNN_DT_FLT16)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int64_t A = num_anchors, C = num_classes, n = in->shape[0];
  const int64_t hw = (int64_t)in->shape[2] * in->shape[3];
  const int64_t row = CNN_YLOUT_QUAD_ROW;
  // With A = 3, C = 1, n = 2 and a 16 x 16 grid, the head needs 30 channels, the top takes 3 * 2 *
  // 256 * 11 = 16896 floats and the scratch 3 * 12 * 256 = 9216.
  if (A < 1 || in->shape[1] < A * (C + 9) || A * n * hw * row > INT32_MAX ||
      A * (C + 11) * hw > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The top is one flat run of records for the whole batch, while the scratch below covers a
  // single image.
  cnn_det_set_rows(&layer->output_blobs[0], (int32_t)(A * n * hw * row), 1);
  cnn_det_set_rows(work, (int32_t)(A * (C + 11) * hw), 1);
  work->ndims = 1;
  return CNN_STATUS_OK;
}
