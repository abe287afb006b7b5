// CsegPostproc: detections with per-detection mask maps to instance masks on
// an output raster: ordered by score, resized into their boxes, run-length
// encoded, filtered by overlap with better masks, optionally cut to their
// largest part, and painted into an instance map. The forward is one
// launcher call; this unit holds the keys, records, buffers and shapes.
#include <algorithm>
#include <cmath>
#include <string>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers_cuda/cseg_postproc_layer_cuda.h"
#include "libcnn/net/cnn_log.h"

namespace {

constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kStateBytes = 128;
constexpr int32_t kPartAreas = 10;
// Columns per row in the third output, which has one row per detection.
constexpr int32_t kDetCols = 7;

// param points into the layer's model record. work holds its own copy of the parameters along with
// the buffers and capacities, so the launcher needs no other state.
struct cseg_postproc_state {
  cnn_cseg_params* param;
  cnn_cseg_work work;
};
static_assert(sizeof(cseg_postproc_state) <= kStateBytes, "cseg_postproc_state fits its record");
static_assert(sizeof(cnn_cseg_params) <= kModelBytes, "cnn_cseg_params fits its record");

// Reads one mandatory key into an int or float field, as is_float says; field must point to the
// matching type. A missing key is logged by name when named is set, while a malformed value gets
// the general failure.
int32_t required(const char* text, const char* key, bool is_float, void* field, bool named) {
  const int32_t r = is_float ? CNN_BASE_read_float(text, key, static_cast<float*>(field))
                             : CNN_BASE_read_int(text, key, static_cast<int32_t*>(field));
  if (r == 1) return CNN_STATUS_OK;
  if (r == 0 && named) {
    const std::string msg = std::string("sceg postproc no ") + key + " info";
    return CNN_LAYER_STEP_FAIL(msg.c_str(), CNN_STATUS_MODEL_ERR);
  }
  return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
}

// Reads the keys, then checks their ranges. The upper limit on max_rle_length keeps (length + 4) *
// 8 within int32: 268435451 gives 2147483640. The negated comparisons refuse NaN scales, and the
// raster area is computed in double so that the test itself cannot overflow.
int32_t parse(const char* text, cnn_cseg_params* p) {
  *p = cnn_cseg_params{};
  // Each read runs only if those before it succeeded, so the first bad key decides the status.
  int32_t r = required(text, "max_rle_length", false, &p->max_rle_length, true);
  if (r == CNN_STATUS_OK) r = required(text, "thre_a", true, &p->thre_a, true);
  if (r == CNN_STATUS_OK) r = required(text, "thre_b", true, &p->thre_b, true);
  if (r == CNN_STATUS_OK) r = required(text, "sample_h", true, &p->sample_h, true);
  if (r == CNN_STATUS_OK) r = required(text, "sample_w", true, &p->sample_w, false);
  if (r == CNN_STATUS_OK) r = required(text, "img_max_h", false, &p->img_max_h, true);
  if (r == CNN_STATUS_OK) r = required(text, "img_max_w", false, &p->img_max_w, true);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "keep_max_area", &p->keep_max_area);
  if (r != CNN_STATUS_OK) return r;
  // A row needs room for a background run, a foreground run and the rest;
  // the raster is sized from the largest image.
  if (p->max_rle_length < 3 || p->max_rle_length > INT32_MAX / 8 - 4 || p->img_max_h < 0 ||
      p->img_max_w < 0 || !(p->sample_h >= 0.0f) || !(p->sample_w >= 0.0f) ||
      (double)p->img_max_h * p->sample_h * p->img_max_w * p->sample_w > (double)INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Checks the blobs, sets the three output shapes and returns the detection count in D, taken from
// input 1 with negative counts treated as 0. Sizing, creation and reshape all go through here and
// so agree on the shapes.
int32_t shape(cseg_postproc_state* s, cnn_layer* layer, int32_t* D) {
  if (s == nullptr || s->param == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 3 || layer->output_blobs_num != 3)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int i = 0; i < 3; ++i)
    if (layer->input_blobs[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  for (int i = 0; i < 3; ++i)
    if (layer->input_blobs[i]->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_cseg_params* p = s->param;
  *D = std::max(layer->input_blobs[1]->shape[0], 0);
  cnn_blob* top = layer->output_blobs;
  // The raster is the largest image scaled and rounded down: 1333 at a scale of 0.25 is 333.25 and
  // gives 333 rows.
  const int32_t Hmax = (int32_t)std::floor((double)p->img_max_h * p->sample_h);
  const int32_t Wmax = (int32_t)std::floor((double)p->img_max_w * p->sample_w);
  // Sets the blob up as a single row first; the real height and width go in afterwards, or this
  // call could overwrite them.
  cnn_det_set_rows(&top[0], 1, 1);
  top[0].shape[2] = Hmax;
  top[0].shape[3] = Wmax;
  // A row is four values longer than the run-length limit. plan_blocks stores the same sum as
  // rle_stride, and the two must stay equal.
  cnn_det_set_rows(&top[1], *D, p->max_rle_length + 4);
  cnn_det_set_rows(&top[2], *D, kDetCols);
  return CNN_STATUS_OK;
}

// The launcher's buffers; the row tops have room for the one row of an empty
// result.
void plan_blocks(cseg_postproc_state* s, cnn_layer* layer, int32_t D, cnn_det_plan& plan) {
  // Runs once to add up sizes and once to hand out memory, so both runs must make the same
  // requests in the same order. A buffer added here is covered in both.
  cnn_cseg_work& w = s->work;
  w.params = *s->param;
  cnn_blob* top = layer->output_blobs;
  // At least one row is reserved. With D = 0 the loop below sizes the tops for one row and then
  // puts shape[0] back to 0, so the buffer has room while the shape still says empty.
  const int32_t rows = std::max(D, 1);
  CNN_DET_BLOB(plan, &top[0], true, true);
  w.label_capacity = std::max(cnn_blob_count(&top[0]), 0);
  for (int t = 1; t < 3; ++t) {
    top[t].shape[0] = rows;
    CNN_DET_BLOB(plan, &top[t], true, false);
    top[t].gpu_data = nullptr;
    top[t].shape[0] = D;
  }
  w.run_table = CNN_DET_ARRAY(cseg_run, plan, 1, w.params.max_rle_length / 2);
  w.areas = CNN_DET_ARRAY(int32_t, plan, 1, kPartAreas);
  w.order = CNN_DET_ARRAY(int32_t, plan, 1, rows);
  w.taken = CNN_DET_ARRAY(uint8_t, plan, 1, rows);
  // The two capacities differ only when there are no detections: 0 accepted as input, yet 1 row
  // available for output.
  w.detection_capacity = D;
  w.record_capacity = rows;
  w.rle_stride = w.params.max_rle_length + 4;
}

}  // namespace

extern "C" {

CNN_RECORD_SLOTS(CSEG_POSTPROC,
                 cnn_defaults::Parsed<cnn_cseg_params, kModelBytes, parse,
                                      cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc,
                                      cnn_defaults::kSizeReadsText>)

int32_t CNN_CSEG_POSTPROC_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // A temporary state is enough for sizing; what the plan stores in it is thrown away. The output
  // shapes written to the layer remain.
  cseg_postproc_state s{};
  s.param = cnn_det_model<cnn_cseg_params>(layer);
  int32_t D = 0;
  const int32_t r = shape(&s, layer, &D);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(&s, layer, D, plan);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_CSEG_POSTPROC_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cseg_postproc_state* s = cnn_layer_carve_record<cseg_postproc_state>(alloc, kStateBytes);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  s->param = cnn_det_model<cnn_cseg_params>(layer);
  int32_t D = 0;
  const int32_t r = shape(s, layer, &D);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(s, layer, D, plan);
  // One check after the whole plan covers the carving above. priv is written after it, so a failed
  // creation leaves the caller's pointer alone.
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t CNN_CSEG_POSTPROC_reshape(void* priv, cnn_layer* layer) {
  int32_t D = 0;
  // Updates shapes only. Buffers and capacities keep their size from creation, and the new
  // detection count is not stored in the state.
  return shape(static_cast<cseg_postproc_state*>(priv), layer, &D);
}

int32_t CNN_CSEG_POSTPROC_forward(void* priv, cnn_layer* layer) {
  cseg_postproc_state* s = static_cast<cseg_postproc_state*>(priv);
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The launcher measures the bottoms against the capacities of creation.
  return mask_resize_launch(layer, &s->work);
}

}  // extern "C"
