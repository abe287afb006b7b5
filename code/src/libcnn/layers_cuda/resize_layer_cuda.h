// Launchers of the Resize layer (bilinear resampling of padded fp32 planes)
// and of the Resample layer (nearest resampling to another blob's size).
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

int32_t RESIZE_BILINEAR_F32_launch(const float* src, int32_t in_w, int32_t in_h, float* dst,
                                   int32_t out_w, int32_t out_h, int32_t channels, int32_t batch,
                                   int32_t in_pad_h, int32_t in_pad_w, int32_t out_pad_h,
                                   int32_t out_pad_w, qdev::cudaStream_t stream);

// Input 0 resampled to the output's height and width (both 4-D, plain
// fp32); state is not read. An fp16 output is refused with 0x80000003, any
// other non-fp32 output launches nothing.
int32_t ResampleForward_launch(const cnn_blob* in, cnn_blob* out, const void* state,
                               qdev::cudaStream_t stream);

}  // extern "C"
