// AxisSwap: an fp32 blob n x c x 1 x w becomes the sequence blob w x n x c.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/shape_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Moves the width axis of a feature map to the front so that each column becomes one time step.
// Shape inference serves both the memory query and creation, which must agree on the sizes they
// request and carve. The query comes first, creation then takes the output buffer, and the forward
// call hands both device buffers to the kernel.
struct axis_swap_model {
  int32_t max_width;
};

struct axis_swap_instance {
  axis_swap_model* model;
};

constexpr uint64_t kModelBytes = 128;
// The memory query and creation both use this size, so they have to change together.
constexpr uint64_t kInstanceBytes = 4736;

}  // namespace

extern "C" {

int32_t CNN_AXIS_SWAP_parse_params(const char* hyperparams, axis_swap_model* m) {
  const int32_t r = CNN_BASE_read_int(hyperparams, "max_width", &m->max_width);
  // A return of 0 is reported as a null pointer and is tested before the OK status, so the two
  // values must differ.
  if (r == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Derives the output shape from the input: 2 x 64 x 1 x 30 becomes 30 x 2 x 64. The instance is
// not used, which lets the memory query pass null.
int32_t CNN_AXIS_SWAP_compute_in_out_shape(void* /*priv*/, cnn_layer* layer) {
  if (layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Height must be 1, since the three-axis output has no place for it.
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->shape[2] != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  // The kernel reads fp32 whatever the blob says.
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 3;
  out->shape[0] = in->shape[3];
  out->shape[1] = in->shape[0];
  out->shape[2] = in->shape[1];
  out->shape[3] = 1;
  out->shape[4] = 1;
  out->type = CNN_DT_FLT32;
  out->format = CNN_FORMAT_NCHW;
  out->pad.pad_h = 0;
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(AXIS_SWAP,
                 cnn_defaults::Parsed<axis_swap_model, kModelBytes, CNN_AXIS_SWAP_parse_params,
                                      cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc>)

int32_t CNN_AXIS_SWAP_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  axis_swap_instance* inst =
      cnn_layer_carve_instance<axis_swap_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // The shape must be set before the allocation below, which takes its size from the output blob.
  // The instance is handed to the caller only after both succeed.
  const int32_t r = CNN_AXIS_SWAP_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* out = &layer->output_blobs[0];
  // Slot 2 and the rounding to 128 bytes match the request made in get_memsize; a 120-byte output
  // takes 128 bytes in both.
  out->gpu_data =
      CNN_alloc_buffer(&alloc[2], cnn_layer_round128(cnn_blob_data_size(out)), CNN_ALIGN, 0);
  out->gpu_half_data = nullptr;
  if (out->gpu_data == nullptr) {
    CNN_LOG_STEP("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

// Reports the instance and the device output buffer. The table is cleared first, so a rejected
// shape leaves no old requests in it.
int32_t CNN_AXIS_SWAP_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  const int32_t r = CNN_AXIS_SWAP_compute_in_out_shape(nullptr, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0])),
                       CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_AXIS_SWAP_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[0]->gpu_data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Height is left out of the launch because shape inference has required it to be 1. The output
  // buffer needs room for n * c * w floats.
  const cnn_blob* in = layer->input_blobs[0];
  return cnn_axis_swap_launch(static_cast<const float*>(in->gpu_data),
                              static_cast<float*>(layer->output_blobs[0].gpu_data), in->shape[0],
                              in->shape[1], in->shape[3], cnn_layer_stream(layer));
}

CNN_SHAPE_STEP_SLOT(AXIS_SWAP)

}  // extern "C"
