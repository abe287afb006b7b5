// Launchers of the FilterSample layer: whole channel planes gathered or
// scattered through a table of channel numbers (device int32). Mode 0: output
// channel k = input channel table[k] (k < out_c); mode 1: input channel k
// goes to output channel table[k] (k < in_c); any other mode: channel
// table[k] to channel table[k] (k < out_c). The table holds an entry for
// every iterated channel and each entry lies inside the channels it indexes;
// the layer checks both.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// Plain fp32 NCHW data.
int32_t filter_sampel_fp32_launch(const float* src, float* dst, const int32_t* table, int32_t batch,
                                  int32_t in_c, int32_t h, int32_t w, int32_t out_c, int32_t mode,
                                  qdev::cudaStream_t stream);

// int8 codes packed vec32 (vec_align 2) or vec4 (else); channel counts are
// the real ones, the launcher rounds them up. In mode 0 the output's padding
// lanes are written 0.
int32_t filter_sampel_int8_tensorcore_launch(const int8_t* src, int8_t* dst, const int32_t* table,
                                             int32_t batch, int32_t in_c, int32_t h, int32_t w,
                                             int32_t out_c, int32_t mode, qdev::cudaStream_t stream,
                                             int32_t vec_align);

}  // extern "C"
