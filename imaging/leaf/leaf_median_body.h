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

// ---- 5x5 from sorted columns ----------------------------------------------------
// Sorting the five columns of a window, then each rank across the five
// columns, orders the 25 values along rows and columns; six of them are then
// known to lie below the median and six above, so the median of the 25 is
// the median of the 13 others. A column's sort serves the five windows that
// contain it, so columns are sorted once into a buffer per chunk of outputs.
template <class Vt>
inline void sort5(typename Vt::T* v) {
  auto ce = [&](int a, int b) {
    const typename Vt::T m = Vt::min(v[a], v[b]);
    v[b] = Vt::max(v[a], v[b]);
    v[a] = m;
  };
  ce(0, 1), ce(3, 4), ce(2, 4), ce(2, 3), ce(1, 4), ce(0, 3), ce(0, 2), ce(1, 3), ce(1, 2);
}

// Columns c0 .. c0 + n - 1 (n >= V, all inside the rows) sorted into
// buf[r][c - c0], rank r = 0 lowest.
template <class Vt>
inline void sort_columns5(const uint8_t* const* rows, int32_t c0, int32_t n, uint8_t (*buf)[272]) {
  constexpr int V = Vt::V;
  for (int32_t i = 0;; i += V) {
    if (i + V > n) i = n - V;
    typename Vt::T v[5];
    for (int j = 0; j < 5; ++j) v[j] = Vt::load(rows[j] + c0 + i);
    sort5<Vt>(v);
    for (int r = 0; r < 5; ++r) Vt::store(buf[r] + i, v[r]);
    if (i + V >= n) break;
  }
}

// Outputs at x from the sorted columns x - 2 .. x + 2 at buf offset o.
template <class Vt>
inline void median5_sorted_step(uint8_t (*buf)[272], int32_t o, uint8_t* d) {
  using T = typename Vt::T;
  T c[13], v[5];
  int n = 0;
  // Of each rank across the columns, the positions that can hold the median.
  static constexpr int kFrom[5] = {3, 2, 1, 0, 0}, kTo[5] = {4, 4, 3, 2, 1};
  for (int r = 0; r < 5; ++r) {
    for (int i = 0; i < 5; ++i) v[i] = Vt::load(buf[r] + o + i);
    sort5<Vt>(v);
    for (int i = kFrom[r]; i <= kTo[r]; ++i) c[n++] = v[i];
  }
  Vt::store(d, select_median<Vt, 13>(c));
}

// Interior outputs xb .. xe of a row (xe - xb + 1 >= V), in chunks whose
// columns fit the buffer; the last step of the row is moved back to end at xe.
template <class Vt>
inline void median5_interior(const uint8_t* const* rows, uint8_t* d, int32_t xb, int32_t xe) {
  constexpr int V = Vt::V;
  constexpr int32_t kChunk = 256;
  uint8_t buf[5][272];
  for (int32_t x0 = xb; x0 <= xe; x0 += kChunk) {
    const int32_t x1 = std::min(xe, x0 + kChunk - 1);
    // Back-shift a short last chunk so every step is a full vector.
    const int32_t s0 = x1 - x0 + 1 < V ? x1 - V + 1 : x0;
    sort_columns5<Vt>(rows, s0 - 2, x1 - s0 + 5, buf);
    for (int32_t x = s0;; x += V) {
      if (x + V - 1 > x1) x = x1 - V + 1;
      median5_sorted_step<Vt>(buf, x - s0, d + x);
      if (x + V - 1 >= x1) break;
    }
  }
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
    if (R == 2 && V > 1 && lastm - R + 1 >= V) {
      median5_interior<VecWide>(rows, d, R, lastm);
    } else if (lastm - R + 1 >= V) {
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
