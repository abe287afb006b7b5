#pragma once
// Bodies of the grey dilation and erosion kernels. Each level's .cpp defines
// ZRK_MORPH_SSE or ZRK_MORPH_AVX2 and includes this once; everything here sits
// in an anonymous namespace so that no inline code is shared across levels.
//
// One step at column x yields the V outputs of columns x .. x + V - 1: the
// column extreme of the clipped window rows, then the (2r + 1)-wide row
// extreme formed by byte alignment across two consecutive vectors. Steps whose
// loads would leave the row read a neutral-padded copy of the row's bytes
// instead (0 for the maximum, 255 for the minimum), which is also how the
// element is clipped at the left and right borders; the top and bottom
// borders clip the window rows. So no load leaves a row, no store passes the
// row's last pixel, and any width from 1 up is exact.
#include <stdint.h>
#include <string.h>

#include "imaging/morph/morph_internal.h"
#include "imaging/morph/morph_vec.h"

namespace {

// Lane i = extreme of lanes i .. i + K - 1 of the 2V-byte run a:b, exact
// for every lane of a. Windows of 2, 4, 8 by doubling, then one overlapping
// pair for the rest; b only has to stay exact in its low K - 1 lanes.
template <class Op, int K>
inline Vec::T window(Vec::T a, Vec::T b) {
  static_assert(K >= 3 && K <= 16, "window side");
  constexpr int P = K >= 8 ? 8 : K >= 4 ? 4 : 2;
  a = Op::v(a, Vec::template cat_shr<1>(a, b));
  if constexpr (P >= 4 || K > P) b = Op::v(b, Vec::template shr<1>(b));
  if constexpr (P >= 4) {
    a = Op::v(a, Vec::template cat_shr<2>(a, b));
    if constexpr (P >= 8 || K > P) b = Op::v(b, Vec::template shr<2>(b));
  }
  if constexpr (P >= 8) {
    a = Op::v(a, Vec::template cat_shr<4>(a, b));
    if constexpr (K > P) b = Op::v(b, Vec::template shr<4>(b));
  }
  if constexpr (K > P) a = Op::v(a, Vec::template cat_shr<K - P>(a, b));
  return a;
}

// V bytes of a row from column x, the columns outside 0 .. w - 1 neutral.
template <class Op>
inline Vec::T load_padded(const uint8_t* row, int32_t x, int32_t w) {
  alignas(32) uint8_t buf[Vec::V];
  memset(buf, Op::kNeutral, sizeof(buf));
  const int64_t a = x < 0 ? 0 : x;
  const int64_t e = (int64_t)x + Vec::V;
  const int64_t b = e > w ? w : e;
  if (b > a) memcpy(buf + (a - x), row + a, (size_t)(b - a));
  return Vec::load(buf);
}

// Extreme over n rows (from `top`, pitch sp) of the V columns from x.
template <class Op>
inline Vec::T column(const uint8_t* top, ptrdiff_t sp, int32_t n, int32_t x, int32_t w) {
  if (x >= 0 && x <= w - Vec::V) {
    Vec::T c = Vec::load(top + x);
    for (int32_t j = 1; j < n; ++j) c = Op::v(c, Vec::load(top + j * sp + x));
    return c;
  }
  if (x >= w || x <= -Vec::V) return load_padded<Op>(top, x, w);  // all neutral
  Vec::T c = load_padded<Op>(top, x, w);
  for (int32_t j = 1; j < n; ++j) c = Op::v(c, load_padded<Op>(top + j * sp, x, w));
  return c;
}

inline void store_row(uint8_t* out, int32_t x, int32_t w, Vec::T v) {
  if (x <= w - Vec::V) {
    Vec::store(out + x, v);
  } else {
    Vec::store_first(out + x, v, (size_t)(w - x));
  }
}

// Output row y. Each step writes the V columns from x: the square takes the
// row window of two consecutive column-extreme vectors (the second carried
// to the next step), the cross the extreme of its own column and of the row
// window of the centre row.
template <class Op, int K, bool Cross>
inline void morph_row(const uint8_t* src, ptrdiff_t sp, uint8_t* dst, ptrdiff_t dp, int32_t w,
                      int32_t h, int32_t y) {
  constexpr int R = K / 2;
  constexpr int V = Vec::V;
  const int32_t lo = y - R < 0 ? 0 : y - R;
  const int32_t hi = y + R > h - 1 ? h - 1 : y + R;
  const uint8_t* top = src + (ptrdiff_t)lo * sp;
  const int32_t n = hi - lo + 1;
  uint8_t* out = dst + (ptrdiff_t)y * dp;
  if constexpr (Cross) {
    const uint8_t* centre = src + (ptrdiff_t)y * sp;
    Vec::T a = column<Op>(centre, sp, 1, -R, w);
    for (int32_t x = 0; x < w; x += V) {
      const Vec::T b = column<Op>(centre, sp, 1, x - R + V, w);
      const Vec::T v = Op::v(window<Op, K>(a, b), column<Op>(top, sp, n, x, w));
      store_row(out, x, w, v);
      a = b;
    }
  } else {
    Vec::T a = column<Op>(top, sp, n, -R, w);
    for (int32_t x = 0; x < w; x += V) {
      const Vec::T b = column<Op>(top, sp, n, x - R + V, w);
      store_row(out, x, w, window<Op, K>(a, b));
      a = b;
    }
  }
}

template <class Op, bool Safe>
inline Vec::T load_at(const uint8_t* row, int32_t x, int32_t w) {
  if constexpr (Safe) {
    (void)w;
    return Vec::load(row + x);
  } else {
    return load_padded<Op>(row, x, w);
  }
}

// Column extremes of the G full windows of rows y .. y + G - 1 at the V
// columns from x; r0 is source row y - R. The K - G + 1 rows that all windows
// share are combined once, the others by running extremes from either side.
template <class Op, int K, int G, bool Safe>
inline void group_columns(const uint8_t* r0, ptrdiff_t sp, int32_t x, int32_t w, Vec::T* out) {
  Vec::T c = load_at<Op, Safe>(r0 + (G - 1) * sp, x, w);
  for (int j = G; j < K; ++j) c = Op::v(c, load_at<Op, Safe>(r0 + j * sp, x, w));
  out[G - 1] = c;
  for (int i = G - 2; i >= 0; --i) out[i] = Op::v(out[i + 1], load_at<Op, Safe>(r0 + i * sp, x, w));
  Vec::T below = load_at<Op, Safe>(r0 + K * sp, x, w);
  for (int i = 1; i < G; ++i) {
    out[i] = Op::v(out[i], below);
    if (i + 1 < G) below = Op::v(below, load_at<Op, Safe>(r0 + (K + i) * sp, x, w));
  }
}

template <class Op, int K, int G>
inline void group_columns_at(const uint8_t* r0, ptrdiff_t sp, int32_t x, int32_t w,
                             Vec::T* out) {
  if (x >= 0 && x <= w - Vec::V) {
    group_columns<Op, K, G, true>(r0, sp, x, w, out);
  } else {
    group_columns<Op, K, G, false>(r0, sp, x, w, out);
  }
}

// Output rows y .. y + G - 1, whose windows all lie inside the plane.
template <class Op, int K, bool Cross, int G>
inline void morph_group(const uint8_t* src, ptrdiff_t sp, uint8_t* dst, ptrdiff_t dp, int32_t w,
                        int32_t y) {
  constexpr int R = K / 2;
  constexpr int V = Vec::V;
  const uint8_t* r0 = src + (ptrdiff_t)(y - R) * sp;
  uint8_t* out0 = dst + (ptrdiff_t)y * dp;
  Vec::T a[G], b[G], c[G];
  if constexpr (Cross) {
    for (int i = 0; i < G; ++i) a[i] = column<Op>(r0 + (R + i) * sp, sp, 1, -R, w);
    for (int32_t x = 0; x < w; x += V) {
      group_columns_at<Op, K, G>(r0, sp, x, w, c);
      for (int i = 0; i < G; ++i) {
        b[i] = column<Op>(r0 + (R + i) * sp, sp, 1, x - R + V, w);
        store_row(out0 + i * dp, x, w, Op::v(window<Op, K>(a[i], b[i]), c[i]));
        a[i] = b[i];
      }
    }
  } else {
    group_columns_at<Op, K, G>(r0, sp, -R, w, a);
    for (int32_t x = 0; x < w; x += V) {
      group_columns_at<Op, K, G>(r0, sp, x - R + V, w, b);
      for (int i = 0; i < G; ++i) {
        store_row(out0 + i * dp, x, w, window<Op, K>(a[i], b[i]));
        a[i] = b[i];
      }
    }
  }
}

template <class Op, int K, bool Cross>
void morph_rows(const uint8_t* src, ptrdiff_t sp, uint8_t* dst, ptrdiff_t dp, int32_t w,
                int32_t h, int32_t y0, int32_t y1) {
  constexpr int R = K / 2;
  // Rows in groups where the windows are whole; each row's bytes do not
  // depend on the grouping, so any band split gives the same plane.
  constexpr int G = K < 4 ? K : 4;
  // Column positions run up to w + V; rows that wide cannot exist in practice.
  if (w <= 0 || h <= 0 || w > INT32_MAX - 4 * Vec::V) return;
  if (y0 < 0) y0 = 0;
  if (y1 > h) y1 = h;
  int32_t y = y0;
  while (y < y1) {
    if (y >= R && (int64_t)y + G - 1 + R <= h - 1 && (int64_t)y + G <= y1) {
      morph_group<Op, K, Cross, G>(src, sp, dst, dp, w, y);
      y += G;
    } else {
      morph_row<Op, K, Cross>(src, sp, dst, dp, w, h, y);
      ++y;
    }
  }
}

}  // namespace
