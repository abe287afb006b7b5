// Sigmoid launchers: one element (fp32), one vec32 byte or one vec4 group
// per thread.
#include "libcnn/layers_cuda/sigmoid_layer_cuda.h"

#include "libcnn/layers_cuda/activation_kernel.h"

namespace {

template <class K, int BYTES>
int32_t run_int8(const int8_t* in, int8_t* out, int32_t n, int32_t c, int32_t h, int32_t w,
                 int32_t fl_in, int32_t fl_out, int32_t ext, int32_t lanes,
                 qdev::cudaStream_t stream, const char* name) {
  if (in == nullptr || out == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  if (!cnn_dims_ok(n, c, h, w)) return CNN_STATUS_BAD_ARG;
  const int64_t units = (int64_t)n * cnn_round_up(c, lanes) * h * w / BYTES;
  typedef int8_code_map<sigmoid_rule> map_t;
  const K k{
      in, out, units, map_t{sigmoid_rule{}, cnn_pow2f(-fl_in), cnn_pow2f(fl_out), ext}};
  qdev::launch(qdev::dim3(cnn_blocks(units, 256)), qdev::dim3(256), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

}  // namespace

extern "C" int32_t cnn_sigmoid_forward_cuda_fp32(const float* in, float* out, int32_t data_type,
                                                 int32_t n, int32_t c, int32_t h, int32_t w,
                                                 qdev::cudaStream_t stream) {
  if (in == nullptr || out == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  if (data_type != CNN_DT_FLT32 || !cnn_dims_ok(n, c, h, w)) return CNN_STATUS_BAD_ARG;
  const int64_t count = (int64_t)n * c * h * w;
  const cnn_sigmoid_forward_kernel_fp32 k{in, out, count, sigmoid_rule{}};
  qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("cnn_sigmoid_forward_cuda_fp32");
}

extern "C" int32_t cnn_sigmoid_forward_int8_tensor_core_launch(const int8_t* in, int8_t* out,
                                                               int32_t n, int32_t c, int32_t h,
                                                               int32_t w, int32_t fl_in,
                                                               int32_t fl_out, int32_t ext,
                                                               qdev::cudaStream_t stream) {
  return run_int8<cnn_sigmoid_forward_int8_kernel_tensor_core, 1>(
      in, out, n, c, h, w, fl_in, fl_out, ext, 32, stream,
      "cnn_sigmoid_forward_int8_kernel_tensor_core");
}

extern "C" int32_t cnn_sigmoid_forward_int8_launch(const int8_t* in, int8_t* out, int32_t n,
                                                   int32_t c, int32_t h, int32_t w, int32_t fl_in,
                                                   int32_t fl_out, int32_t ext,
                                                   qdev::cudaStream_t stream) {
  return run_int8<cnn_sigmoid_forward_int8_kernel, 4>(in, out, n, c, h, w, fl_in, fl_out, ext, 4,
                                                      stream, "cnn_sigmoid_forward_int8_kernel");
}
