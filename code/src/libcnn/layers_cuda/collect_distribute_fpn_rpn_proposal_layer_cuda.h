// The FPN level of each ROI of the collect-and-distribute layer, by area.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

// rois: n records of 7 floats (corners at 2..5); levels[i] = floor(k0 +
// ln(area / s^2 + 1e-6) / (2 ln 2)) clamped to [min_level, max_level].
// n <= 0: 1, nothing queued. Type 1 runs; type 2 0x86004E21; others
// 0x80000003.
int32_t rois_to_fpn_levels_launch(const float* rois, int32_t type, int32_t n, int32_t min_level,
                                  int32_t max_level, float canonical_scale, int32_t canonical_level,
                                  int32_t* levels, qdev::cudaStream_t stream);

}  // extern "C"
