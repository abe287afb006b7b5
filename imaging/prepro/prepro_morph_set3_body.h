#pragma once
// Body of the set dilation and erosion with the 3 x 3 square or cross, once
// over the vector: the window's extreme capped to 1 as it is stored, so that
// no later pass looks for values above 1. The edge rows and columns repeat
// into the window, which gives the extreme of the window clipped to the
// plane. Each level's .cpp defines `Vec` (T, N bytes, load, store, max, min,
// ones, zero, bit_or, first: byte 0 in every lane, left / right: a vector
// moved one byte up / down with its neighbour's byte entering, above_1: a
// lane above 1) in an anonymous namespace and includes this once.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {
namespace set3 {

struct Max {
  static Vec::T v(Vec::T a, Vec::T b) { return Vec::max(a, b); }
};
struct Min {
  static Vec::T v(Vec::T a, Vec::T b) { return Vec::min(a, b); }
};

constexpr int32_t N = Vec::N;

// Square, output rows `Rows` (1 to 3) from source rows r[0] .. r[Rows + 1]:
// each output the extreme of the column extremes at x - 1, x and x + 1. The
// column extremes come a vector at a time from whole vectors of the rows and
// meet their neighbours by shifts (neighbouring output rows share the rows
// they both have); a row's last one or two vectors read copies with the edge
// column repeated. With Check, `seen` gathers the bytes read.
template <class Op, int Rows, bool Check>
void square_rows(const uint8_t* const* r, uint8_t* const* out, int32_t w, typename Vec::T* seen) {
  using T = typename Vec::T;
  const T one = Vec::ones();
  // Column extremes of the vectors at x of rows p[0] .. p[Rows + 1].
  auto column = [&](const uint8_t* const* p, int32_t x, T* v) __attribute__((always_inline)) {
    const T l0 = Vec::load(p[0] + x), l1 = Vec::load(p[1] + x), l2 = Vec::load(p[2] + x);
    const T m = Op::v(l1, l2);
    v[0] = Op::v(l0, m);
    T any = Vec::bit_or(Vec::bit_or(l0, l1), l2);
    if (Rows >= 2) {
      const T l3 = Vec::load(p[3] + x);
      v[1] = Op::v(m, l3);
      any = Vec::bit_or(any, l3);
      if (Rows == 3) {
        const T l4 = Vec::load(p[4] + x);
        v[2] = Op::v(Op::v(l2, l3), l4);
        any = Vec::bit_or(any, l4);
      }
    }
    // The compiler drops `any` where nothing looks.
    if (Check) *seen = Vec::bit_or(*seen, any);
  };
  auto emit = [&](int32_t x, const T* left, const T* mid, const T* right)
      __attribute__((always_inline)) {
    for (int q = 0; q < Rows; ++q)
      Vec::store(out[q] + x, Vec::min(Op::v(Op::v(left[q], mid[q]), right[q]), one));
  };
  // The vector at x from copies of columns x - 1 .. x + N.
  auto edge = [&](int32_t x) {
    alignas(32) uint8_t t[5][2 * N];
    const uint8_t* p[5];
    for (int j = 0; j < Rows + 2; ++j) {
      memcpy(t[j] + 1, r[j] + x, N);
      t[j][0] = r[j][x > 0 ? x - 1 : 0];
      t[j][N + 1] = r[j][x + N < w ? x + N : w - 1];
      p[j] = t[j];
    }
    T a[3], b[3], c[3];
    column(p, 0, a);
    column(p, 1, b);
    column(p, 2, c);
    emit(x, a, b, c);
  };
  int32_t x = 0;
  if (w >= 2 * N) {
    T prev[3], cur[3], next[3];
    column(r, 0, cur);
    for (int q = 0; q < Rows; ++q) prev[q] = Vec::first(cur[q]);  // column 0 repeats
    for (; x + 2 * N <= w; x += N) {
      column(r, x + N, next);
      T left[3], right[3];
      for (int q = 0; q < Rows; ++q) {
        left[q] = Vec::left(prev[q], cur[q]);
        right[q] = Vec::right(cur[q], next[q]);
        prev[q] = cur[q];
        cur[q] = next[q];
      }
      emit(x, left, prev, right);
    }
  }
  // Columns x .. w - 1, at least N and fewer than 2 N of them (or all).
  if (w - x > N) edge(x);
  edge(w - N);
}

// Cross: the column of three rows and the centre row's neighbours, read in
// place; the first and last vectors take theirs from a copy with the edge
// columns repeated.
template <class Op>
void cross_row(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int32_t w) {
  const typename Vec::T one = Vec::ones();
  auto at = [&](int32_t x, typename Vec::T left, typename Vec::T right)
      __attribute__((always_inline)) {
    const typename Vec::T v = Op::v(Op::v(Vec::load(a + x), Vec::load(b + x)), Vec::load(c + x));
    Vec::store(out + x, Vec::min(Op::v(Op::v(v, left), right), one));
  };
  // The centre row's columns x - 1 .. x + N, repeated past the row.
  auto edge = [&](int32_t x) {
    alignas(32) uint8_t t[2 * N];
    memcpy(t + 1, b + x, N);
    t[0] = b[x > 0 ? x - 1 : 0];
    t[N + 1] = b[x + N < w ? x + N : w - 1];
    at(x, Vec::load(t), Vec::load(t + 2));
  };
  edge(0);
  int32_t x = N;  // whole vectors from here store aligned with the row
  for (; x <= w - N - 1; x += N) at(x, Vec::load(b + x - 1), Vec::load(b + x + 1));
  if (x < w) edge(w - N);
}

// Rows y0 .. y1 - 1 (clamped to the plane); rows at least N wide.
// With Check, whether the source rows read (y0 - 1 .. y1 within the plane)
// hold a value above 1.
template <class Op, bool Cross, bool Check = false>
bool rows(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp, int32_t w, int32_t h,
          int32_t y0, int32_t y1) {
  if (w < N) return false;
  if (y0 < 0) y0 = 0;
  if (y1 > h) y1 = h;
  typename Vec::T seen = Vec::zero();
  auto row = [&](int32_t y) { return s + (ptrdiff_t)(y < 0 ? 0 : y < h ? y : h - 1) * sp; };
  for (int32_t y = y0; y < y1;) {
    uint8_t* out[3] = {d + (ptrdiff_t)y * dp, d + (ptrdiff_t)(y + 1) * dp,
                       d + (ptrdiff_t)(y + 2) * dp};
    if (Cross) {
      cross_row<Op>(row(y - 1), row(y), row(y + 1), out[0], w);
      ++y;
    } else {
      const int n = y1 - y >= 3 ? 3 : y1 - y;
      const uint8_t* r[5] = {row(y - 1), row(y), row(y + 1), row(y + 2), row(y + 3)};
      if (n == 3)
        square_rows<Op, 3, Check>(r, out, w, &seen);
      else if (n == 2)
        square_rows<Op, 2, Check>(r, out, w, &seen);
      else
        square_rows<Op, 1, Check>(r, out, w, &seen);
      y += n;
    }
  }
  return Check && Vec::above_1(seen);
}

}  // namespace set3
}  // namespace

