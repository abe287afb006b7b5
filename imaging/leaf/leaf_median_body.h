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
// The column-sort network is exact for any nine values, and far cheaper
// than a selection per row end.
inline uint8_t median3_edge(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t x0,
                            int32_t x1, int32_t x2) {
  using S = VecScalar;
  uint8_t lo[3], mi[3], hi[3];
  const int32_t xs[3] = {x0, x1, x2};
  for (int i = 0; i < 3; ++i) sort_column3<S>(a, b, c, xs[i], &lo[i], &mi[i], &hi[i]);
  const uint8_t l = S::max(S::max(lo[0], lo[1]), lo[2]);
  const uint8_t h = S::min(S::min(hi[0], hi[1]), hi[2]);
  return med3v<S>(l, med3v<S>(mi[0], mi[1], mi[2]), h);
}

// ---- 3x3 in row pairs from sorted columns ---------------------------------------
// Output rows y and y + 1 share the sorted pair of rows y, y + 1; each
// column is then merged with row y - 1 for the first and y + 2 for the
// second, and sorted once into a buffer for the three outputs that use it.
// Per output vector that is 5 min/max for the column, 12 for the window,
// against 30 when every window sorts its own three columns.
constexpr int32_t kMedian3Chunk = 512;
// Room for the chunk, its two side columns and a phase of up to 31.
constexpr int32_t kMedian3Stride = kMedian3Chunk + 64;

// Lo, mid, hi of the columns c0 .. c0 + n - 1 (n >= V) into buffer places
// ph .. ph + n - 1, for output rows y (rows a, b, c) and, when Two, y + 1
// (rows b, c, e); ranks 0 .. 2 for row y, 3 .. 5 for y + 1. After the first
// step the stores fall on vector boundaries of the buffer.
template <class Vt, bool Two>
inline void median3_sort_pairs(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                               const uint8_t* e, int32_t c0, int32_t n, int32_t ph,
                               uint8_t (*buf)[kMedian3Stride]) {
  using T = typename Vt::T;
  constexpr int V = Vt::V;
  for (int32_t j = ph;;) {
    const int32_t x = c0 + j - ph;
    const T s0 = Vt::load(b + x), s1 = Vt::load(c + x);
    const T s = Vt::min(s0, s1), t = Vt::max(s0, s1);
    const T p = Vt::load(a + x);
    Vt::store(buf[0] + j, Vt::min(s, p));
    Vt::store(buf[1] + j, Vt::max(s, Vt::min(t, p)));
    Vt::store(buf[2] + j, Vt::max(t, p));
    if (Two) {
      const T q = Vt::load(e + x);
      Vt::store(buf[3] + j, Vt::min(s, q));
      Vt::store(buf[4] + j, Vt::max(s, Vt::min(t, q)));
      Vt::store(buf[5] + j, Vt::max(t, q));
    }
    if (j + V >= ph + n) break;
    j = std::min((j + V) & ~(V - 1), ph + n - V);
  }
}

// Output at buf offset o (its window's columns are o .. o + 2) from the
// sorted columns of ranks r .. r + 2.
template <class Vt>
inline typename Vt::T median3_sorted(uint8_t (*buf)[kMedian3Stride], int r, int32_t o) {
  using T = typename Vt::T;
  const uint8_t* lo = buf[r] + o;
  const uint8_t* mi = buf[r + 1] + o;
  const uint8_t* hi = buf[r + 2] + o;
  const T l = Vt::max(Vt::max(Vt::load(lo), Vt::load(lo + 1)), Vt::load(lo + 2));
  const T h = Vt::min(Vt::min(Vt::load(hi), Vt::load(hi + 1)), Vt::load(hi + 2));
  const T m = med3v<Vt>(Vt::load(mi), Vt::load(mi + 1), Vt::load(mi + 2));
  return med3v<Vt>(l, m, h);
}

