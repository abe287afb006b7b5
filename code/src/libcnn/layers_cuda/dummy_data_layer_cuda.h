// Launcher of the DummyData layer: one constant plane in the blob's element
// type.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

// Every element of the blob's P = h * w positions (one image, one channel)
// set to value: fp32 and fp16 as numbers, int8 as the code of value at the
// blob's fl[0] (padding lanes of the vec4 / vec32 cell 0).
int32_t cnn_dummy_data_fill_launch(cnn_blob* blob, float value, qdev::cudaStream_t stream);

}  // extern "C"
