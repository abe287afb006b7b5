// ROI max-pooling launchers. The faster path makes every channel of a bin
// contiguous (one transposition per image) and computes each ROI's bin
// ranges once, packed into 16-bit halves, so it needs H and W below 65536.
#include <cstdio>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/roi_pooling_kernel.h"
#include "libcnn/layers_cuda/roi_pooling_layer_cuda.h"

namespace {

bool shape_ok(int32_t H, int32_t W, int32_t C, int32_t count, int32_t pooled_h, int32_t pooled_w) {
  return H >= 0 && W >= 0 && C >= 0 && count >= 0 && pooled_h >= 0 && pooled_w >= 0;
}

int32_t max_bins(const roi_pool_shape& s) {
  return s.pooled_h > s.pooled_w ? s.pooled_h : s.pooled_w;
}

// Bin ranges of one image's ROIs; roi_size is checked by the caller.
void launch_locations(const float* rois, uint32_t* loc, const roi_pool_shape& s,
                      qdev::cudaStream_t stream) {
  const int32_t M = max_bins(s);
  qdev::launch(qdev::dim3(cnn_blocks((int64_t)s.count * M, 320)), qdev::dim3(320), stream,
               cnn_roipooling_get_roi_location_ushort2{rois, loc, s, M});
}

int32_t faster_fp32(float* out, float* pooled, const float* in, float* in_t, uint32_t* loc,
                    const roi_pool_shape& s, qdev::cudaStream_t stream) {
  const int64_t HW = (int64_t)s.H * s.W, P = (int64_t)s.pooled_h * s.pooled_w;
  qdev::launch(qdev::dim3(cnn_blocks(HW, 32), cnn_blocks(s.C, 32)), qdev::dim3(32, 32), stream,
               cnn_roipooling_nchw2nhwc_fp32{in, in_t, HW, s.C});
  qdev::launch(qdev::dim3((uint32_t)s.count), qdev::dim3((uint32_t)s.C), stream,
               cnn_roi_max_pooling_forward_kernel_fast{in_t, pooled, loc, s, max_bins(s), s.C, s.C,
                                                       -3.4028235e38f});
  qdev::launch(qdev::dim3(cnn_blocks(s.C, 32), cnn_blocks(P, 32), (uint32_t)s.count),
               qdev::dim3(32, 32), stream, cnn_roipooling_nhwc2nchw_fp32{pooled, out, P, s.C});
  return CNN_LAUNCH_RESULT("cnn_roipooling_nhwc2nchw_fp32");
}

int32_t faster_int8_vec32(int8_t* out, int8_t* pooled, const int8_t* in, int8_t* in_t,
                          uint32_t* loc, const roi_pool_shape& s, qdev::cudaStream_t stream) {
  const int32_t C32 = (int32_t)cnn_round_up(s.C, 32);
  const int64_t HW = (int64_t)s.H * s.W, P = (int64_t)s.pooled_h * s.pooled_w;
  qdev::launch(qdev::dim3(cnn_blocks(HW, 1)), qdev::dim3((uint32_t)C32), stream,
               cnn_roipooling_nchw_vec2nhwc_int8_tensor_core{in, in_t, HW, C32});
  // Padding lanes pool zeros into zeros.
  qdev::launch(qdev::dim3((uint32_t)s.count), qdev::dim3((uint32_t)C32), stream,
               cnn_roi_max_pooling_int8_forward_kernel_fast{in_t, pooled, loc, s, max_bins(s), C32,
                                                            C32, (int8_t)-128});
  int32_t r = CNN_LAUNCH_RESULT("cnn_roi_max_pooling_int8_forward_kernel_fast");
  if (r != CNN_STATUS_OK) return r;
  qdev::launch(qdev::dim3(cnn_blocks((int64_t)s.count * P, 1)), qdev::dim3((uint32_t)C32), stream,
               cnn_roipooling_nhwc2nchw_vec_int8_tensor_core{pooled, out, P, s.count, C32});
  return CNN_LAUNCH_RESULT("cnn_roipooling_nhwc2nchw_vec_int8_tensor_core");
}

int32_t faster_int8_vec4(int8_t* out, int8_t* pooled, const int8_t* in, int8_t* in_t, uint32_t* loc,
                         const roi_pool_shape& s, qdev::cudaStream_t stream) {
  const int32_t C4 = (int32_t)((s.C + 3) / 4);
  const int64_t HW = (int64_t)s.H * s.W, P = (int64_t)s.pooled_h * s.pooled_w;
  qdev::launch(qdev::dim3(cnn_blocks(HW, 32), cnn_blocks(C4, 32)), qdev::dim3(32, 32), stream,
               cnn_roipooling_nchw_vec2nhwc_int8{in, in_t, HW, C4});
  qdev::launch(qdev::dim3((uint32_t)s.count), qdev::dim3((uint32_t)(4 * C4)), stream,
               cnn_roi_max_pooling_int8_forward_kernel_fast{in_t, pooled, loc, s, max_bins(s),
                                                            4 * C4, 4 * C4, (int8_t)-128});
  int32_t r = CNN_LAUNCH_RESULT("cnn_roipooling_nhwc2nchw_fp32");
  if (r != CNN_STATUS_OK) return r;
  qdev::launch(qdev::dim3(cnn_blocks(C4, 32), cnn_blocks(P, 32), (uint32_t)s.count),
               qdev::dim3(32, 32), stream, cnn_roipooling_nhwc2nchw_vec_int8{pooled, out, P, C4});
  return CNN_LAUNCH_RESULT("cnn_roipooling_nhwc2nchw_vec_int8");
}

}  // namespace

