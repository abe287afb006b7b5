// Axis tables: per output sample, the source taps and their normalised weights,
// with the tap positions that are negligible for every output dropped.
#include <math.h>

#include "support/resize/resize_internal.h"
#include "support/resize/zrk_resize.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kEps = 1.1920929e-7f;

float support_of(int32_t type) {
  switch (type) {
    case ZRK_RESIZE_BOX: return 1.0f;
    case ZRK_RESIZE_CUBIC: return 4.0f;
    case ZRK_RESIZE_LANCZOS2: return 4.0f;
    case ZRK_RESIZE_LANCZOS3: return 6.0f;
    default: return 2.0f;
  }
}

float kernel(int32_t type, float x) {
  switch (type) {
    case ZRK_RESIZE_BOX:
      return (x >= -0.5f && x < 0.5f) ? 1.0f : 0.0f;
    case ZRK_RESIZE_CUBIC: {
      const float t = fabsf(x);
      if (t < 1.0f) return 1.5f * t * t * t - 2.5f * t * t + 1.0f;
      if (t < 2.0f) return -0.5f * t * t * t + 2.5f * t * t - 4.0f * t + 2.0f;
      return 0.0f;
    }
    case ZRK_RESIZE_LANCZOS2: {
      if (!(fabsf(x) < 2.0f)) return 0.0f;
      const float px = kPi * x;
      return (sinf(px / 2.0f) * sinf(px) + kEps) / (px * px * 0.5f + kEps);
    }
    case ZRK_RESIZE_LANCZOS3: {
      if (!(fabsf(x) < 3.0f)) return 0.0f;
      const float px = kPi * x;
      return (sinf(px / 3.0f) * sinf(px) + kEps) / (px * px * 0.33333334f + kEps);
    }
    default: {
      const float t = fabsf(x);
      return t < 1.0f ? 1.0f - t : 0.0f;
    }
  }
}

struct Axis {
  float scale;    // D / S
  float divisor;  // q: kernel argument divisor
  float half;     // h: half of the support in source units
  int64_t taps;   // T
};

Axis axis_of(int32_t src_len, int32_t dst_len, int32_t type) {
  Axis a;
  const float support = support_of(type);
  a.scale = (float)dst_len / (float)src_len;
  float c = support;
  a.divisor = 1.0f;
  if (dst_len < src_len) {
    c = support / a.scale;
    a.divisor = 1.0f / a.scale;
  }
  a.taps = (int64_t)ceilf(c) + 2;
  a.half = c * 0.5f;
  return a;
}

// Full D x T table into the scratch arrays, kept positions into `kept`;
// returns J. The compaction is left to the caller's layout.
int32_t build_scratch(int32_t src_len, int32_t dst_len, int32_t type, int32_t* sidx, float* sw,
                      int32_t* kept, int64_t* taps_out) {
  const Axis a = axis_of(src_len, dst_len, type);
  const int64_t T = a.taps;
  const int64_t last = (int64_t)src_len - 1;
  for (int32_t d = 0; d < dst_len; ++d) {
    const float x = ((float)d + 0.5f) / a.scale - 0.5f;
    const int64_t j0 = (int64_t)floorf(x - a.half);
    int32_t* ri = sidx + (int64_t)d * T;
    float* rw = sw + (int64_t)d * T;
    for (int64_t t = 0; t < T; ++t) {
      const int64_t j = j0 + t;
      rw[t] = kernel(type, (x - (float)j) / a.divisor);
      ri[t] = (int32_t)(j < 0 ? 0 : (j > last ? last : j));
    }
    zrkutil_normalize_weights(rw, (int32_t)T);
  }
  // A position stays when its weights matter for at least one output.
  int32_t J = 0;
  for (int64_t t = 0; t < T; ++t) {
    float sum = 0.0f;
    for (int32_t d = 0; d < dst_len; ++d) sum += sw[(int64_t)d * T + t];
    if (sum > kEps || sum < -kEps) kept[J++] = (int32_t)t;
  }
  *taps_out = T;
  return J;
}

}  // namespace

int64_t zrkutil_resize_taps(int32_t src_len, int32_t dst_len, int32_t type) {
  return axis_of(src_len, dst_len, type).taps;
}

extern "C" {

void zrkutil_normalize_weights(float* weights, int32_t count) {
  float sum = 0.0f;
  for (int32_t i = 0; i < count; ++i) sum += weights[i];
  const float inv = 1.0f / sum;
  for (int32_t i = 0; i < count; ++i) weights[i] *= inv;
}

// The output arrays may be the scratch arrays themselves: entry d * J + k is
// written after every entry it could overwrite has been read, because
// d * J + k <= d * T + kept[k].
int32_t zrkutil_resize_weights(int32_t src_len, int32_t dst_len, int32_t type, int32_t* index,
                               float* weight, int32_t* scratch_index, float* scratch_weight,
                               int32_t* kept) {
  if (src_len <= 0 || dst_len <= 0) return 0;
  int64_t T = 0;
  const int32_t J = build_scratch(src_len, dst_len, type, scratch_index, scratch_weight, kept, &T);
  for (int32_t d = 0; d < dst_len; ++d)
    for (int32_t k = 0; k < J; ++k) {
      const int64_t from = (int64_t)d * T + kept[k];
      const int64_t to = (int64_t)d * J + k;
      index[to] = scratch_index[from];
      weight[to] = scratch_weight[from];
    }
  return J;
}

int32_t zrkutil_resize_weights_simd(int32_t src_len, int32_t dst_len, int32_t type,
                                    int32_t* index, float* weight, int32_t* scratch_index,
                                    float* scratch_weight, int32_t* kept) {
  if (src_len <= 0 || dst_len <= 0) return 0;
  int64_t T = 0;
  const int32_t J = build_scratch(src_len, dst_len, type, scratch_index, scratch_weight, kept, &T);
  for (int32_t d = 0; d < dst_len; ++d)
    for (int32_t k = 0; k < J; ++k) {
      const int64_t from = (int64_t)d * T + kept[k];
      const int64_t to = ((int64_t)(d >> 2) * J + k) * 4 + (d & 3);
      index[to] = scratch_index[from];
      weight[to] = scratch_weight[from];
    }
  return J;
}

}  // extern "C"
