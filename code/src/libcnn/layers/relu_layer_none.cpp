// ReLU_None: the rectifier into the layer's own output, leaving the
// producer's data as it was. A 5-D blob runs as (n, c, l*h, w).
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/relu_layer.h"
#include "libcnn/layers/relu_layer_common.h"
#include "libcnn/layers_cuda/relu_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

// Rectifies input 0 into a separate output, sharing parsing, shape and operand checks with the
// in-place layer. The shape step copies the description but not the device pointers, so the
// forward reads a.x and writes a.y as distinct operands. A nonzero slope takes the leaky kernel
// whatever the layout; with slope 0 the layout decides between the int8 kernel and cuDNN.
extern "C" int32_t CNN_RELUNONE_parse_param(const char* hyperparams, const void* paramblobs,
                                            cnn_layer_desc* desc, cnn_relu_model* model) {
  return CNN_RELU_parse_param(hyperparams, paramblobs, desc, model);
}

namespace {
struct relunone_record
    : cnn_defaults::Record<cnn_relu_model, CNN_RELU_RECORD_SIZE, cnn_defaults::kNeedDesc, 0> {
  static int32_t parse(const cnn_defaults::ModelArgs& a, cnn_relu_model* m) {
    // No 3-D flag is needed: the forward derives its height from the dims of the output alone.
    m->is_3d = 0;
    const int32_t st = CNN_RELUNONE_parse_param(a.hyper, a.blobs, a.desc, m);
    return st == CNN_STATUS_OK ? st : CNN_LAYER_FAIL(st);
  }
};
}  // namespace

CNN_RECORD_SLOTS(RELUNONE, relunone_record)

extern "C" int32_t CNN_RELUNONE_compute_in_out_shape(cnn_layer* layer) {
  // With true the output keeps its own device pointers, which is what leaves the producer's data
  // intact. The slope test needs the output type that this call sets.
  const int32_t st = relu_copy_shape(layer, true);
  return st == CNN_STATUS_OK ? relu_slope_limits(layer) : st;
}

CNN_ACT_OUTPUT_SLOTS(RELUNONE)

CNN_SHAPE_STEP_SLOT(RELUNONE)

int32_t CNN_RELUNONE_forward(void* priv, cnn_layer* layer) {
  relu_forward_args a;
  int32_t st = relu_forward_prepare(priv, layer, &a);
  if (st != CNN_STATUS_OK) return st;
  const relu_dims& d = a.dims;
  // l is 1 unless the blob is 5-D, so this is plain h for the rest. relu_forward_prepare() has
  // already bounded the product to 32 bits.
  const int32_t h = d.l * d.h;  // 5-D: l and h as one axis
  const float slope = a.model->negative_slope;
  if (slope != 0.0f) {  // a NaN slope too
    st = cnn_relunone_forward_cuda_neg(static_cast<const float*>(a.x), static_cast<float*>(a.y),
                                       a.type, a.format, d.n, d.c, h, d.w, a.stream, slope);
    if (st != CNN_STATUS_OK) CNN_LOG_STEP("cnn_relu_forward_cuda_neg", st);
    // This branch returns by itself, so it has to publish the format too, and only on success.
    if (st == CNN_STATUS_OK) layer->output_blobs[0].format = a.format;
    return st;
  }
  // Only a zero slope gets this far, so both roads below are plain rectifiers.
  if (a.format == CNN_FORMAT_NCHW_VEC) {
    st = cnn_relunone_forward_int8_vec_cuda(static_cast<const int8_t*>(a.x),
                                            static_cast<int8_t*>(a.y), d.n, d.c, h, d.w,
                                            a.stream, layer->desc->hw_type);
  } else {
    // Plain, or a padded layout over its whole planes, margins included.
    const bool plain = a.format == CNN_FORMAT_NCHW;
    st = cnn_relunone_forward_cudnn(layer->cuda_handle, a.x, a.y, a.type, d.n, d.c,
                                    plain ? h : d.padded_h, plain ? d.w : d.padded_w,
                                    qdev::CUDNN_ACTIVATION_RELU);
  }
  // Common to the int8 and the cuDNN road, so a failure of either is logged under this one name.
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_relu_forward_cudnn", st);
    return st;
  }
  layer->output_blobs[0].format = a.format;
  return CNN_STATUS_OK;
}