extern "C" {

int32_t cnn_roi_max_pooling_forward_cuda(float* output, const float* input, int32_t H, int32_t W,
                                         int32_t C, float sx, float sy, const float* rois,
                                         int32_t count, int32_t roi_size, int32_t pooled_h,
                                         int32_t pooled_w, int32_t data_type,
                                         qdev::cudaStream_t stream) {
  if (data_type != CNN_DT_FLT32 || (roi_size != 5 && roi_size != 7)) return CNN_STATUS_BAD_ARG;
  if (!shape_ok(H, W, C, count, pooled_h, pooled_w)) return CNN_STATUS_BAD_ARG;
  if (output == nullptr || input == nullptr || rois == nullptr) return CNN_STATUS_NULL_PTR;
  const roi_pool_shape s{H, W, C, count, roi_size, pooled_h, pooled_w, sx, sy};
  qdev::launch(qdev::dim3(cnn_blocks(pooled_w, 16), cnn_blocks(pooled_h, 8), (uint32_t)count),
               qdev::dim3(16, 8), stream,
               cnn_roi_max_pooling_forward_kernel{output, input, rois, s});
  return CNN_LAUNCH_RESULT("cnn_roi_max_pooling_forward_kernel failed");
}

int32_t cnn_roi_max_pooling_forward_cuda_faster(void* output, void* pooled, const void* input,
                                                void* input_t, int32_t H, int32_t W, int32_t C,
                                                float sx, float sy, const float* rois,
                                                uint32_t* location, int32_t count, int32_t roi_size,
                                                int32_t pooled_h, int32_t pooled_w,
                                                int32_t data_type, qdev::cudaStream_t stream,
                                                int32_t vec_align) {
  if (!shape_ok(H, W, C, count, pooled_h, pooled_w) || H >= 65536 || W >= 65536)
    return CNN_STATUS_BAD_ARG;
  if (output == nullptr || pooled == nullptr || input == nullptr || input_t == nullptr ||
      rois == nullptr || location == nullptr)
    return CNN_STATUS_NULL_PTR;
  if (roi_size != 5 && roi_size != 7) {
    std::printf("Invalid roi_shape_c\n");
    return CNN_STATUS_CUDA_BASE;
  }
  const roi_pool_shape s{H, W, C, count, roi_size, pooled_h, pooled_w, sx, sy};
  launch_locations(rois, location, s, stream);
  int32_t r;
  if (data_type == CNN_DT_FLT32) {
    r = faster_fp32(static_cast<float*>(output), static_cast<float*>(pooled),
                    static_cast<const float*>(input), static_cast<float*>(input_t), location, s,
                    stream);
  } else if (data_type == CNN_DT_INT8 && vec_align == CNN_VEC_ALIGN_32) {
    r = faster_int8_vec32(static_cast<int8_t*>(output), static_cast<int8_t*>(pooled),
                          static_cast<const int8_t*>(input), static_cast<int8_t*>(input_t),
                          location, s, stream);
  } else if (data_type == CNN_DT_INT8) {
    r = faster_int8_vec4(static_cast<int8_t*>(output), static_cast<int8_t*>(pooled),
                         static_cast<const int8_t*>(input), static_cast<int8_t*>(input_t), location,
                         s, stream);
  } else {
    if (data_type == CNN_DT_FLT16) std::printf("arch not support fp16\n");
    return CNN_STATUS_BAD_ARG;
  }
  if (r != CNN_STATUS_OK) return r;
  return CNN_LAUNCH_RESULT("cnn_roi_max_pooling_forward_cuda_faster failed");
}

int32_t cnn_roi_max_pooling_forward_cuda_zip(void* output, void* pooled, const void* input,
                                             void* input_t, int32_t H, int32_t W, int32_t C,
                                             float sx, float sy, const float* rois,
                                             uint32_t* location, int32_t count0, int32_t count1,
                                             int32_t roi_size, int32_t pooled_h, int32_t pooled_w,
                                             int32_t data_type, int32_t pad_in, int32_t pad_out,
                                             qdev::cudaStream_t stream) {
  (void)output, (void)pooled, (void)input, (void)input_t, (void)pad_in, (void)pad_out;
  if (count0 < 0 || count1 < 0 || !shape_ok(H, W, C, 0, pooled_h, pooled_w))
    return CNN_STATUS_BAD_ARG;
  // No pooling stage exists for this layout: any ROI is a refusal, never a
  // silent success with an unwritten output.
  if (count0 + count1 < 1) return CNN_STATUS_OK;
  if (rois == nullptr || location == nullptr) return CNN_STATUS_NULL_PTR;
  if (roi_size != 5 && roi_size != 7) {
    std::printf("Invalid roi_shape_c\n");
    return CNN_STATUS_CUDA_BASE;
  }
  const int32_t M = pooled_h > pooled_w ? pooled_h : pooled_w;
  const int32_t counts[2] = {count0, count1};
  for (int img = 0; img < 2; ++img) {
    if (counts[img] == 0) continue;
    const int64_t first = img == 0 ? 0 : count0;
    const roi_pool_shape s{H, W, C, counts[img], roi_size, pooled_h, pooled_w, sx, sy};
    launch_locations(rois + first * roi_size, location + 2 * first * M, s, stream);
    const int32_t r = CNN_LAUNCH_RESULT("cnn_roipooling_get_roi_location_ushort2 failed");
    if (r != CNN_STATUS_OK) return r;
  }
  if (data_type != CNN_DT_FLT16) return CNN_STATUS_BAD_ARG;
  CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}

}  // extern "C"
