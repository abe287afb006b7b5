// Per-box pieces shared by the YOLO-style decoders: the logistic function in
// its two precisions and the class softmax.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcuda/qdev_defs.h"

inline QDEV_HD float cnn_yolo_sigmoid(float v) { return 1.0f / (1.0f + expf(-v)); }

// Exponential in single precision, reciprocal in double.
inline QDEV_HD float cnn_yolo_sigmoid_dr(float v) { return (float)(1.0 / (1.0 + (double)expf(-v))); }

// Softmax over d values in place (first maximum wins; exponentials in single
// precision, summed in index order). With normalise the values become
// probabilities; without, they stay exp(v - max). Returns the index of the
// maximum (-1 when d < 1 or nothing beats the float minimum) and its
// probability in *prob (0 without an index).
inline QDEV_HD int32_t cnn_yolo_softmax(float* v, int32_t d, bool normalise, float* prob) {
  float best = -3.4028235e38f;
  int32_t idx = -1;
  for (int32_t k = 0; k < d; ++k)
    if (v[k] > best) {
      best = v[k];
      idx = k;
    }
  float sum = 0.0f;
  for (int32_t k = 0; k < d; ++k) {
    v[k] = expf(v[k] - best);
    sum += v[k];
  }
  if (normalise)
    for (int32_t k = 0; k < d; ++k) v[k] /= sum;
  *prob = idx < 0 ? 0.0f : (normalise ? v[idx] : v[idx] / sum);
  return idx;
}
