// Element-wise float launchers: 128 threads per block, (count + 127) / 128
// blocks, grid-stride loops.
#include "libcnn/layers_cuda/cnn_elementwise_fill.h"
#include "libcnn/layers_cuda/elementwise_fill_kernel.h"

namespace {

template <int Op>
void fill(int32_t count, float value, const float* a, const float* b, float* out, int32_t inner,
          qdev::cudaStream_t stream) {
  // Nothing is launched for an empty count (a launch of 0 blocks would only
  // leave an error behind) or a bn without a positive inner extent.
  if (count <= 0 || (Op == FILL_BN && inner <= 0)) return;
  qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream,
               elementwise_fill_kernel<Op>{count, value, a, b, out, inner});
}

}  // namespace

extern "C" {

void cnn_set_value_cuda(int32_t count, float value, float* data, qdev::cudaStream_t stream) {
  fill<FILL_SET>(count, value, nullptr, nullptr, data, 1, stream);
}
void cnn_sqrt_launch(int32_t count, float eps, float* data, qdev::cudaStream_t stream) {
  fill<FILL_SQRT>(count, eps, nullptr, nullptr, data, 1, stream);
}
void cnn_div_launch(int32_t count, const float* a, const float* b, float* out,
                    qdev::cudaStream_t stream) {
  fill<FILL_DIV>(count, 0.0f, a, b, out, 1, stream);
}
void cnn_mul_launch(int32_t count, const float* a, const float* b, float* out,
                    qdev::cudaStream_t stream) {
  fill<FILL_MUL>(count, 0.0f, a, b, out, 1, stream);
}
void cnn_sub_launch(int32_t count, const float* a, const float* b, float* out,
                    qdev::cudaStream_t stream) {
  fill<FILL_SUB>(count, 0.0f, a, b, out, 1, stream);
}
void cnn_bn_launch(int32_t count, int32_t inner, const float* scale, const float* shift,
                   float* data, qdev::cudaStream_t stream) {
  fill<FILL_BN>(count, 0.0f, scale, shift, data, inner, stream);
}

}  // extern "C"
