// Forward passes of the fully connected unit: the float product on the
// cuBLAS single-precision routines, the fixed-point one as an int8 GEMM into
// int32 accumulators and a float epilogue.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/inner_product_layer.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers_cuda/cnn_cudablas.h"
#include "libcnn/layers_cuda/convolution_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Computes a fully connected layer's output, in floating point or, when the model is quantized,
// with int8 inputs and weights. CNN_FULLYCONNECTED_forward checks its arguments and picks the
// road. The float road hands the blob pointers to cnn_sgemm_cublas. The fixed-point road first
// brings the input to int8 rows padded to a multiple of four, then cnn_sgemm_int8_cublas
// multiplies into the instance's accumulators and turns them into float output. M and K come from
// the instance and N from the model, so the instance's shape values must match the input before a
// forward runs.
qdev::cudaStream_t stream_of(const cuda_handle* h) {
  return h != nullptr ? h->stream.qor_stream_handle : nullptr;
}

}  // namespace

extern "C" {

// cuBLAS reads matrices column by column, so the row-stored K x N weights are passed as an N x K
// matrix with leading dimension N, and the rows of x as columns of length K. No transpose is
// needed, and the result lands as M rows of N values.
int32_t cnn_sgemm_cublas(cuda_handle* handle, const void* x, const void* W, const void* bias,
                         void* y, int32_t type, int32_t M, int32_t K, int32_t N,
                         int32_t bias_term) {
  if (handle == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const qdev::cudaStream_t stream = stream_of(handle);
  // Every type but fp32 takes the half road, which handles a single row. M above 1 yields a bare
  // CNN_STATUS_BAD_ARG, which CNN_FULLYCONNECTED_forward passes on unwrapped.
  if (type != CNN_DT_FLT32) {
    if (M != 1) return CNN_STATUS_BAD_ARG;
    // The bias goes into this call and the function returns right after it, so the separate bias
    // step below serves fp32 alone.
    const int32_t r = CNN_BLAS_hgemv(W, x, bias, y, N, K, bias_term, stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BLAS_hgemv failed", r);
    return r;
  }
  // With beta zero, BLAS overwrites y without reading it, so the output buffer needs no clearing
  // beforehand.
  const float one = 1.0f, zero = 0.0f;
  qdev::cublasHandle_t h = handle->cublas_handle.cublas_handle;
  const float* w = static_cast<const float*>(W);
  const float* xs = static_cast<const float*>(x);
  float* ys = static_cast<float*>(y);
  if (M == 1) {
    const qdev::cublasStatus_t s =
        qdev::cublasSgemv_v2(h, qdev::CUBLAS_OP_N, N, K, &one, w, N, xs, 1, &zero, ys, 1);
    if (s != qdev::CUBLAS_STATUS_SUCCESS)
      return CNN_LAYER_STEP_FAIL("cublasSgemv failed", cnn_error_from_cublas(s));
  } else {
    // For M = 2, K = 3, N = 4 this is a 4 x 3 matrix times a 3 x 2 one, giving 4 x 2 by columns,
    // which is two output rows of 4.
    const qdev::cublasStatus_t s = qdev::cublasSgemm_v2(h, qdev::CUBLAS_OP_N, qdev::CUBLAS_OP_N, N,
                                                        M, K, &one, w, N, xs, K, &zero, ys, N);
    if (s != qdev::CUBLAS_STATUS_SUCCESS)
      return CNN_LAYER_STEP_FAIL("gemm_func failed", cnn_error_from_cublas(s));
  }
  // The bias is added in place, so it must follow the product, which would otherwise overwrite it.
  if (bias_term != 0) {
    const int32_t r =
        CNN_CONV_addbias_cuda(ys, static_cast<const float*>(bias), 1, N, M, CNN_DT_FLT32, stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CONV_addbias_cuda", r);
  }
  return CNN_STATUS_OK;
}

int32_t cnn_sgemm_int8_cublas(cuda_handle* handle, const int8_t* x8, const int8_t* W8,
                              const float* bias, const float* alpha, float* y, int32_t M,
                              int32_t K4, int32_t N, int32_t bias_term, int32_t alpha_flag,
                              int32_t* acc, int32_t shift) {
  if (handle == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Under CUBLAS_COMPUTE_32I the scalars are read as int32. A float 1.0f here would be taken by
  // its bits as 1065353216.
  const int32_t one = 1, zero = 0;
  // N = 10 gives 13 / 4 * 4 = 12. Weight rows are 12 bytes apart and accumulator rows 12 int32
  // values apart, so acc must hold M * 12 values.
  const int32_t N4 = (N + 3) / 4 * 4;
  const qdev::cublasStatus_t s = qdev::cublasGemmEx(
      handle->cublas_handle.cublas_handle, qdev::CUBLAS_OP_N, qdev::CUBLAS_OP_N, N4, M, K4, &one,
      W8, qdev::CUDA_R_8I, N4, x8, qdev::CUDA_R_8I, K4, &zero, acc, qdev::CUDA_R_32I, N4,
      qdev::CUBLAS_COMPUTE_32I, qdev::CUBLAS_GEMM_DEFAULT);
  if (s != qdev::CUBLAS_STATUS_SUCCESS)
    return CNN_LAYER_STEP_FAIL("gemm_func failed", cnn_error_from_cublas(s));
  // Reads the int32 sums just written to acc and writes float y, so it has to come after the
  // product on the handle's stream.
  const int32_t r = CNN_CONV_addbias_int8_cuda(y, bias, alpha, 1, N, M, shift, acc, bias_term,
                                               alpha_flag, stream_of(handle));
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CONV_addbias_cuda", r);
  return CNN_STATUS_OK;
}

// Expects pitch to be at least length, and src and dst not to overlap, since dst is cleared before
// src is read.
int32_t CNN_FULLYCONNECTED_int8_input_align4(const void* src, void* dst, int32_t rows,
                                             int32_t length, int32_t pitch,
                                             const cnn_stream_record* stream) {
  // Without a record, or with stream_flag zero, the plain cudaMemset and cudaMemcpy calls are used
  // instead of the stream ones.
  const bool on_stream = stream != nullptr && stream->stream_flag != 0;
  const qdev::cudaStream_t s = on_stream ? stream->qor_stream_handle : nullptr;
  const size_t bytes = (size_t)rows * (size_t)pitch;
  // Clearing everything first leaves the row tails zero. With 2 rows, length 10 and pitch 12, 24
  // bytes are cleared, row 1 is copied from byte 10 to byte 12, and bytes 10, 11, 22 and 23 stay
  // zero, adding nothing to the sums.
  qdev::cudaError_t e =
      on_stream ? qdev::cudaMemsetAsync(dst, 0, bytes, s) : qdev::cudaMemset(dst, 0, bytes);
  if (e != qdev::cudaSuccess)
    return CNN_LAYER_STEP_FAIL("stream sync failed", cnn_error_from_cuda(e));
  const char* from = static_cast<const char*>(src);
  char* to = static_cast<char*>(dst);
  for (int64_t r = 0; r < rows; ++r) {
    e = on_stream ? qdev::cudaMemcpyAsync(to + r * pitch, from + r * length, (size_t)length,
                                          qdev::cudaMemcpyDeviceToDevice, s)
                  : qdev::cudaMemcpy(to + r * pitch, from + r * length, (size_t)length,
                                     qdev::cudaMemcpyDeviceToDevice);
    if (e != qdev::cudaSuccess)
      return CNN_LAYER_STEP_FAIL(on_stream ? "stream copy failed" : "default stream copy failed",
                                 cnn_error_from_cuda(e));
  }
  return CNN_STATUS_OK;
}

// Dereferences inst, its model and input 0 unchecked; CNN_FULLYCONNECTED_forward has tested them
// before calling.
int32_t CNN_FULLYCONNECTED_forward_int8(fc_instance* inst, cnn_layer* layer) {
  const fc_model* m = inst->model;
  cnn_blob* in = layer->input_blobs[0];
  cuda_handle* h = layer->cuda_handle;
  const qdev::cudaStream_t stream = stream_of(h);
  const int32_t M = inst->M, K = inst->K, N = m->num_output;
  const void* x = nullptr;
  if (in->type == CNN_DT_FLT32) {
    const int32_t r = CNN_BASE_Trim_float2char(in, inst->staging_buffer, m->fl_layer_in, stream,
                                               m->negative_expand);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_Trim_float2char", r);
    x = inst->staging_buffer;
  } else if (in->type == CNN_DT_INT8) {
    // The int8 data can be read in place if there is one batch entry, height and width are 1, and
    // its only scale equals the layer's. A 1 x 256 x 1 x 1 input qualifies; a batch of 2, or
    // another fl[0], goes through the unzip. The ndims tests keep unused dimensions out of the
    // decision.
    const bool single = in->shape[0] == 1 && (in->ndims < 3 || in->shape[2] == 1) &&
                        (in->ndims < 4 || in->shape[3] == 1) && in->ndims <= 4 && in->fl_num == 1 &&
                        in->fl[0] == m->fl_layer_in;
    if (single) {
      x = in->gpu_data;
    } else {
      // Unzipped with the packing the data really has.
      const int32_t r = CNN_BASE_unzip_nchw_vec_int8(in, inst->staging_buffer, m->fl_layer_in,
                                                     stream, in->vec_align, m->negative_expand);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_unzip_nchw_vec_int8", r);
      x = inst->staging_buffer;
    }
  } else {
    return cnn_fc_input_limits(m, in);
  }
  const int32_t K4 = (K + 3) / 4 * 4;
  // K = 10 gives K4 = 12 and a padded copy; K = 12 is already tight at K4 and is used as it lies.
  // The copy sits at its own offset in staging_buffer because x may point to the start of that
  // same buffer.
  if (K % 4 != 0) {
    char* aligned =
        static_cast<char*>(inst->staging_buffer) + cnn_fc_staging_aligned_offset(in, M, K);
    const int32_t r =
        CNN_FULLYCONNECTED_int8_input_align4(x, aligned, M, K, K4, h ? &h->stream : nullptr);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_FULLYCONNECTED_int8_input_align4", r);
    x = aligned;
  }
  const cnn_blob* b = &m->blobs[1];
  const char* alpha = static_cast<const char*>(b->gpu_data);
  // With a bias, the blob's size covers bias and alpha in equal halves, and alpha starts at the
  // first multiple of 128 bytes past the bias. A size of 80 gives (40 + 127) / 128 * 128 = 128.
  // Without a bias, alpha starts at the blob's beginning.
  if (m->bias_term != 0 && alpha != nullptr) alpha += (cnn_blob_data_size(b) / 2 + 127) / 128 * 128;
  // A product of input and weight carries both scales, so the shift is their sum: fl_params 7 and
  // fl_layer_in 5 give 12, a factor of 1/4096. It applies when quant_mode is not 1.
  const int32_t r = cnn_sgemm_int8_cublas(
      h, static_cast<const int8_t*>(x), static_cast<const int8_t*>(m->blobs[0].gpu_data),
      static_cast<const float*>(b->gpu_data), reinterpret_cast<const float*>(alpha),
      static_cast<float*>(layer->output_blobs[0].gpu_data), M, K4, N, m->bias_term,
      m->quant_mode == 1 ? 1 : 0, static_cast<int32_t*>(inst->acc_buffer),
      m->fl_params + m->fl_layer_in);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sgemm_int8_cublas", r);
  return CNN_STATUS_OK;
}

int32_t CNN_FULLYCONNECTED_forward(void* priv, cnn_layer* layer) {
  fc_instance* inst = static_cast<fc_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr ||
      layer->input_blobs_num != 1 || layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (inst->model->quantized) return CNN_FULLYCONNECTED_forward_int8(inst, layer);
  const cnn_blob* in = layer->input_blobs[0];
  // Asked before any pointer is chosen; a refusal is returned unchanged and no product is started.
  const int32_t lim = cnn_fc_input_limits(inst->model, in);
  if (lim != CNN_STATUS_OK) return lim;
  const fc_model* m = inst->model;
  // Input, weights, bias and output switch together to their half pointers, so one call never
  // mixes the two precisions.
  const bool half = in->type == CNN_DT_FLT16;
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t r = cnn_sgemm_cublas(layer->cuda_handle, half ? in->gpu_half_data : in->gpu_data,
                                     half ? m->blobs[0].gpu_half_data : m->blobs[0].gpu_data,
                                     half ? m->blobs[1].gpu_half_data : m->blobs[1].gpu_data,
                                     half ? out->gpu_half_data : out->gpu_data, in->type, inst->M,
                                     inst->K, m->num_output, m->bias_term);
  if (r != CNN_STATUS_OK && r != CNN_STATUS_BAD_ARG)
    return CNN_LAYER_STEP_FAIL("cnn_sgemm_cublas", r);
  return r;
}

}  // extern "C"
