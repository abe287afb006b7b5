// Launchers of the Scale layer: input 0 times the factors of input 1,
// broadcast over input 0's trailing axes, plus an optional bias; int8 codes
// in the vec4 / vec32 layouts.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

// What the launcher needs of the layer's instance.
struct scale_launch_args {
  int32_t axis;
  int32_t bias_term;
  const float* bias;  // one per factor
  int32_t quantised;
  int32_t negative_expand;
  void* scratch0;  // int8 form of input 0 when it is not int8
  void* scratch1;  // likewise input 1
};

// Axes of input 0 the factors cover: input 1's dimensions without its
// trailing 1s (an n x c x 1 x 1 factor blob scales whole planes), at least 1.
inline int32_t cnn_scale_factor_axes(const cnn_blob* s) {
  int32_t d = s->ndims;
  while (d > 1 && s->shape[d - 1] == 1) --d;
  return d;
}

extern "C" {

int32_t ScaleForward_launch(const scale_launch_args* args, cnn_layer* layer);

}  // extern "C"
