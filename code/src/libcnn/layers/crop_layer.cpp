// Crop / CropQuantize: a window of input 0 whose sizes, from a chosen axis
// on, are those of input 1, starting at fixed offsets.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/layers_cuda/crop_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Offsets are indexed by absolute axis, not relative to axis. Those in front of axis stay 0, so
// these axes are taken from their start.
struct crop_model {
  int32_t axis;
  int32_t offset[4];
  int32_t offset_count;
};

struct crop_instance {
  crop_model* model;
};

constexpr uint64_t kRecordBytes = 128;
static_assert(sizeof(crop_model) <= kRecordBytes, "crop_model");

}  // namespace

extern "C" {

int32_t CNN_CROP_parse_params(const char* hyperparams, cnn_layer_desc* desc, crop_model* m) {
  if (desc->input_num < 2 || desc->output_num != 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Default axis, kept when the key or the whole text is absent. An axis of 4 is accepted and cuts
  // nothing, as the shape step then takes all four sizes from input 0.
  m->axis = 2;
  if (hyperparams != nullptr &&
      CNN_BASE_read_int(hyperparams, "axis", &m->axis) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (m->axis < 0 || m->axis > 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  std::memset(m->offset, 0, sizeof(m->offset));
  m->offset_count = 4;
  if (hyperparams != nullptr && CNN_BASE_find_param(hyperparams, "offset") != nullptr) {
    float v[4] = {0, 0, 0, 0};
    const int32_t read = cnn_read_float_list(hyperparams, "offset", v, 4 - m->axis);
    if (read == 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    for (int32_t i = 0; i < read; ++i) {
      // Written as a negated range test so that NaN fails as well. The float bound rounds to 2^31,
      // which therefore passes, and converting it to int32 would overflow; the next statement pins
      // such values to 2147483647.
      if (!(v[i] >= 0.0f && v[i] <= 2147483647.0f)) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
      // 2^31 is the nearest float to the upper bound.
      m->offset[m->axis + i] = v[i] >= 2147483520.0f ? 2147483647 : (int32_t)v[i];
    }
    // One value serves all cut axes: axis 2 with offset 8 gives 0, 0, 8, 8. Otherwise there must
    // be one value per cut axis, so axis 1 with two values fails because 1 + 2 is not 4.
    if (read == 1) {
      for (int32_t k = m->axis + 1; k < 4; ++k) m->offset[k] = m->offset[m->axis];
    } else if (m->axis + read != 4) {
      return CNN_STATUS_BAD_ARG;
    }
  }
  return CNN_STATUS_OK;
}

// Works out the output shape and refuses windows that leave input 0. Offsets can be as large as
// the int32 maximum, so the bounds test adds in 64 bits.
int32_t CNN_CROP_compute_in_out_shape(void* priv, cnn_layer* layer) {
  crop_instance* inst = static_cast<crop_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num < 2 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const crop_model* m = inst->model;
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* ref = layer->input_blobs[1];
  // The fp16 copy computes nothing.
  if (in->type == CNN_DT_FLT16) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  // The int8 copy reads the layer's packing: refused with the instance, as
  // the forward would.
  if (in->type == CNN_DT_INT8 &&
      (in->format != CNN_FORMAT_NCHW_VEC ||
       in->vec_align != CNN_BASE_get_vec_align(layer->desc->hw_type)))
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->type = in->type;
  out->format = in->format;
  // With axis 2, input 0 of (1, 64, 100, 100) and input 1 of (1, 21, 80, 90) give (1, 64, 80, 90).
  // Offsets of 10 then fit, since 10 + 80 and 10 + 90 do not exceed 100.
  for (int32_t i = 0; i < 4; ++i) out->shape[i] = i < m->axis ? in->shape[i] : ref->shape[i];
  out->shape[4] = 1;
  // The window lies inside input 0.
  for (int32_t i = 0; i < 4; ++i)
    if ((int64_t)m->offset[i] + out->shape[i] > in->shape[i])
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Copies the tail of the blob record, from fl_num to its end, from input to output. This depends
  // on the field order of cnn_blob: a field moved across fl_num changes what is inherited.
  const size_t from = offsetof(cnn_blob, fl_num);
  std::memcpy(reinterpret_cast<char*>(out) + from, reinterpret_cast<const char*>(in) + from,
              sizeof(cnn_blob) - from);
  // Set after the tail copy, so the packing of this hardware type stands whatever the copy brought
  // along.
  out->vec_align = CNN_BASE_get_vec_align(layer->desc->hw_type);
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(CROP, cnn_defaults::Parsed<crop_model, kRecordBytes, CNN_CROP_parse_params,
                                            cnn_defaults::kNeedDesc, cnn_defaults::kSizeReadsText>)

CNN_OUTPUT_SLOTS(CROP, crop_instance, kRecordBytes, cnn_layer_output_bytes)

int32_t CNN_CROP_forward(void* priv, cnn_layer* layer) {
  crop_instance* inst = static_cast<crop_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
  int32_t r;
  // Two copies exist, one for fp32 and one for packed int8. The shape step has already refused
  // fp16, so the second branch does not expect it.
  if (in->type == CNN_DT_FLT32) {
    r = crop_copy_new_launch(in, out, inst->model->offset, cnn_layer_stream(layer));
  } else {
    // The int8 copy reads the layer's packing; another one would be misread.
    if (in->format != CNN_FORMAT_NCHW_VEC || in->vec_align != vec)
      return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
    r = crop_copy_int8_tensorcore_launch(in, out, inst->model->offset, vec,
                                         cnn_layer_stream(layer));
  }
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  // The output's description is written again after a successful copy, so it matches the data just
  // produced even if the input's format changed since creation.
  out->format = in->format;
  out->type = in->type;
  out->vec_align = vec;
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(CROP)

}  // extern "C"
