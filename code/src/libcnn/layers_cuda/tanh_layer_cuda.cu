// TanH int8 launcher: 32 x 32 threads per block over the plane, one block
// row per channel unit, each thread walking the images.
#include "libcnn/layers_cuda/tanh_layer_cuda.h"

#include "libcnn/layers_cuda/activation_kernel.h"

namespace {

template <class K>
int32_t run(const int8_t* in, int8_t* out, int32_t n, int32_t units, int32_t h, int32_t w,
            const int8_code_map<tanh_rule>& map, qdev::cudaStream_t stream, const char* name) {
  const K k{in, out, n, units, h, w, map};
  qdev::launch(qdev::dim3(cnn_blocks(w, 32), cnn_blocks(h, 32), (uint32_t)units),
               qdev::dim3(32, 32), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

}  // namespace

extern "C" int32_t CNN_TANH_Kernel_vec_launch(const int8_t* in, int8_t* out, int32_t data_type,
                                              int32_t n, int32_t c, int32_t h, int32_t w,
                                              int32_t fl_in, int32_t fl_out,
                                              qdev::cudaStream_t stream, int32_t vec_align,
                                              int32_t ext) {
  if (in == nullptr || out == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  if (data_type != CNN_DT_INT8) return CNN_STATUS_BAD_ARG;
  if (!cnn_dims_ok(n, c, h, w)) return CNN_STATUS_BAD_ARG;
  const int8_code_map<tanh_rule> map{tanh_rule{}, cnn_pow2f(-fl_in), cnn_pow2f(fl_out), ext};
  if (vec_align == CNN_VEC_ALIGN_32)
    return run<CNN_TANH_Kernel_vec_tensor_core>(in, out, n, (int32_t)cnn_round_up(c, 32), h, w,
                                                map, stream, "cnn_tanh_forward_vec_tensor_core");
  return run<CNN_TANH_Kernel_vec>(in, out, n, (int32_t)(cnn_round_up(c, 4) / 4), h, w, map, stream,
                                  "cnn_tanh_forward_vec");
}
