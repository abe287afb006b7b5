// What the quadrilateral YOLO outputs (park and polygon) share: the model
// record with its rotated-anchor table, the instance, the shapes and the
// slots. A unit brings its anchor bound, its key parser and its launcher.
#pragma once

#include <cstdint>

#include "libcnn/layers/ylout_layer_common.h"
#include "libcnn/layers_cuda/ylout_park_layer_cuda.h"

// Floats of one output record: eight corners, score, class, image.
constexpr int32_t CNN_YLOUT_QUAD_ROW = 11;

// MaxAnchors fixes the size of the host table, so each unit has its own record type and the parser
// must refuse larger counts before it reads the list.
template <int32_t MaxAnchors>
struct cnn_ylout_quad_param {
  float nms_thresh;
  float conf_thresh;
  int32_t num_classes;
  int32_t num_anchors;
  int32_t absolute;
  int32_t poly_predict_mode;  // polygon only
  int32_t nms_mid_filter;     // polygon only
  // Triples, so 50 anchors take 150 floats. The units' parsers fill the first 3 * num_anchors of
  // them.
  float anchors[3 * MaxAnchors];  // w, h, angle
  // Device mirror of the whole array, set by cnn_yolo_anchor_model after parsing; the launcher
  // state borrows it.
  float* anchors_gpu;
};

// The shared create and sizing templates reach the model through the member's name. The record
// keeps its own scratch descriptor, which run refers to by address.
template <class Param>
struct cnn_ylout_quad_instance {
  Param* model;
  cnn_ylout_quad_state run;
  cnn_blob work;
  int64_t top_floats;
};

