// Launchers of the Normalize layer: every image of the input divided by its
// L2 norm, in place; fp32 through the BLAS scaling, int8 codes rewritten at
// the output's fixed-point length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

// The instance storage the launcher works in.
struct normalize_launch_args {
  float* scratch;      // int8 path: one float per code of the blob
  void* reduce_temp;   // the reduction's temporary storage
  size_t reduce_bytes;
  float* sum;          // one device float: the reduced sum
};

extern "C" {

// (n + 127) / 128
int64_t cnn_get_blocks_128(int64_t n);

// Sum of the squares of n device floats into *sum (device). With temp null
// only *temp_bytes is set: the temporary storage a run over n values needs.
int32_t cnn_sum_squares_cuda(void* temp, size_t* temp_bytes, const float* in, int64_t n,
                             float* sum, qdev::cudaStream_t stream);

// Input 0 in place, image by image; an all-zero image stays as it is. An
// int8 output over a non-int8 input has no kernel: 0x86004E21.
int32_t Swap_Data_Func_launch(const normalize_launch_args* args, cnn_layer* layer);

}  // extern "C"
