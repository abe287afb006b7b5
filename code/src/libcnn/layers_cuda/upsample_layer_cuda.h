// Launchers of the up-sampling layers: integer nearest repetition and the
// bilinear / nearest resampling to a free size.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

// The sizes the bilinear launcher reads (the layer's per-instance record).
struct cnn_upsample_params {
  int32_t nearest;
  int32_t in_h, in_w;
  int32_t output_h, output_w;
};

extern "C" {

// count output elements (int8: packed bytes); the factor is truncated to an
// integer of at least 1. int8 packs by vec_align 1 (4) or 2 (32); fp16 has
// no kernel (0x86004E21).
int32_t nearest_neighbor_forward_launch(const void* src, void* dst, int32_t type, int64_t count,
                                        float scale, int32_t channels, int32_t out_h,
                                        int32_t out_w, int32_t vec_align,
                                        qdev::cudaStream_t stream);

// state's first member points to the sizes; clears the output first.
int32_t bilinear_interpolation_launch(const cnn_blob* in, cnn_blob* out, const void* state,
                                      const cnn_layer* layer);

}  // extern "C"