// Interior outputs 1 .. W - 2 of row y (d0) and, when Two, y + 1 (d1), for
// W - 2 >= V, in chunks of columns. Output steps fall on d0's vector
// boundaries after the first of a row (split stores cost more than the
// overlap), and the buffer is laid at the same phase so that its loads at
// offset 0 line up too; the last step of a row is moved back to end at its
// last output.
template <class Vt, bool Two>
inline void median3_interior(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                             const uint8_t* e, uint8_t* d0, uint8_t* d1, int32_t W) {
  constexpr int V = Vt::V;
  alignas(64) uint8_t buf[6][kMedian3Stride];
  auto phase = [&](int32_t x) { return (int32_t)((uintptr_t)(d0 + x) & (V - 1)); };
  const int32_t last = W - 2;
  for (int32_t x0 = 1; x0 <= last;) {
    const int32_t x1 = std::min(last, x0 + kMedian3Chunk - 1 - phase(x0));
    const int32_t s0 = x1 - x0 + 1 < V ? x1 - V + 1 : x0;
    const int32_t ph = phase(s0);
    median3_sort_pairs<Vt, Two>(a, b, c, e, s0 - 1, x1 - s0 + 3, ph, buf);
    for (int32_t x = s0;;) {
      Vt::store(d0 + x, median3_sorted<Vt>(buf, 0, x - s0 + ph));
      if (Two) Vt::store(d1 + x, median3_sorted<Vt>(buf, 3, x - s0 + ph));
      if (x + V - 1 >= x1) break;
      x = std::min(x + V - phase(x), x1 - V + 1);
    }
    x0 = x1 + 1;
  }
}

inline void median3_rows(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first, int32_t count) {
  const int32_t W = job->size.width, H = job->size.height;
  constexpr int V = VecWide::V;
  auto row = [&](int32_t y) {
    return job->src + (ptrdiff_t)std::min(std::max(y, 0), H - 1) * job->src_pitch;
  };
  for (int32_t y = first; y < first + count; y += 2) {
    const bool two = y + 1 < first + count;
    const uint8_t *a = row(y - 1), *b = row(y), *c = row(y + 1), *e = row(y + 2);
    uint8_t* d0 = job->dst + (ptrdiff_t)y * job->dst_pitch;
    uint8_t* d1 = two ? d0 + job->dst_pitch : nullptr;
    d0[0] = median3_edge(a, b, c, 0, 0, std::min(1, W - 1));
    if (two) d1[0] = median3_edge(b, c, e, 0, 0, std::min(1, W - 1));
    if (W == 1) continue;
    if (W - 2 >= V) {
      if (two)
        median3_interior<VecWide, true>(a, b, c, e, d0, d1, W);
      else
        median3_interior<VecWide, false>(a, b, c, e, d0, d1, W);
    } else {
      for (int32_t x = 1; x <= W - 2; ++x) {
        median3_step<VecScalar>(a, b, c, d0, x);
        if (two) median3_step<VecScalar>(b, c, e, d1, x);
      }
    }
    d0[W - 1] = median3_edge(a, b, c, W - 2, W - 1, W - 1);
    if (two) d1[W - 1] = median3_edge(b, c, e, W - 2, W - 1, W - 1);
  }
}

// ---- 5x5 and 7x7 ----------------------------------------------------------------
// Forgetful selection of the median of N (odd) values: keep t + 2 of them,
// drop the smallest and the largest and take in the next value until all
// were seen; neither dropped value can be the median of what remains.
template <class Vt, int N>
inline typename Vt::T select_median(const typename Vt::T* v) {
  using T = typename Vt::T;
  constexpr int t = N / 2, keep = t + 2, hi = t + 1;
  T w[keep];
  // Unrolled whole, so every index is a constant and w stays in registers
  // (a copy loop left rolled becomes a call to memmove).
#pragma GCC unroll 64
  for (int i = 0; i < keep; ++i) w[i] = v[i];
#pragma GCC unroll 64
  for (int lo = 0; lo < N - keep; ++lo) {
#pragma GCC unroll 64
    for (int i = lo + 1; i <= hi; ++i) {
      const T m = Vt::min(w[lo], w[i]);
      w[i] = Vt::max(w[lo], w[i]);
      w[lo] = m;
    }
#pragma GCC unroll 64
    for (int i = lo + 1; i < hi; ++i) {
      const T m = Vt::max(w[hi], w[i]);
      w[i] = Vt::min(w[hi], w[i]);
      w[hi] = m;
    }
    w[hi] = v[keep + lo];
  }
  constexpr int last = N - keep;
  return med3v<Vt>(w[last], w[last + 1], w[last + 2]);
}

