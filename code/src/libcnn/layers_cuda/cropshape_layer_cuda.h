// Launcher of the CropShape layer: a window of fixed shape at fixed offsets
// out of one fp32 NCHW blob. Device pointers.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// n, c, h, w: the output's; ic, ih, iw: the input's. fp16 and int8 data:
// 0x86004E21. The caller guarantees the window lies inside the input.
int32_t CNN_CROPSHAPE_crop_copy_launch(const void* input, void* output, int32_t data_type,
                                       int32_t format, int32_t n, int32_t c, int32_t h, int32_t w,
                                       int32_t ic, int32_t ih, int32_t iw, int32_t off_n,
                                       int32_t off_c, int32_t off_h, int32_t off_w,
                                       qdev::cudaStream_t stream);

}  // extern "C"
