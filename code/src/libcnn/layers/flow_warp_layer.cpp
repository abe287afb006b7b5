// FlowWarp: input 0 warped by the per-pixel displacement of input 1 (u, v in
// pixels), bilinear, zero outside the image.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/flow_warp_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

struct flow_warp_model {
  // The layer reads no parameters from its text; parse sets this to 1 and nothing else is kept in
  // the model.
  int32_t built;
};

constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kInstanceBytes = 256;
// The instance is carved with a fixed byte count, so a struct that outgrows it has to fail the
// build instead of running into the next block.
static_assert(sizeof(flow_warp_instance) <= kInstanceBytes, "flow_warp_instance");

// Size of the work buffer. Create and get_memsize both call this, which keeps the amount requested
// equal to the amount drawn.
uint64_t input_bytes(const cnn_layer* layer) {
  return cnn_layer_round128(cnn_blob_data_size(layer->input_blobs[0]));
}

}  // namespace

extern "C" {

// The field holds two channels at input 0's batch and size; both are fp32.
int32_t CNN_FLOW_WARP_compute_in_out_shape(void* priv, cnn_layer* layer) {
  if (layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 2 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* flow = layer->input_blobs[1];
  if (in->ndims != 4 || flow->ndims != 4 || in->type != CNN_DT_FLT32 || flow->type != CNN_DT_FLT32)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The displacement must match the image pixel for pixel: an input of 1 x 3 x 64 x 80 needs a
  // field of 1 x 2 x 64 x 80.
  if (flow->shape[0] != in->shape[0] || flow->shape[1] != 2 || flow->shape[2] != in->shape[2] ||
      flow->shape[3] != in->shape[3])
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  // Copies the whole array, including entries beyond the four in use, which is why the fifth is
  // set again right after.
  std::memcpy(out->shape, in->shape, sizeof(out->shape));
  out->shape[4] = 1;
  out->type = CNN_DT_FLT32;
  out->format = CNN_FORMAT_NCHW;
  out->pad = cnn_blob_pad{0, 0, 0};
  // get_memsize passes null because it has no instance yet; create passes one, and the work blob
  // then takes the output's shape. Its buffer is attached separately in create.
  if (priv != nullptr) {
    cnn_blob* work = &static_cast<flow_warp_instance*>(priv)->work;
    work->ndims = 4;
    std::memcpy(work->shape, out->shape, sizeof(work->shape));
    work->type = CNN_DT_FLT32;
  }
  return CNN_STATUS_OK;
}

namespace {
struct flow_warp_record
    : cnn_defaults::Record<flow_warp_model, kModelBytes, cnn_defaults::kNeedDesc> {
  static int32_t parse(const cnn_defaults::ModelArgs& /*a*/, flow_warp_model* m) {
    m->built = 1;
    return CNN_STATUS_OK;
  }
};
}  // namespace

CNN_RECORD_SLOTS(FLOW_WARP, flow_warp_record)

int32_t CNN_FLOW_WARP_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  flow_warp_instance* inst = cnn_layer_carve_record<flow_warp_instance>(alloc, kInstanceBytes);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  inst->model = layer->desc->model_priv;
  // Passing the instance also shapes its work blob, and the output must have its dimensions before
  // its buffer is allocated.
  int32_t r = CNN_FLOW_WARP_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  // The work buffer is the second draw from alloc[2], after the output. get_memsize therefore asks
  // for the sum of both sizes in the single tab[2].
  inst->work_bytes = input_bytes(layer);
  inst->work.gpu_data = CNN_alloc_buffer(&alloc[2], inst->work_bytes, CNN_ALIGN, 0);
  if (inst->work.gpu_data == nullptr)
    return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_FLOW_WARP_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // Run for its effect on the output blob, whose size enters the request below.
  const int32_t r = CNN_FLOW_WARP_compute_in_out_shape(nullptr, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kInstanceBytes);
  CNN_BASE_set_mem_tab(
      &tab[2], input_bytes(layer) + cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0])),
      CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_FLOW_WARP_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* out = &layer->output_blobs[0];
  // The input may have been replaced since the shape pass, so batch and type are compared again
  // before the launch.
  if (in == nullptr || out->shape[0] != in->shape[0] || out->type != in->type)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t r = FlowWarpForward32_launch(static_cast<flow_warp_instance*>(priv), layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_flow_warp_forward_cuda", r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(FLOW_WARP)

}  // extern "C"