// The four entries of one level, named set3_<op>_<shape>_<level>.
#define ZRK_SET3_ENTRIES(lvl)                                                                      \
  void set3_dilate_rect_##lvl(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp, int32_t w, \
                              int32_t h, int32_t y0, int32_t y1) {                                 \
    set3::rows<set3::Max, false>(s, sp, d, dp, w, h, y0, y1);                                      \
  }                                                                                                \
  void set3_dilate_cross_##lvl(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp,           \
                               int32_t w, int32_t h, int32_t y0, int32_t y1) {                     \
    set3::rows<set3::Max, true>(s, sp, d, dp, w, h, y0, y1);                                       \
  }                                                                                                \
  void set3_erode_rect_##lvl(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp, int32_t w,  \
                             int32_t h, int32_t y0, int32_t y1) {                                  \
    set3::rows<set3::Min, false>(s, sp, d, dp, w, h, y0, y1);                                      \
  }                                                                                                \
  void set3_erode_cross_##lvl(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp, int32_t w, \
                              int32_t h, int32_t y0, int32_t y1) {                                 \
    set3::rows<set3::Min, true>(s, sp, d, dp, w, h, y0, y1);                                       \
  }                                                                                                \
  bool set3_erode_rect_seen_##lvl(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp,        \
                                  int32_t w, int32_t h, int32_t y0, int32_t y1) {                  \
    return set3::rows<set3::Min, false, true>(s, sp, d, dp, w, h, y0, y1);                         \
  }
