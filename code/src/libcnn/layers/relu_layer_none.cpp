// ReLU_None: the rectifier into the layer's own output, leaving the
// producer's data as it was. A 5-D blob runs as (n, c, l*h, w).
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/relu_layer.h"
#include "libcnn/layers/relu_layer_common.h"
#include "libcnn/layers_cuda/relu_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"

extern "C" int32_t CNN_RELUNONE_parse_param(const char* hyperparams, const void* paramblobs,
                                            cnn_layer_desc* desc, cnn_relu_model* model) {
  return CNN_RELU_parse_param(hyperparams, paramblobs, desc, model);
}

int32_t CNN_RELUNONE_init_model(const char* hyperparams, const void* paramblobs,
                                cnn_layer_desc* desc, cnn_allocator* alloc, void** model) {
  if (desc == nullptr || alloc == nullptr || model == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  return relu_init_model(hyperparams, paramblobs, desc, alloc, model, false,
                         CNN_RELUNONE_parse_param);
}

int32_t CNN_RELUNONE_get_model_memsize(const char*, const void*, cnn_layer_desc*, mem_tab* tab) {
  return relu_host_tabs(tab);
}

extern "C" int32_t CNN_RELUNONE_compute_in_out_shape(cnn_layer* layer) {
  return relu_copy_shape(layer, true);
}

int32_t CNN_RELUNONE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  int32_t st = relu_create_record(layer, alloc, priv);
  if (st != CNN_STATUS_OK) return st;
  st = CNN_RELUNONE_compute_in_out_shape(layer);
  if (st != CNN_STATUS_OK) return st;
  cnn_blob* out = &layer->output_blobs[0];
  st = cnn_alloc_blob_buffer(out, nullptr, &alloc[2], CNN_ALIGN, CNN_ALIGN);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_alloc_blob_buffer failed", st);
    return st;
  }
  // An fp16 output's block holds exactly its half data.
  if (out->type == CNN_DT_FLT16) out->gpu_half_data = out->gpu_data;
  return CNN_STATUS_OK;
}

int32_t CNN_RELUNONE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  int32_t st = relu_host_tabs(tab);
  if (st != CNN_STATUS_OK) return st;
  st = CNN_RELUNONE_compute_in_out_shape(layer);
  if (st != CNN_STATUS_OK) return st;
  const uint64_t size = cnn_blob_data_size(&layer->output_blobs[0]);
  if (size > (uint64_t(1) << 62)) {  // no valid size
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  const uint64_t bytes = (size + 127) / 128 * 128;
  CNN_BASE_set_mem_tab(&tab[2], bytes, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

int32_t CNN_RELUNONE_reshape(void*, cnn_layer* layer) {
  return CNN_RELUNONE_compute_in_out_shape(layer);
}

int32_t CNN_RELUNONE_forward(void* priv, cnn_layer* layer) {
  relu_forward_args a;
  int32_t st = relu_forward_prepare(priv, layer, &a);
  if (st != CNN_STATUS_OK) return st;
  const relu_dims& d = a.dims;
  const int32_t h = d.l * d.h;  // 5-D: l and h as one axis
  const float slope = a.model->negative_slope;
  if (slope != 0.0f) {  // a NaN slope too
    st = cnn_relunone_forward_cuda_neg(static_cast<const float*>(a.x), static_cast<float*>(a.y),
                                       a.type, a.format, d.n, d.c, h, d.w, a.stream, slope);
    if (st != CNN_STATUS_OK) CNN_LOG_STEP("cnn_relu_forward_cuda_neg", st);
    if (st == CNN_STATUS_OK) layer->output_blobs[0].format = a.format;
    return st;
  }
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
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_relu_forward_cudnn", st);
    return st;
  }
  layer->output_blobs[0].format = a.format;
  return CNN_STATUS_OK;
}
