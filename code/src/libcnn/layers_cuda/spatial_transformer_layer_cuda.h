// Launchers of the SpatialTransformer layer: the normalised grid of output
// positions, and the bilinear sampling of the input at the transformed grid.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// grid[3i..3i+2] = (row / H * 2 - 1, column / W * 2 - 1, 1) for the H * W
// positions. H or W below 1: 0x80000003; fp16: nothing, 1; other non-fp32
// types: 0x86004E21.
int32_t init_ori_grid_fp32_launch(float* grid, int32_t H, int32_t W, int32_t type,
                                  qdev::cudaStream_t stream);

// dst (batch, out_c, out_h, out_w) sampled from src (batch, in_c, in_h, in_w)
// at the (row, column) pairs of coords, 3 * out_h * out_w values per image;
// zero outside the input. out_c must equal in_c. Types as above.
int32_t stn_map_grid_fp32_launch(const float* coords, const float* src, int32_t batch, int32_t in_c,
                                 int32_t in_h, int32_t in_w, float* dst, int32_t out_c,
                                 int32_t out_h, int32_t out_w, int32_t type,
                                 qdev::cudaStream_t stream);

}  // extern "C"
