// SeqMask: no inputs; a mask of ones, max_length steps by batch_size
// sequences, at the front of a fixed 640-value host output.
#include <algorithm>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

constexpr uint64_t kRecordBytes = 128;
constexpr int64_t kMaskValues = 10 * 64;

struct seq_mask_model {
  int32_t batch_size;
  int32_t max_length;
};

struct seq_mask_instance {
  seq_mask_model* model;
};

// The mask must fit the output; a non-positive count writes nothing.
int32_t shape_output(const seq_mask_model* m, cnn_layer* layer) {
  if (m == nullptr || layer->output_blobs_num < 1) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (m->batch_size > 0 && m->max_length > 0 &&
      (int64_t)m->batch_size * m->max_length > kMaskValues)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->type = CNN_DT_FLT32;
  out->format = CNN_FORMAT_NCHW;
  out->shape[0] = 1;
  out->shape[1] = 1;
  out->shape[2] = 10;
  out->shape[3] = 64;
  out->shape[4] = 1;
  return CNN_STATUS_OK;
}

int32_t read_key(const char* text, const char* key, int32_t* v) {
  const int32_t r = CNN_BASE_read_int(text, key, v);
  if (r == 0) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

seq_mask_model* model_of(const cnn_layer* layer) {
  return layer->desc != nullptr ? static_cast<seq_mask_model*>(layer->desc->model_priv) : nullptr;
}

}  // namespace

namespace {
struct seq_mask_record
    : cnn_defaults::Record<seq_mask_model, kRecordBytes, cnn_defaults::kNeedHyper, 0> {
  static int32_t parse(const cnn_defaults::ModelArgs& a, seq_mask_model* m) {
    int32_t r = read_key(a.hyper, "batch_size", &m->batch_size);
    if (r == CNN_STATUS_OK) r = read_key(a.hyper, "max_length", &m->max_length);
    return r;
  }
};
}  // namespace

CNN_RECORD_SLOTS(SEQMASK, seq_mask_record)

int32_t CNN_SEQMASK_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = cnn_layer_carve_record<seq_mask_instance>(alloc, kRecordBytes);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  inst->model = model_of(layer);
  int32_t r = shape_output(inst->model, layer);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], &alloc[1], nullptr, CNN_ALIGN, 0);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_alloc_blob_buffer failed", r);
    return r;
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_SEQMASK_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  const int32_t r = shape_output(model_of(layer), layer);
  if (r != CNN_STATUS_OK) return r;
  const uint64_t bytes = (cnn_blob_size_by_type(&layer->output_blobs[0]) + 127) / 128 * 128;
  cnn_layer_record_tab(tab, kRecordBytes);
  // The mask is written by the host.
  CNN_BASE_set_mem_tab(&tab[1], bytes, CNN_ALIGN, 1, CNN_MEM_LOC_HOST);
  return CNN_STATUS_OK;
}

int32_t CNN_SEQMASK_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->output_blobs[0].host_data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const seq_mask_model* m = static_cast<seq_mask_instance*>(priv)->model;
  float* out = static_cast<float*>(layer->output_blobs[0].host_data);
  // Past the mask the values are 0, not what the block held before.
  std::fill(out, out + cnn_blob_count(&layer->output_blobs[0]), 0.0f);
  for (int32_t i = 0; i < m->max_length; ++i)
    for (int32_t j = 0; j < m->batch_size; ++j) out[(int64_t)i * m->batch_size + j] = 1.0f;
  return CNN_STATUS_OK;
}

int32_t CNN_SEQMASK_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  return shape_output(static_cast<seq_mask_instance*>(priv)->model, layer);
}