// The whole window at once: the portable road, and rows too narrow for a
// vector step.
template <class Vt, int R>
inline void medianK_step(const uint8_t* const* rows, uint8_t* d, int32_t x) {
  constexpr int K = 2 * R + 1;
  typename Vt::T v[K * K];
  for (int j = 0; j < K; ++j)
    for (int i = 0; i < K; ++i) v[j * K + i] = Vt::load(rows[j] + x - R + i);
  Vt::store(d + x, select_median<Vt, K * K>(v));
}

// ---- 5x5 and 7x7 from sorted columns ---------------------------------------------
// Sorting the K columns of a window, then each rank across the K columns,
// orders the K^2 values along rows and columns: the value at rank a and
// place b (from 1) has at least a b values at or below it and
// (K + 1 - a)(K + 1 - b) at or above it, so where either count passes the
// median's, that value lies on its side. As many are known to lie below as
// above (6 each of 25, 10 each of 49), so the median of the K^2 is the median
// of the others (13 of 25, 29 of 49). A column's sort serves the K windows
// that contain it, so columns are sorted once into a buffer per chunk of
// outputs.
template <class Vt, int K>
inline void sort_k(typename Vt::T* v) {
  auto ce = [&](int a, int b) {
    const typename Vt::T m = Vt::min(v[a], v[b]);
    v[b] = Vt::max(v[a], v[b]);
    v[a] = m;
  };
  static_assert(K == 5 || K == 7, "networks for 5 and 7 values");
  if (K == 5) {
    ce(0, 1), ce(3, 4), ce(2, 4), ce(2, 3), ce(1, 4), ce(0, 3), ce(0, 2), ce(1, 3), ce(1, 2);
  } else {
    ce(0, 6), ce(2, 3), ce(4, 5), ce(0, 2), ce(1, 4), ce(3, 6), ce(0, 1), ce(2, 5);
    ce(3, 4), ce(1, 2), ce(4, 6), ce(2, 3), ce(4, 5), ce(1, 2), ce(3, 4), ce(5, 6);
  }
}

// Columns c0 .. c0 + n - 1 (n >= V, all inside the rows) sorted into
// buf[r][c - c0], rank r = 0 lowest.
template <class Vt, int K>
inline void sort_columns(const uint8_t* const* rows, int32_t c0, int32_t n, uint8_t (*buf)[272]) {
  constexpr int V = Vt::V;
  for (int32_t i = 0;; i += V) {
    if (i + V > n) i = n - V;
    typename Vt::T v[K];
    for (int j = 0; j < K; ++j) v[j] = Vt::load(rows[j] + c0 + i);
    sort_k<Vt, K>(v);
    for (int r = 0; r < K; ++r) Vt::store(buf[r] + i, v[r]);
    if (i + V >= n) break;
  }
}

// Of each rank across the columns, the places that can hold the median (the
// 5x5 takes its own shorter road below).
template <int K>
struct SortedPlaces;
template <>
struct SortedPlaces<7> {
  static constexpr int from[7] = {4, 3, 2, 1, 0, 0, 0}, to[7] = {6, 6, 6, 5, 4, 3, 2};
  static constexpr int count = 29;
};

// Of 25 values sorted along columns and then along ranks, the places that can
// hold the median lie on the anti-diagonals a + b = 3, 4, 5; sorting those
// diagonals too leaves eleven values known below and eleven above, so the
// median is that of the third diagonal's largest, the fourth's median and the
// fifth's smallest (checked over every 0/1 window, which a min/max network
// extends to all values). Only those places are live, so the compiler drops
// the rest of each rank's sort.
template <class Vt>
inline typename Vt::T median25_sorted(uint8_t (*buf)[272], int32_t o) {
  using T = typename Vt::T;
  T r[5][5];
#pragma GCC unroll 8
  for (int a = 0; a < 5; ++a) {
#pragma GCC unroll 8
    for (int i = 0; i < 5; ++i) r[a][i] = Vt::load(buf[a] + o + i);
    sort_k<Vt, 5>(r[a]);
  }
  const T lo = Vt::max(Vt::max(r[0][3], r[1][2]), Vt::max(r[2][1], r[3][0]));
  const T hi = Vt::min(Vt::min(r[1][4], r[2][3]), Vt::min(r[3][2], r[4][1]));
  // Median of five: the fifth against the larger pair minimum and the
  // smaller pair maximum of the other four.
  const T f = Vt::max(Vt::min(r[0][4], r[1][3]), Vt::min(r[2][2], r[3][1]));
  const T g = Vt::min(Vt::max(r[0][4], r[1][3]), Vt::max(r[2][2], r[3][1]));
  return med3v<Vt>(lo, med3v<Vt>(r[4][0], f, g), hi);
}

