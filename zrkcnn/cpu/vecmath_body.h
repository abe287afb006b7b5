#pragma once
// Body of the per-channel add, compiled once per vector width (vecmath.cpp
// with 128-bit vectors, vecmath_avx.cpp with 256-bit ones). Include only from
// those files.
#include <stdint.h>

namespace zrkcnn_vecmath {

// V: a float type of the vector layer (support/simd).
template <typename V>
inline void add_channel(float* data, const float* values, int32_t h, int32_t w, int32_t channels) {
  if (h <= 0 || w <= 0 || channels <= 0) return;
  const int64_t plane = (int64_t)h * w;
  for (int32_t c = 0; c < channels; ++c) {
    float* p = data + (int64_t)c * plane;
    const float add = values[c];
    const typename V::v add_v = V::set1(add);
    int64_t i = 0;
    for (; i + V::width <= plane; i += V::width) V::storeu(p + i, V::add(V::loadu(p + i), add_v));
    for (; i < plane; ++i) p[i] = p[i] + add;
  }
}

}  // namespace zrkcnn_vecmath
