// Shared steps of the rectifier layers.
#include "libcnn/layers/relu_layer_common.h"

#include <cstddef>
#include <cstring>

#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

// Holds the checks and bookkeeping that the in-place and the separate-output rectifiers have in
// common. Creation carves a slot that leads to the model, and relu_forward_prepare() later reads
// the model back through that slot. relu_copy_shape() decides whether the output shares the
// input's device data, and it must run before relu_slope_limits(), which looks at the output's
// type. Each step logs its own failure and returns the status, so callers only pass it on.
int32_t relu_host_tabs(mem_tab* tab) {
  if (tab == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  cnn_layer_clear_tabs(tab);
  cnn_layer_record_tab(tab, CNN_RELU_RECORD_SIZE);
  return CNN_STATUS_OK;
}

int32_t relu_create_record(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  // Any equal, nonzero number of inputs and outputs passes here; the shape and forward steps
  // demand exactly one of each.
  if (layer->input_blobs_num != layer->output_blobs_num || layer->input_blobs_num == 0) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  void** rec = cnn_layer_carve_model_slot(alloc, CNN_RELU_RECORD_SIZE, layer);
  if (rec == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  *priv = rec;
  return CNN_STATUS_OK;
}

int32_t relu_copy_shape(cnn_layer* layer, bool own_data) {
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
  // The whole array is copied, entries past ndims included.
  std::memcpy(out->shape, in->shape, sizeof(out->shape));
  out->type = in->type;
  out->format = in->format;
  // The output's data has the input's layout, margins included.
  out->pad = in->pad;
  // Host data is shared in both modes; own_data concerns the device pointers and the alignment
  // only.
  out->host_data = in->host_data;
  if (own_data) {
    out->vec_align = CNN_BASE_get_vec_align(layer->desc->hw_type);
  } else {
    out->gpu_data = in->gpu_data;
    out->gpu_half_data = in->gpu_half_data;
    out->vec_align = in->vec_align;
  }
  cnn_blob_copy_int8_desc(out, in);
  return CNN_STATUS_OK;
}

int32_t relu_slope_limits(const cnn_layer* layer) {
  const auto* m = static_cast<const cnn_relu_model*>(layer->desc->model_priv);
  // A null model or a zero slope passes for any type. The comparison with 0 is false for NaN, so a
  // NaN slope goes on to the int8 test.
  if (m == nullptr || m->negative_slope == 0.0f || layer->output_blobs[0].type != CNN_DT_INT8)
    return CNN_STATUS_OK;
  CNN_LOG_MSG("int8 not implement");
  return CNN_STATUS_NOT_SUPPORT;
}

// Fills the operands in order and may leave them partly set on failure, so they are valid only
// when the status is OK.
int32_t relu_forward_prepare(void* priv, cnn_layer* layer, relu_forward_args* a) {
  if (priv == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->cuda_handle == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* out = &layer->output_blobs[0];
  // priv is the slot made at creation, which holds the model pointer, hence the double
  // indirection.
  a->model = *static_cast<cnn_relu_model* const*>(priv);
  const bool half = out->type == CNN_DT_FLT16;
  // The output's type selects the pointer for both sides, so source and destination have the same
  // element width.
  a->x = half ? in->gpu_half_data : in->gpu_data;
  a->y = half ? out->gpu_half_data : out->gpu_data;
  a->type = out->type;
  a->format = in->format;
  a->stream = layer->cuda_handle->stream.qor_stream_handle;
  int32_t s[5] = {1, 1, 1, 1, 1};
  // Clamped to 0 through 5, so the loop cannot run past s. Axes not present stay 1: a 2-D blob of
  // 8 by 10 becomes n 8, c 10, l 1, h 1, w 1.
  const int nd = out->ndims < 0 ? 0 : (out->ndims > 5 ? 5 : out->ndims);
  for (int i = 0; i < nd; ++i) s[i] = out->shape[i];
  relu_dims& d = a->dims;
  if (nd == 5) {
    d = relu_dims{s[0], s[1], s[2], s[3], s[4], 0, 0};
  } else {
    d = relu_dims{s[0], s[1], 1, s[2], s[3], 0, 0};
  }
  // Worked out in 64 bits so that the range check sees the true value and not a wrapped one. A
  // height of 30 with a pad of 1 gives 32.
  const int64_t ph = (int64_t)d.h + 2 * (int64_t)out->pad.pad_h;
  const int64_t pw = (int64_t)d.w + 2 * (int64_t)out->pad.pad_w;
  const int64_t lh = (int64_t)d.l * d.h;
  // Zero dims pass; negative ones are refused. Bounding l * h here lets the forwards multiply the
  // two in 32 bits.
  if (d.n < 0 || d.c < 0 || d.l < 0 || d.h < 0 || d.w < 0 || ph < 0 || pw < 0 || ph > INT32_MAX ||
      pw > INT32_MAX || lh > INT32_MAX) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  d.padded_h = (int32_t)ph;
  d.padded_w = (int32_t)pw;
  if (a->y == nullptr || a->x == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_DEV_PTR);
    return CNN_STATUS_NULL_DEV_PTR;
  }
  return CNN_STATUS_OK;
}
