// ROI align launchers. The faster paths exist for small pooled grids: read
// channel-last, the threads of one region read neighbouring channels of one
// pixel, and each region's bin starts come from a table built once.
#include <cstdio>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/roi_align_kernel.h"
#include "libcnn/layers_cuda/roi_align_layer_cuda.h"

namespace {

// Selectors and sizes every launcher checks before queueing anything.
int32_t check(int32_t H, int32_t W, int32_t C, int32_t n, int32_t pooled_h, int32_t pooled_w,
              int32_t roi_cols, int32_t sampling_type) {
  if (sampling_type != 0 && sampling_type != 1) return CNN_STATUS_BAD_ARG;
  // Bilinear samples read the border cells, so the map has at least one.
  if (H < 1 || W < 1 || C < 0 || n < 0 || pooled_h < 0 || pooled_w < 0) return CNN_STATUS_BAD_ARG;
  if (roi_cols < 4) return CNN_STATUS_BAD_ARG;
  return CNN_STATUS_OK;
}

roi_align_shape make_shape(int32_t H, int32_t W, int32_t C, int32_t n, int32_t pooled_h,
                           int32_t pooled_w, int32_t roi_cols, float ssw, float ssh, float ratio,
                           int32_t sampling_type) {
  return roi_align_shape{H, W, C, n, pooled_h, pooled_w, roi_cols, ssw, ssh, ratio, sampling_type};
}

int32_t max_bins(const roi_align_shape& s) {
  return s.pooled_h > s.pooled_w ? s.pooled_h : s.pooled_w;
}

void launch_table(const float* rois, float* table, const roi_align_shape& s,
                  qdev::cudaStream_t stream) {
  const int32_t M = max_bins(s);
  qdev::launch(qdev::dim3(cnn_blocks((int64_t)s.count * M, 320)), qdev::dim3(320), stream,
               cnn_roialign_get_roi_location_ushort2{rois, table, s, M});
}

// Table, then the channel-last pooling of `channels` floats per pixel.
void launch_fast(const float* in_t, float* pooled, const float* rois, float* table,
                 const roi_align_shape& s, int32_t channels, qdev::cudaStream_t stream) {
  launch_table(rois, table, s, stream);
  qdev::launch(
      qdev::dim3((uint32_t)s.count), qdev::dim3((uint32_t)channels), stream,
      cnn_roi_align_ave_pooling_forward_kernel_fast{in_t, pooled, table, s, max_bins(s), channels});
}

}  // namespace

