// YUV 4:2:0 input (NV12, NV21, I420) to three 8-bit planes blue, green, red
// per image, in the instance's conversion buffers.
#pragma once

#include <cstdint>

struct cnn_net;
struct cnn_lib_input_desc;

extern "C" {

int32_t CNN_color_convert_cuda(cnn_net* net, const cnn_lib_input_desc* in, cnn_lib_input_desc* out);

}  // extern "C"
