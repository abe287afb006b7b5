// Launcher of the Enlarge layer: rows cut into square windows side by side.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

extern "C" {

// state's first member points to the stride. Only an fp32 output has a
// kernel; another type is 0x86004E21.
int32_t compute_enlarge_data_launch(cnn_layer* layer, const void* state);

}  // extern "C"
