// HardTanh: the clamp in place on the producer's buffers. Padded planes are
// clamped whole, margins included; int8 vec data is clamped between the
// bounds brought to the output's fixed-point scale.
#include "libcnn/layers/hardtanh_layer.h"

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/relu_layer_common.h"
#include "libcnn/layers/tanh_layer.h"
#include "libcnn/layers_cuda/hardtanh_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

// Clamps the output blob's buffer in place between two bounds, 0 and 6 unless the text replaces
// them. Parsing takes a bound only when the read returns 1, so a missing key or null text keeps
// the default, while an unreadable one fails the parse. Forward reaches the parsed record through
// the instance and picks a kernel by the input's format: an int8 one for NCHW_VEC, otherwise a
// float one told the output's type.
extern "C" int32_t CNN_HARDTANH_parse_param(const char* hyperparams, const void*,
                                            cnn_layer_desc*, cnn_hardtanh_model* model) {
  model->max_val = 6.0f;
  model->min_val = 0.0f;
  if (hyperparams == nullptr) return CNN_STATUS_OK;
  float v = 0.0f;
  int32_t st = CNN_BASE_read_float(hyperparams, "max", &v);
  if (st == CNN_STATUS_MODEL_ERR) return CNN_LAYER_FAIL(st);
  if (st == 1) model->max_val = v;
  st = CNN_BASE_read_float(hyperparams, "min", &v);
  if (st == CNN_STATUS_MODEL_ERR) return CNN_LAYER_FAIL(st);
  if (st == 1) model->min_val = v;
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(
    HARDTANH,
    cnn_defaults::LogsParse<
        cnn_defaults::Parsed<cnn_hardtanh_model, CNN_HARDTANH_RECORD_SIZE, CNN_HARDTANH_parse_param,
                             cnn_defaults::kNeedDesc, cnn_defaults::kSizeSkipsText, 0>>)

extern "C" int32_t CNN_HARDTANH_compute_in_out_shape(cnn_layer* layer) {
  return relu_copy_shape(layer, false);
}

CNN_INPLACE_SLOTS(HARDTANH)

CNN_SHAPE_STEP_SLOT(HARDTANH)

int32_t CNN_HARDTANH_forward(void* priv, cnn_layer* layer) {
  const int32_t ok = cnn_act_forward_check(priv, layer);
  if (ok != CNN_STATUS_OK) return ok;
  // The instance begins with the pointer to its model record, so priv is read as a pointer to that
  // pointer.
  const cnn_hardtanh_model* m = *static_cast<cnn_hardtanh_model* const*>(priv);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  int32_t n, c, h, w;
  if (!cnn_act_dims(out, &n, &c, &h, &w)) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  const qdev::cudaStream_t stream = layer->cuda_handle->stream.qor_stream_handle;
  int32_t st;
  if (in->format == CNN_FORMAT_NCHW_VEC) {
    int8_t* data = static_cast<int8_t*>(out->gpu_data);
    st = layer->desc->hw_type == 2
             ? cnn_hardtanh_forward_int8_tensor_core_cuda(data, nullptr, n, c, h, w, m->min_val,
                                                          m->max_val, out->fl[0], stream)
             : cnn_hardtanh_forward_int8_vec_cuda(data, nullptr, n, c, h, w, m->min_val,
                                                  m->max_val, out->fl[0], stream);
    if (st != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_hardtanh_forward_int8_vec_cuda", st);
  } else {
    // A padded layout is clamped over its whole planes.
    int64_t plane = (int64_t)h * w;
    // Margins count on both sides: h 10, w 20, pad_h 1 and pad_w 2 give 12 * 24 = 288 values per
    // plane, and 864 per image with 3 channels.
    if (in->format != CNN_FORMAT_NCHW)
      plane = ((int64_t)h + 2 * (int64_t)out->pad.pad_h) * ((int64_t)w + 2 * (int64_t)out->pad.pad_w);
    const int64_t per_image = plane * c;
    // The kernel takes the per-image count as int32, so the product is formed in 64 bits and
    // checked before it is narrowed.
    if (plane < 0 || per_image > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
    // An fp16 blob keeps its data in gpu_half_data; the float pointer is only a carrier, and
    // out->type tells the kernel how to read it.
    float* data = static_cast<float*>(out->type == CNN_DT_FLT16 ? out->gpu_half_data
                                                                 : out->gpu_data);
    st = cnn_hardtanh_forward_cuda(data, data, out->type, 0, (int32_t)per_image, n, c, h, w,
                                   out->pad.pad_h, out->pad.pad_w, m->min_val, m->max_val, stream);
    if (st != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_hardtanh_forward_cuda", st);
  }
  // Clamping moves no value, so the output keeps the input's layout.
  out->format = in->format;
  return CNN_STATUS_OK;
}
