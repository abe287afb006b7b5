#pragma once
// Body of the element-wise maps, compiled once per road on the vector layer
// (elementwise.cpp with width 1, elementwise_sse.cpp with 128-bit vectors,
// elementwise_avx.cpp with 256-bit ones). The tail after the last full vector
// runs the width-1 form of the same expression. Include only from those files.
#include <stdint.h>

#include "support/simd/simd_lane.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"

namespace zrkcnn_elementwise {

// The width-1 form: the scalar road, and every road's tail.
typedef zrk_simd::F32x1 Scalar;

// x above 0 kept, else a x.
template <typename V>
inline typename V::v leaky(typename V::v x, typename V::v a) {
  return V::select(V::gt(x, V::zero()), x, V::mul(a, x));
}

template <typename V>
inline void map_run(int32_t op, float* p, int64_t n, float a, float b) {
  const typename V::v av = V::set1(a), bv = V::set1(b);
  int64_t i = 0;
  switch (op) {
    case ZRKCNN_MAP_LEAKY:
      for (; i + V::width <= n; i += V::width) V::storeu(p + i, leaky<V>(V::loadu(p + i), av));
      break;
    case ZRKCNN_MAP_SUB_DIV:
      for (; i + V::width <= n; i += V::width) {
        V::storeu(p + i, V::div(V::sub(V::loadu(p + i), av), bv));
      }
      break;
    case ZRKCNN_MAP_SCALE:
      for (; i + V::width <= n; i += V::width) V::storeu(p + i, V::mul(av, V::loadu(p + i)));
      break;
    case ZRKCNN_MAP_SCALE_BIAS:
      for (; i + V::width <= n; i += V::width) {
        V::storeu(p + i, V::add(V::mul(av, V::loadu(p + i)), bv));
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

// One map's constants over one segment of a chain. A zero factor of the
// scaling maps becomes a fill of the value its own road writes.
enum { kFill = -1 };

struct Link {
  int32_t op;
  float a, b;
};

inline Link link_of(const ZRKCNN_CHANNEL_MAP& m, int32_t c) {
  Link l = {m.op, m.a[c], (m.op == ZRKCNN_MAP_SUB_DIV || m.op == ZRKCNN_MAP_SCALE_BIAS) ? m.b[c]
                                                                                       : 0.0f};
  if ((l.op == ZRKCNN_MAP_SCALE || l.op == ZRKCNN_MAP_SCALE_BIAS) && l.a == 0.0f) {
    l.b = l.op == ZRKCNN_MAP_SCALE ? 0.0f : 0.0f + l.b;
    l.op = kFill;
  }
  return l;
}

template <typename V>
inline typename V::v link_apply(int32_t op, typename V::v x, typename V::v a, typename V::v b) {
  switch (op) {
    case ZRKCNN_MAP_LEAKY:
      return leaky<V>(x, a);
    case ZRKCNN_MAP_SUB_DIV:
      return V::div(V::sub(x, a), b);
    case ZRKCNN_MAP_SCALE:
      return V::mul(a, x);
    case ZRKCNN_MAP_SCALE_BIAS:
      return V::add(V::mul(a, x), b);
    case kFill:
      return b;
    default:
      return x;  // an unknown map writes nothing, as on its own
  }
}

// Every link in turn on a group of vectors held in registers, then the
// rest one vector at a time: the same expressions in the same order as the
// maps' own passes, with one load and one store per element.
template <typename V>
inline void chain_run(const Link* links, int32_t n, float* p, int64_t len) {
  typedef typename V::v v;
  constexpr int kGroup = 8;
  v av[ZRKCNN_MAP_CHAIN_MAX], bv[ZRKCNN_MAP_CHAIN_MAX];
  for (int32_t k = 0; k < n; ++k) {
    av[k] = V::set1(links[k].a);
    bv[k] = V::set1(links[k].b);
  }
  int64_t i = 0;
  for (; i + kGroup * V::width <= len; i += kGroup * V::width) {
    v x[kGroup];
    for (int r = 0; r < kGroup; ++r) x[r] = V::loadu(p + i + r * V::width);
    for (int32_t k = 0; k < n; ++k) {
      const v a = av[k], b = bv[k];
      switch (links[k].op) {
        case ZRKCNN_MAP_LEAKY:
          for (int r = 0; r < kGroup; ++r) x[r] = leaky<V>(x[r], a);
          break;
        case ZRKCNN_MAP_SUB_DIV:
          for (int r = 0; r < kGroup; ++r) x[r] = V::div(V::sub(x[r], a), b);
          break;
        case ZRKCNN_MAP_SCALE:
          for (int r = 0; r < kGroup; ++r) x[r] = V::mul(a, x[r]);
          break;
        case ZRKCNN_MAP_SCALE_BIAS:
          for (int r = 0; r < kGroup; ++r) x[r] = V::add(V::mul(a, x[r]), b);
          break;
        case kFill:
          for (int r = 0; r < kGroup; ++r) x[r] = b;
          break;
        default:
          break;
      }
    }
    for (int r = 0; r < kGroup; ++r) V::storeu(p + i + r * V::width, x[r]);
  }
  for (; i + V::width <= len; i += V::width) {
    v x = V::loadu(p + i);
    for (int32_t k = 0; k < n; ++k) x = link_apply<V>(links[k].op, x, av[k], bv[k]);
    V::storeu(p + i, x);
  }
  if (V::width > 1 && i < len) chain_run<Scalar>(links, n, p + i, len - i);
}

// Rows begin + r * ld .. + cols (r < rows) of a chain of maps over
// maps[0].data, each cut where any map's plane ends. The plane positions are
// found once and stepped from row to row, not divided out for each row.
template <typename V>
inline void chain_rows(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin, int32_t rows,
                       int64_t ld, int64_t cols) {
  if (!maps || n < 1 || n > ZRKCNN_MAP_CHAIN_MAX || begin < 0 || rows < 1 || cols < 1) return;
  if (rows > 1 && ld < cols) return;
  const int64_t last = begin + (int64_t)(rows - 1) * ld + cols;
  int64_t seg_end[ZRKCNN_MAP_CHAIN_MAX];
  int32_t channel[ZRKCNN_MAP_CHAIN_MAX];
  for (int32_t k = 0; k < n; ++k) {
    const ZRKCNN_CHANNEL_MAP& m = maps[k];
    if (m.plane < 1 || m.channels < 1 || last > m.count) return;
    const int64_t p = begin / m.plane;
    seg_end[k] = (p + 1) * m.plane;
    channel[k] = (int32_t)(p % m.channels);
  }
  float* data = maps[0].data;
  for (int32_t r = 0; r < rows; ++r) {
    int64_t at = begin + (int64_t)r * ld;
    const int64_t end = at + cols;
    for (int32_t k = 0; r > 0 && k < n; ++k) {
      const ZRKCNN_CHANNEL_MAP& m = maps[k];
      if (at < seg_end[k]) continue;
      if (at - seg_end[k] < m.plane) {
        seg_end[k] += m.plane;
        if (++channel[k] == m.channels) channel[k] = 0;
      } else {
        const int64_t p = at / m.plane;
        seg_end[k] = (p + 1) * m.plane;
        channel[k] = (int32_t)(p % m.channels);
      }
    }
    while (at < end) {
      int64_t stop = end;
      Link links[ZRKCNN_MAP_CHAIN_MAX];
      for (int32_t k = 0; k < n; ++k) {
        if (seg_end[k] < stop) stop = seg_end[k];
        links[k] = link_of(maps[k], channel[k]);
      }
      chain_run<V>(links, n, data + at, stop - at);
      at = stop;
      for (int32_t k = 0; k < n; ++k) {
        if (seg_end[k] != stop) continue;
        seg_end[k] += maps[k].plane;
        if (++channel[k] == maps[k].channels) channel[k] = 0;
      }
    }
  }
}

// Elements [begin, end) of a chain of maps over maps[0].data.
template <typename V>
inline void chain_span(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin, int64_t end) {
  if (end > begin) chain_rows<V>(maps, n, begin, 1, end - begin, end - begin);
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
        typename V::v t = V::mul(V::loadu(m->in[0] + i), V::loadu(m->in[1] + i));
        for (int32_t j = 2; j < k; ++j) t = V::mul(t, V::loadu(m->in[j] + i));
        V::storeu(out + i, t);
      }
      break;
    case ZRKCNN_ELT_SUM: {
      typename V::v c[8];
      for (int32_t j = 0; j < k; ++j) c[j] = V::set1(m->coeff[j]);
      const typename V::v zero = V::set1(0.0f);
      for (; i + V::width <= end; i += V::width) {
        typename V::v t = V::add(zero, V::mul(c[0], V::loadu(m->in[0] + i)));
        for (int32_t j = 1; j < k; ++j) t = V::add(t, V::mul(c[j], V::loadu(m->in[j] + i)));
        V::storeu(out + i, t);
      }
      break;
    }
    case ZRKCNN_ELT_SUM2:
      for (; i + V::width <= end; i += V::width) {
        V::storeu(out + i, V::add(V::loadu(m->in[0] + i), V::loadu(m->in[1] + i)));
      }
      break;
    case ZRKCNN_ELT_SUM2_COEFF: {
      const typename V::v c0 = V::set1(m->coeff[0]), c1 = V::set1(m->coeff[1]);
      for (; i + V::width <= end; i += V::width) {
        V::storeu(out + i, V::add(V::mul(c1, V::loadu(m->in[1] + i)),
                                 V::mul(c0, V::loadu(m->in[0] + i))));
      }
      break;
    }
    default:
      return;
  }
  if (V::width > 1 && i < end) eltwise_map_span<Scalar>(m, i, end);
}

}  // namespace zrkcnn_elementwise
