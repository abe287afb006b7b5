// Shape and dense float form of the four-axis blobs a layer describes for
// its outputs and work areas.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

// n x c x h x w (shape[4] 1), float NCHW; the padding is left as it is.
inline void cnn_blob_set_nchw(cnn_blob* b, int32_t n, int32_t c, int32_t h, int32_t w) {
  b->ndims = 4;
  b->shape[0] = n;
  b->shape[1] = c;
  b->shape[2] = h;
  b->shape[3] = w;
  b->shape[4] = 1;
  b->type = CNN_DT_FLT32;
  b->format = CNN_FORMAT_NCHW;
}

// The same without padding.
inline void cnn_blob_set_dense_nchw(cnn_blob* b, int32_t n, int32_t c, int32_t h, int32_t w) {
  cnn_blob_set_nchw(b, n, c, h, w);
  b->pad = cnn_blob_pad{0, 0, 0};
}
