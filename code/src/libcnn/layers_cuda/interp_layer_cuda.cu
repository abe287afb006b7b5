// Interp launcher: 32 x 8 blocks over the output plane, one grid layer per
// channel, each thread looping over the images.
#include "libcnn/layers_cuda/interp_layer_cuda.h"

#include "libcnn/layers_cuda/interp_kernel.h"
#include "libcnn/net/cnn_log.h"

extern "C" int32_t cnn_interp_forward_launch(const cnn_blob* in, cnn_blob* out, const void* state,
                                             qdev::cudaStream_t stream) {
  if (in == nullptr || out == nullptr || state == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_interp_params* p = *static_cast<const cnn_interp_params* const*>(state);
  if (p == nullptr) return CNN_STATUS_NULL_PTR;
  if (in->type != CNN_DT_FLT32) {
    CNN_LOG_MSG("not implement.");
    return CNN_STATUS_NOT_SUPPORT;
  }
  const int32_t n = in->shape[0], c = in->shape[1], ih = in->shape[2], iw = in->shape[3];
  const int32_t oh = out->shape[2], ow = out->shape[3];
  const int64_t wh = (int64_t)ih + p->pad_beg + p->pad_end;
  const int64_t ww = (int64_t)iw + p->pad_beg + p->pad_end;
  if (in->ndims != 4 || !cnn_dims_ok(n, c, oh, ow) || out->shape[0] != n || out->shape[1] != c ||
      p->pad_beg > 0 || p->pad_end > 0 || wh < 1 || ww < 1)
    return CNN_STATUS_BAD_ARG;
  if ((int64_t)n * c * oh * ow == 0) return CNN_STATUS_OK;
  if (in->gpu_data == nullptr || out->gpu_data == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const float rh = oh > 1 ? (float)(wh - 1) / (float)(oh - 1) : 0.0f;
  const float rw = ow > 1 ? (float)(ww - 1) / (float)(ow - 1) : 0.0f;
  const qdev::dim3 grid(cnn_blocks(ow, 32), cnn_blocks(oh, 8), (uint32_t)c);
  qdev::launch(grid, qdev::dim3(32, 8), stream,
               cnn_interp_forward_kernel{static_cast<const float*>(in->gpu_data),
                                         static_cast<float*>(out->gpu_data), n, c, ih, iw,
                                         (int32_t)wh, (int32_t)ww, oh, ow, -p->pad_beg, rh, rw});
  return CNN_LAUNCH_RESULT("cnn_interp_forward_kernel failed");
}
