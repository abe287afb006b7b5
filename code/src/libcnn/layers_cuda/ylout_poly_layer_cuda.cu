#include "libcnn/layers_cuda/ylout_poly_layer_cuda.h"

#include "libcnn/layers_cuda/ylout_quad_kernel.h"

extern "C" int32_t ylout_poly_pos_cuda_launch(void* state, cnn_layer* layer) {
  return ylout_quad_output_run(state, layer, true);
}
