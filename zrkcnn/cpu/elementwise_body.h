#pragma once
// Body of the element-wise maps, compiled once per road (elementwise.cpp with
// width 1, elementwise_sse.cpp with 128-bit vectors, elementwise_avx.cpp with
// 256-bit ones). The tail after the last full vector runs the width-1 form of
// the same expression. Include only from those files.
#include <stdint.h>

#include "zrkcnn/cpu/zrkcnn_elementwise.h"

namespace zrkcnn_elementwise {

// The width-1 form; every vector type offers the same operations.
struct Scalar {
  typedef float v;
  static constexpr int width = 1;
  static v load(const float* p) { return *p; }
  static void store(float* p, v x) { *p = x; }
  static v set1(float x) { return x; }
  static v add(v a, v b) { return a + b; }
  static v sub(v a, v b) { return a - b; }
  static v mul(v a, v b) { return a * b; }
  static v div(v a, v b) { return a / b; }
  static v leaky(v x, v a) { return x > 0.0f ? x : a * x; }
};

template <typename V>
inline void map_run(int32_t op, float* p, int64_t n, float a, float b) {
  const typename V::v av = V::set1(a), bv = V::set1(b);
  int64_t i = 0;
  switch (op) {
    case ZRKCNN_MAP_LEAKY:
      for (; i + V::width <= n; i += V::width) V::store(p + i, V::leaky(V::load(p + i), av));
      break;
    case ZRKCNN_MAP_SUB_DIV:
      for (; i + V::width <= n; i += V::width) {
        V::store(p + i, V::div(V::sub(V::load(p + i), av), bv));
      }
      break;
    case ZRKCNN_MAP_SCALE:
      for (; i + V::width <= n; i += V::width) V::store(p + i, V::mul(av, V::load(p + i)));
      break;
    case ZRKCNN_MAP_SCALE_BIAS:
      for (; i + V::width <= n; i += V::width) {
        V::store(p + i, V::add(V::mul(av, V::load(p + i)), bv));
      }
      break;
    default:
      return;
  }
  if (V::width > 1) map_run<Scalar>(op, p + i, n - i, a, b);
}

// Elements [begin, end) of the map, plane segment by plane segment.
template <typename V>
inline void channel_map_span(const ZRKCNN_CHANNEL_MAP* m, int64_t begin, int64_t end) {
  if (!m || m->plane < 1 || m->channels < 1 || begin < 0 || end > m->count) return;
  while (begin < end) {
    const int64_t p = begin / m->plane;
    const int64_t stop = (p + 1) * m->plane < end ? (p + 1) * m->plane : end;
    const int32_t c = (int32_t)(p % m->channels);
    int32_t op = m->op;
    const float a = m->a[c];
    const float b = (op == ZRKCNN_MAP_SUB_DIV || op == ZRKCNN_MAP_SCALE_BIAS) ? m->b[c] : 0.0f;
    float* data = m->data + begin;
    const int64_t n = stop - begin;
    if ((op == ZRKCNN_MAP_SCALE || op == ZRKCNN_MAP_SCALE_BIAS) && a == 0.0f) {
      // A zero factor writes zeros whatever the data holds (NaN and inf too).
      const float fill = op == ZRKCNN_MAP_SCALE ? 0.0f : 0.0f + b;
      for (int64_t i = 0; i < n; ++i) data[i] = fill;
    } else {
      map_run<V>(op, data, n, a, b);
    }
    begin = stop;
  }
}

template <typename V>
inline void eltwise_map_span(const ZRKCNN_ELTWISE_MAP* m, int64_t begin, int64_t end) {
  if (!m || m->inputs < 2 || m->inputs > 8 || begin < 0 || end > m->count) return;
  const int32_t k = m->inputs;
  float* out = m->out;
  int64_t i = begin;
  switch (m->op) {
    case ZRKCNN_ELT_PRODUCT:
      for (; i + V::width <= end; i += V::width) {
        typename V::v t = V::mul(V::load(m->in[0] + i), V::load(m->in[1] + i));
        for (int32_t j = 2; j < k; ++j) t = V::mul(t, V::load(m->in[j] + i));
        V::store(out + i, t);
      }
      break;
    case ZRKCNN_ELT_SUM: {
      typename V::v c[8];
      for (int32_t j = 0; j < k; ++j) c[j] = V::set1(m->coeff[j]);
      const typename V::v zero = V::set1(0.0f);
      for (; i + V::width <= end; i += V::width) {
        typename V::v t = V::add(zero, V::mul(c[0], V::load(m->in[0] + i)));
        for (int32_t j = 1; j < k; ++j) t = V::add(t, V::mul(c[j], V::load(m->in[j] + i)));
        V::store(out + i, t);
      }
      break;
    }
    case ZRKCNN_ELT_SUM2:
      for (; i + V::width <= end; i += V::width) {
        V::store(out + i, V::add(V::load(m->in[0] + i), V::load(m->in[1] + i)));
      }
      break;
    case ZRKCNN_ELT_SUM2_COEFF: {
      const typename V::v c0 = V::set1(m->coeff[0]), c1 = V::set1(m->coeff[1]);
      for (; i + V::width <= end; i += V::width) {
        V::store(out + i, V::add(V::mul(c1, V::load(m->in[1] + i)),
                                 V::mul(c0, V::load(m->in[0] + i))));
      }
      break;
    }
    default:
      return;
  }
  if (V::width > 1 && i < end) eltwise_map_span<Scalar>(m, i, end);
}

}  // namespace zrkcnn_elementwise
