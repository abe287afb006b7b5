// Launcher of the Interp layer: corner-aligned bilinear resize of plain fp32
// planes, read from a window cropped by the (non-positive) pads.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

// The Interp layer's model record; the launcher reads the pads.
struct cnn_interp_params {
  int32_t height;
  int32_t width;
  int32_t pad_beg;
  int32_t pad_end;
};

extern "C" {

// state's first member points to the cnn_interp_params. An input other than
// fp32 gives 0x86004E21; a window under 1 x 1, or an output whose images or
// channels differ from the input's, 0x80000003.
int32_t cnn_interp_forward_launch(const cnn_blob* in, cnn_blob* out, const void* state,
                                  qdev::cudaStream_t stream);

}  // extern "C"
