// The net's layer configuration record as the all-shift layers read and
// write it: int32 cells, the current entry at 1, then 200-entry columns of
// sample intervals, output columns, output rows and modes, and the patch size.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

enum {
  CNN_ASI_CFG_CURRENT = 1,
  CNN_ASI_CFG_SCALE = 202,
  CNN_ASI_CFG_COLS = 402,
  CNN_ASI_CFG_ROWS = 602,
  CNN_ASI_CFG_MODE = 802,
  CNN_ASI_CFG_PATCH = 1002,
  CNN_ASI_CFG_ENTRIES = 200
};

// The current entry, or -1 when the record names one outside its columns.
inline int32_t cnn_asi_config_entry(const int32_t* rec) {
  const int32_t i = rec[CNN_ASI_CFG_CURRENT];
  return (i < 0 || i >= CNN_ASI_CFG_ENTRIES) ? -1 : i;
}

// Writes entry i's output rows and columns: in the window form the count of
// kernel_h x kernel_w windows of input 0 at a step of sample_interval,
// otherwise the output's own size. False for a window step below 1, which
// would divide by zero.
inline bool cnn_asi_config_put_size(int32_t* rec, int32_t i, const cnn_layer* layer, bool windows,
                                    int32_t kernel_h, int32_t kernel_w,
                                    int32_t sample_interval) {
  if (windows) {
    const cnn_blob* in = layer->input_blobs[0];
    if (sample_interval <= 0) return false;
    rec[CNN_ASI_CFG_ROWS + i] = (in->shape[2] - kernel_h) / sample_interval + 1;
    rec[CNN_ASI_CFG_COLS + i] = (in->shape[3] - kernel_w) / sample_interval + 1;
  } else {
    rec[CNN_ASI_CFG_ROWS + i] = layer->output_blobs[0].shape[2];
    rec[CNN_ASI_CFG_COLS + i] = layer->output_blobs[0].shape[3];
  }
  return true;
}
