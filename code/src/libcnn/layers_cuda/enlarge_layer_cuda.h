// Launcher of the Enlarge layer: rows cut into square windows side by side.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

// Longest row span the kernel stages per thread; the layer refuses longer.
constexpr int32_t kEnlargeSpan = 256;

extern "C" {

// state's first member points to the stride. Only an fp32 output is written.
int32_t compute_enlarge_data_launch(cnn_layer* layer, const void* state);

}  // extern "C"
