// Dropout: the identity at inference. In place: the output is input 0's data.
#include <cstddef>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {
// Size of the blank model record and of the instance record that create carves.
constexpr uint64_t kRecordBytes = 128;
}

// Makes the output a second view of the input: same shape, type, layout and data pointers. The
// pointers are copied by value, so this has to run again whenever the input's buffers move.
int32_t CNN_DROPOUT_compute_in_out_shape(cnn_layer* layer) {
  if (layer == nullptr || layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = in->ndims;
  std::memcpy(out->shape, in->shape, sizeof(out->shape));
  out->type = in->type;
  out->format = in->format;
  // No output memory is allocated; the input blob keeps ownership, and writing to either blob
  // changes both.
  out->host_data = in->host_data;
  out->gpu_data = in->gpu_data;
  out->gpu_half_data = in->gpu_half_data;
  cnn_blob_copy_int8_desc(out, in);
  out->vec_align = CNN_BASE_get_vec_align(layer->desc->hw_type);
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(DROPOUT, cnn_defaults::BlankRecord<kRecordBytes>)

int32_t CNN_DROPOUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || priv == nullptr || alloc == nullptr || layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  void** rec = cnn_layer_carve_model_slot(alloc, kRecordBytes, layer);
  if (rec == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  *priv = rec;
  return CNN_DROPOUT_compute_in_out_shape(layer);
}

// The model's sizing slot is reused, with null for the text and description, because the instance
// record has the same size. No data block is requested since the output borrows the input's.
int32_t CNN_DROPOUT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  int32_t st = CNN_DROPOUT_get_model_memsize(nullptr, nullptr, nullptr, tab);
  if (st != CNN_STATUS_OK) return st;
  return CNN_DROPOUT_compute_in_out_shape(layer);
}

// Nothing to compute, but the net resets output formats before each forward:
// the output keeps naming the layout its shared data really has.
int32_t CNN_DROPOUT_forward(void*, cnn_layer* layer) {
  // A layer of another form is passed over without an error, as the shape step has already refused
  // it.
  if (layer != nullptr && layer->input_blobs_num == 1 && layer->output_blobs_num == 1 &&
      layer->input_blobs[0] != nullptr) {
    layer->output_blobs[0].format = layer->input_blobs[0]->format;
  }
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(DROPOUT)
