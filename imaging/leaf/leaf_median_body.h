#pragma once
// Bodies of the 3x3, 5x5 and 7x7 median filters over a byte-vector trait.
// The vector form loads each window column straight from the row at its own
// offset, so every lane is exact and no load or store leaves the row; the
// last step of a row is moved back to end at the row's last middle column.
// Include once per level after leaf_filter_simd.h; LEAF_LVL names the level.
#include "imaging/leaf/leaf_filter_simd.h"

namespace {

template <class Vt>
inline typename Vt::T med3v(typename Vt::T a, typename Vt::T b, typename Vt::T c) {
  return Vt::max(Vt::min(a, b), Vt::min(Vt::max(a, b), c));
}

// Sorted (lo, mid, hi) of the column at p over rows a, b, c.
template <class Vt>
inline void sort_column3(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t x,
                         typename Vt::T* lo, typename Vt::T* mid, typename Vt::T* hi) {
  typename Vt::T p = Vt::load(a + x), q = Vt::load(b + x), r = Vt::load(c + x);
  typename Vt::T t = Vt::min(q, r);
  r = Vt::max(q, r);
  q = t;
  t = Vt::min(p, q);
  q = Vt::max(p, q);
  p = t;
  t = Vt::min(q, r);
  r = Vt::max(q, r);
  q = t;
  *lo = p;
  *mid = q;
  *hi = r;
}

// Outputs x .. x + V - 1 of one row; columns x - 1 .. x + V inside the row.
template <class Vt>
inline void median3_step(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* d,
                         int32_t x) {
  using T = typename Vt::T;
  T lo0, mi0, hi0, lo1, mi1, hi1, lo2, mi2, hi2;
  sort_column3<Vt>(a, b, c, x - 1, &lo0, &mi0, &hi0);
  sort_column3<Vt>(a, b, c, x, &lo1, &mi1, &hi1);
  sort_column3<Vt>(a, b, c, x + 1, &lo2, &mi2, &hi2);
  const T lo = Vt::max(Vt::max(lo0, lo1), lo2);
  const T hi = Vt::min(Vt::min(hi0, hi1), hi2);
  const T mid = med3v<Vt>(mi0, mi1, mi2);
  Vt::store(d + x, med3v<Vt>(lo, mid, hi));
}

// Edge column of a row: the missing neighbour column is the edge itself.
inline uint8_t median3_edge(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t x0,
                            int32_t x1, int32_t x2) {
  uint8_t v[9] = {a[x0], a[x1], a[x2], b[x0], b[x1], b[x2], c[x0], c[x1], c[x2]};
  std::nth_element(v, v + 4, v + 9);
  return v[4];
}

inline void median3_rows(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first, int32_t count) {
  const int32_t W = job->size.width, H = job->size.height;
  for (int32_t y = first; y < first + count; ++y) {
    const uint8_t* a = job->src + (ptrdiff_t)std::max(y - 1, 0) * job->src_pitch;
    const uint8_t* b = job->src + (ptrdiff_t)y * job->src_pitch;
    const uint8_t* c = job->src + (ptrdiff_t)std::min(y + 1, H - 1) * job->src_pitch;
    uint8_t* d = job->dst + (ptrdiff_t)y * job->dst_pitch;
    d[0] = median3_edge(a, b, c, 0, 0, std::min(1, W - 1));
    if (W == 1) continue;
    const int32_t last = W - 2;  // last middle column
    int32_t x = 1;
    constexpr int V = VecWide::V;
    if (last - 1 + 1 >= V) {
      for (; x + V - 1 <= last; x += V) median3_step<VecWide>(a, b, c, d, x);
      if (x <= last) median3_step<VecWide>(a, b, c, d, last - V + 1);
    } else {
      for (; x <= last; ++x) median3_step<VecScalar>(a, b, c, d, x);
    }
    d[W - 1] = median3_edge(a, b, c, W - 2, W - 1, W - 1);
  }
}

// ---- 5x5 and 7x7 ----------------------------------------------------------------
// Forgetful selection of the median of N (odd) values: keep t + 2 of them,
// drop the smallest and the largest and take in the next value until all
// were seen; neither dropped value can be the median of what remains.
template <class Vt, int N>
inline typename Vt::T select_median(const typename Vt::T* v) {
  using T = typename Vt::T;
  constexpr int t = N / 2;
  T w[t + 2];
  for (int i = 0; i < t + 2; ++i) w[i] = v[i];
  int lo = 0, hi = t + 1, next = t + 2;
  while (next < N) {
    for (int i = lo + 1; i <= hi; ++i) {
      const T m = Vt::min(w[lo], w[i]);
      w[i] = Vt::max(w[lo], w[i]);
      w[lo] = m;
    }
    for (int i = lo + 1; i < hi; ++i) {
      const T m = Vt::max(w[hi], w[i]);
      w[i] = Vt::min(w[hi], w[i]);
      w[hi] = m;
    }
    w[hi] = v[next++];
    ++lo;
  }
  return med3v<Vt>(w[lo], w[lo + 1], w[lo + 2]);
}

template <class Vt, int R>
inline void medianK_step(const uint8_t* const* rows, uint8_t* d, int32_t x) {
  constexpr int K = 2 * R + 1;
  typename Vt::T v[K * K];
  for (int j = 0; j < K; ++j)
    for (int i = 0; i < K; ++i) v[j * K + i] = Vt::load(rows[j] + x - R + i);
  Vt::store(d + x, select_median<Vt, K * K>(v));
}

template <int R>
inline void medianK_rows(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first, int32_t count) {
  constexpr int K = 2 * R + 1;
  const int32_t W = job->size.width, H = job->size.height;
  const uint8_t* rows[K];
  for (int32_t y = first; y < first + count; ++y) {
    for (int j = 0; j < K; ++j)
      rows[j] = job->src + (ptrdiff_t)std::min(std::max(y - R + j, 0), H - 1) * job->src_pitch;
    uint8_t* d = job->dst + (ptrdiff_t)y * job->dst_pitch;
    const int32_t top = std::max(0, y - R);
    const int32_t wh = std::min(H - 1, y + R) - top + 1;
    const uint8_t* win = job->src + (ptrdiff_t)top * job->src_pitch;
    for (int32_t x = 0; x < R && x < W; ++x)
      zrkprepro_median_window(win, job->src_pitch,
                              ZRK_SIZE{std::min(x + R, W - 1) + 1, wh}, d + x);
    const int32_t lastm = W - R - 1;
    int32_t x = R;
    constexpr int V = VecWide::V;
    if (lastm - R + 1 >= V) {
      for (; x + V - 1 <= lastm; x += V) medianK_step<VecWide, R>(rows, d, x);
      if (x <= lastm) medianK_step<VecWide, R>(rows, d, lastm - V + 1);
    } else {
      for (; x <= lastm; ++x) medianK_step<VecScalar, R>(rows, d, x);
    }
    for (int32_t x2 = std::max(W - R, R); x2 < W; ++x2) {
      const int32_t x0 = std::max(0, x2 - R);
      zrkprepro_median_window(win + x0, job->src_pitch, ZRK_SIZE{W - x0, wh}, d + x2);
    }
  }
}

}  // namespace

#define ZRK_LEAF_CAT2(a, b) a##b
#define ZRK_LEAF_CAT(a, b) ZRK_LEAF_CAT2(a, b)

void ZRK_LEAF_CAT(zrk_leaf_median3_rows_, LEAF_LVL)(const ZRKPREPRO_MEDIAN_JOB* job,
                                                    int32_t first, int32_t count) {
  median3_rows(job, first, count);
}
void ZRK_LEAF_CAT(zrk_leaf_median5_rows_, LEAF_LVL)(const ZRKPREPRO_MEDIAN_JOB* job,
                                                    int32_t first, int32_t count) {
  medianK_rows<2>(job, first, count);
}
void ZRK_LEAF_CAT(zrk_leaf_median7_rows_, LEAF_LVL)(const ZRKPREPRO_MEDIAN_JOB* job,
                                                    int32_t first, int32_t count) {
  medianK_rows<3>(job, first, count);
}
