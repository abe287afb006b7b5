// The float view of a YOLO head map: int8 codes are unzipped into the
// layer's scratch buffer, fp32 data is used where it is.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

// *out = the float data of blob. int8 needs scratch of the blob's element
// count (vec_align 2: vec32 codes, else vec4). fp16 has no decoder:
// 0x86004E21; other types 0x80000003. An unzip failure returns its status.
int32_t cnn_yolo_float_input(const cnn_blob* blob, float* scratch, int32_t vec_align,
                             qdev::cudaStream_t stream, const float** out);
