// TmpSimilarity launchers: the forward in 128-thread blocks, the element-wise
// steps in 512-thread blocks; grid-stride loops.
#include "libcnn/layers_cuda/elementwise_fill_kernel.h"
#include "libcnn/layers_cuda/similarity_kernel.h"
#include "libcnn/layers_cuda/tmp_similarity_layer_cuda.h"

namespace {

template <typename K>
int32_t step(int32_t n, bool operands_ok, const K& kernel, qdev::cudaStream_t stream,
             const char* name) {
  if (n < 0) return CNN_STATUS_BAD_ARG;
  if (n > 0 && !operands_ok) return CNN_STATUS_NULL_DEV_PTR;
  qdev::launch(qdev::dim3(cnn_blocks(n, 512)), qdev::dim3(512), stream, kernel);
  return cnn_launch_result(__FILE__, __LINE__, name);
}

bool all(const void* a, const void* b, const void* c) {
  return a != nullptr && b != nullptr && c != nullptr;
}

}  // namespace

extern "C" {

int32_t cnn_tmp_similarity_forward_launch(const float* x, const float* supports,
                                          const float* scale, float* out, int32_t N, int32_t C,
                                          int32_t P, int32_t K, int32_t J, float alpha,
                                          qdev::cudaStream_t stream) {
  if (N < 0 || C < 0 || P < 0 || K < 0 || J < 0) return CNN_STATUS_BAD_ARG;
  const int64_t count = (int64_t)N * K * P;
  if (count > 0 && (x == nullptr || scale == nullptr || out == nullptr ||
                    (J > 0 && C > 0 && supports == nullptr)))
    return CNN_STATUS_NULL_DEV_PTR;
  if (count == 0) return CNN_STATUS_OK;
  qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream,
               cnn_tmp_similarity_forward_kernel{x, supports, scale, out, count, C, P, K, J, alpha});
  return CNN_LAUNCH_RESULT("cnn_tmp_similarity_forward_kernel");
}

int32_t cnn_tmp_similarity_launch(int32_t n, const float* a, const float* b, float* out,
                                  qdev::cudaStream_t stream) {
  return step(n, all(a, b, out), tmp_similarity::add_kernel{n, a, b, out, 1.0f}, stream,
              "add_kernel");
}
int32_t mul_launch(int32_t n, const float* a, const float* b, float* out,
                   qdev::cudaStream_t stream) {
  return step(n, all(a, b, out), elementwise_fill_kernel<FILL_MUL>{n, 0.0f, a, b, out, 1}, stream,
              "mul_kernel");
}
int32_t div_launch(int32_t n, const float* a, const float* b, float* out,
                   qdev::cudaStream_t stream) {
  return step(n, all(a, b, out), elementwise_fill_kernel<FILL_DIV>{n, 0.0f, a, b, out, 1}, stream,
              "div_kernel");
}
int32_t norm_proc_launch(int32_t n, const float* a, const float* b, float* out,
                         qdev::cudaStream_t stream) {
  return step(n, all(a, b, out), tmp_similarity::norm_proc_kernel{n, a, b, out, 1.0f}, stream,
              "norm_proc_kernel");
}
int32_t scale_launch(int32_t n, float* data, const float* s, float alpha,
                     qdev::cudaStream_t stream) {
  return step(n, all(data, s, data), tmp_similarity::scale_kernel{n, nullptr, s, data, alpha},
              stream, "scale_kernel");
}

}  // extern "C"
