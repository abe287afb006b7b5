// Up-sampling launchers: nearest repetition with 128-thread blocks over the
// output elements, bilinear with 512-thread blocks over the output pixels.
// No element to write is a grid without blocks, which the launch reports.
#include "libcnn/layers_cuda/upsample_layer_cuda.h"

#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/upsample_kernel.h"

extern "C" {

int32_t nearest_neighbor_forward_launch(const void* src, void* dst, int32_t type, int64_t count,
                                        float scale, int32_t, int32_t out_h, int32_t out_w,
                                        int32_t vec_align, qdev::cudaStream_t stream) {
  if (type == CNN_DT_FLT16) {  // no fp16 kernel
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (type != CNN_DT_FLT32 && type != CNN_DT_INT8) return CNN_STATUS_BAD_ARG;
  if (type == CNN_DT_INT8 && vec_align != CNN_VEC_ALIGN_4 && vec_align != CNN_VEC_ALIGN_32)
    return CNN_STATUS_BAD_ARG;
  const int32_t s = (int32_t)scale;
  if (s < 1 || out_h < 0 || out_w < 0) return CNN_STATUS_BAD_ARG;
  // Without output rows or columns there is no element to write either.
  if (out_h == 0 || out_w == 0) count = 0;
  if (count > 0 && (src == nullptr || dst == nullptr)) return CNN_STATUS_NULL_DEV_PTR;
  const qdev::dim3 grid(cnn_blocks(count, 128)), block(128);
  if (type == CNN_DT_FLT32) {
    qdev::launch(grid, block, stream,
                 nearest_neighbor_forward_kernel{static_cast<const float*>(src),
                                                 static_cast<float*>(dst), count, s, out_h, out_w});
  } else if (vec_align == CNN_VEC_ALIGN_32) {
    qdev::launch(grid, block, stream,
                 nearest_neighbor_forward_kernel_int8_tensorcore{
                     static_cast<const int8_t*>(src), static_cast<int8_t*>(dst), count, s, out_h,
                     out_w});
  } else {
    qdev::launch(grid, block, stream,
                 nearest_neighbor_forward_kernel_int8{static_cast<const int8_t*>(src),
                                                      static_cast<int8_t*>(dst), count, s, out_h,
                                                      out_w});
  }
  return CNN_LAUNCH_RESULT("nearest_neighbor_forward_kernel");
}

int32_t bilinear_interpolation_launch(const cnn_blob* in, cnn_blob* out, const void* state,
                                      const cnn_layer* layer) {
  if (in == nullptr || out == nullptr || state == nullptr) return CNN_STATUS_NULL_PTR;
  const cnn_upsample_params* p = *static_cast<const cnn_upsample_params* const*>(state);
  if (p == nullptr) return CNN_STATUS_NULL_PTR;
  if (in->gpu_data == nullptr || out->gpu_data == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  if (p->in_h <= 0 || p->in_w <= 0 || p->output_h <= 0 || p->output_w <= 0)
    return CNN_STATUS_BAD_ARG;
  const int64_t planes = (int64_t)out->shape[0] * out->shape[1];
  if (planes > INT32_MAX) return CNN_STATUS_BAD_ARG;
  const int64_t hw = (int64_t)p->output_h * p->output_w;
  const int32_t r =
      cnn_layer_clear(layer, out->gpu_data, (size_t)(planes * hw * 4), "stream sync failed");
  if (r != CNN_STATUS_OK) return r;
  const upsample_geometry g{(int32_t)planes,
                            p->in_h,
                            p->in_w,
                            p->output_h,
                            p->output_w,
                            (float)p->in_h / (float)p->output_h,
                            (float)p->in_w / (float)p->output_w};
  const float* x = static_cast<const float*>(in->gpu_data);
  float* y = static_cast<float*>(out->gpu_data);
  const qdev::dim3 grid(cnn_blocks(hw, 512)), block(512);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  if (p->nearest != 0)
    qdev::launch(grid, block, stream, nearest_interpolation{x, y, g});
  else
    qdev::launch(grid, block, stream, bilinear_interpolation{x, y, g});
  return CNN_LAUNCH_RESULT("cnn_bilinear_upsample_forward_kernel failed");
}

}  // extern "C"
