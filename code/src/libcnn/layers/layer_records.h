// A layer unit's host records: its model record and its instance record are
// carved zero-filled from allocator [0], and an instance record's first word
// is the model (desc->model_priv). Layer units carve and size them through
// these so the size asked for in a memory table and the size carved stay one
// number; the caller logs and returns CNN_STATUS_MEM_FAIL on a null record.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_base.h"

// Carved blocks are whole multiples of 128 bytes.
constexpr uint64_t cnn_layer_round128(uint64_t v) { return (v + 127) / 128 * 128; }

// Zero-filled record from allocator [0]; null when it is exhausted.
template <typename T = void>
inline T* cnn_layer_carve_record(cnn_allocator* alloc, uint64_t bytes) {
  return static_cast<T*>(CNN_alloc_buffer(&alloc[0], bytes, CNN_ALIGN, 1));
}

// Instance record whose `model` member (its first) points at the layer's model.
template <typename T>
inline T* cnn_layer_carve_instance(cnn_allocator* alloc, uint64_t bytes, const cnn_layer* layer) {
  T* inst = cnn_layer_carve_record<T>(alloc, bytes);
  if (inst != nullptr) inst->model = static_cast<decltype(inst->model)>(layer->desc->model_priv);
  return inst;
}

// Instance record that is only the model pointer in its first word.
inline void** cnn_layer_carve_model_slot(cnn_allocator* alloc, uint64_t bytes,
                                         const cnn_layer* layer) {
  void** rec = cnn_layer_carve_record<void*>(alloc, bytes);
  if (rec != nullptr) rec[0] = layer->desc->model_priv;
  return rec;
}

// Every memory-table entry empty.
inline void cnn_layer_clear_tabs(mem_tab* tab) {
  for (int i = 0; i < CNN_MEM_TAB_NUM; ++i) CNN_BASE_set_mem_tab(&tab[i], 0, 0, 0, 0);
}

// Entry [0]: one host record of `bytes`.
inline void cnn_layer_record_tab(mem_tab* tab, uint64_t bytes) {
  CNN_BASE_set_mem_tab(&tab[0], bytes, CNN_ALIGN, 1, CNN_MEM_LOC_HOST);
}
