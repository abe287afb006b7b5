#pragma once
// GPU build only: the LRN kernel for windows outside cuDNN's limits. Same
// arithmetic as the CPU forward: y = x * (1 + scale * sum of squares)^neg_beta,
// the sum over the odd window of `size` channels centred on each channel.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t zrkcnn_gpu_lrn_across(const float* x, float* y, int32_t n, int32_t c, int32_t h,
                              int32_t w, int32_t size, float scale, float neg_beta);

#ifdef __cplusplus
}
#endif
