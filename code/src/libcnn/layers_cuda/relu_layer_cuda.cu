// Rectifier launchers: the plain and leaky forms over float pairs, the int8
// vec forms.
#include <cstdio>

#include "libcnn/layers_cuda/relu_layer_cuda.h"

#include "libcnn/layers_cuda/relu_kernel.h"

namespace {

bool dims_bad(int32_t n, int32_t c, int32_t h, int32_t w) { return !cnn_dims_ok(n, c, h, w); }

int32_t leaky_type_ok(int32_t data_type) {
  if (data_type == CNN_DT_FLT32) return CNN_STATUS_OK;
  if (data_type == CNN_DT_FLT16) {
    CNN_LOG_MSG("arch not support fp16");
    return CNN_STATUS_BAD_ARG;
  }
  if (data_type == CNN_DT_INT8) {
    CNN_LOG_MSG("int8 not implement");
    return CNN_STATUS_NOT_SUPPORT;
  }
  CNN_LOG_MSG("Invalid BLOB_DATA_TYPE");
  return CNN_STATUS_BAD_ARG;
}

template <class K>
int32_t run_leaky(const float* in, float* out, int32_t data_type, int32_t n, int32_t c,
                  int32_t h, int32_t w, qdev::cudaStream_t stream, float slope,
                  const char* name) {
  const int32_t st = leaky_type_ok(data_type);
  if (st != CNN_STATUS_OK) return st;
  if (dims_bad(n, c, h, w)) return CNN_STATUS_BAD_ARG;
  const int64_t count = (int64_t)n * c * h * w;
  if (count > 0 && (in == nullptr || out == nullptr)) return CNN_STATUS_NULL_DEV_PTR;
  const K k{in, out, count, leaky_relu_rule{slope}};
  qdev::launch(qdev::dim3(cnn_pair_blocks(count, 257)), qdev::dim3(256), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

template <class K>
int32_t run_plain(const float* in, float* out, int32_t data_type, int32_t a, int32_t b,
                  qdev::cudaStream_t stream) {
  if (data_type == CNN_DT_FLT16) {
    std::printf("arch not support fp16\n");
    return CNN_STATUS_BAD_ARG;
  }
  if (data_type != CNN_DT_FLT32 || a < 0 || b < 0) return CNN_STATUS_BAD_ARG;
  const int64_t count = (int64_t)a * b;
  if (count > 0 && (in == nullptr || out == nullptr)) return CNN_STATUS_NULL_DEV_PTR;
  const K k{in, out, count, relu_rule{}};
  qdev::launch(qdev::dim3(cnn_pair_blocks(count, 257)), qdev::dim3(256), stream, k);
  return CNN_LAUNCH_RESULT("CNN_activation_relu_forward_kernel(_fp16)");
}

template <class K, int BYTES>
int32_t run_int8(const int8_t* in, int8_t* out, int32_t n, int32_t c, int32_t h, int32_t w,
                 int32_t lanes, int64_t extra, qdev::cudaStream_t stream, const char* name) {
  if (dims_bad(n, c, h, w)) return CNN_STATUS_BAD_ARG;
  const int64_t bytes = (int64_t)n * cnn_round_up(c, lanes) * h * w;
  if (bytes > 0 && (in == nullptr || out == nullptr)) return CNN_STATUS_NULL_DEV_PTR;
  const int64_t units = bytes / BYTES;
  const K k{in, out, units, 0, 127};
  qdev::launch(qdev::dim3(cnn_pair_blocks(units, extra)), qdev::dim3(256), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

}  // namespace

extern "C" int32_t cnn_relu_forward_cuda(const float* in, float* out, int32_t data_type, int32_t,
                                         int32_t a, int32_t b, int32_t, int32_t, int32_t,
                                         int32_t, int32_t, qdev::cudaStream_t stream) {
  return run_plain<cnn_relu_forward_kernel_algin2>(in, out, data_type, a, b, stream);
}

extern "C" int32_t cnn_relunone_forward_cuda(const float* in, float* out, int32_t data_type,
                                             int32_t, int32_t a, int32_t b, int32_t, int32_t,
                                             int32_t, int32_t, int32_t,
                                             qdev::cudaStream_t stream) {
  return run_plain<cnn_relunone_forward_kernel_algin2>(in, out, data_type, a, b, stream);
}

extern "C" int32_t cnn_relu_forward_cuda_neg(const float* in, float* out, int32_t data_type,
                                             int32_t, int32_t n, int32_t c, int32_t h,
                                             int32_t w, qdev::cudaStream_t stream, float slope) {
  return run_leaky<cnn_relu_forward_kernel_algin2_neg>(in, out, data_type, n, c, h, w, stream,
                                                       slope, "cnn_relu_forward_cuda_neg");
}

extern "C" int32_t cnn_relunone_forward_cuda_neg(const float* in, float* out, int32_t data_type,
                                                 int32_t, int32_t n, int32_t c, int32_t h,
                                                 int32_t w, qdev::cudaStream_t stream,
                                                 float slope) {
  return run_leaky<cnn_relunone_forward_kernel_algin2_neg>(in, out, data_type, n, c, h, w, stream,
                                                           slope, "cnn_relunone_forward_cuda_neg");
}

extern "C" int32_t cnn_relu_forward_int8_vec_cuda_vec4(int8_t* data, int32_t n, int32_t c,
                                                       int32_t h, int32_t w,
                                                       qdev::cudaStream_t stream) {
  return run_int8<cnn_relu_forward_int8_kernel, 4>(data, data, n, c, h, w, 4, 257, stream,
                                                   "cnn_relu_forward_int8_vec_cuda");
}

extern "C" int32_t cnn_relu_forward_int8_vec_cuda(int8_t* data, int32_t n, int32_t c, int32_t h,
                                                  int32_t w, qdev::cudaStream_t stream) {
  return run_int8<cnn_relu_forward_int8_kernel_tensor_core, 32>(
      data, data, n, c, h, w, 32, 257, stream, "cnn_relu_forward_int8_kernel_tensor_core");
}

extern "C" int32_t cnn_relu_forward_int8_tensor_core_cuda(int8_t* data, int32_t n, int32_t c,
                                                          int32_t h, int32_t w,
                                                          qdev::cudaStream_t stream) {
  return cnn_relu_forward_int8_vec_cuda(data, n, c, h, w, stream);
}

extern "C" int32_t cnn_relunone_forward_int8_vec_cuda(const int8_t* in, int8_t* out, int32_t n,
                                                      int32_t c, int32_t h, int32_t w,
                                                      qdev::cudaStream_t stream,
                                                      int32_t vec_align) {
  if (vec_align == 2)
    return run_int8<cnn_relunone_forward_int8_kernel_tensor_core, 1>(
        in, out, n, c, h, w, 32, 256, stream, "cnn_relunone_forward_int8_vec_cuda");
  return run_int8<cnn_relunone_forward_int8_kernel, 4>(in, out, n, c, h, w, 4, 256, stream,
                                                       "cnn_relunone_forward_int8_vec_cuda");
}
