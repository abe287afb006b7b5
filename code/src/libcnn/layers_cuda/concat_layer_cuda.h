// Channel concatenation of int8 vector blobs (vec4 or vec32): the input's
// channels land at a channel offset of the output, rescaled from fl_in to
// fl_out. Device pointers.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// All n images. A non-zero flag is not implemented (0x86004E21); a vec_align
// other than 1 or 2 is refused (0x80000003).
int32_t cnn_concat_copy_int8_cuda(const void* input, void* output, int32_t flag, int32_t hw,
                                  int32_t c_in, int32_t c_out, int32_t n, int32_t offset,
                                  int32_t fl_in, int32_t fl_out, qdev::cudaStream_t stream,
                                  int32_t vec_align, int32_t ext);
// The same for the one image of the given index.
int32_t cnn_concat_copy_int8_image_cuda(const void* input, void* output, int32_t flag, int32_t hw,
                                        int32_t c_in, int32_t c_out, int32_t image, int32_t offset,
                                        int32_t fl_in, int32_t fl_out, qdev::cudaStream_t stream,
                                        int32_t vec_align, int32_t ext);
}
