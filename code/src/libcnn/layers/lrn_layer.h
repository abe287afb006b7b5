// LRN: local response normalisation across channels, fp32 NCHW.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

struct cnn_lrn_model {
  int32_t norm_region;  // 0: across channels, the only region served
  int32_t local_size;   // odd and positive
  double alpha;
  double beta;
};
constexpr uint64_t CNN_LRN_RECORD_SIZE = 128;

extern "C" {

// One input and one output; "norm_region" ACROSS_CHANNELS only, an odd
// positive "local_size" (default 5), "alpha" (1.0), "beta" (0.75). Failures
// 0x80000031.
int32_t CNN_LRN_parse_params(const char* hyperparams, const void* paramblobs,
                             cnn_layer_desc* desc, cnn_lrn_model* model);
int32_t CNN_LRN_compute_in_out_shape(void* priv, cnn_layer* layer);

}  // extern "C"
