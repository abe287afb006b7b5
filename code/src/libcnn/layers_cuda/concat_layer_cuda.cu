// Int8 channel concatenation: 128 threads per block, one input byte each.
#include "libcnn/layers_cuda/concat_kernel.h"
#include "libcnn/layers_cuda/concat_layer_cuda.h"
#include "libcnn/net/cnn_types.h"

namespace {

int32_t concat_copy(const void* input, void* output, int32_t flag, int32_t hw, int32_t c_in,
                    int32_t c_out, int64_t first_image, int64_t images, int32_t offset,
                    int32_t fl_in, int32_t fl_out, qdev::cudaStream_t stream, int32_t vec_align,
                    int32_t ext, const char* const names[2]) {
  const float factor = fl_in == fl_out ? 1.0f : cnn_pow2f(fl_out - fl_in);
  if (flag != 0) {
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (vec_align != CNN_VEC_ALIGN_32 && vec_align != CNN_VEC_ALIGN_4) {
    CNN_LOG_STEP("vec align not support", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (input == nullptr || output == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int64_t step = vec_align == CNN_VEC_ALIGN_32 ? 32 : 4;
  const int64_t cin_pad = cnn_round_up(c_in, step), cout_pad = cnn_round_up(c_out, step);
  const int64_t bytes = cin_pad * hw * images;
  const qdev::dim3 grid(cnn_blocks(bytes, 128));
  const int8_t* in = static_cast<const int8_t*>(input);
  int8_t* out = static_cast<int8_t*>(output);
  if (vec_align == CNN_VEC_ALIGN_32) {
    qdev::launch(grid, qdev::dim3(128), stream,
                 concat_copy_int8_kernel<32>{in, out, hw, c_in, c_out, cin_pad, cout_pad,
                                             first_image, bytes, offset, factor, ext});
    return CNN_LAUNCH_RESULT(names[0]);
  }
  qdev::launch(grid, qdev::dim3(128), stream,
               concat_copy_int8_kernel<4>{in, out, hw, c_in, c_out, cin_pad, cout_pad, first_image,
                                          bytes, offset, factor, ext});
  return CNN_LAUNCH_RESULT(names[1]);
}

}  // namespace

extern "C" {

int32_t cnn_concat_copy_int8_cuda(const void* input, void* output, int32_t flag, int32_t hw,
                                  int32_t c_in, int32_t c_out, int32_t n, int32_t offset,
                                  int32_t fl_in, int32_t fl_out, qdev::cudaStream_t stream,
                                  int32_t vec_align, int32_t ext) {
  static const char* const names[2] = {"cnn_concat_copy_proposal_kernel_int8_tensor_core",
                                       "cnn_concat_copy_proposal_kernel_int8"};
  return concat_copy(input, output, flag, hw, c_in, c_out, 0, n, offset, fl_in, fl_out, stream,
                     vec_align, ext, names);
}

int32_t cnn_concat_copy_int8_image_cuda(const void* input, void* output, int32_t flag, int32_t hw,
                                        int32_t c_in, int32_t c_out, int32_t image, int32_t offset,
                                        int32_t fl_in, int32_t fl_out, qdev::cudaStream_t stream,
                                        int32_t vec_align, int32_t ext) {
  static const char* const names[2] = {"cnn_concat_copy_kernel_int8_tensor_core",
                                       "cnn_concat_copy_kernel_int8"};
  return concat_copy(input, output, flag, hw, c_in, c_out, image, 1, offset, fl_in, fl_out, stream,
                     vec_align, ext, names);
}

}  // extern "C"
