// CosineSimilarity launcher: 128-thread blocks over the N * P pixels.
#include "libcnn/layers_cuda/cosine_similarity_layer_cuda.h"
#include "libcnn/layers_cuda/similarity_kernel.h"

extern "C" int32_t cnn_cosine_similarity_forward_launch(const float* x, const float* templates,
                                                        const float* scale, float* out, int32_t N,
                                                        int32_t C, int32_t P, int32_t K,
                                                        qdev::cudaStream_t stream) {
  if (!cnn_dims_ok(N, C, P, K)) return CNN_STATUS_BAD_ARG;
  const int64_t count = (int64_t)N * P;
  if (count > 0 && (x == nullptr || scale == nullptr || out == nullptr ||
                    (K > 0 && C > 0 && templates == nullptr)))
    return CNN_STATUS_NULL_DEV_PTR;
  qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream,
               cnn_cosine_similarity_forward_kernel{x, templates, scale, out, count, C, P, K});
  return CNN_LAUNCH_RESULT("cnn_self_cosine_forward_kernel failed");
}
