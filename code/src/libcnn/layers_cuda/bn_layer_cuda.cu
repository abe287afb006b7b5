// Batch-norm launchers: 256-thread blocks over positions, one grid row per
// channel (fp32) or channel group (int8). No positions or no channels is a
// grid without blocks, reported as the launch's error.
#include "libcnn/layers_cuda/bn_layer_cuda.h"

#include "libcnn/layers_cuda/bn_kernel.h"

extern "C" {

int32_t cnn_bn_check_type(const void*, void*, const float*, const float*, int32_t, int32_t,
                          int32_t, int32_t, int32_t type) {
  return type == CNN_DT_FLT32 || type == CNN_DT_FLT16 ? CNN_STATUS_OK : CNN_STATUS_BAD_ARG;
}

static int32_t bn_nchw(const void* input, void* output, const float* scale,
                       const float* shift, int32_t n, int32_t c, int32_t hw, int32_t stride,
                       int32_t type, int32_t relu, qdev::cudaStream_t stream) {
  const int32_t r = cnn_bn_check_type(input, output, scale, shift, n, c, hw, stride, type);
  if (r != CNN_STATUS_OK) return r;
  if (type == CNN_DT_FLT16) {  // no fp16 kernel
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (input == nullptr || output == nullptr || scale == nullptr || shift == nullptr)
    return CNN_STATUS_NULL_DEV_PTR;
  if (n < 0 || c < 0 || hw < 0) return CNN_STATUS_BAD_ARG;
  const CNN_BN_nchw_kernel k{static_cast<const float*>(input),
                             static_cast<float*>(output),
                             scale,
                             shift,
                             n,
                             c,
                             hw,
                             stride,
                             relu};
  qdev::launch(qdev::dim3(cnn_blocks(hw, 256), (uint32_t)c), qdev::dim3(256), stream, k);
  return CNN_LAUNCH_RESULT("CNN_BN_nchw_kernel");
}

int32_t CNN_BN_nchw_cuda(const void* input, void* output, const float* scale, const float* shift,
                         int32_t n, int32_t c, int32_t hw, int32_t stride, int32_t type,
                         qdev::cudaStream_t stream) {
  return bn_nchw(input, output, scale, shift, n, c, hw, stride, type, 0, stream);
}

int32_t CNN_BN_nchw_relu_cuda(const void* input, void* output, const float* scale,
                              const float* shift, int32_t n, int32_t c, int32_t hw,
                              int32_t stride, int32_t type, qdev::cudaStream_t stream) {
  return bn_nchw(input, output, scale, shift, n, c, hw, stride, type, 1, stream);
}

int32_t CNN_BN_nchw_int8_vec_cuda(const void* input, void* output, const float* scale,
                                  const float* shift, int32_t n, int32_t c, int32_t hw,
                                  int32_t fl_in, qdev::cudaStream_t stream, int32_t vec_align,
                                  int32_t ext) {
  if (vec_align != CNN_VEC_ALIGN_4 && vec_align != CNN_VEC_ALIGN_32) return CNN_STATUS_BAD_ARG;
  if (input == nullptr || output == nullptr || scale == nullptr || shift == nullptr)
    return CNN_STATUS_NULL_DEV_PTR;
  if (n < 0 || c < 0 || hw < 0) return CNN_STATUS_BAD_ARG;
  const float x = cnn_pow2f(-fl_in);
  const int8_t* in = static_cast<const int8_t*>(input);
  int8_t* out = static_cast<int8_t*>(output);
  if (vec_align == CNN_VEC_ALIGN_32) {
    const int64_t groups = (c + 31) / 32;
    const CNN_BN_nchw_int8_vec_kernel_tensor_core k{in, out, scale, shift, n, c, groups, hw,
                                                    x, ext};
    qdev::launch(qdev::dim3(cnn_blocks(hw, 256), (uint32_t)groups), qdev::dim3(256), stream, k);
  } else {
    const int64_t groups = (c + 3) / 4;
    const CNN_BN_nchw_int8_vec_kernel k{in, out, scale, shift, n, c, groups, hw, x, ext};
    qdev::launch(qdev::dim3(cnn_blocks(hw, 256), (uint32_t)groups), qdev::dim3(256), stream, k);
  }
  return CNN_LAUNCH_RESULT("CNN_BN_nchw_int8_vec_kernel");
}

}  // extern "C"
