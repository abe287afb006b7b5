// Window rearrangement launcher: 256-thread blocks, grid-stride loop.
#include "libcnn/layers_cuda/asi_fully_connected_kernel.h"
#include "libcnn/layers_cuda/asi_fully_connected_layer_cuda.h"

extern "C" int32_t cnn_rearrange_launch(int64_t count, const float* input, int32_t images,
                                        int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                                        int32_t S, float* output, qdev::cudaStream_t stream) {
  if (!cnn_dims_ok(images, C, H, W) || images < 1 || kh <= 0 || kw <= 0 || S <= 0 || kh > H ||
      kw > W || count < 0)
    return CNN_STATUS_BAD_ARG;
  const int32_t Ho = (H - kh) / S + 1, Wo = (W - kw) / S + 1;
  if (count > (int64_t)images * Ho * Wo * C * kh * kw) return CNN_STATUS_BAD_ARG;
  if (count > 0 && (input == nullptr || output == nullptr)) return CNN_STATUS_NULL_DEV_PTR;
  qdev::launch(qdev::dim3(cnn_blocks(count, 256)), qdev::dim3(256), stream,
               cnn_rearrange_kernel{input, output, count, images, C, H, W, kh, kw, S, Ho, Wo});
  return CNN_LAUNCH_RESULT("cnn_rearrange_kernel");
}