// Outputs at x from the sorted columns x - R .. x + R at buf offset o.
template <class Vt, int R>
inline void median_sorted_step(uint8_t (*buf)[272], int32_t o, uint8_t* d) {
  using T = typename Vt::T;
  constexpr int K = 2 * R + 1;
  if constexpr (K == 5) {
    Vt::store(d, median25_sorted<Vt>(buf, o));
  } else {
    using P = SortedPlaces<K>;
    T c[P::count], v[K];
    int n = 0;
#pragma GCC unroll 8
    for (int r = 0; r < K; ++r) {
#pragma GCC unroll 8
      for (int i = 0; i < K; ++i) v[i] = Vt::load(buf[r] + o + i);
      sort_k<Vt, K>(v);
#pragma GCC unroll 8
      for (int i = P::from[r]; i <= P::to[r]; ++i) c[n++] = v[i];
    }
    Vt::store(d, select_median<Vt, P::count>(c));
  }
}

// Interior outputs xb .. xe of a row (xe - xb + 1 >= V), in chunks whose
// columns fit the buffer; the last step of the row is moved back to end at xe.
template <class Vt, int R>
inline void median_sorted_interior(const uint8_t* const* rows, uint8_t* d, int32_t xb,
                                   int32_t xe) {
  constexpr int V = Vt::V;
  constexpr int32_t kChunk = 256;
  uint8_t buf[2 * R + 1][272];
  for (int32_t x0 = xb; x0 <= xe; x0 += kChunk) {
    const int32_t x1 = std::min(xe, x0 + kChunk - 1);
    // Back-shift a short last chunk so every step is a full vector.
    const int32_t s0 = x1 - x0 + 1 < V ? x1 - V + 1 : x0;
    sort_columns<Vt, 2 * R + 1>(rows, s0 - R, x1 - s0 + 2 * R + 1, buf);
    for (int32_t x = s0;; x += V) {
      if (x + V - 1 > x1) x = x1 - V + 1;
      median_sorted_step<Vt, R>(buf, x - s0, d + x);
      if (x + V - 1 >= x1) break;
    }
  }
}

// ---- border columns of full-height rows, V rows at a time ---------------------
// (a + b + 1) >> 1 per lane.
template <class Vt>
inline typename Vt::T avg_up(typename Vt::T a, typename Vt::T b) {
#if defined(ZRK_LEAF_AVX2)
  return _mm256_avg_epu8(a, b);
#elif defined(ZRK_LEAF_SSE)
  return _mm_avg_epu8(a, b);
#else
  return (uint8_t)((a + b + 1) >> 1);
#endif
}

// Median of the N values, an even count rounded up as the window median
// does: the middle pair are the medians of the values with a 0 and with a
// 255 added.
template <class Vt, int N>
inline typename Vt::T median_of(typename Vt::T* v) {
  if constexpr (N % 2 == 1) {
    return select_median<Vt, N>(v);
  } else {
    alignas(32) static const uint8_t kLow[32] = {0};
    alignas(32) static const uint8_t kHigh[32] = {255, 255, 255, 255, 255, 255, 255, 255,
                                                  255, 255, 255, 255, 255, 255, 255, 255,
                                                  255, 255, 255, 255, 255, 255, 255, 255,
                                                  255, 255, 255, 255, 255, 255, 255, 255};
    v[N] = Vt::load(kLow);
    const typename Vt::T lo = select_median<Vt, N + 1>(v);
    v[N] = Vt::load(kHigh);
    return avg_up<Vt>(lo, select_median<Vt, N + 1>(v));
  }
}

// Border outputs of rows y0 .. y0 + V - 1, whose windows hold all K rows, on
// a plane at least K wide: the 2R columns of each side are transposed into
// strips so a vector's lanes are rows, then each border column's clipped
// window (C columns by K rows) is one median per lane.
template <class Vt, int R, int E = 0>
inline void border_columns(const uint8_t (*strip)[Vt::V + 2 * R], uint8_t* tmp, int first_col) {
  constexpr int K = 2 * R + 1, C = R + 1 + E;
  typename Vt::T v[C * K + 1];
  for (int c = 0; c < C; ++c)
    for (int j = 0; j < K; ++j) v[c * K + j] = Vt::load(strip[first_col + c] + j);
  Vt::store(tmp, median_of<Vt, C * K>(v));
}

