// The wiring check of a layer's shape step: the blob counts its model
// fixes, and every input present.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

inline bool cnn_layer_wired(const cnn_layer* layer, int32_t inputs, int32_t outputs) {
  if (layer->input_blobs_num != inputs || layer->output_blobs_num != outputs) return false;
  for (int32_t k = 0; k < inputs; ++k)
    if (layer->input_blobs[k] == nullptr) return false;
  return true;
}
