// Launcher of the polygon output: the park decoding with its own offsets
// mode, record width and mid-point suppression.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/ylout_park_layer_cuda.h"

extern "C" {

// Records of 11 floats (poly_predict_mode 0) or 10 (no image index); with a
// non-zero mode the offsets are in grid cells and the score is the
// objectness alone. Statuses as the park launcher.
int32_t ylout_poly_pos_cuda_launch(void* state, cnn_layer* layer);

}  // extern "C"
