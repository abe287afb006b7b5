// Deconvolution forward passes. Both types run the same transposed
// convolution: per image and group one GEMM of the weights' transpose with
// the input channels into a column buffer, the fold of the columns into the
// image and the bias. The quantised type unpacks its int8 input into floats
// first and trims the float result into the int8 vec layout after.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/deconvolution_layer.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers_cuda/deconvolution_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcuda/qdev_context.h"

namespace {

qdev::cudaStream_t stream_of(const cuda_handle* h) { return h->stream.qor_stream_handle; }

int32_t group_ok(const deconv_model* m) {
  return m->group > 0 && m->weights.shape[0] % m->group == 0 ? CNN_STATUS_OK : CNN_STATUS_MODEL_ERR;
}

}  // namespace

extern "C" {

int32_t cnn_deconv_gemm_col2im(deconv_instance* inst, const float* x, const cnn_blob* in, float* y,
                               const cnn_blob* out, cuda_handle* cuda, int32_t bias_flag) {
  const deconv_model* m = inst->model;
  const int32_t G = m->group;
  const int32_t HW = in->shape[2] * in->shape[3];
  const int32_t Cg = m->weights.shape[0] / G;
  const int32_t K = m->weights.shape[1] * m->weights.shape[2] * m->weights.shape[3];
  const int32_t C = out->shape[1], OH = out->shape[2], OW = out->shape[3];
  const int64_t in_image = (int64_t)in->shape[1] * HW;
  const int64_t out_image = (int64_t)C * OH * OW;
  const bool pointwise = CNN_DECONV_is_pointwise(inst) != 0;
  const float* w = static_cast<const float*>(m->weights.gpu_data);
  const float one = 1.0f, zero = 0.0f;
  const qdev::cudaStream_t stream = stream_of(cuda);
  for (int32_t i = 0; i < in->shape[0]; ++i) {
    const float* in_i = x + i * in_image;
    float* out_i = y + i * out_image;
    float* col = pointwise ? out_i : static_cast<float*>(inst->column.gpu_data);
    // Row-major per group: column_g (K x HW) = W_g^T (K x Cg) * X_g (Cg x HW).
    for (int32_t g = 0; g < G; ++g) {
      const qdev::cublasStatus_t s =
          qdev::cublasSgemm(cuda->cublas_handle.cublas_handle, qdev::CUBLAS_OP_N, qdev::CUBLAS_OP_T,
                            HW, K, Cg, &one, in_i + (int64_t)g * Cg * HW, HW,
                            w + (int64_t)g * Cg * K, K, &zero, col + (int64_t)g * K * HW, HW);
      if (s != qdev::CUBLAS_STATUS_SUCCESS)
        return CNN_LAYER_STEP_FAIL("cublasSgemmStridedBatched failed", cnn_error_from_cublas(s));
    }
    int32_t r;
    if (!pointwise) {
      r = col2im_launch(col, C, OH, OW, m->kernel_h, m->kernel_w, m->pad_h, m->pad_w, m->stride_h,
                        m->stride_w, out_i, stream);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("col2im_launch", r);
    }
    if (bias_flag) {
      r = calc_bias_launch(static_cast<const float*>(m->bias.gpu_data), C, OH, OW, out_i, stream);
      if (r != CNN_STATUS_OK) return r;
    }
  }
  return CNN_STATUS_OK;
}

int32_t cnn_deconv_forward_cuda_fp32(deconv_instance* inst, cnn_layer* layer) {
  if (inst == nullptr || layer == nullptr || layer->input_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr || layer->cuda_handle == nullptr ||
      (!CNN_DECONV_is_pointwise(inst) && inst->column.gpu_data == nullptr))
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  // An fp16 or int8 input has no path here; refused rather than left unwritten.
  if (in->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  if (group_ok(inst->model) != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in->format != CNN_FORMAT_NCHW) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  return cnn_deconv_gemm_col2im(inst, static_cast<const float*>(in->gpu_data), in,
                                static_cast<float*>(out->gpu_data), out, layer->cuda_handle,
                                inst->model->bias_term != 0);
}

int32_t cnn_deconv_forward_cuda_int8(deconv_instance* inst, cnn_layer* layer) {
  if (inst == nullptr || layer == nullptr || layer->input_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr || layer->cuda_handle == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const deconv_model* m = inst->model;
  if (group_ok(m) != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
  const qdev::cudaStream_t stream = stream_of(layer->cuda_handle);
  const float* x = static_cast<const float*>(in->gpu_data);
  int32_t r;
  if (in->type == CNN_DT_INT8) {
    if (in->format != CNN_FORMAT_NCHW_VEC) return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
    r = CNN_BASE_unzip_nchw_vec(in, inst->float_in, stream, in->vec_align);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_unzip_nchw_vec", r);
    x = inst->float_in;
  } else if (in->type != CNN_DT_FLT32 || in->format != CNN_FORMAT_NCHW) {
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  }
  if (x == nullptr || (!CNN_DECONV_is_pointwise(inst) && inst->column.gpu_data == nullptr))
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // An alpha-only blob holds no bias to add.
  const bool bias = m->bias_term == 1 && (m->quanti_mode == 0 || m->bias.shape[1] == 2);
  cnn_blob acc = *out;
  acc.type = CNN_DT_FLT32;
  acc.format = CNN_FORMAT_NCHW;
  acc.gpu_data = inst->float_out;
  r = cnn_deconv_gemm_col2im(inst, x, in, inst->float_out, &acc, layer->cuda_handle, bias);
  if (r != CNN_STATUS_OK) return r;
  r = CNN_BASE_Trim_int8_vec(&acc, out->gpu_data, m->fl_layer_out, stream, vec, m->negative_expand);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_Trim_int8_vec", r);
  out->fl_num = 1;
  out->fl[0] = m->fl_layer_out;
  out->fl_end[0] = out->shape[1];
  out->real_channels = out->shape[1];
  out->type = CNN_DT_INT8;
  out->format = CNN_FORMAT_NCHW_VEC;
  out->vec_align = vec;
  return CNN_STATUS_OK;
}

}  // extern "C"
