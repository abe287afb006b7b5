// Sigmoid: the logistic function into the layer's own output, leaving the
// producer's data as it was; fp32 and fp16 through the dnn library, int8 vec
// data requantised to fl_layer_out by the engine's kernel.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/relu_layer.h"
#include "libcnn/layers/relu_layer_common.h"
#include "libcnn/layers/tanh_layer.h"
#include "libcnn/layers_cuda/sigmoid_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

extern "C" int32_t CNN_SIGMOID_parse_param(const char* hyperparams, const void* paramblobs,
                                           cnn_layer_desc* desc, cnn_sigmoid_model* model) {
  return CNN_TANH_parse_param(hyperparams, paramblobs, desc, model);
}

CNN_RECORD_SLOTS(
    SIGMOID,
    cnn_defaults::LogsParse<
        cnn_defaults::Parsed<cnn_sigmoid_model, CNN_TANH_RECORD_SIZE, CNN_SIGMOID_parse_param,
                             cnn_defaults::kNeedDesc, cnn_defaults::kSizeSkipsText, 0>>)

namespace {

// Packed int8 needs both fixed-point lengths, and only packed and plain maps
// have a kernel. Instance sizing, creation, reshape and the forward ask here;
// the input's own length is checked by the forward.
int32_t sigmoid_limits(const cnn_sigmoid_model* m, const cnn_blob* in) {
  if (in->format == CNN_FORMAT_NCHW_VEC) {
    if (m != nullptr && m->has_fl) return CNN_STATUS_OK;
    CNN_LOG_MSG("not implement. Not support input INT8, but FP32 out.");
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (in->format == CNN_FORMAT_NCHW) return CNN_STATUS_OK;
  CNN_LOG_MSG("format not implement");
  return CNN_STATUS_NOT_SUPPORT;
}

}  // namespace

extern "C" int32_t CNN_SIGMOID_compute_in_out_shape(cnn_layer* layer) {
  int32_t st = relu_copy_shape(layer, true);
  if (st != CNN_STATUS_OK) return st;
  const auto* m = static_cast<const cnn_sigmoid_model*>(layer->desc->model_priv);
  st = sigmoid_limits(m, layer->input_blobs[0]);
  if (st != CNN_STATUS_OK) return st;
  if (m != nullptr && m->has_fl)
    cnn_tanh_set_int8_desc(&layer->output_blobs[0], m, layer->desc->hw_type);
  return CNN_STATUS_OK;
}

CNN_ACT_OUTPUT_SLOTS(SIGMOID)

CNN_SHAPE_STEP_SLOT(SIGMOID)

int32_t CNN_SIGMOID_forward(void* priv, cnn_layer* layer) {
  int32_t st = cnn_act_forward_check(priv, layer);
  if (st != CNN_STATUS_OK) return st;
  const cnn_sigmoid_model* m = *static_cast<cnn_sigmoid_model* const*>(priv);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  int32_t n, c, h, w;
  if (!cnn_act_dims(out, &n, &c, &h, &w)) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  const bool half = out->type == CNN_DT_FLT16;
  const void* x = half ? in->gpu_half_data : in->gpu_data;
  void* y = half ? out->gpu_half_data : out->gpu_data;
  st = sigmoid_limits(m, in);
  if (st != CNN_STATUS_OK) return st;
  if (in->format == CNN_FORMAT_NCHW_VEC) {
    if (m->fl_layer_in != in->fl[0]) {
      CNN_LOG_MSG("fl_in error.");
      return CNN_STATUS_NOT_SUPPORT;
    }
    const int8_t* qx = static_cast<const int8_t*>(x);
    int8_t* qy = static_cast<int8_t*>(y);
    const qdev::cudaStream_t stream = layer->cuda_handle->stream.qor_stream_handle;
    st = layer->desc->hw_type == 2
             ? cnn_sigmoid_forward_int8_tensor_core_launch(qx, qy, n, c, h, w, m->fl_layer_in,
                                                           m->fl_layer_out, m->negative_expand,
                                                           stream)
             : cnn_sigmoid_forward_int8_launch(qx, qy, n, c, h, w, m->fl_layer_in,
                                               m->fl_layer_out, m->negative_expand, stream);
    if (st != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sigmoid_forward_cuda_int8_vec", st);
    cnn_tanh_set_int8_desc(out, m, layer->desc->hw_type);
  } else if (in->format == CNN_FORMAT_NCHW) {
    if (x == nullptr || y == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_DEV_PTR);
    st = cnn_layer_copy(layer, y, x, (size_t)cnn_blob_size_by_type(out));
    if (st != CNN_STATUS_OK) return st;
    st = cnn_relu_forward_cudnn(layer->cuda_handle, y, y, out->type, n, c, h, w,
                                qdev::CUDNN_ACTIVATION_SIGMOID);
    if (st != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sigmoid_forward_cudnn", st);
  }
  out->format = in->format;
  out->type = in->type;
  return CNN_STATUS_OK;
}
