// Power launchers: one float or one group of 4 codes per thread, 128 per
// block.
#include "libcnn/layers_cuda/power_layer_cuda.h"

#include "libcnn/layers_cuda/activation_kernel.h"

namespace {

template <class K, bool Raise>
void launch_int8(const int8_t* in, int8_t* out, int64_t groups, int32_t power, float shift,
                 float in_factor, float out_factor, int32_t ext, qdev::cudaStream_t stream) {
  const K k{in, out, groups,
            int8_code_map<power_rule<Raise>>{power_rule<Raise>{power, 1.0f, shift}, in_factor,
                                             out_factor, ext}};
  qdev::launch(qdev::dim3(cnn_blocks(groups, 128)), qdev::dim3(128), stream, k);
}

int32_t run_int8(const int8_t* in, int8_t* out, int32_t n, int32_t c, int32_t h, int32_t w,
                 int32_t power, float shift, float scale, int32_t fl_in, int32_t fl_out,
                 int32_t ext, int32_t lanes, qdev::cudaStream_t stream, const char* name) {
  if (in == nullptr || out == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  if (!cnn_dims_ok(n, c, h, w)) return CNN_STATUS_BAD_ARG;
  const int64_t groups = (int64_t)n * cnn_round_up(c, lanes) * h * w / 4;
  // The scale rides on the input factor: b = q * (scale * 2^-fl_in) + shift.
  const float in_factor = scale * cnn_pow2f(-fl_in), out_factor = cnn_pow2f(fl_out);
  if (power == 1)
    launch_int8<cnn_power_forward_no_power_int8_kernel, false>(in, out, groups, power, shift,
                                                               in_factor, out_factor, ext, stream);
  else
    launch_int8<cnn_power_forward_with_power_int8_kernel, true>(in, out, groups, power, shift,
                                                                in_factor, out_factor, ext, stream);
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
  const qdev::dim3 grid(cnn_blocks(count, 128));
  if (power == 1)
    qdev::launch(grid, qdev::dim3(128), stream,
                 cnn_power_forward_kernel_fp32_no_power{in, out, count,
                                                        power_rule<false>{power, scale, shift}});
  else
    qdev::launch(grid, qdev::dim3(128), stream,
                 cnn_power_forward_kernel_fp32_with_power{in, out, count,
                                                          power_rule<true>{power, scale, shift}});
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