extern "C" {

int32_t cnn_roi_align_ave_pooling_forward_launch(float* out, const float* in, int32_t H, int32_t W,
                                                 int32_t C, float spatial_scale_w,
                                                 float spatial_scale_h, float sampling_ratio,
                                                 int32_t sampling_type, const float* rois,
                                                 int32_t n, int32_t pooled_h, int32_t pooled_w,
                                                 int32_t roi_cols, int32_t type,
                                                 qdev::cudaStream_t stream) {
  if (type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  const int32_t c = check(H, W, C, n, pooled_h, pooled_w, roi_cols, sampling_type);
  if (c != CNN_STATUS_OK) return c;
  if (out == nullptr || in == nullptr || rois == nullptr) return CNN_STATUS_NULL_PTR;
  const roi_align_shape s = make_shape(H, W, C, n, pooled_h, pooled_w, roi_cols, spatial_scale_w,
                                       spatial_scale_h, sampling_ratio, sampling_type);
  qdev::launch(qdev::dim3(cnn_blocks(pooled_w, 16), cnn_blocks(pooled_h, 8), (uint32_t)n),
               qdev::dim3(16, 8), stream,
               cnn_roi_align_ave_pooling_forward_kernel{out, in, rois, s});
  return CNN_LAUNCH_RESULT("cnn_roi_align_ave_pooling_forward_cuda failed");
}

int32_t cnn_roialign_get_roi_location_ushort2_launch(
    float* out, float* pooled, const float* in, float* in_t, int32_t H, int32_t W, int32_t C,
    float spatial_scale_w, float spatial_scale_h, float sampling_ratio, int32_t sampling_type,
    const float* rois, float* table, int32_t n, int32_t pooled_h, int32_t pooled_w,
    int32_t roi_cols, int32_t type, qdev::cudaStream_t stream) {
  if (type == CNN_DT_FLT16) std::printf("arch not support fp16\n");
  if (type != CNN_DT_FLT32) return CNN_STATUS_BAD_ARG;
  const int32_t c = check(H, W, C, n, pooled_h, pooled_w, roi_cols, sampling_type);
  if (c != CNN_STATUS_OK) return c;
  if (out == nullptr || pooled == nullptr || in == nullptr || in_t == nullptr || rois == nullptr ||
      table == nullptr)
    return CNN_STATUS_NULL_PTR;
  const roi_align_shape s = make_shape(H, W, C, n, pooled_h, pooled_w, roi_cols, spatial_scale_w,
                                       spatial_scale_h, sampling_ratio, sampling_type);
  const int64_t HW = (int64_t)H * W, P = (int64_t)pooled_h * pooled_w;
  qdev::launch(qdev::dim3(cnn_blocks(HW, 32), cnn_blocks(C, 32)), qdev::dim3(32, 32), stream,
               cnn_roialign_nchw2nhwc_fp32{in, in_t, HW, C});
  launch_fast(in_t, pooled, rois, table, s, C, stream);
  qdev::launch(qdev::dim3(cnn_blocks(C, 32), cnn_blocks(P, 32), (uint32_t)n), qdev::dim3(32, 32),
               stream, cnn_roialign_nhwc2nchw_fp32{pooled, out, P, C});
  const int32_t r = CNN_LAUNCH_RESULT("cnn_roialign_nhwc2nchw_fp32");
  if (r != CNN_STATUS_OK) return r;
  return CNN_LAUNCH_RESULT("cnn_roi_align_ave_pooling_forward_cuda_faster failed");
}

int32_t cnn_roialign_get_roi_location_ushort2_int8_launch(
    int8_t* out, float* pooled, const int8_t* in, float* in_t, int32_t H, int32_t W, int32_t C,
    float spatial_scale_w, float spatial_scale_h, float sampling_ratio, int32_t sampling_type,
    const float* rois, float* table, int32_t n, int32_t pooled_h, int32_t pooled_w,
    int32_t roi_cols, int32_t type, qdev::cudaStream_t stream, int32_t fl_layer_in,
    int32_t fl_layer_out, int32_t vec_align) {
  (void)type;
  const int32_t c = check(H, W, C, n, pooled_h, pooled_w, roi_cols, sampling_type);
  if (c != CNN_STATUS_OK) return c;
  if (out == nullptr || pooled == nullptr || in == nullptr || in_t == nullptr || rois == nullptr ||
      table == nullptr)
    return CNN_STATUS_NULL_PTR;
  const int32_t vec32 = vec_align == CNN_VEC_ALIGN_32 ? 1 : 0;
  const int32_t g = vec32 ? 32 : 4, groups = (C + g - 1) / g, J = groups * g;
  const roi_align_shape s = make_shape(H, W, C, n, pooled_h, pooled_w, roi_cols, spatial_scale_w,
                                       spatial_scale_h, sampling_ratio, sampling_type);
  const int64_t HW = (int64_t)H * W, P = (int64_t)pooled_h * pooled_w;
  qdev::launch(
      qdev::dim3(cnn_blocks(HW, 1)), qdev::dim3((uint32_t)J), stream,
      cnn_roialign_nchw_vec2nhwc_int8{in, in_t, HW, groups, vec32, cnn_pow2f(fl_layer_in)});
  launch_fast(in_t, pooled, rois, table, s, J, stream);
  qdev::launch(
      qdev::dim3(cnn_blocks((int64_t)n * P, 1)), qdev::dim3((uint32_t)J), stream,
      cnn_roialign_nhwc2nchw_vec_int8{pooled, out, P, n, groups, vec32, cnn_pow2f(-fl_layer_out)});
  return CNN_LAUNCH_RESULT(vec32 ? "cnn_roialign_nhwc2nchw_vec_int8_tensor_core"
                                 : "cnn_roialign_nhwc2nchw_vec_int8");
}

int32_t cnn_roi_align_ave_pooling_forward_tensorcore_launch(
    int8_t* out, const int8_t* in, int32_t H, int32_t W, int32_t C, float spatial_scale_w,
    float spatial_scale_h, float sampling_ratio, int32_t sampling_type, const float* rois,
    int32_t n, int32_t pooled_h, int32_t pooled_w, int32_t roi_cols, int32_t unused,
    qdev::cudaStream_t stream, int32_t fl_layer_in, int32_t fl_layer_out, int32_t vec_align) {
  (void)unused;
  const int32_t c = check(H, W, C, n, pooled_h, pooled_w, roi_cols, sampling_type);
  if (c != CNN_STATUS_OK) return c;
  if (out == nullptr || in == nullptr || rois == nullptr) return CNN_STATUS_NULL_PTR;
  const int32_t vec32 = vec_align == CNN_VEC_ALIGN_32 ? 1 : 0;
  const int32_t g = vec32 ? 32 : 4, groups = (C + g - 1) / g;
  const roi_align_shape s = make_shape(H, W, C, n, pooled_h, pooled_w, roi_cols, spatial_scale_w,
                                       spatial_scale_h, sampling_ratio, sampling_type);
  qdev::launch(qdev::dim3(cnn_blocks(pooled_w, 16), cnn_blocks(pooled_h, 8), (uint32_t)n),
               qdev::dim3(16, 8), stream,
               cnn_roi_align_ave_pooling_int8_kernel{out, in, rois, s, groups, vec32,
                                                     cnn_pow2f(fl_layer_in - fl_layer_out)});
  return CNN_LAUNCH_RESULT(vec32 ? "cnn_roi_align_ave_pooling_forward_kernel_tensorcore"
                                 : "cnn_roi_align_ave_pooling_forward_kernel_cudacore");
}

int32_t cnn_roialign_get_roi_location_ushort2_zip_launch(
    void* out, void* pooled, const void* in, void* in_t, int32_t H, int32_t W, int32_t C,
    float spatial_scale_w, float spatial_scale_h, float sampling_ratio, int32_t sampling_type,
    const float* rois, float* table, int32_t n0, int32_t n1, int32_t pooled_h, int32_t pooled_w,
    int32_t roi_cols, int32_t layout, int32_t pad_in, int32_t pad_out, qdev::cudaStream_t stream) {
  (void)out, (void)pooled, (void)in, (void)in_t, (void)pad_in, (void)pad_out;
  if (n0 < 0 || n1 < 0) return CNN_STATUS_BAD_ARG;
  // No averaging stage exists for this layout: any region is a refusal,
  // never a silent success with an unwritten output.
  if (n0 + n1 < 1) return CNN_STATUS_OK;
  if (layout != 2) return CNN_STATUS_BAD_ARG;
  const int32_t c = check(H, W, C, 0, pooled_h, pooled_w, roi_cols, sampling_type);
  if (c != CNN_STATUS_OK) return c;
  if (rois == nullptr || table == nullptr) return CNN_STATUS_NULL_PTR;
  const int32_t M = pooled_h > pooled_w ? pooled_h : pooled_w;
  const int32_t counts[2] = {n0, n1};
  for (int img = 0; img < 2; ++img) {
    if (counts[img] == 0) continue;
    const int64_t first = img == 0 ? 0 : n0;
    const roi_align_shape s =
        make_shape(H, W, C, counts[img], pooled_h, pooled_w, roi_cols, spatial_scale_w,
                   spatial_scale_h, sampling_ratio, sampling_type);
    launch_table(rois + first * roi_cols, table + 4 * first * M, s, stream);
    const int32_t r = CNN_LAUNCH_RESULT("cnn_roialign_get_roi_location_ushort2 failed");
    if (r != CNN_STATUS_OK) return r;
  }
  CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}

}  // extern "C"
