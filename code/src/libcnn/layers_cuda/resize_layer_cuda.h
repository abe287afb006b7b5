// Launcher of the Resize layer: bilinear resampling of padded fp32 planes.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

int32_t RESIZE_BILINEAR_F32_launch(const float* src, int32_t in_w, int32_t in_h, float* dst,
                                   int32_t out_w, int32_t out_h, int32_t channels, int32_t batch,
                                   int32_t in_pad_h, int32_t in_pad_w, int32_t out_pad_h,
                                   int32_t out_pad_w, qdev::cudaStream_t stream);

}  // extern "C"
