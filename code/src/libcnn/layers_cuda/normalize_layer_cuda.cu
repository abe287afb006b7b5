// L2-normalise launchers: per image a device reduction of the squares whose
// sum comes back to the host, then the scaling on the same stream. An image
// whose norm is 0 is left unchanged.
#include "libcnn/layers_cuda/normalize_layer_cuda.h"

#include <cmath>

#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/normalize_kernel.h"
#include "libcnn/net/cnn_base.h"
#include "libcuda/qdev_context.h"

#if ZRK_WITH_CUDA
#include <cub/device/device_reduce.cuh>
#include <cuda/std/functional>
#endif

namespace {

int64_t count_from(const cnn_blob* b, int32_t first) {
  int64_t c = 1;
  for (int32_t i = first; i < b->ndims; ++i) c *= b->shape[i];
  return c;
}

// The reduced sum of n squares at x, on the host.
int32_t image_sum(const normalize_launch_args* a, const float* x, int64_t n,
                  qdev::cudaStream_t stream, float* host) {
  size_t need = 0;
  int32_t r = cnn_sum_squares_cuda(nullptr, &need, x, n, a->sum, stream);
  if (r != CNN_STATUS_OK) return r;
  if (need > a->reduce_bytes) return CNN_STATUS_BAD_ARG;
  size_t have = a->reduce_bytes;
  r = cnn_sum_squares_cuda(a->reduce_temp, &have, x, n, a->sum, stream);
  if (r != CNN_STATUS_OK) return r;
  qdev::cudaError_t e =
      qdev::cudaMemcpyAsync(host, a->sum, sizeof(float), qdev::cudaMemcpyDeviceToHost, stream);
  if (e == qdev::cudaSuccess) e = qdev::cudaStreamSynchronize(stream);
  return e == qdev::cudaSuccess ? CNN_STATUS_OK : cnn_error_from_cuda(e);
}

int32_t forward_fp32(const normalize_launch_args* a, cnn_layer* layer, cnn_blob* out) {
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  const int64_t n = out->shape[0], L = count_from(out, 1);
  if (L > INT32_MAX) return CNN_STATUS_BAD_ARG;
  float* data = static_cast<float*>(out->gpu_data);
  for (int64_t b = 0; b < n; ++b) {
    float* x = data + b * L;
    float s = 0.0f;
    const int32_t r = image_sum(a, x, L, stream, &s);
    if (r != CNN_STATUS_OK) return r;
    if (s == 0.0f) continue;  // no direction to keep: the image stays as it is
    const float f = (float)(1.0 / (double)sqrtf(s));
    const qdev::cublasStatus_t st =
        qdev::cublasSscal_v2(layer->cuda_handle->cublas_handle.cublas_handle, (int)L, &f, x, 1);
    if (st != qdev::CUBLAS_STATUS_SUCCESS) {
      const int32_t code = cnn_error_from_cublas(st);
      CNN_LOG_STEP("cnn_normalize_forward_cuda cublasSscal_v2 failed", code);
      return code;
    }
  }
  return CNN_STATUS_OK;
}

int32_t forward_int8(const normalize_launch_args* a, cnn_layer* layer, cnn_blob* out) {
  const cnn_blob* in = layer->input_blobs[0];
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  const int64_t step = in->vec_align == CNN_VEC_ALIGN_32 ? 32 : 4;
  const int64_t c = in->ndims > 1 ? in->shape[1] : 1;
  const int64_t n = in->shape[0], P = (c + step - 1) / step * step * count_from(in, 2);
  const int64_t T = n * P;
  if (a->scratch == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  int8_t* codes = static_cast<int8_t*>(in->gpu_data);
  qdev::launch(qdev::dim3((uint32_t)cnn_get_blocks_128(T)), qdev::dim3(128), stream,
               Swap_Data_Func{codes, a->scratch, T});
  int32_t r = CNN_LAUNCH_RESULT("Swap_Data_Func");
  if (r != CNN_STATUS_OK) return r;
  const float scale = cnn_pow2f(out->fl[0]);
  for (int64_t b = 0; b < n; ++b) {
    float s = 0.0f;
    r = image_sum(a, a->scratch + b * P, P, stream, &s);
    if (r != CNN_STATUS_OK) return r;
    if (s == 0.0f) continue;  // all codes 0: left as they are
    const float inv = (float)(1.0 / (double)sqrtf(s));
    int8_t* image = codes + b * P;
    qdev::launch(qdev::dim3((uint32_t)cnn_get_blocks_128(P)), qdev::dim3(128), stream,
                 NormalizeForward_int8{image, inv, image, scale, P, 0});
    r = CNN_LAUNCH_RESULT("NormalizeForward_int8");
    if (r != CNN_STATUS_OK) return r;
  }
  out->format = in->format;
  out->type = in->type;
  out->vec_align = in->vec_align;
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

int64_t cnn_get_blocks_128(int64_t n) { return (n + 127) / 128; }

int32_t cnn_sum_squares_cuda(void* temp, size_t* temp_bytes, const float* in, int64_t n,
                             float* sum, qdev::cudaStream_t stream) {
  if (temp_bytes == nullptr || n < 0) return CNN_STATUS_BAD_ARG;
#if ZRK_WITH_CUDA
  const ::cudaError_t e = cub::DeviceReduce::TransformReduce(
      temp, *temp_bytes, in, sum, n, ::cuda::std::plus<float>{}, cnn_square_op{}, 0.0f,
      reinterpret_cast<::cudaStream_t>(stream));
  return e == ::cudaSuccess ? CNN_STATUS_OK
                            : cnn_error_from_cuda(static_cast<qdev::cudaError_t>(e));
#else
  // Device memory is host memory here; the stream's earlier work is done
  // before the sum is read.
  if (temp == nullptr) {
    *temp_bytes = 0;
    return CNN_STATUS_OK;
  }
  if (in == nullptr || sum == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const qdev::cudaError_t e = qdev::cudaStreamSynchronize(stream);
  if (e != qdev::cudaSuccess) return cnn_error_from_cuda(e);
  const cnn_square_op square{};
  float s = 0.0f;
  for (int64_t i = 0; i < n; ++i) s += square(in[i]);
  *sum = s;
  return CNN_STATUS_OK;
#endif
}

int32_t Swap_Data_Func_launch(const normalize_launch_args* args, cnn_layer* layer) {
  if (args == nullptr || layer == nullptr || layer->input_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr || layer->cuda_handle == nullptr)
    return CNN_STATUS_NULL_PTR;
  cnn_blob* out = &layer->output_blobs[0];
  out->shape[0] = layer->input_blobs[0]->shape[0];
  if (out->gpu_data == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  if (out->type == CNN_DT_FLT32) return forward_fp32(args, layer, out);
  if (layer->input_blobs[0]->type != CNN_DT_INT8) {  // no kernel for this pairing
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  return forward_int8(args, layer, out);
}

}  // extern "C"
