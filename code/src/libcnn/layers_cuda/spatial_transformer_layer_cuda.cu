// SpatialTransformer launchers: 128-thread blocks, one thread per grid
// position or per output element.
#include "libcnn/layers_cuda/spatial_transformer_kernel.h"
#include "libcnn/layers_cuda/spatial_transformer_layer_cuda.h"

namespace {

// 1: launch; OK: fp16, nothing to do; else the refusal.
int32_t type_gate(int32_t type) {
  if (type == CNN_DT_FLT32) return 1;
  return type == CNN_DT_FLT16 ? CNN_STATUS_OK : CNN_STATUS_NOT_SUPPORT;
}

}  // namespace

extern "C" int32_t init_ori_grid_fp32_launch(float* grid, int32_t H, int32_t W, int32_t type,
                                             qdev::cudaStream_t stream) {
  if (H < 1 || W < 1) return CNN_STATUS_BAD_ARG;
  if (type != CNN_DT_FLT32) return type_gate(type);
  if (grid == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  qdev::launch(qdev::dim3(cnn_blocks((int64_t)H * W, 128)), qdev::dim3(128), stream,
               init_ori_grid_kernel_fp32{grid, H, W});
  return CNN_LAUNCH_RESULT("init_ori_grid_kernel_fp32 failed");
}

extern "C" int32_t stn_map_grid_fp32_launch(const float* coords, const float* src, int32_t batch,
                                            int32_t in_c, int32_t in_h, int32_t in_w, float* dst,
                                            int32_t out_c, int32_t out_h, int32_t out_w,
                                            int32_t type, qdev::cudaStream_t stream) {
  if (type != CNN_DT_FLT32) return type_gate(type);
  if (!cnn_dims_ok(batch, in_c, in_h, in_w) || !cnn_dims_ok(batch, out_c, out_h, out_w) ||
      out_c != in_c)
    return CNN_STATUS_BAD_ARG;
  const int64_t count = (int64_t)batch * out_c * out_h * out_w;
  if (count > 0 && (coords == nullptr || src == nullptr || dst == nullptr))
    return CNN_STATUS_NULL_DEV_PTR;
  qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream,
               stn_map_grid_kernel_fp32{coords, src, dst, count, in_c, in_h, in_w, out_h, out_w});
  return CNN_LAUNCH_RESULT("stn_map_grid_kernel_fp32 failed");
}
