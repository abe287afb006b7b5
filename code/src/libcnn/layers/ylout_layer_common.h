// What the YOLO-family output units share: the comma-separated number lists
// of their hyper-parameter text, the fp32 view of an fp16 head handed to a
// launcher, the model record of the region output (also read by its
// multitask twin) and that record's slots.
#pragma once

#include <cstdint>

#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/net/cnn_types.h"

// count numbers after key: the first right after the key's colon, each later
// one after the next comma. Absent key: 0x80000002; a missing comma:
// missing_comma; an unreadable number: 0x80000031 (logged at the caller's
// line).
int32_t cnn_yolo_read_floats_at(const char* text, const char* key, float* out, int32_t count,
                                int32_t missing_comma, const char* file, int line);
int32_t cnn_yolo_read_ints_at(const char* text, const char* key, int32_t* out, int32_t count,
                              int32_t missing_comma, const char* file, int line);
#define CNN_YOLO_FLOATS(text, key, out, count, comma_status) \
  cnn_yolo_read_floats_at((text), (key), (out), (count), (comma_status), __FILE__, __LINE__)
#define CNN_YOLO_INTS(text, key, out, count, comma_status) \
  cnn_yolo_read_ints_at((text), (key), (out), (count), (comma_status), __FILE__, __LINE__)

// The launchers read fp32 or int8 heads only. While an instance lives, input
// idx of an fp16 head is replaced by an fp32 view converted into buffer
// (element count floats); the layer's own input pointer comes back after.
class cnn_yolo_half_view {
 public:
  cnn_yolo_half_view() = default;
  cnn_yolo_half_view(const cnn_yolo_half_view&) = delete;
  cnn_yolo_half_view& operator=(const cnn_yolo_half_view&) = delete;
  ~cnn_yolo_half_view();
  // 1, or the conversion's failure (logged at the caller's line).
  int32_t begin_at(cnn_layer* layer, int32_t idx, float* buffer, const char* file, int line);

 private:
  cnn_layer* layer_ = nullptr;
  int32_t idx_ = 0;
  cnn_blob* saved_ = nullptr;
  cnn_blob view_{};
};
#define CNN_YOLO_HALF_VIEW(view, layer, idx, buffer) \
  (view).begin_at((layer), (idx), (buffer), __FILE__, __LINE__)

// 4-dimension input idx, or null.
const cnn_blob* cnn_yolo_input4(const cnn_layer* layer, int32_t idx);

// ---------------------------------------------------------------- region
// output model
constexpr int32_t CNN_YLOUT_MAX_ANCHORS = 40;
constexpr uint64_t CNN_YLOUT_PARAM_BYTES = 384;

struct ylout_param {
  float nms_thresh;
  float conf_thresh;
  int32_t output_mod;
  int32_t num_classes;
  int32_t num_anchors;
  int32_t absolute;
  float anchors[2 * CNN_YLOUT_MAX_ANCHORS];  // w, h
  int32_t dw;                                // -1: the map size is the grid
  int32_t nms_mod;
  float* anchors_gpu;
};
static_assert(sizeof(ylout_param) <= CNN_YLOUT_PARAM_BYTES, "ylout_param");

int32_t cnn_ylout_init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                             void** model);
int32_t cnn_ylout_model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab);

struct cnn_ylout_state;

// The launcher state of the region output and its multitask twin, from the
// model, the decode scratch and the fp32 buffer of an fp16 head.
void cnn_ylout_fill_state(cnn_ylout_state* s, const ylout_param* m, const cnn_layer* layer,
                          cnn_blob* work, float* unzip);

// ---------------------------------------------------------------- anchors
// The device copy of a model's anchor table (floats), carved from alloc.
int32_t cnn_yolo_mirror_anchors(cnn_allocator* alloc, const float* anchors, int64_t floats,
                                float** anchors_gpu);

// The model slots of a unit whose record (of bytes) holds a host table
// `anchors` mirrored at `anchors_gpu`; Parse reads the keys into it.
template <class Param, int32_t (*Parse)(const char*, Param*)>
int32_t cnn_yolo_anchor_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                              void** model, uint64_t bytes) {
  if (text == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<Param>(alloc, bytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = Parse(text, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  constexpr int64_t floats = sizeof(m->anchors) / sizeof(float);
  r = cnn_yolo_mirror_anchors(alloc, m->anchors, floats, &m->anchors_gpu);
  if (r != CNN_STATUS_OK) return r;
  *model = m;
  return CNN_STATUS_OK;
}

int32_t cnn_yolo_anchor_model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab,
                                      int64_t anchor_floats, uint64_t bytes);

// After the unit's shapes: the top and the decode scratch on the plan, and
// the fp32 buffer of an fp16 input 1 (else null) into *unzip. The plan's
// status.
int32_t cnn_yolo_plan_head(cnn_layer* layer, cnn_blob* work, cnn_det_plan& plan, float** unzip);

// ---------------------------------------------------------------- slots
// The create and sizing slots of a unit whose instance record (first member
// `model`, then what the blocks fill) is laid out by one planning routine,
// run once measuring and once carving.
template <typename Inst, int32_t (*Blocks)(cnn_layer*, Inst*, cnn_det_plan&)>
int32_t cnn_yolo_create(cnn_layer* layer, cnn_allocator* alloc, void** priv, uint64_t bytes) {
  if (layer == nullptr || layer->desc == nullptr || alloc == nullptr || priv == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  Inst* inst = cnn_layer_carve_instance<Inst>(alloc, bytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  const int32_t r = Blocks(layer, inst, plan);
  if (r != CNN_STATUS_OK) return r;
  *priv = inst;
  return CNN_STATUS_OK;
}

template <typename Inst, int32_t (*Blocks)(cnn_layer*, Inst*, cnn_det_plan&)>
int32_t cnn_yolo_memsize(cnn_layer* layer, mem_tab* tab, uint64_t bytes) {
  if (layer == nullptr || layer->desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  Inst scratch{};
  scratch.model = static_cast<decltype(scratch.model)>(layer->desc->model_priv);
  cnn_det_plan plan = cnn_det_plan::sizing();
  const int32_t r = Blocks(layer, &scratch, plan);
  if (r != CNN_STATUS_OK) return r;
  plan.to_tabs(tab, bytes);
  return CNN_STATUS_OK;
}
