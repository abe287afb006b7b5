// Instance creation and sizing of a layer whose instance record holds only
// its model pointer and whose one output has device data of its own, sized
// by the output shape that the layer's shape step writes. One code path for
// the query and the creation, so that they cannot disagree.
#pragma once

#include <cstdint>

#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/net/cnn_base.h"

typedef int32_t (*cnn_layer_shape_fn)(void* priv, cnn_layer* layer);
typedef uint64_t (*cnn_layer_bytes_fn)(const cnn_layer* layer);

inline uint64_t cnn_layer_output_bytes(const cnn_layer* layer) {
  return cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0]));
}

// For outputs whose kernels write 4-byte elements whatever the data type:
// the larger of 4 bytes per element and the data size.
inline uint64_t cnn_layer_output_bytes_min4(const cnn_layer* layer) {
  const cnn_blob* out = &layer->output_blobs[0];
  const int64_t n = cnn_blob_count(out);
  const uint64_t count = n > 0 ? (uint64_t)n : 0;
  const uint64_t data = cnn_blob_data_size(out);
  return cnn_layer_round128(4 * count > data ? 4 * count : data);
}

template <typename Inst>
int32_t cnn_layer_create_one_output(cnn_layer* layer, cnn_allocator* alloc, void** priv,
                                    uint64_t inst_bytes, cnn_layer_shape_fn shape,
                                    cnn_layer_bytes_fn bytes = cnn_layer_output_bytes) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  Inst* inst = cnn_layer_carve_instance<Inst>(alloc, inst_bytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const int32_t r = shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* out = &layer->output_blobs[0];
  out->host_data = nullptr;
  out->gpu_half_data = nullptr;
  out->gpu_data = CNN_alloc_buffer(&alloc[2], bytes(layer), CNN_ALIGN, 0);
  if (out->gpu_data == nullptr)
    return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", CNN_STATUS_MEM_FAIL);
  *priv = inst;
  return CNN_STATUS_OK;
}

template <typename Inst>
int32_t cnn_layer_memsize_one_output(cnn_layer* layer, mem_tab* tab, uint64_t inst_bytes,
                                     cnn_layer_shape_fn shape,
                                     cnn_layer_bytes_fn bytes = cnn_layer_output_bytes) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  Inst inst{};
  inst.model = static_cast<decltype(inst.model)>(layer->desc->model_priv);
  const int32_t r = shape(&inst, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, inst_bytes);
  CNN_BASE_set_mem_tab(&tab[2], bytes(layer), CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}
