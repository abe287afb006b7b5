// Launchers of the Crop layer: a window of input 0 at fixed offsets, fp32
// NCHW or int8 vec4 / vec32 (h and w only).
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

// offsets: n, c, h, w. An output dimension larger than the input's: 0x80000003.
int32_t crop_copy_new_launch(const cnn_blob* in, cnn_blob* out, const int32_t* offsets,
                             qdev::cudaStream_t stream);
// Also 0x80000003 when n or c would be cut.
int32_t crop_copy_int8_tensorcore_launch(const cnn_blob* in, cnn_blob* out,
                                         const int32_t* offsets, int32_t vec_align,
                                         qdev::cudaStream_t stream);

}  // extern "C"
