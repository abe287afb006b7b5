// HardTanh: the clamp y = min(max(x, min_val), max_val), in place.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

struct cnn_hardtanh_model {
  float max_val;  // "max", default 6
  float min_val;  // "min", default 0
};
constexpr uint64_t CNN_HARDTANH_RECORD_SIZE = 128;

extern "C" {

// An unreadable "max" or "min" gives 0x80000031.
int32_t CNN_HARDTANH_parse_param(const char* hyperparams, const void* paramblobs,
                                 cnn_layer_desc* desc, cnn_hardtanh_model* model);
int32_t CNN_HARDTANH_compute_in_out_shape(cnn_layer* layer);

}  // extern "C"