template <class Vt, int R, int E = 0>
inline void border_batch(const ZRKPREPRO_MEDIAN_JOB* job, const uint8_t (*left)[Vt::V + 2 * R],
                         const uint8_t (*right)[Vt::V + 2 * R], int32_t y0) {
  constexpr int V = Vt::V;
  const int32_t W = job->size.width;
  alignas(32) uint8_t tmp[V];
  // Left column E sees columns 0 .. R + E; right column W - 1 - E sees the
  // last R + 1 + E.
  border_columns<Vt, R, E>(left, tmp, 0);
  for (int i = 0; i < V; ++i) job->dst[(ptrdiff_t)(y0 + i) * job->dst_pitch + E] = tmp[i];
  border_columns<Vt, R, E>(right, tmp, R - 1 - E);
  for (int i = 0; i < V; ++i) job->dst[(ptrdiff_t)(y0 + i) * job->dst_pitch + W - 1 - E] = tmp[i];
  if constexpr (E + 1 < R) border_batch<Vt, R, E + 1>(job, left, right, y0);
}

template <class Vt, int R>
inline void border_rows(const ZRKPREPRO_MEDIAN_JOB* job, int32_t y0) {
  constexpr int V = Vt::V, S = V + 2 * R;
  const int32_t W = job->size.width;
  uint8_t left[2 * R][S], right[2 * R][S];
  for (int j = 0; j < S; ++j) {
    const uint8_t* row = job->src + (ptrdiff_t)(y0 - R + j) * job->src_pitch;
    for (int c = 0; c < 2 * R; ++c) {
      left[c][j] = row[c];
      right[c][j] = row[W - 2 * R + c];
    }
  }
  border_batch<Vt, R>(job, left, right, y0);
}

template <int R>
inline void medianK_rows(const ZRKPREPRO_MEDIAN_JOB* job, int32_t first, int32_t count) {
  constexpr int K = 2 * R + 1;
  constexpr int V = VecWide::V;
  const int32_t W = job->size.width, H = job->size.height;
  // Rows whose windows hold all K rows go to the batched border pass.
  const int32_t mid_lo = std::max(first, R), mid_hi = std::min(first + count, H - R);
  const bool batched = V > 1 && W >= K && mid_hi - mid_lo >= V;
  const uint8_t* rows[K];
  for (int32_t y = first; y < first + count; ++y) {
    for (int j = 0; j < K; ++j)
      rows[j] = job->src + (ptrdiff_t)std::min(std::max(y - R + j, 0), H - 1) * job->src_pitch;
    uint8_t* d = job->dst + (ptrdiff_t)y * job->dst_pitch;
    const int32_t top = std::max(0, y - R);
    const int32_t wh = std::min(H - 1, y + R) - top + 1;
    const uint8_t* win = job->src + (ptrdiff_t)top * job->src_pitch;
    const bool border = !(batched && y >= mid_lo && y < mid_hi);
    if (border)
      for (int32_t x = 0; x < R && x < W; ++x)
        zrkprepro_median_window(win, job->src_pitch,
                                ZRK_SIZE{std::min(x + R, W - 1) + 1, wh}, d + x);
    const int32_t lastm = W - R - 1;
    int32_t x = R;
    if (V > 1 && lastm - R + 1 >= V)
      median_sorted_interior<VecWide, R>(rows, d, R, lastm);
    else
      for (; x <= lastm; ++x) medianK_step<VecScalar, R>(rows, d, x);
    if (border)
      for (int32_t x2 = std::max(W - R, R); x2 < W; ++x2) {
        const int32_t x0 = std::max(0, x2 - R);
        zrkprepro_median_window(win + x0, job->src_pitch, ZRK_SIZE{W - x0, wh}, d + x2);
      }
  }
  if (batched)
    for (int32_t y0 = mid_lo;; y0 += V) {
      if (y0 + V > mid_hi) y0 = mid_hi - V;
      border_rows<VecWide, R>(job, y0);
      if (y0 + V >= mid_hi) break;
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
