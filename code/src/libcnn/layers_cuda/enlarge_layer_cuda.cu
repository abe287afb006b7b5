// Enlarge launcher: 16 x 16 x 4 blocks over (channel, row, image).
#include "libcnn/layers_cuda/enlarge_layer_cuda.h"

#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/enlarge_kernel.h"

extern "C" int32_t compute_enlarge_data_launch(cnn_layer* layer, const void* state) {
  if (layer == nullptr || state == nullptr || layer->input_blobs_num < 1 ||
      layer->input_blobs[0] == nullptr)
    return CNN_STATUS_NULL_PTR;
  const int32_t* stride = *static_cast<const int32_t* const*>(state);
  if (stride == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  if (out->type != CNN_DT_FLT32) {
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  const int32_t n = in->shape[0], c = in->shape[1], h = in->shape[2], w = in->shape[3];
  const int32_t S = *stride;
  if (!cnn_dims_ok(n, c, h, w) || S <= 0 || h <= 0) return CNN_STATUS_BAD_ARG;
  const int32_t K = (w - h) / S + 1;
  if (K < 1 || (int64_t)(K - 1) * S + h > w) return CNN_STATUS_BAD_ARG;
  if ((int64_t)n * c > 0 && (in->gpu_data == nullptr || out->gpu_data == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  const qdev::dim3 grid(cnn_blocks(c, 16), cnn_blocks(h, 16), cnn_blocks(n, 4));
  qdev::launch(grid, qdev::dim3(16, 16, 4), cnn_layer_stream(layer),
               compute_enlarge_data{static_cast<const float*>(in->gpu_data),
                                    static_cast<float*>(out->gpu_data), n, c, h, w, K, S});
  return CNN_LAUNCH_RESULT("cnn_enlarge_forward_kernel failed");
}
