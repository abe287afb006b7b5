// Launchers of the unpooling layers: clear the output, then scatter input 0
// to the positions input 1 (the index map, floats in input 0's layout) names.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

// fp32 (fp16 blobs are only cleared). async: clear on the stream.
int32_t UnpoolingForward32_launch(const cnn_blob* in, const cnn_blob* mask, cnn_blob* out,
                                  int32_t unused, int32_t async, qdev::cudaStream_t stream);
// int8 packed 32 channels per group.
int32_t UnpoolingForward_vec32_launch(const cnn_blob* in, const cnn_blob* mask, cnn_blob* out,
                                      int32_t unused, int32_t async, qdev::cudaStream_t stream);
// int8 packed 4 channels per group.
int32_t UnpoolingForward_vec4_launch(const cnn_blob* in, const cnn_blob* mask, cnn_blob* out,
                                     int32_t unused, int32_t async, qdev::cudaStream_t stream);

}  // extern "C"
