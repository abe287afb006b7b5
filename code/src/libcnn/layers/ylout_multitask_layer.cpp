// YoloOutputMultitask: the YoloOutput detection rows, each followed by the K
// task values of its box from a second head (K = its channels / A).
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_layer_common.h"
#include "libcnn/layers_cuda/ylout_multitask_layer_cuda.h"

namespace {

constexpr uint64_t kStateBytes = 4864;

// Has the layout the shared create and sizing templates expect: model is found by name, and
// run.work will point at the work member, so the record must not move after create.
struct ylout_multi_instance {
  ylout_param* model;
  cnn_ylout_state run;
  cnn_blob work;
  int64_t top_floats;
};
static_assert(sizeof(ylout_multi_instance) <= kStateBytes, "ylout multitask state");

// Shapes the top and the decode scratch; the detection head must hold every
// anchor's C + 5 channels and the task head must share its grid.
int32_t shape(const ylout_param* m, cnn_layer* layer, cnn_blob* work) {
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = cnn_yolo_input4(layer, 1);
  const cnn_blob* task = cnn_yolo_input4(layer, 2);
  if (layer->input_blobs_num != 3 || in == nullptr || task == nullptr ||
      layer->output_blobs_num != 1 || in->type > CNN_DT_FLT16 || task->type > CNN_DT_FLT16)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int64_t A = m->num_anchors, C = m->num_classes, n = in->shape[0];
  const int64_t hw = (int64_t)in->shape[2] * in->shape[3];
  // Batch, height and width must match because a box's task values are found by the same image,
  // cell and anchor as the box.
  if (A < 1 || in->shape[1] < A * (C + 5) || task->shape[0] != in->shape[0] ||
      task->shape[2] != in->shape[2] || task->shape[3] != in->shape[3] || task->shape[1] < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The division rounds down: 20 or 22 task channels over 5 anchors both give K = 4. Fewer
  // channels than anchors give K = 0 and plain rows of 7 floats.
  const int64_t K = task->shape[1] / A;
  // Checked in 64 bits before the casts below. With K = 4, 5 anchors and a 13 x 13 grid, one
  // image's share of the top is 845 * 11 = 9295 floats.
  if (hw * A * (K + 7) > INT32_MAX || hw * A * (C + 9) > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_det_set_rows(&layer->output_blobs[0], (int32_t)n, (int32_t)(hw * A * (K + 7)));
  // Two floats more per anchor and cell than the plain region output's scratch, and again sized
  // for one image.
  cnn_det_set_rows(work, (int32_t)(A * (C + 9) * hw), 1);
  work->ndims = 1;
  return CNN_STATUS_OK;
}

int32_t blocks(cnn_layer* layer, ylout_multi_instance* inst, cnn_det_plan& plan) {
  int32_t r = shape(inst->model, layer, &inst->work);
  if (r != CNN_STATUS_OK) return r;
  float* unzip = nullptr;
  float* unzip_task = nullptr;
  const cnn_blob* task = layer->input_blobs[2];
  cnn_yolo_plan_head(layer, &inst->work, plan, &unzip);  // the plan keeps its status
  // The task head's buffer is requested after the blocks of cnn_yolo_plan_head in both passes;
  // moving it in one pass alone would break the match between sizing and carving.
  if (task->type != CNN_DT_FLT32)
    unzip_task = CNN_DET_ARRAY(float, plan, 2, cnn_blob_padded_count(task));
  // This status covers the head's blocks and the task buffer together. The sizing pass also leaves
  // here, before any pointer is stored.
  if (plan.status() != CNN_STATUS_OK || !plan.carving_mode()) return plan.status();
  cnn_ylout_fill_state(&inst->run, inst->model, layer, &inst->work, unzip);
  // cnn_ylout_fill_state knows nothing of the second head, so its buffer is added here; it is null
  // when the task head is already fp32.
  inst->run.unzip_attr = unzip_task;
  inst->top_floats = cnn_blob_count(&layer->output_blobs[0]);
  return CNN_STATUS_OK;
}

}  // namespace

int32_t CNN_YLOUT_MULTI_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                   cnn_allocator* alloc, void** model) {
  return cnn_ylout_init_model(hyperparams, desc, alloc, model);
}

int32_t CNN_YLOUT_MULTI_get_model_memsize(const char* hyperparams, const void*,
                                          cnn_layer_desc* desc, mem_tab* tab) {
  return cnn_ylout_model_memsize(hyperparams, desc, tab);
}

int32_t CNN_YLOUT_MULTI_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_yolo_create<ylout_multi_instance, blocks>(layer, alloc, priv, kStateBytes);
}

int32_t CNN_YLOUT_MULTI_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_yolo_memsize<ylout_multi_instance, blocks>(layer, tab, kStateBytes);
}

int32_t CNN_YLOUT_MULTI_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<ylout_multi_instance*>(priv);
  return shape(inst->model, layer, &inst->work);
}

int32_t CNN_YLOUT_MULTI_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<ylout_multi_instance*>(priv);
  if (layer->input_blobs_num != 3 || layer->input_blobs[1] == nullptr ||
      layer->input_blobs[2] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The divisor is at least 1, since create fills run only after shape has refused A < 1. K is
  // taken from the live task head and must agree with the row width used in shape.
  const int64_t K = layer->input_blobs[2]->shape[1] / inst->run.num_anchors;
  // Every box of every image may survive the threshold and the suppression.
  inst->run.out_capacity = inst->top_floats / (K + 7);
  // Two views, because each restores one input slot. If the second conversion fails, the first
  // head is still put back on return.
  cnn_yolo_half_view half, half_task;
  int32_t r = CNN_YOLO_HALF_VIEW(half, layer, 1, inst->run.unzip_buffer);
  if (r == CNN_STATUS_OK) r = CNN_YOLO_HALF_VIEW(half_task, layer, 2, inst->run.unzip_attr);
  if (r != CNN_STATUS_OK) return r;
  // Both views must still be alive here, as the launcher reads the heads through the layer's input
  // slots.
  r = ylout_multi_save_anchor_launch(&inst->run, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("ylout_multi_save_anchor_launch", r);
  return CNN_STATUS_OK;
}
