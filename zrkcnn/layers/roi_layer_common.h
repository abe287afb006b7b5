#pragma once
// What the two ROI layers share: the top of one C × pooled_h × pooled_w
// block per ROI and the check that every ROI names an image of the map.
#include <stdint.h>

#include "zrkcnn/core/zrkcnn_internal.h"

namespace zrkcnn_roi {

// Sets the top for `rois` ROIs over feature map f (bottom 0) and records the
// sizes in the instance record I (fields R, N, C, H, W). 0x10000019 when the
// top's size does not fit.
template <typename I>
int32_t set_top(I* inst, ZRKCNN_LAYER* layer, int32_t rois, int32_t pooled_h, int32_t pooled_w) {
  const ZRKCNN_BLOB* f = layer->bottoms[0];
  ZRKCNN_BLOB* t = &layer->tops[0];
  t->ndim = 4;
  t->n = rois;
  t->c = f->c;
  t->h = pooled_h;
  t->w = pooled_w;
  t->data_type = ZRKCNN_DT_F32;
  uint64_t bytes = 0;
  if (!zrkcnn_top_bytes_rounded(t, &bytes)) return ZRKCNN_ERR_VALUE;
  inst->R = rois;
  inst->N = f->n;
  inst->C = f->c;
  inst->H = f->h;
  inst->W = f->w;
  return 0;
}

// Every batch index (the first of each ROI's five floats) must name an
// image 0 .. images - 1 after truncation, else 0x10000019.
inline int32_t check_batch_indices(const float* rois, int64_t count, int32_t images) {
  for (int64_t i = 0; i < count; ++i) {
    const double b = rois[5 * i];
    if (!(b > -1.0 && b < (double)images)) return ZRKCNN_ERR_VALUE;
  }
  return 0;
}

}  // namespace zrkcnn_roi
