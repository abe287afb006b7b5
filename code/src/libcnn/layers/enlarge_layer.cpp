// Enlarge: each row band, as tall as the input, cut into square h x h
// windows at a fixed stride along the width and laid side by side.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/enlarge_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

struct enlarge_model {
  int32_t stride;
};

struct enlarge_instance {
  enlarge_model* model;
};

constexpr uint64_t kBlockBytes = 128;

uint64_t outputs_bytes(const cnn_layer* layer) {
  uint64_t sum = 0;
  for (int32_t i = 0; i < layer->output_blobs_num && i < CNN_MAX_OUTPUT_BLOBS; ++i)
    sum += cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[i]));
  return sum;
}

}  // namespace

extern "C" {

int32_t CNN_ENLARGE_parse_params(const char* hyperparams, enlarge_model* m) {
  if (CNN_BASE_read_int(hyperparams, "stride", &m->stride) != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Every window must lie inside the row; the kernel reads the windows straight
// from it, so the row may be of any length.
int32_t CNN_ENLARGE_compute_in_out_shape(void* priv, cnn_layer* layer) {
  const enlarge_instance* inst = static_cast<const enlarge_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->input_blobs[0] == nullptr ||
      layer->output_blobs_num < 1 || layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const int32_t S = inst->model->stride;
  if (S <= 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_NOT_SUPPORT);
  const int64_t h = in->shape[2], w = in->shape[3];
  if (h <= 0 || w < h) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int64_t K = (w - h) / S + 1;
  if (h * K > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = in->ndims;
  out->shape[0] = in->shape[0];
  out->shape[1] = in->shape[1];
  out->shape[2] = in->shape[2];
  out->shape[3] = (int32_t)(h * K);
  out->shape[4] = 1;
  out->type = in->type;
  out->format = CNN_FORMAT_NCHW;
  out->pad = cnn_blob_pad{0, 0, 0};
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(ENLARGE, cnn_defaults::Parsed<enlarge_model, kBlockBytes, CNN_ENLARGE_parse_params,
                                               cnn_defaults::kNeedDesc>)

int32_t CNN_ENLARGE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  enlarge_instance* inst = cnn_layer_carve_instance<enlarge_instance>(alloc, kBlockBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_ENLARGE_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  for (int32_t i = 0; i < layer->output_blobs_num && i < CNN_MAX_OUTPUT_BLOBS; ++i) {
    r = cnn_alloc_blob_buffer(&layer->output_blobs[i], nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_ENLARGE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  enlarge_instance inst{static_cast<enlarge_model*>(layer->desc->model_priv)};
  const int32_t r = CNN_ENLARGE_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kBlockBytes);
  CNN_BASE_set_mem_tab(&tab[2], outputs_bytes(layer), CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_ENLARGE_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t r = compute_enlarge_data_launch(layer, priv);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(ENLARGE)

}  // extern "C"
