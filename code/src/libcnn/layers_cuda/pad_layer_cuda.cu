// Pad launchers: vec4 on 32 x 4 thread tiles over (x, y, channel group),
// vec32 one byte per thread in blocks of 128; both loop over the images.
#include "libcnn/layers_cuda/pad_kernel.h"
#include "libcnn/layers_cuda/pad_layer_cuda.h"
#include "libcnn/layers_cuda/trim_kernel.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Shared checks; the border code in *code when the launch is to go ahead.
int32_t pad_prepare(const void* input, void* output, int32_t P, float pad_value, int32_t n,
                    int32_t c, int32_t h_in, int32_t w_in, int32_t h_out, int32_t w_out,
                    int32_t ext, int32_t fl_in, int32_t fl_out, int8_t* code) {
  if (fl_in != fl_out) {
    CNN_LOG_STEP("pad layer only support same in and out fl value", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (input == nullptr || output == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  if (P < 0 || !cnn_dims_ok(n, c, h_in, w_in) || h_out < 0 || w_out < 0) return CNN_STATUS_BAD_ARG;
  *code = cnn_trim_code(pad_value * cnn_pow2f(fl_out), ext);
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

int32_t cnn_pad_forward_int8_vec_launch(const void* input, void* output, int32_t P, float pad_value,
                                        int32_t n, int32_t c, int32_t h_in, int32_t w_in,
                                        int32_t h_out, int32_t w_out, qdev::cudaStream_t stream,
                                        int32_t ext, int32_t fl_in, int32_t fl_out) {
  int8_t code = 0;
  const int32_t r = pad_prepare(input, output, P, pad_value, n, c, h_in, w_in, h_out, w_out, ext,
                                fl_in, fl_out, &code);
  if (r != CNN_STATUS_OK) return r;
  const int64_t C4 = cnn_round_up(c, 4) / 4;
  const cnn_pad_forward_kernel_int8_vec k{static_cast<const int8_t*>(input),
                                          static_cast<int8_t*>(output),
                                          {P, h_in, w_in, h_out, w_out},
                                          n,
                                          C4,
                                          code};
  const qdev::dim3 grid(cnn_blocks(w_out, 32), cnn_blocks(h_out, 4), (uint32_t)C4);
  qdev::launch(grid, qdev::dim3(32, 4, 1), stream, k);
  return CNN_LAUNCH_RESULT("cnn_pad_forward_kernel_int8_vec failed");
}

int32_t cnn_pad_forward_int8_vec_tensor_core_launch(const void* input, void* output, int32_t P,
                                                    float pad_value, int32_t n, int32_t c,
                                                    int32_t h_in, int32_t w_in, int32_t h_out,
                                                    int32_t w_out, qdev::cudaStream_t stream,
                                                    int32_t ext, int32_t fl_in, int32_t fl_out) {
  int8_t code = 0;
  const int32_t r = pad_prepare(input, output, P, pad_value, n, c, h_in, w_in, h_out, w_out, ext,
                                fl_in, fl_out, &code);
  if (r != CNN_STATUS_OK) return r;
  const int64_t C32 = cnn_round_up(c, 32);
  const cnn_pad_forward_kernel_int8_vec_tensor_core k{static_cast<const int8_t*>(input),
                                                      static_cast<int8_t*>(output),
                                                      {P, h_in, w_in, h_out, w_out},
                                                      n,
                                                      C32,
                                                      code};
  qdev::launch(qdev::dim3(cnn_blocks(C32 * h_out * w_out, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("cnn_pad_forward_kernel_int8_vec failed");
}

int32_t cnn_pad_forward_cuda(const void* input, void* output, int32_t in_format, int32_t in_type,
                             int32_t out_type, int32_t P, float pad_value, int32_t n, int32_t c,
                             int32_t h_in, int32_t w_in, int32_t h_out, int32_t w_out,
                             qdev::cudaStream_t stream, int32_t ext, int32_t fl_in, int32_t fl_out,
                             int32_t vec_align) {
  const char* refusal = in_format != CNN_FORMAT_NCHW_VEC ? "only support nchw_vec in"
                        : in_type != CNN_DT_INT8         ? "only support int8 in"
                        : out_type != CNN_DT_INT8        ? "only support int8 out"
                                                         : nullptr;
  if (refusal != nullptr) {
    CNN_LOG_STEP(refusal, CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  const int32_t r =
      vec_align == CNN_VEC_ALIGN_32
          ? cnn_pad_forward_int8_vec_tensor_core_launch(input, output, P, pad_value, n, c, h_in,
                                                        w_in, h_out, w_out, stream, ext, fl_in,
                                                        fl_out)
          : cnn_pad_forward_int8_vec_launch(input, output, P, pad_value, n, c, h_in, w_in, h_out,
                                            w_out, stream, ext, fl_in, fl_out);
  if (r != CNN_STATUS_OK) CNN_LOG_STEP("cnn_pad_forward_cuda_int8_vec", r);
  return r;
}

}  // extern "C"
