// Launchers of the ROI max-pooling layer, one image's ROIs per call: the
// direct fp32 path, the faster channel-last path (fp32, int8 vec4 / vec32)
// and the zipped-layout path, which has no pooling stage.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

// ROI rows of roi_size 5 ([batch, x1, y1, x2, y2]) or 7 (x1..y2 at 2..5).
// Output (roi, channel, ph, pw) fp32. Data type 1 only.
int32_t cnn_roi_max_pooling_forward_cuda(float* output, const float* input, int32_t H, int32_t W,
                                         int32_t C, float sx, float sy, const float* rois,
                                         int32_t count, int32_t roi_size, int32_t pooled_h,
                                         int32_t pooled_w, int32_t data_type,
                                         qdev::cudaStream_t stream);

// Scratch: pooled (count * pooled_h * pooled_w * padded C elements), input_t
// (H * W * padded C elements), location (2 * count * max(pooled_h, pooled_w)
// words). int8 data use vec32 when vec_align is 2, else vec4; the output
// keeps the input's packing with the ROI as the image index.
int32_t cnn_roi_max_pooling_forward_cuda_faster(void* output, void* pooled, const void* input,
                                                void* input_t, int32_t H, int32_t W, int32_t C,
                                                float sx, float sy, const float* rois,
                                                uint32_t* location, int32_t count, int32_t roi_size,
                                                int32_t pooled_h, int32_t pooled_w,
                                                int32_t data_type, qdev::cudaStream_t stream,
                                                int32_t vec_align);

// An image pair of the zipped layout: with any ROI the bin ranges are built
// and 0x86004E21 ("not implement") answers for data type 2 (0x80000003 for
// others); with none, 1.
int32_t cnn_roi_max_pooling_forward_cuda_zip(void* output, void* pooled, const void* input,
                                             void* input_t, int32_t H, int32_t W, int32_t C,
                                             float sx, float sy, const float* rois,
                                             uint32_t* location, int32_t count0, int32_t count1,
                                             int32_t roi_size, int32_t pooled_h, int32_t pooled_w,
                                             int32_t data_type, int32_t pad_in, int32_t pad_out,
                                             qdev::cudaStream_t stream);

}  // extern "C"
