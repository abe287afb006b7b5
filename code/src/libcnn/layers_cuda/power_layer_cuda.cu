// Power launchers: one float or one group of 4 codes per thread, 128 per
// block.
#include "libcnn/layers_cuda/power_layer_cuda.h"

#include "libcnn/layers_cuda/activation_kernel.h"

namespace {

int32_t run_int8(const int8_t* in, int8_t* out, int32_t n, int32_t c, int32_t h, int32_t w,
                 int32_t power, float shift, float scale, int32_t fl_in, int32_t fl_out,
                 int32_t ext, int32_t lanes, qdev::cudaStream_t stream, const char* name) {
  if (in == nullptr || out == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  if (!cnn_dims_ok(n, c, h, w)) return CNN_STATUS_BAD_ARG;
  const int64_t groups = (int64_t)n * cnn_round_up(c, lanes) * h * w / 4;
  // The scale rides on the input factor: b = q * (scale * 2^-fl_in) + shift.
  typedef int8_code_map<power_rule> map_t;
  const int8_map_kernel<map_t, 4> k{
      in, out, groups,
      map_t{power_rule{power, 1.0f, shift}, scale * cnn_pow2f(-fl_in), cnn_pow2f(fl_out), ext}};
  qdev::launch(qdev::dim3(cnn_blocks(groups, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

}  // namespace

extern "C" int32_t cnn_power_forward_fp32_no_power_launch(const float* in, float* out,
                                                          int32_t data_type, int32_t n, int32_t c,
                                                          int32_t h, int32_t w, int32_t power,
                                                          float shift, float scale,
                                                          qdev::cudaStream_t stream) {
  if (in == nullptr || out == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  if (data_type == CNN_DT_FLT16) {
    CNN_LOG_MSG("FP16 not implement");
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (data_type != CNN_DT_FLT32) {
    CNN_LOG_MSG("INT8 not implement");
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (!cnn_dims_ok(n, c, h, w)) return CNN_STATUS_BAD_ARG;
  const int64_t count = (int64_t)n * c * h * w;
  const float_map_kernel<power_rule> k{in, out, count, power_rule{power, scale, shift}};
  qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("cnn_power_forward_cuda_fp32");
}

extern "C" int32_t cnn_power_int8_tensor_core_cuda(const int8_t* in, int8_t* out, int32_t n,
                                                   int32_t c, int32_t h, int32_t w, int32_t power,
                                                   float shift, float scale, int32_t fl_in,
                                                   int32_t fl_out, int32_t ext,
                                                   qdev::cudaStream_t stream) {
  return run_int8(in, out, n, c, h, w, power, shift, scale, fl_in, fl_out, ext, 32, stream,
                  "cnn_power_int8_kernel_tensor_core");
}

extern "C" int32_t cnn_power_int8_cuda(const int8_t* in, int8_t* out, int32_t n, int32_t c,
                                       int32_t h, int32_t w, int32_t power, float shift,
                                       float scale, int32_t fl_in, int32_t fl_out, int32_t ext,
                                       qdev::cudaStream_t stream) {
  return run_int8(in, out, n, c, h, w, power, shift, scale, fl_in, fl_out, ext, 4, stream,
                  "cnn_power_forward_int8_kernel");
}
