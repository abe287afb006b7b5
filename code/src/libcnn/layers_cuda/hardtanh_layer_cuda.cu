// HardTanh launchers: float pairs and int8 clamps in the rectifiers' kernels.
#include "libcnn/layers_cuda/hardtanh_layer_cuda.h"

#include "libcnn/layers_cuda/relu_kernel.h"
#include "libcnn/layers_cuda/trim_kernel.h"

namespace {

// trunc(bound * 2^fl) as the clamp code, held inside the int8 range so that
// a bound beyond it saturates instead of wrapping when stored.
int32_t bound_code(float bound, int32_t fl) {
  const int32_t q = cnn_float_to_i32_rz(bound * cnn_pow2f(fl));
  return q < -128 ? -128 : (q > 127 ? 127 : q);
}

template <class K, int BYTES>
int32_t run_int8(int8_t* data, int32_t n, int32_t c, int32_t h, int32_t w, float lo, float hi,
                 int32_t fl, int32_t lanes, qdev::cudaStream_t stream, const char* name) {
  if (!cnn_dims_ok(n, c, h, w)) return CNN_STATUS_BAD_ARG;
  const int64_t bytes = (int64_t)n * cnn_round_up(c, lanes) * h * w;
  if (bytes > 0 && data == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int64_t units = bytes / BYTES;
  const K k{data, data, units, bound_code(lo, fl), bound_code(hi, fl)};
  qdev::launch(qdev::dim3(cnn_pair_blocks(units, 257)), qdev::dim3(256), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

}  // namespace

extern "C" int32_t cnn_hardtanh_forward_cuda(const float* in, float* out, int32_t data_type,
                                             int32_t, int32_t a, int32_t b, int32_t, int32_t,
                                             int32_t, int32_t, int32_t, float lo, float hi,
                                             qdev::cudaStream_t stream) {
  if (data_type == CNN_DT_FLT16) {
    CNN_LOG_MSG("fp16 not implement");
    return CNN_STATUS_BAD_ARG;
  }
  if (data_type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  if (a < 0 || b < 0) return CNN_STATUS_BAD_ARG;
  const int64_t count = (int64_t)a * b;
  if (count > 0 && (in == nullptr || out == nullptr)) return CNN_STATUS_NULL_DEV_PTR;
  const cnn_hardtanh_forward_kernel_algin2 k{in, out, count, hardtanh_rule{lo, hi}};
  qdev::launch(qdev::dim3(cnn_pair_blocks(count, 257)), qdev::dim3(256), stream, k);
  return CNN_LAUNCH_RESULT("CNN_activation_hardtanh_forward_kernel(_fp16)");
}

extern "C" int32_t cnn_hardtanh_forward_int8_vec_cuda(int8_t* data, const void*, int32_t n,
                                                      int32_t c, int32_t h, int32_t w, float lo,
                                                      float hi, int32_t fl,
                                                      qdev::cudaStream_t stream) {
  return run_int8<cnn_hardtanh_forward_int8_kernel, 4>(data, n, c, h, w, lo, hi, fl, 4, stream,
                                                       "cnn_hardtanh_forward_int8_vec_cuda");
}

extern "C" int32_t cnn_hardtanh_forward_int8_tensor_core_cuda(int8_t* data, const void*,
                                                              int32_t n, int32_t c, int32_t h,
                                                              int32_t w, float lo, float hi,
                                                              int32_t fl,
                                                              qdev::cudaStream_t stream) {
  return run_int8<cnn_hardtanh_forward_int8_kernel_tensor_core, 32>(
      data, n, c, h, w, lo, hi, fl, 32, stream, "cnn_hardtanh_forward_int8_kernel_tensor_core");
}
