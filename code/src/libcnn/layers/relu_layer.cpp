// ReLU and ReLU3D: the rectifier in place. The output names the producer's
// buffers, so the forward pass rewrites the producer's data.
#include <cstddef>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/relu_layer.h"
#include "libcnn/layers/relu_layer_common.h"
#include "libcnn/layers_cuda/relu_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

// Rectifies a blob in the producer's own buffers, choosing a kernel by slope, dimensionality and
// layout. The parameter text gives the slope and the layer type gives the 3-D flag; both sit in
// the model that shape checking and forward read. The shape step makes the output share the
// input's device pointers, and the forward relies on that when it passes one pointer as source and
// destination. Unsupported combinations are refused by relu_limits() and relu_slope_limits() at
// shape time, and the first is asked again in the forward.
extern "C" int32_t CNN_RELU_parse_param(const char* hyperparams, const void*, cnn_layer_desc*,
                                        cnn_relu_model* model) {
  model->negative_slope = 0.0f;
  if (hyperparams == nullptr) return CNN_STATUS_OK;
  float v = 0.0f;
  const int32_t st = CNN_BASE_read_float(hyperparams, "negative_slope", &v);
  if (st == CNN_STATUS_MODEL_ERR) {
    CNN_LOG_CODE(st);
    return st;
  }
  // Any status other than 1 or the error above leaves the default slope of 0, and parsing still
  // succeeds.
  if (st == 1) model->negative_slope = v;
  return CNN_STATUS_OK;
}

namespace {
struct relu_record
    : cnn_defaults::Record<cnn_relu_model, CNN_RELU_RECORD_SIZE, cnn_defaults::kNeedDesc, 0> {
  static int32_t parse(const cnn_defaults::ModelArgs& a, cnn_relu_model* m) {
    // Seven characters include the terminating zero, so this is an exact match: ReLU3D sets the
    // flag, a longer name that starts with it does not.
    m->is_3d = std::strncmp(a.desc->type, "ReLU3D", 7) == 0 ? 1 : 0;
    const int32_t st = CNN_RELU_parse_param(a.hyper, a.blobs, a.desc, m);
    return st == CNN_STATUS_OK ? st : CNN_LAYER_FAIL(st);
  }
};
}  // namespace

CNN_RECORD_SLOTS(RELU, relu_record)

namespace {

// 3-D maps (a 3-D model or a 5-D output) run on plain maps only: asked by
// instance sizing, creation, reshape and the forward.
int32_t relu_limits(const cnn_relu_model* m, const cnn_blob* out, int32_t format) {
  if (!(m->is_3d || out->ndims == 5) || format == CNN_FORMAT_NCHW) return CNN_STATUS_OK;
  CNN_LOG_MSG("not support.");
  return CNN_STATUS_NOT_SUPPORT;
}

}  // namespace

extern "C" int32_t CNN_RELU_compute_in_out_shape(cnn_layer* layer) {
  // With false the output takes over the input's device pointers, which is what makes the layer
  // run in place. The limits below read the output's type and dims, so they must come after this
  // copy.
  int32_t st = relu_copy_shape(layer, false);
  if (st == CNN_STATUS_OK) st = relu_slope_limits(layer);
  if (st != CNN_STATUS_OK) return st;
  const auto* m = static_cast<const cnn_relu_model*>(layer->desc->model_priv);
  // Without a model there is no slope or 3-D flag to test, so the shape alone is accepted.
  if (m == nullptr) return CNN_STATUS_OK;
  return relu_limits(m, &layer->output_blobs[0], layer->input_blobs[0]->format);
}

CNN_INPLACE_SLOTS(RELU)

CNN_SHAPE_STEP_SLOT(RELU)

namespace {

int32_t relu_int8(cnn_layer* layer, int8_t* data, const relu_dims& d, qdev::cudaStream_t stream) {
  // hw_type 2 selects the tensor-core kernel and any other value the vec4 one; a failure of either
  // is logged under the same name.
  const int32_t st = layer->desc->hw_type == 2
                         ? cnn_relu_forward_int8_tensor_core_cuda(data, d.n, d.c, d.h, d.w, stream)
                         : cnn_relu_forward_int8_vec_cuda_vec4(data, d.n, d.c, d.h, d.w, stream);
  if (st != CNN_STATUS_OK) CNN_LOG_STEP("cnn_relu_forward_int8_vec_cuda", st);
  return st;
}

// h is passed apart from d so that a 3-D caller can give l * h in its place; the same pointer
// serves as source and destination.
int32_t relu_leaky(void* data, int32_t type, int32_t format, const relu_dims& d, int32_t h,
                   qdev::cudaStream_t stream, float slope) {
  float* x = static_cast<float*>(data);
  const int32_t st = cnn_relu_forward_cuda_neg(x, x, type, format, d.n, d.c, h, d.w, stream, slope);
  if (st != CNN_STATUS_OK) CNN_LOG_STEP("cnn_relu_forward_cuda_neg", st);
  return st;
}

}  // namespace

int32_t CNN_RELU_forward(void* priv, cnn_layer* layer) {
  relu_forward_args a;
  int32_t st = relu_forward_prepare(priv, layer, &a);
  if (st != CNN_STATUS_OK) return st;
  const cnn_relu_model* m = a.model;
  cnn_blob* out = &layer->output_blobs[0];
  void* data = a.y;
  const relu_dims& d = a.dims;
  const float slope = m->negative_slope;
  // The layout is taken from the input at run time, so the limit is tested again before any data
  // is touched.
  st = relu_limits(m, out, a.format);
  if (st != CNN_STATUS_OK) return st;
  if (m->is_3d || out->ndims == 5) {
    // A leaky 3-D rectifier runs over l and h as one axis.
    if (slope != 0.0f) {
      // The product cannot overflow, as relu_forward_prepare() refuses l * h above INT32_MAX. Four
      // slices of height 16 run as height 64.
      st = relu_leaky(data, a.type, a.format, d, d.l * d.h, a.stream, slope);
    } else {
      st = cnn_relu_forward_cudnn_3d(layer->cuda_handle, data, data, a.type, d.n, d.c, d.l, d.h,
                                     d.w, qdev::CUDNN_ACTIVATION_RELU);
      if (st != CNN_STATUS_OK) CNN_LOG_STEP("cnn_relu_forward_cudnn", st);
    }
  } else if (slope != 0.0f) {  // a NaN slope too
    st = relu_leaky(data, a.type, a.format, d, d.h, a.stream, slope);
  } else if (a.format == CNN_FORMAT_NCHW_VEC) {
    // Reached with slope 0 only, because the leaky branch is tested first.
    st = relu_int8(layer, static_cast<int8_t*>(data), d, a.stream);
  } else {
    // Plain, or a padded layout over its whole planes, margins included.
    const int32_t h = a.format == CNN_FORMAT_NCHW ? d.h : d.padded_h;
    // The padded plane must be described at its full size, or the rows would be taken at the wrong
    // offsets: a width of 30 with a pad of 1 is stored as 32.
    const int32_t w = a.format == CNN_FORMAT_NCHW ? d.w : d.padded_w;
    st = cnn_relu_forward_cudnn(layer->cuda_handle, data, data, a.type, d.n, d.c, h, w,
                                qdev::CUDNN_ACTIVATION_RELU);
    if (st != CNN_STATUS_OK) CNN_LOG_STEP("cnn_relu_forward_cudnn", st);
  }
  // The format is published only after success, so a failed run leaves the blob's format as it
  // was.
  if (st == CNN_STATUS_OK) out->format = a.format;
  return st;
}
