// Launchers of the sliding-window pooling layer: the phase-expanded max and
// the windowed mean, and the batch reorder of the all-shift mode. Device
// pointers; the caller computes the output size. Return CNN_STATUS.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// mode 0: max over phase p = k mod (sh * sw) of input image k / (sh * sw),
// shifted by the device tables (at least sh * sw entries each); mode 2: the
// mean of each window, channel-last, for n_out images. Any other mode
// launches nothing. Only fp32 (0x86004E21 otherwise). format and n_in are
// not read.
int32_t cnn_max_pooling_forward_asi_launch(const float* input, float* output, int32_t format,
                                           int32_t mode, int32_t n_in, int32_t c, int32_t h_in,
                                           int32_t w_in, int32_t n_out, int32_t c_out,
                                           int32_t h_out, int32_t w_out, int32_t kh, int32_t kw,
                                           int32_t sh, int32_t sw, int32_t ph, int32_t pw,
                                           const int32_t* col_offsets, const int32_t* row_offsets,
                                           int32_t data_type, qdev::cudaStream_t stream);

// Reorders images of c x h x w values: s = isqrt(s2) tiles a side, images
// output images. Only fp32. format is not read.
int32_t cnn_pooling_shape_data_asi_launch(const float* input, float* output, int32_t format,
                                          int32_t s2, int32_t images, int32_t c, int32_t h,
                                          int32_t w, int32_t sh, int32_t sw, int32_t data_type,
                                          qdev::cudaStream_t stream);

}  // extern "C"
