// GPU forward of the multitask YOLO output: region records followed by the
// k = C2 / A attribute values of each detection's box, from input 2.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/ylout_layer_cuda.h"

extern "C" {

// Records of 7 + k floats. Input 2's attributes of box (anchor a, cell s)
// of image b are the k floats at b * C2 * H * W + (s * A + a) * k. Input 1
// must hold all A * (d + 5) channels. Statuses as the region launcher.
int32_t ylout_multi_save_anchor_launch(void* state, cnn_layer* layer);

}  // extern "C"
