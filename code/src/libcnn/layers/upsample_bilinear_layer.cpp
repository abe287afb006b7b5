// UpsampleBilinear: resamples fp32 planes to a fixed size or by a scale,
// bilinearly at half-pixel centres or by nearest pixel. The sizes live in
// each instance, so reshaping one instance leaves the others alone.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/upsample_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

struct upsample_bilinear_model {
  int32_t nearest;
  int32_t output_h, output_w;
  float scale;
};

// The launcher reads the sizes through the first member.
struct upsample_bilinear_instance {
  cnn_upsample_params* sizes;
  const upsample_bilinear_model* model;
  cnn_upsample_params own;
};

constexpr uint64_t kBlockBytes = 128;
static_assert(sizeof(upsample_bilinear_instance) <= kBlockBytes, "upsample_bilinear_instance");

// The value just behind the key and its separator; 0 absent, 1 read, -1
// unreadable.
int read_after(const char* text, const char* key, const char* fmt, void* value) {
  const char* at = std::strstr(text, key);
  if (at == nullptr) return 0;
  at += std::strlen(key);
  if (*at == '\0') return -1;
  return std::sscanf(at + 1, fmt, value) == 1 ? 1 : -1;
}

}  // namespace

extern "C" {

int32_t CNN_UPSAMPLE_BILINEAR_parse_params(const char* hyperparams, upsample_bilinear_model* m) {
  *m = upsample_bilinear_model{0, 0, 0, 0.0f};
  const char* t = hyperparams != nullptr ? hyperparams : "";
  if (read_after(t, "output_h", "%d", &m->output_h) < 0 ||
      read_after(t, "output_w", "%d", &m->output_w) < 0 ||
      read_after(t, "scale", "%f", &m->scale) < 0 ||
      read_after(t, "nearest", "%d", &m->nearest) < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t CNN_UPSAMPLE_BILINEAR_compute_in_out_shape(void* priv, cnn_layer* layer) {
  upsample_bilinear_instance* inst = static_cast<upsample_bilinear_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || inst->sizes == nullptr || layer == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  // Only fp32 planes are read.
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_STEP_FAIL("not support", CNN_STATUS_NOT_SUPPORT);
  const upsample_bilinear_model* m = inst->model;
  cnn_upsample_params* s = inst->sizes;
  s->nearest = m->nearest;
  s->in_h = in->shape[2];
  s->in_w = in->shape[3];
  if (m->scale > 0) {
    s->output_h = (int32_t)std::floor((float)in->shape[2] * m->scale);
    s->output_w = (int32_t)std::floor((float)in->shape[3] * m->scale);
  } else {
    s->output_h = m->output_h;
    s->output_w = m->output_w;
  }
  if (s->output_h <= 0 || s->output_w <= 0 || s->in_h <= 0 || s->in_w <= 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->shape[0] = in->shape[0];
  out->shape[1] = in->shape[1];
  out->shape[2] = s->output_h;
  out->shape[3] = s->output_w;
  out->shape[4] = 1;
  out->type = CNN_DT_FLT32;
  out->format = CNN_FORMAT_NCHW;
  out->pad = cnn_blob_pad{0, 0, 0};
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(
    UPSAMPLE_BILINEAR,
    cnn_defaults::Parsed<upsample_bilinear_model, kBlockBytes, CNN_UPSAMPLE_BILINEAR_parse_params,
                         cnn_defaults::kNeedDesc, cnn_defaults::kSizeReadsText>)

int32_t CNN_UPSAMPLE_BILINEAR_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  upsample_bilinear_instance* inst =
      cnn_layer_carve_instance<upsample_bilinear_instance>(alloc, kBlockBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  inst->sizes = &inst->own;
  const int32_t r = CNN_UPSAMPLE_BILINEAR_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* out = &layer->output_blobs[0];
  out->gpu_data =
      CNN_alloc_buffer(&alloc[2], cnn_layer_round128(cnn_blob_data_size(out)), CNN_ALIGN, 0);
  out->gpu_half_data = nullptr;
  if (out->gpu_data == nullptr)
    return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_UPSAMPLE_BILINEAR_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  upsample_bilinear_instance inst{};
  inst.model = static_cast<const upsample_bilinear_model*>(layer->desc->model_priv);
  inst.sizes = &inst.own;
  const int32_t r = CNN_UPSAMPLE_BILINEAR_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kBlockBytes);
  CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0])),
                       CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_UPSAMPLE_BILINEAR_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->input_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t r =
      bilinear_interpolation_launch(layer->input_blobs[0], &layer->output_blobs[0], priv, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_upsample_forward_cuda", r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(UPSAMPLE_BILINEAR)

}  // extern "C"
