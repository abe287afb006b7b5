// Launcher of the FlowWarp layer: input 0 sampled bilinearly at every pixel
// moved by the displacement field of input 1.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

// The layer's instance record as the launcher reads it: the upload buffer of
// input 0 and its capacity.
struct flow_warp_instance {
  void* model;
  cnn_blob work;
  uint64_t work_bytes;
};

extern "C" {

// Input 0 (fp32, else 0x80000003 with nothing launched) is read from its host
// data, uploaded into the work buffer first, or from its device data when it
// has no host data. Input 1 holds (u, v) per pixel, 2 channels per image.
int32_t FlowWarpForward32_launch(flow_warp_instance* state, cnn_layer* layer);

}  // extern "C"
