// Launchers of the ROI align layer, one image's regions per call: average
// pooling of bilinear samples, plain or through channel-last scratch, for
// fp32 and int8 (vec4 / vec32) feature maps; the zipped fp16 layout is
// refused. `rois` points at the first coordinate column (x1, y1, x2, y2 in
// input pixels); rows are roi_cols floats apart (4 to 7).
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

// fp32 (type 1); sampling_type 0 (regular grid) or 1 (limited grid).
int32_t cnn_roi_align_ave_pooling_forward_launch(float* out, const float* in, int32_t H, int32_t W,
                                                 int32_t C, float spatial_scale_w,
                                                 float spatial_scale_h, float sampling_ratio,
                                                 int32_t sampling_type, const float* rois,
                                                 int32_t n, int32_t pooled_h, int32_t pooled_w,
                                                 int32_t roi_cols, int32_t type,
                                                 qdev::cudaStream_t stream);

// Scratch: pooled (n * pooled_h * pooled_w * C floats), in_t (H * W * C
// floats), table (4 * n * max(pooled_h, pooled_w) floats).
int32_t cnn_roialign_get_roi_location_ushort2_launch(
    float* out, float* pooled, const float* in, float* in_t, int32_t H, int32_t W, int32_t C,
    float spatial_scale_w, float spatial_scale_h, float sampling_ratio, int32_t sampling_type,
    const float* rois, float* table, int32_t n, int32_t pooled_h, int32_t pooled_w,
    int32_t roi_cols, int32_t type, qdev::cudaStream_t stream);

// int8 codes q stand for q * 2^fl_in; a result v is stored as v * 2^-fl_out,
// rounded half up and limited to [-127, 127]. vec_align 2: vec32, else vec4;
// C is rounded up to the packing (J channels) for the scratch sizes and the
// output. `type` is not read.
int32_t cnn_roialign_get_roi_location_ushort2_int8_launch(
    int8_t* out, float* pooled, const int8_t* in, float* in_t, int32_t H, int32_t W, int32_t C,
    float spatial_scale_w, float spatial_scale_h, float sampling_ratio, int32_t sampling_type,
    const float* rois, float* table, int32_t n, int32_t pooled_h, int32_t pooled_w,
    int32_t roi_cols, int32_t type, qdev::cudaStream_t stream, int32_t fl_layer_in,
    int32_t fl_layer_out, int32_t vec_align);

int32_t cnn_roi_align_ave_pooling_forward_tensorcore_launch(
    int8_t* out, const int8_t* in, int32_t H, int32_t W, int32_t C, float spatial_scale_w,
    float spatial_scale_h, float sampling_ratio, int32_t sampling_type, const float* rois,
    int32_t n, int32_t pooled_h, int32_t pooled_w, int32_t roi_cols, int32_t unused,
    qdev::cudaStream_t stream, int32_t fl_layer_in, int32_t fl_layer_out, int32_t vec_align);

// An image pair of the zipped fp16 layout (layout 2): with any region the
// tables are built and 0x86004E21 ("not implement") answers; with none, 1.
int32_t cnn_roialign_get_roi_location_ushort2_zip_launch(
    void* out, void* pooled, const void* in, void* in_t, int32_t H, int32_t W, int32_t C,
    float spatial_scale_w, float spatial_scale_h, float sampling_ratio, int32_t sampling_type,
    const float* rois, float* table, int32_t n0, int32_t n1, int32_t pooled_h, int32_t pooled_w,
    int32_t roi_cols, int32_t layout, int32_t pad_in, int32_t pad_out, qdev::cudaStream_t stream);

}  // extern "C"
