#pragma once
// The Winograd driver's four pool tasks and the stage record they share.
// zrkcnn_wino_forward lays the record for one image, input-channel block,
// position group and output-channel block, and runs each task over its area
// in its tiles, on the pool or in order on the calling thread:
//   zrkcnn_wino_kernel_task  area K x clen,  tiles nr x 1   x output channel, y block channel
//   zrkcnn_wino_input_task   area clen x T,  tiles 1 x mr   x block channel, y tile
//   zrkcnn_wino_gemm_task    area T x n_len, tiles mc x nr  x tile, y output channel from o0
//   zrkcnn_wino_output_task  area K x T,     tiles nr x mr  x output channel, y tile
// Tasks of one call write disjoint parts of V, U, M or the output.
#include <stdint.h>

#include "cpukernels/winograd/zrk_winograd.h"

struct ZRKCNN_WINO_STAGE {
  int32_t C, K, H, W, pad_h, pad_w, oh, ow;
  int32_t vw, mr, nr, mc;
  int32_t T, tiles_x;
  const float* in;  // current image
  float* out;
  const float* weights;
  const float* bias;
  float slope;
  float *U, *M, *V;
  int32_t c0, clen;  // current input-channel block
  int32_t g, o0;     // current position group and output-channel block
  int32_t accumulate;
  ZRKCNN_WINO_TRANSFORM_FN input, kernel;
  ZRKCNN_WINO_OUTPUT_FN output;
  ZRKCNN_WINO_GEMM_BLOCK_FN block;
  ZRKCNN_WINO_GEMM_EDGE_FN edge;
  const ZRKCNN_OUTPUT_HOOK* hook;
  int32_t image;  // index of the current image
};

extern "C" {
// ZRKTHREAD_TILE_FN; ctx is a ZRKCNN_WINO_STAGE.
void zrkcnn_wino_kernel_task(void* ctx, int32_t x0, int32_t y0, int32_t w, int32_t h,
                             int32_t worker);
void zrkcnn_wino_input_task(void* ctx, int32_t x0, int32_t y0, int32_t w, int32_t h,
                            int32_t worker);
void zrkcnn_wino_gemm_task(void* ctx, int32_t x0, int32_t y0, int32_t w, int32_t h,
                           int32_t worker);
void zrkcnn_wino_output_task(void* ctx, int32_t x0, int32_t y0, int32_t w, int32_t h,
                             int32_t worker);
}
