// Resample: input 0 resized to input 1's height and width by nearest
// sampling; input 1 only gives the size.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/resize_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

// The layer has no settings of its own, so this record only marks that a model was built; nothing
// in the shape step or the forward reads it.
struct resample_model {
  int32_t built;
};

struct resample_instance {
  resample_model* model;
};

// Both the model record and the instance use this size. get_memsize and create must keep using the
// same value, or the block asked for and the block carved differ.
constexpr uint64_t kBlockBytes = 128;

}  // namespace

extern "C" {

// The first argument is ignored, which is why get_memsize can pass nullptr before an instance
// exists. The output blob is written after the last check, so a refused layer leaves it untouched.
int32_t CNN_RESAMPLE_compute_in_out_shape(void*, cnn_layer* layer) {
  if (layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 2 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* size = layer->input_blobs[1];
  if (in->ndims != 4 || size->ndims != 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The kernel reads plain floats.
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_NOT_SUPPORT);
  // Input 1's type is not checked because only its sizes are read.
  if (in->shape[2] <= 0 || in->shape[3] <= 0 || size->shape[2] <= 0 || size->shape[3] <= 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  // Batch and channels come from input 0, height and width from input 1: (2, 16, 20, 30) with (1,
  // 8, 40, 60) gives (2, 16, 40, 60).
  out->shape[0] = in->shape[0];
  out->shape[1] = in->shape[1];
  out->shape[2] = size->shape[2];
  out->shape[3] = size->shape[3];
  out->shape[4] = 1;
  out->type = CNN_DT_FLT32;
  out->format = CNN_FORMAT_NCHW;
  out->pad = cnn_blob_pad{0, 0, 0};
  return CNN_STATUS_OK;
}

namespace {
struct resample_record
    : cnn_defaults::Record<resample_model, kBlockBytes, cnn_defaults::kNeedDesc> {
  // No text is parsed, so this step cannot fail.
  static int32_t parse(const cnn_defaults::ModelArgs& /*a*/, resample_model* m) {
    m->built = 1;
    return CNN_STATUS_OK;
  }
};
}  // namespace

CNN_RECORD_SLOTS(RESAMPLE, resample_record)

int32_t CNN_RESAMPLE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  resample_instance* inst = cnn_layer_carve_instance<resample_instance>(alloc, kBlockBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // The shape has to be set before the buffer is allocated, since the allocation takes its size
  // from the output blob.
  int32_t r = CNN_RESAMPLE_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  // Slot 2 here pairs with tab[2] in get_memsize; the two indexes must change together.
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_RESAMPLE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  const int32_t r = CNN_RESAMPLE_compute_in_out_shape(nullptr, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kBlockBytes);
  // The size is read from the output blob that the shape step above has just filled.
  CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0])),
                       CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_RESAMPLE_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Input 1 is not passed on: its height and width already sit in the output blob's shape, so the
  // shape step must have run for the current inputs.
  const int32_t r = ResampleForward_launch(layer->input_blobs[0], &layer->output_blobs[0], priv,
                                           cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_resample_forward_cuda", r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(RESAMPLE)

}  // extern "C"
