// YoloOutput: a YOLO head decoded on the device into boxes; the boxes over
// the threshold are suppressed on the host and written as detection rows
// [class, score, x1, y1, x2, y2, image] in input pixels.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_layer_common.h"
#include "libcnn/layers_cuda/ylout_layer_cuda.h"

namespace {

constexpr uint64_t kStateBytes = 4864;

// The sizing pass builds one of these on the stack and sets model from the layer's desc, so that
// member must keep its name. Once carved, run.work points at the work member beside it, so the
// record has to stay where it was carved.
struct ylout_instance {
  ylout_param* model;
  cnn_ylout_state run;
  cnn_blob work;
  int64_t top_floats;
};
static_assert(sizeof(ylout_instance) <= kStateBytes, "ylout state");

// Shapes the top and the decode scratch; the head must hold every anchor's
// C + 5 channels.
int32_t shape(const ylout_param* m, cnn_layer* layer, cnn_blob* work) {
  // A null layer yields a null input here, so the test of in below has to come before
  // output_blobs_num is read.
  const cnn_blob* in = cnn_yolo_input4(layer, 1);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (in == nullptr || layer->output_blobs_num != 1 || in->type > CNN_DT_FLT16)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int64_t A = m->num_anchors, C = m->num_classes, n = in->shape[0],
                hw = (int64_t)in->shape[2] * in->shape[3];
  // With A = 5 and C = 20 the head needs at least 5 * 25 = 125 channels. Both products are formed
  // in 64 bits and bounded before they are narrowed to int32_t.
  if (A < 1 || in->shape[1] < A * (C + 5) || hw * A * 7 > INT32_MAX || hw * A * (C + 7) > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // One image's share of the top has room for a row per anchor and cell: a 13 x 13 grid with 5
  // anchors gives 845 rows, 5915 floats.
  cnn_det_set_rows(&layer->output_blobs[0], (int32_t)n, (int32_t)(hw * A * 7));
  // The scratch has no factor n, so it covers one image's anchors and cells.
  cnn_det_set_rows(work, (int32_t)(A * (C + 7) * hw), 1);
  work->ndims = 1;
  return CNN_STATUS_OK;
}

int32_t blocks(cnn_layer* layer, ylout_instance* inst, cnn_det_plan& plan) {
  int32_t r = shape(inst->model, layer, &inst->work);
  if (r != CNN_STATUS_OK) return r;
  float* unzip = nullptr;
  r = cnn_yolo_plan_head(layer, &inst->work, plan, &unzip);
  // The sizing pass stops here; the launcher state holds pointers that exist once the plan has
  // carved.
  if (r != CNN_STATUS_OK || !plan.carving_mode()) return r;
  cnn_ylout_fill_state(&inst->run, inst->model, layer, &inst->work, unzip);
  // Kept from create, when the top's memory is planned. Reshape does not touch it, so forward
  // derives its row capacity from the planned size.
  inst->top_floats = cnn_blob_count(&layer->output_blobs[0]);
  return CNN_STATUS_OK;
}

}  // namespace

int32_t CNN_YLOUT_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                             cnn_allocator* alloc, void** model) {
  return cnn_ylout_init_model(hyperparams, desc, alloc, model);
}

int32_t CNN_YLOUT_get_model_memsize(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                    mem_tab* tab) {
  return cnn_ylout_model_memsize(hyperparams, desc, tab);
}

int32_t CNN_YLOUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_yolo_create<ylout_instance, blocks>(layer, alloc, priv, kStateBytes);
}

int32_t CNN_YLOUT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_yolo_memsize<ylout_instance, blocks>(layer, tab, kStateBytes);
}

int32_t CNN_YLOUT_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<ylout_instance*>(priv);
  return shape(inst->model, layer, &inst->work);
}

int32_t CNN_YLOUT_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<ylout_instance*>(priv);
  if (layer->input_blobs_num < 2) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Every box of every image may survive the threshold and the suppression.
  inst->run.out_capacity = inst->top_floats / 7;
  cnn_yolo_half_view half;
  // The view lives until forward returns, so the layer gets its fp16 input back after the launch,
  // on failure too.
  int32_t r = CNN_YOLO_HALF_VIEW(half, layer, 1, inst->run.unzip_buffer);
  if (r != CNN_STATUS_OK) return r;
  r = YLoutSaveAnchorCuda_launch(layer, &inst->run);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("YLoutSaveAnchorCuda_launch", r);
  return CNN_STATUS_OK;
}
