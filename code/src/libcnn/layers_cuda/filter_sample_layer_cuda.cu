// FilterSample launchers: 128-thread blocks over the iterated side, one
// thread per element (per byte in the int8 layouts).
#include "libcnn/layers_cuda/filter_sample_kernel.h"
#include "libcnn/layers_cuda/filter_sample_layer_cuda.h"

namespace {

template <typename K, typename T>
int32_t launch(const T* src, T* dst, const int32_t* table, int32_t batch, int32_t in_c, int32_t h,
               int32_t w, int32_t out_c, int32_t mode, qdev::cudaStream_t stream, int32_t L,
               const char* name) {
  if (!cnn_dims_ok(batch, in_c, h, w) || out_c < 0) return CNN_STATUS_BAD_ARG;
  const int64_t P = (int64_t)h * w;
  const int32_t m = mode == 1 ? in_c : out_c;
  const int64_t mL = cnn_round_up(m, L);
  const int64_t count = batch * mL * P;
  if (P > INT32_MAX || mL > INT32_MAX) return CNN_STATUS_BAD_ARG;
  if (count > 0 && (src == nullptr || dst == nullptr || table == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream,
               K{src, dst, table, count, (int32_t)P, (int32_t)cnn_round_up(in_c, L),
                 (int32_t)cnn_round_up(out_c, L), m, (int32_t)mL, mode});
  return cnn_launch_result(__FILE__, __LINE__, name);
}

}  // namespace

extern "C" int32_t filter_sampel_fp32_launch(const float* src, float* dst, const int32_t* table,
                                             int32_t batch, int32_t in_c, int32_t h, int32_t w,
                                             int32_t out_c, int32_t mode,
                                             qdev::cudaStream_t stream) {
  return launch<filter_sampel_kernel_fp32>(src, dst, table, batch, in_c, h, w, out_c, mode, stream,
                                           1, "filter_sampel_kernel_fp32");
}

extern "C" int32_t filter_sampel_int8_tensorcore_launch(
    const int8_t* src, int8_t* dst, const int32_t* table, int32_t batch, int32_t in_c, int32_t h,
    int32_t w, int32_t out_c, int32_t mode, qdev::cudaStream_t stream, int32_t vec_align) {
  if (vec_align == CNN_VEC_ALIGN_32)
    return launch<filter_sampel_kernel_int8_tensorcore>(src, dst, table, batch, in_c, h, w, out_c,
                                                        mode, stream, 32,
                                                        "filter_sampel_kernel_int8_tensorcore");
  return launch<filter_sampel_kernel_int8>(src, dst, table, batch, in_c, h, w, out_c, mode, stream,
                                           4, "filter_sampel_kernel_int8");
}
