// FeatReshape (and FeatReshapeQuantize): 2 x 2 space to depth; every input
// channel becomes four output channels at half the height and width.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_one_output.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers_cuda/shape_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

struct feat_reshape_instance {
  int32_t* model;
};

constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kInstanceBytes = 256;

// The kernel moves int8, fp32 and fp16 elements: asked by instance sizing,
// creation, reshape and the forward.
int32_t feat_reshape_limits(int32_t type) {
  if (type == CNN_DT_INT8 || type == CNN_DT_FLT32 || type == CNN_DT_FLT16) return CNN_STATUS_OK;
  return CNN_LAYER_STEP_FAIL("cnn_feat_reshape_forward_cuda", CNN_STATUS_NOT_SUPPORT);
}

int32_t shape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num < 1 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[0]->ndims != 4 || layer->output_blobs_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  if (in->shape[0] < 0 || in->shape[1] < 0 || in->shape[1] > INT32_MAX / 4 || in->shape[2] < 0 ||
      in->shape[3] < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const int32_t lim = feat_reshape_limits(in->type);
  if (lim != CNN_STATUS_OK) return lim;
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->shape[0] = in->shape[0];
  out->shape[1] = 4 * in->shape[1];
  out->shape[2] = in->shape[2] / 2 + in->shape[2] % 2;
  out->shape[3] = in->shape[3] / 2 + in->shape[3] % 2;
  out->shape[4] = 1;
  out->type = in->type;
  out->format = in->format;
  out->pad = in->pad;
  cnn_blob_copy_int8_desc(out, in);
  for (int32_t g = 0; g < in->fl_num && g < CNN_MAX_FL; ++g) out->fl_end[g] = 4 * in->fl_end[g];
  out->real_channels = 4 * in->real_channels;
  out->vec_align = in->type == CNN_DT_INT8 ? CNN_BASE_get_vec_align(layer->desc->hw_type)
                                           : in->vec_align;
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

namespace {
struct feat_reshape_record : cnn_defaults::Record<int32_t, kModelBytes, cnn_defaults::kNeedDesc> {
  static int32_t parse(const cnn_defaults::ModelArgs& /*a*/, int32_t* m) {
    *m = 1;
    return CNN_STATUS_OK;
  }
};
}  // namespace

CNN_RECORD_SLOTS(FEAT_RESHAPE, feat_reshape_record)

int32_t CNN_FEAT_RESHAPE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  const int32_t r = cnn_layer_create_one_output<feat_reshape_instance>(layer, alloc, priv,
                                                                       kInstanceBytes, shape);
  if (r != CNN_STATUS_OK) return r;
  // Half maps are written through the half pointer.
  cnn_blob* out = &layer->output_blobs[0];
  if (out->type == CNN_DT_FLT16) out->gpu_half_data = out->gpu_data;
  return CNN_STATUS_OK;
}

int32_t CNN_FEAT_RESHAPE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_layer_memsize_one_output<feat_reshape_instance>(layer, tab, kInstanceBytes, shape);
}

int32_t CNN_FEAT_RESHAPE_reshape(void* priv, cnn_layer* layer) { return shape(priv, layer); }

int32_t CNN_FEAT_RESHAPE_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->input_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t lim = feat_reshape_limits(layer->input_blobs[0]->type);
  if (lim != CNN_STATUS_OK) return lim;
  const int32_t r = FeatReshapeForward8_launch(nullptr, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_feat_reshape_forward_cuda", r);
  return CNN_STATUS_OK;
}

}  // extern "C"