// The keys both quadrilateral outputs read first: thresholds, classes,
// anchors (at most MaxAnchors) and the absolute flag.
template <int32_t MaxAnchors>
int32_t cnn_ylout_quad_parse_head(const char* t, cnn_ylout_quad_param<MaxAnchors>* m) {
  // The two polygon fields are not touched here, so a unit may set them before this call, as park
  // does, or read them after it, as polygon does.
  int32_t r = CNN_DET_FLOAT_REQ(t, "nms_thresh", &m->nms_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT_REQ(t, "conf_thresh", &m->conf_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_classes", &m->num_classes);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(t, "num_anchors", &m->num_anchors);
  if (r != CNN_STATUS_OK) return r;
  // This has to precede the anchor list: with MaxAnchors = 50, a count of 51 would write 153
  // floats into a table of 150. Zero anchors pass here and are refused by the shape routine.
  if (m->num_anchors > MaxAnchors || m->num_classes < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_DET_INT_REQ(t, "absolute", &m->absolute);
}

// Shapes the top (one record per anchor and cell) and the decode scratch;
// the head must hold every anchor's C + 9 channels.
int32_t cnn_ylout_quad_shape(int32_t num_anchors, int32_t num_classes, cnn_layer* layer,
                             cnn_blob* work);

// The unit's slots, shared by the park and polygon outputs.
template <int32_t MaxAnchors, uint64_t ParamBytes, uint64_t StateBytes,
          int32_t (*Parse)(const char*, cnn_ylout_quad_param<MaxAnchors>*)>
struct cnn_ylout_quad_unit {
  using param = cnn_ylout_quad_param<MaxAnchors>;
  using instance = cnn_ylout_quad_instance<param>;
  // With 64-bit pointers and 50 anchors the record takes 28 + 600 bytes, 4 of padding and an
  // 8-byte pointer: 640, exactly what the polygon unit reserves. A new field there needs a larger
  // ParamBytes.
  static_assert(sizeof(param) <= ParamBytes, "quad param");
  static_assert(sizeof(instance) <= StateBytes, "quad state");

  // Works from the model's counts alone, so create, sizing and reshape all apply the same limits
  // to the head.
  static int32_t shape(const param* m, cnn_layer* layer, cnn_blob* work) {
    if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    return cnn_ylout_quad_shape(m->num_anchors, m->num_classes, layer, work);
  }

  // Run once to measure, on a stack instance, and once to carve, on the real one. The shape must
  // come first, since the plan sizes its blocks from the blobs it sets.
  static int32_t blocks(cnn_layer* layer, instance* inst, cnn_det_plan& plan) {
    int32_t r = shape(inst->model, layer, &inst->work);
    if (r != CNN_STATUS_OK) return r;
    float* unzip = nullptr;
    r = cnn_yolo_plan_head(layer, &inst->work, plan, &unzip);
    // While measuring, nothing below may run: the state would take pointers that have not been
    // carved.
    if (r != CNN_STATUS_OK || !plan.carving_mode()) return r;
    const param* m = inst->model;
    cnn_ylout_quad_state& s = inst->run;
    s.nms_thresh = m->nms_thresh;
    s.conf_thresh = m->conf_thresh;
    s.num_classes = m->num_classes;
    s.num_anchors = m->num_anchors;
    // Zero for park, whose parser sets both polygon fields itself instead of reading keys.
    s.poly_predict_mode = m->poly_predict_mode;
    s.nms_mid_filter = m->nms_mid_filter;
    s.vec_align = CNN_BASE_is_half(layer->desc->hw_type);
    s.anchors = m->anchors_gpu;
    // Points into the same instance, which ties run to the address it was carved at.
    s.work = &inst->work;
    s.work_capacity = cnn_blob_count(&inst->work);
    s.unzip_buffer = unzip;
    // Fixed at create together with the planned memory; reshape updates the blobs' shapes but not
    // this count or work_capacity.
    inst->top_floats = cnn_blob_count(&layer->output_blobs[0]);
    return CNN_STATUS_OK;
  }

  static int32_t init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                            void** model) {
    return cnn_yolo_anchor_model<param, Parse>(text, desc, alloc, model, ParamBytes);
  }

  static int32_t model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab) {
    // Must equal the float count cnn_yolo_anchor_model takes from the size of the anchors array,
    // here 3 * MaxAnchors, not the parsed num_anchors.
    return cnn_yolo_anchor_model_memsize(text, desc, tab, 3 * MaxAnchors, ParamBytes);
  }

  static int32_t create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
    return cnn_yolo_create<instance, blocks>(layer, alloc, priv, StateBytes);
  }

  static int32_t memsize(cnn_layer* layer, mem_tab* tab) {
    return cnn_yolo_memsize<instance, blocks>(layer, tab, StateBytes);
  }

  static int32_t reshape(void* priv, cnn_layer* layer) {
    if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    auto* inst = static_cast<instance*>(priv);
    // Recomputes shapes in place and carves nothing, so the buffers and launcher state from create
    // stay in use.
    return shape(inst->model, layer, &inst->work);
  }

  // The launcher receives the run member as its untyped first argument, not the instance, so it
  // must read it as cnn_ylout_quad_state. launch_name serves only the failure report.
  static int32_t forward(void* priv, cnn_layer* layer, int32_t (*launch)(void*, cnn_layer*),
                         const char* launch_name) {
    if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    auto* inst = static_cast<instance*>(priv);
    // Input 1 is the head, so two inputs must exist before the half view indexes the slot.
    if (layer->input_blobs_num < 2) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    // Capacity in records, not floats: a top of 16896 floats holds 16896 / 11 = 1536, one for each
    // of 3 anchors, 2 images and 256 cells.
    inst->run.out_capacity = inst->top_floats / CNN_YLOUT_QUAD_ROW;
    cnn_yolo_half_view half;
    int32_t r = CNN_YOLO_HALF_VIEW(half, layer, 1, inst->run.unzip_buffer);
    if (r != CNN_STATUS_OK) return r;
    // Runs while half is in scope; its destructor puts the fp16 input back on either return below.
    r = launch(&inst->run, layer);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL(launch_name, r);
    return CNN_STATUS_OK;
  }
};

// The slots of a quadrilateral output type P over its unit; its file writes
// the forward, which names its own launcher.
#define CNN_YLOUT_QUAD_SLOTS(P, unit)                                                             \
  int32_t CNN_##P##_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,        \
                               cnn_allocator* alloc, void** model) {                              \
    return unit::init_model(hyperparams, desc, alloc, model);                                     \
  }                                                                                               \
  int32_t CNN_##P##_get_model_memsize(const char* hyperparams, const void*, cnn_layer_desc* desc, \
                                      mem_tab* tab) {                                             \
    return unit::model_memsize(hyperparams, desc, tab);                                           \
  }                                                                                               \
  int32_t CNN_##P##_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {                 \
    return unit::create(layer, alloc, priv);                                                      \
  }                                                                                               \
  int32_t CNN_##P##_get_memsize(cnn_layer* layer, mem_tab* tab) {                                 \
    return unit::memsize(layer, tab);                                                             \
  }                                                                                               \
  int32_t CNN_##P##_reshape(void* priv, cnn_layer* layer) { return unit::reshape(priv, layer); }
