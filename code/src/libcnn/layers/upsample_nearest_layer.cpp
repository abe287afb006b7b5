// UpsampleNearest (and UpsampleNearestQuantize): repeats every pixel factor
// times along both axes; fp32, or int8 packed in the layer's vec layout.
#include <algorithm>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_one_output.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/upsample_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

struct upsample_nearest_model {
  int32_t factor;
};

struct upsample_nearest_instance {
  upsample_nearest_model* model;
};

constexpr uint64_t kBlockBytes = 128;

}  // namespace

extern "C" {

// A factor below 1 would shrink nothing and divide by zero in the kernels.
int32_t CNN_UPSAMPLE_NEAREST_parse_params(const char* hyperparams, upsample_nearest_model* m) {
  m->factor = 2;
  int32_t v = 0;
  if (CNN_BASE_read_int(hyperparams, "factor", &v) == 1) m->factor = v;
  if (m->factor < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

int32_t CNN_UPSAMPLE_NEAREST_compute_in_out_shape(void* priv, cnn_layer* layer) {
  const upsample_nearest_instance* inst = static_cast<const upsample_nearest_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[0]->ndims != 4)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
  // fp16 would leave the output unwritten.
  if (in->type == CNN_DT_FLT16)
    return CNN_LAYER_STEP_FAIL("not support fp16", CNN_STATUS_NOT_SUPPORT);
  if (in->type != CNN_DT_FLT32 && in->type != CNN_DT_INT8)
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  // The int8 kernels read the input in the layer's packing.
  if (in->type == CNN_DT_INT8 && (in->format != CNN_FORMAT_NCHW_VEC || in->vec_align != vec))
    return CNN_LAYER_STEP_FAIL("Not support", CNN_STATUS_NOT_SUPPORT);
  const int64_t f = inst->model->factor;
  const int64_t oh = in->shape[2] * f, ow = in->shape[3] * f;
  if (in->shape[2] < 0 || in->shape[3] < 0 || oh > INT32_MAX || ow > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->shape[0] = in->shape[0];
  out->shape[1] = in->shape[1];
  out->shape[2] = (int32_t)oh;
  out->shape[3] = (int32_t)ow;
  out->shape[4] = 1;
  out->type = in->type;
  out->format = in->format;
  out->pad = cnn_blob_pad{0, 0, 0};
  cnn_blob_copy_int8_desc(out, in);
  out->vec_align = vec;
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(
    UPSAMPLE_NEAREST,
    cnn_defaults::Parsed<upsample_nearest_model, kBlockBytes, CNN_UPSAMPLE_NEAREST_parse_params,
                         cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc,
                         cnn_defaults::kSizeReadsText>)

CNN_OUTPUT_SLOTS(UPSAMPLE_NEAREST, upsample_nearest_instance, kBlockBytes,
                 cnn_layer_output_bytes_min4)

int32_t CNN_UPSAMPLE_NEAREST_forward(void* priv, cnn_layer* layer) {
  const upsample_nearest_instance* inst = static_cast<const upsample_nearest_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs_num < 1 || layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
  const int64_t count = in->type == CNN_DT_INT8 ? (int64_t)cnn_blob_int8_size(out, vec)
                                                : (int64_t)std::max(cnn_blob_count(out), 0);
  const int32_t r = nearest_neighbor_forward_launch(
      in->gpu_data, out->gpu_data, in->type, count, (float)inst->model->factor, in->shape[1],
      out->shape[2], out->shape[3], vec, cnn_layer_stream(layer));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_upsample_nearest_forward_cuda", r);
  out->format = in->format;
  out->type = in->type;
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(UPSAMPLE_NEAREST)

}  // extern "C"
