// Unpooling (also registered as Upsample and UnpoolingQuantize): scatters
// input 0 to the positions of a scale-times larger plane that input 1, an
// index map in input 0's layout, names; int8 in the vec4 and vec32 layouts.
#include <algorithm>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_one_output.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/unpooling_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcuda/qdev_context.h"

namespace {

struct unpooling_model {
  int32_t scale;
  int32_t pad_out_h;
  int32_t pad_out_w;
  int32_t fl_layer_out;
  int32_t has_fl_layer_out;
};

struct unpooling_instance {
  unpooling_model* model;
};

constexpr uint64_t kBlockBytes = 128;
static_assert(sizeof(unpooling_model) <= kBlockBytes, "unpooling_model");

// The device request counts 4 bytes per element, but an int8 output with few
// channels is larger in its packed layout.
// Floats the index map must hold: one per element of input 0's layout.
uint64_t mask_floats(const cnn_blob* in) {
  if (in->type == CNN_DT_INT8) return cnn_blob_int8_size(in, in->vec_align);
  return (uint64_t)std::max(cnn_blob_count(in), 0);
}

}  // namespace

extern "C" {

int32_t CNN_UNPOOLING_parse_params(const char* hyperparams, unpooling_model* m) {
  m->scale = 2;
  m->pad_out_h = 0;
  m->pad_out_w = 0;
  int32_t fl = 0;
  m->has_fl_layer_out = CNN_BASE_get_fl_params(hyperparams, nullptr, &fl, nullptr) == CNN_STATUS_OK;
  m->fl_layer_out = m->has_fl_layer_out != 0 ? fl : 0;
  int32_t v = 0;
  if (CNN_BASE_read_int(hyperparams, "scale", &v) == 1) m->scale = v;
  if (CNN_BASE_read_int(hyperparams, "pad_out_h", &v) == 1) m->pad_out_h = v;
  if (CNN_BASE_read_int(hyperparams, "pad_out_w", &v) == 1) m->pad_out_w = v;
  return CNN_STATUS_OK;
}

// The int8 kernels read packed maps in a packing the hardware type selects
// (1: vec4, 2: vec32): asked by instance sizing, creation, reshape and the
// forward.
int32_t unpool_int8_limits(const cnn_layer* layer, const cnn_blob* in) {
  if (in->type != CNN_DT_INT8) return CNN_STATUS_OK;
  if (in->format != CNN_FORMAT_NCHW_VEC)
    return CNN_LAYER_STEP_FAIL("Not support", CNN_STATUS_NOT_SUPPORT);
  const int32_t hw = layer->desc->hw_type;
  if (hw != 1 && hw != 2)
    return CNN_LAYER_STEP_FAIL("Unknown hardware type", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_OK;
}

int32_t CNN_UNPOOLING_compute_in_out_shape(void* priv, cnn_layer* layer) {
  const unpooling_instance* inst = static_cast<const unpooling_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const unpooling_model* m = inst->model;
  if (layer->input_blobs_num != 2 || layer->output_blobs_num != 1 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* mask = layer->input_blobs[1];
  if (in->ndims != 4 || mask->ndims != 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The fp16 form would only clear its output.
  if (in->type == CNN_DT_FLT16)
    return CNN_LAYER_STEP_FAIL("not support fp16", CNN_STATUS_NOT_SUPPORT);
  const int32_t lim = unpool_int8_limits(layer, in);
  if (lim != CNN_STATUS_OK) return lim;
  if (m->has_fl_layer_out != 0 && in->fl[0] != m->fl_layer_out)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int64_t oh = (int64_t)m->scale * in->shape[2] - m->pad_out_h;
  const int64_t ow = (int64_t)m->scale * in->shape[3] - m->pad_out_w;
  if (oh < 0 || ow < 0 || oh > INT32_MAX || ow > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Every value of input 0 reads its index: the map must cover the layout.
  if (mask->type != CNN_DT_FLT32 || cnn_blob_data_size(mask) / 4 < mask_floats(in))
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
  out->vec_align = in->type == CNN_DT_INT8 ? CNN_BASE_get_vec_align(layer->desc->hw_type) : 0;
  out->fl_num = in->fl_num;
  std::memcpy(out->fl, in->fl, sizeof(out->fl));
  std::memcpy(out->fl_end, in->fl_end, sizeof(out->fl_end));
  out->real_channels = in->real_channels;
  if (m->has_fl_layer_out != 0) {
    out->fl_num = 1;
    out->fl[0] = m->fl_layer_out;
    out->fl_end[0] = in->shape[1];
    out->real_channels = in->shape[1];
    out->vec_align = CNN_BASE_get_vec_align(layer->desc->hw_type);
  }
  return CNN_STATUS_OK;
}

namespace {
struct unpooling_record : cnn_defaults::Record<unpooling_model, kBlockBytes,
                                               cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc> {
  static int32_t parse(const cnn_defaults::ModelArgs& a, unpooling_model* m) {
    CNN_UNPOOLING_parse_params(a.hyper, m);
    return CNN_STATUS_OK;
  }
};
}  // namespace

CNN_RECORD_SLOTS(UNPOOLING, unpooling_record)

CNN_OUTPUT_SLOTS(UNPOOLING, unpooling_instance, kBlockBytes, cnn_layer_output_bytes_min4)

int32_t CNN_UNPOOLING_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs_num < 2 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  const cnn_blob* mask = layer->input_blobs[1];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t async = layer->cuda_handle != nullptr ? layer->cuda_handle->stream.stream_flag : 0;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  int32_t r;
  if (in->type == CNN_DT_FLT32 || in->type == CNN_DT_FLT16) {
    r = UnpoolingForward32_launch(in, mask, out, 0, async, stream);
  } else if (in->type == CNN_DT_INT8) {
    r = unpool_int8_limits(layer, in);
    if (r != CNN_STATUS_OK) return r;
    const int32_t hw = layer->desc->hw_type;
    // The kernels read input 0 in the layer's packing.
    if (in->vec_align != CNN_BASE_get_vec_align(hw))
      return CNN_LAYER_STEP_FAIL("Not support", CNN_STATUS_NOT_SUPPORT);
    r = hw == 2 ? UnpoolingForward_vec32_launch(in, mask, out, 0, async, stream)
                : UnpoolingForward_vec4_launch(in, mask, out, 0, async, stream);
  } else {
    return CNN_STATUS_OK;
  }
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_unpooling_forward_cuda", r);
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(UNPOOLING)

}  // extern "C"
