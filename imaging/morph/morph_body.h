#pragma once
// Bodies of the grey dilation and erosion kernels. Each level's .cpp defines
// ZRK_MORPH_SSE or ZRK_MORPH_AVX2 and includes this once; everything here sits
// in an anonymous namespace so that no inline code is shared across levels.
//
// A row (or a group of rows sharing their window rows) is one left-to-right
// pass over column-extreme vectors C(x) (lane i: the extreme of column x + i
// over the row's window rows inside the plane):
//   head   the row helper of the member writes columns 0 .. r - 1 from C(0);
//   steps  at x = r, r + V, .. each writes the V columns from x: the
//          (2r + 1)-wide row window formed across two consecutive vectors
//          (of C for the square, of the centre row for the cross, whose
//          column part is C(x) cut from the same two vectors of C);
//   last   one step anchored at w - 2V + r, so that its loads end at column
//          w - 1 (it overlaps the step before it with equal bytes);
//   tail   the row helper writes columns w - V + r .. w - 1 from C(w - V),
//          the vector the last step already loaded.
// The helpers are the routines exported under their names (morph_rows_*.cpp
// emit them from the same templates), inlined here; members without a named
// routine for one end (sides 3, 5, 15 and 17, some cross heads) run the
// same template. No load leaves a row and no store passes the row's last pixel,
// so rows need at least 2V columns; narrower rows take the byte road below.
// Groups whose window rows would share L1 sets read copies of them from a
// ring on the stack (morph_groups_staged), with the same bytes out.
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "imaging/morph/morph_internal.h"
#include "imaging/morph/morph_rows_large_body.h"
#include "imaging/morph/morph_rows_small_body.h"
#include "imaging/morph/morph_vec.h"

namespace {

// Lane i = extreme of lanes i .. i + K - 1 of the 2V-byte run a:b, exact
// for every lane of a. Windows of 2, 4, 8 (and 16 past 16 taps) by doubling,
// then one overlapping pair for the rest. The doubling runs on a and
// m = mid(a, b), the 16-byte halves that follow a's, so each step shuffles
// within halves (on 32 bytes one cross-half permute per call, not two per
// step); m only has to stay exact in the low K - 1 lanes of each half. Its
// P-wide extremes are exact up to lane 16 - P of the half and the last pair
// reads them up to lane K - P - 1, which K <= 17 keeps (the 17 taps then
// span the whole of a:m).
template <class Op, int K>
ZRK_MORPH_INLINE Vec::T window_mid(Vec::T a, Vec::T m) {
  static_assert(K >= 3 && K <= 17, "window side");
  constexpr int P = K >= 16 ? 16 : K >= 8 ? 8 : K >= 4 ? 4 : 2;
  a = Op::v(a, Vec::template half_cat<1>(a, m));
  if constexpr (P >= 4 || K > P) m = Op::v(m, Vec::template half_shr<1>(m));
  if constexpr (P >= 4) {
    a = Op::v(a, Vec::template half_cat<2>(a, m));
    if constexpr (P >= 8 || K > P) m = Op::v(m, Vec::template half_shr<2>(m));
  }
  if constexpr (P >= 8) {
    a = Op::v(a, Vec::template half_cat<4>(a, m));
    if constexpr (P >= 16 || K > P) m = Op::v(m, Vec::template half_shr<4>(m));
  }
  if constexpr (P >= 16) {
    a = Op::v(a, Vec::template half_cat<8>(a, m));
    if constexpr (K > P) m = Op::v(m, Vec::template half_shr<8>(m));
  }
  if constexpr (K > P) a = Op::v(a, Vec::template half_cat<K - P>(a, m));
  return a;
}
template <class Op, int K>
ZRK_MORPH_INLINE Vec::T window(Vec::T a, Vec::T b) {
  return window_mid<Op, K>(a, Vec::mid(a, b));
}

// The row ends of one member: its head and tail helpers (the 7x7 and 9x9
// ones from morph_rows_small_body.h, the 11x11 to 17x17 ones from
// morph_rows_large_body.h, the cross heads from morph_rows_bytes.h).
template <class Op, int K>
struct Ends {
  static constexpr bool kDilate = std::is_same<Op, OpMax>::value;
  using F = typename std::conditional<kDilate, RowsDilate, RowsErode>::type;
  static constexpr int R = K / 2;
  static constexpr bool kLarge = K >= 11;
  // The 16-byte 9x9 erosion head stores its first step whole (columns up to
  // 19, the provisional ones rewritten by the first step here).
  static constexpr bool kWholeHead = !kDilate && K == 9 && Vec::V == 16;

  static constexpr int S = Vec::V - 2 * R;
  static_assert(S >= 0, "a row end's window spans at most one vector");
  // The 32-byte 11x11 and 13x13 cross rows may end their steps with one
  // exact-store step (zrkprepro_dilate_cross11_avx2_narrow_step and its
  // erosion twin zrkprepro_erode_cross11_avx2_step22 at 11x11), whose column
  // extremes then stay inside the row.
  static constexpr bool kNarrowStep = kLarge && Vec::V == 32;

  static ZRK_MORPH_INLINE void narrow_step(const uint8_t* p, const uint8_t* col, uint8_t* out) {
    if constexpr (kNarrowStep) rows_large::cross_step<F, R, S>(p, col, out);
  }
  static ZRK_MORPH_INLINE void cross_head(const uint8_t* row, const uint8_t* col, uint8_t* out) {
    rows_bytes::cross_head<Op, R>(row, col, out);
  }
  static ZRK_MORPH_INLINE void rect_head(const uint8_t* col, uint8_t* out) {
    if constexpr (kLarge) {
      rows_large::rect_head<F, R>(col, out);
    } else {
      rows_small::rect_head<F, R, kWholeHead>(col, out);
    }
  }
  static ZRK_MORPH_INLINE void cross_tail(const uint8_t* row, const uint8_t* col, uint8_t* out,
                                          int32_t w, int32_t x) {
    if constexpr (!kLarge) {
      rows_small::cross_tail<F, R>(row, col, out, w, x);
    } else if constexpr (kDilate) {
      rows_large::dilate_cross_tail<R>(row, col, out, w, x);
    } else {
      rows_large::erode_cross_tail<R>(row, col, out, w, x);
    }
  }
  static ZRK_MORPH_INLINE void rect_tail(const uint8_t* col, uint8_t* out, int32_t w, int32_t x) {
    if constexpr (kLarge) {
      rows_large::rect_tail<F, R>(col, out, w, x);
    } else {
      rows_small::rect_tail<F, R>(col, out, w, x);
    }
  }
};

// Extreme over n rows (from `top`, pitch sp) of the V columns from x.
template <class Op>
ZRK_MORPH_INLINE Vec::T column(const uint8_t* top, ptrdiff_t sp, int32_t n, int32_t x) {
  Vec::T c = Vec::load(top + x);
  for (int32_t j = 1; j < n; ++j) c = Op::v(c, Vec::load(top + j * sp + x));
  return c;
}

// Column extremes of the G full windows of rows y .. y + G - 1 at the V
// columns from x; ld(j, x) loads source row y - R + j, each row once. The
// K - G + 1 rows that all windows share are combined once, the others by
// running extremes from either side.
template <class Op, int K, int G, class Ld>
ZRK_MORPH_INLINE void group_columns(Ld ld, int32_t x, Vec::T* out) {
  Vec::T c = ld(G - 1, x);
  for (int j = G; j < K; ++j) c = Op::v(c, ld(j, x));
  out[G - 1] = c;
  for (int i = G - 2; i >= 0; --i) out[i] = Op::v(out[i + 1], ld(i, x));
  Vec::T below = ld(K, x);
  for (int i = 1; i < G; ++i) {
    out[i] = Op::v(out[i], below);
    if (i + 1 < G) below = Op::v(below, ld(K + i, x));
  }
}

// G output rows of at least 2V columns; cols(x, c) gives their column
// extremes at the V columns from x, centre[i] and out[i] are row i's centre
// source row and destination row.
//
// Columns xb .. xe - 1 only, for strips: xb is 0 (with the head) or a step
// start R + mV below the anchored last step; xe is w (with the last step and
// the tail) or a later step start below it. Every step writes the same bytes
// whatever the strips.
template <class Op, int K, bool Cross, int G, class Cols>
ZRK_MORPH_INLINE void wide_rows(Cols cols, const uint8_t* const* centre, uint8_t* const* out,
                                int32_t w, int32_t xb, int32_t xe) {
  using E = Ends<Op, K>;
  constexpr int R = K / 2;
  constexpr int V = Vec::V;
  const int32_t xt = w - V + R;  // tail start: its column extremes are C(w - V)
  const int32_t xa = xt - V;     // the anchored last step
  alignas(32) uint8_t slot[G][V];
  Vec::T a[G], b[G], ca[G];
  if (xb == 0) {
    cols(0, a);
    for (int i = 0; i < G; ++i) {
      Vec::store(slot[i], a[i]);
      if constexpr (Cross) {
        E::cross_head(centre[i], slot[i], out[i]);
        ca[i] = Vec::load(centre[i]);
      } else {
        E::rect_head(slot[i], out[i]);
      }
    }
  } else {
    cols(xb - R, a);
    if constexpr (Cross)
      for (int i = 0; i < G; ++i) ca[i] = Vec::load(centre[i] + xb - R);
  }
  // a holds C(x - R), ca the centre row from column x - R; b the V columns after.
  auto step = [&](int32_t x) __attribute__((always_inline)) {
    cols(x - R + V, b);
    for (int i = 0; i < G; ++i) {
      if constexpr (Cross) {
        // The centre row's halves after ca come from memory, not a permute.
        const Vec::T cb = Vec::load(centre[i] + x - R + V);
        const Vec::T cm = Vec::load_mid(centre[i] + x - R, cb);
        Vec::store(out[i] + x,
                   Op::v(window_mid<Op, K>(ca[i], cm), Vec::template cat_shr<R>(a[i], b[i])));
        ca[i] = cb;
      } else {
        Vec::store(out[i] + x, window<Op, K>(a[i], b[i]));
      }
      a[i] = b[i];
    }
  };
  int32_t x = xb == 0 ? R : xb;
  if (xe < w) {
    for (; x < xe; x += V) step(x);
    return;
  }
  for (; x < xa; x += V) step(x);
  if (x == xa) {
    step(xa);  // on the steps' grid: a carries over
  } else if (Cross && E::kNarrowStep && xt - x <= E::S) {
    // The rest fits one exact-store step anchored at xt - S, whose column
    // extremes cost what those of the anchored whole step would.
    const int32_t xs = xt - E::S;
    cols(xs, b);
    for (int i = 0; i < G; ++i) {
      Vec::store(slot[i], b[i]);
      E::narrow_step(centre[i] + xs, slot[i], out[i] + xs);
    }
    cols(w - V, a);
  } else {
    cols(xa - R, a);
    if constexpr (Cross)
      for (int i = 0; i < G; ++i) ca[i] = Vec::load(centre[i] + xa - R);
    step(xa);
  }
  // a holds C(w - V).
  for (int i = 0; i < G; ++i) {
    if constexpr (Cross) {
      // The cross tail takes the column extremes from its own start.
      Vec::store(slot[i], Vec::template shr<R>(a[i]));
      E::cross_tail(centre[i], slot[i], out[i], w, xt);
    } else {
      Vec::store(slot[i], a[i]);
      E::rect_tail(slot[i], out[i], w, xt);
    }
  }
}

// A row narrower than 2V columns, byte by byte: the column extremes of the
// clipped window rows, then the row window clipped to the row.
template <class Op, int K, bool Cross>
void narrow_row(const uint8_t* top, ptrdiff_t sp, int32_t n, const uint8_t* centre, uint8_t* out,
                int32_t w) {
  constexpr int R = K / 2;
  uint8_t c[2 * Vec::V];
  for (int32_t x = 0; x < w; ++x) {
    uint8_t m = top[x];
    for (int32_t j = 1; j < n; ++j) m = Op::s(m, top[j * sp + x]);
    c[x] = m;
  }
  for (int32_t x = 0; x < w; ++x) {
    const int32_t first = x - R < 0 ? 0 : x - R;
    const int32_t last = x + R > w - 1 ? w - 1 : x + R;
    out[x] = Cross ? Op::s(rows_bytes::span<Op>(centre, first, last), c[x])
                   : rows_bytes::span<Op>(c, first, last);
  }
}

// Output row y, its window clipped to the plane.
template <class Op, int K, bool Cross>
inline void morph_row(const uint8_t* src, ptrdiff_t sp, uint8_t* dst, ptrdiff_t dp, int32_t w,
                      int32_t h, int32_t y) {
  constexpr int R = K / 2;
  const int32_t lo = y - R < 0 ? 0 : y - R;
  const int32_t hi = y + R > h - 1 ? h - 1 : y + R;
  const uint8_t* top = src + (ptrdiff_t)lo * sp;
  const int32_t n = hi - lo + 1;
  const uint8_t* centre = src + (ptrdiff_t)y * sp;
  uint8_t* out = dst + (ptrdiff_t)y * dp;
  if (w < 2 * Vec::V) {
    narrow_row<Op, K, Cross>(top, sp, n, centre, out, w);
    return;
  }
  auto cols = [&](int32_t x, Vec::T* c) __attribute__((always_inline)) {
    c[0] = column<Op>(top, sp, n, x);
  };
  wide_rows<Op, K, Cross, 1>(cols, &centre, &out, w, 0, w);
}

// Output rows y .. y + G - 1, whose windows all lie inside the plane; the
// rows are at least 2V wide. row(j) is source row y - R + j; columns
// xb .. xe - 1 (see wide_rows).
// ld(j, x) loads row(j) at x (see group_columns).
template <class Op, int K, bool Cross, int G, class Row, class Ld>
inline void morph_group(Row row, Ld ld, uint8_t* dst, ptrdiff_t dp, int32_t w, int32_t y,
                        int32_t xb, int32_t xe) {
  constexpr int R = K / 2;
  const uint8_t* centre[G];
  uint8_t* out[G];
  for (int i = 0; i < G; ++i) {
    centre[i] = row(R + i);
    out[i] = dst + (ptrdiff_t)(y + i) * dp;
  }
  auto cols = [&](int32_t x, Vec::T* c) __attribute__((always_inline)) {
    group_columns<Op, K, G>(ld, x, c);
  };
  wide_rows<Op, K, Cross, G>(cols, centre, out, w, xb, xe);
}
template <class Op, int K, bool Cross, int G, class Row>
inline void morph_group(Row row, uint8_t* dst, ptrdiff_t dp, int32_t w, int32_t y, int32_t xb,
                        int32_t xe) {
  auto ld = [&](int j, int32_t x) __attribute__((always_inline)) {
    return Vec::load(row(j) + x);
  };
  morph_group<Op, K, Cross, G>(row, ld, dst, dp, w, y, xb, xe);
}

// The stage for groups whose window rows would share L1 sets: at a pitch
// near a multiple of 2048 the rows of a step's window land in one or two
// sets, more rows than the sets have ways, and evict each other before the
// next step reads the rest of their lines. Staged rows sit kStagePitch apart
// (an odd number of cache lines), in strips of kStrip output columns (one
// strip up to 4096 columns), whose source columns (at most kStrip + 2V) fit
// a staged row.
constexpr int32_t kStrip = 4032;
constexpr int32_t kStagePitch = 4160;
static_assert(kStrip % 32 == 0 && kStrip + 64 <= kStagePitch && kStagePitch % 128 == 64,
              "stage layout");

// True where a group's `rows` window rows would crowd the L1 sets (8 ways):
// rows one or two apart fall within a cache line of the same set.
inline bool stage_rows(ptrdiff_t sp, int32_t rows) {
  if (rows < 8) return false;
  for (ptrdiff_t j = 1; j <= 2; ++j) {
    const ptrdiff_t r = (j * sp) & 4095;
    if (r < 64 || r > 4096 - 64) return true;
  }
  return false;
}

// Output rows ya .. yb - 1 (whole groups, windows inside the plane, rows at
// least 2V wide) strip by strip through the stage: a ring of one window's
// K + G - 1 rows, source row r in slot r mod (K + G - 1), holding the
// strip's source columns c0 .. c1 - 1; each group stages its G new rows.
template <class Op, int K, bool Cross, int G>
void morph_groups_staged(const uint8_t* src, ptrdiff_t sp, uint8_t* dst, ptrdiff_t dp, int32_t w,
                         int32_t ya, int32_t yb) {
  constexpr int R = K / 2;
  constexpr int V = Vec::V;
  constexpr int N = K + G - 1;
  alignas(64) uint8_t stage[N * kStagePitch];
  const int32_t xa = w - 2 * V + R;
  for (int32_t xb = 0; xb < w;) {
    int32_t xe = (xb == 0 ? R : xb) + kStrip;
    if (xe >= xa) xe = w;
    const int32_t c0 = xb == 0 ? 0 : xb - R;
    const int32_t c1 = xe == w ? w : xe - R + V;
    // Column x of a staged row sits x - c0 bytes into its slot.
    auto slot = [&](int32_t r) { return stage + (ptrdiff_t)(r % N) * kStagePitch - c0; };
    // The strip's first K - 1 rows are copied; each group then stages its G
    // new rows (j >= K - 1) as it loads them from the plane. Every group
    // loads the same column positions, and every read of a staged row comes
    // after the load that stored it, so no stale byte is read.
    for (int32_t r = ya - R; r < ya + R; ++r)
      memcpy(slot(r) + c0, src + (ptrdiff_t)r * sp + c0, (size_t)(c1 - c0));
    for (int32_t y = ya; y < yb; y += G) {
      const uint8_t* rows[N];
      for (int j = 0; j < N; ++j) rows[j] = slot(y - R + j);
      const uint8_t* fresh = src + (ptrdiff_t)(y + R) * sp;  // row K - 1
      // Cross centre rows that are new come from the plane: a read of the
      // stage straight after the stores would wait for them.
      auto row = [&](int j) __attribute__((always_inline)) {
        return j < K - 1 ? rows[j] : fresh + (ptrdiff_t)(j - (K - 1)) * sp;
      };
      auto ld = [&](int j, int32_t x) __attribute__((always_inline)) {
        if (j < K - 1) return Vec::load(rows[j] + x);
        const Vec::T v = Vec::load(fresh + (ptrdiff_t)(j - (K - 1)) * sp + x);
        Vec::store(const_cast<uint8_t*>(rows[j]) + x, v);
        return v;
      };
      morph_group<Op, K, Cross, G>(row, ld, dst, dp, w, y, xb, xe);
    }
    xb = xe;
  }
}

template <class Op, int K, bool Cross>
void morph_rows(const uint8_t* src, ptrdiff_t sp, uint8_t* dst, ptrdiff_t dp, int32_t w, int32_t h,
                int32_t y0, int32_t y1) {
  constexpr int R = K / 2;
  // Rows in groups where the windows are whole; each row's bytes do not
  // depend on the grouping or the strips, so any band split gives the same
  // plane.
  constexpr int G = K < 4 ? K : 4;
  // Column arithmetic runs a vector past w; rows that wide cannot exist in practice.
  if (w <= 0 || h <= 0 || w > INT32_MAX - 4 * Vec::V) return;
  if (y0 < 0) y0 = 0;
  if (y1 > h) y1 = h;
  const bool wide = w >= 2 * Vec::V;
  const bool staged = wide && stage_rows(sp, K + G - 1);
  int32_t y = y0;
  while (y < y1) {
    if (wide && y >= R && (int64_t)y + G - 1 + R <= h - 1 && (int64_t)y + G <= y1) {
      // The run of whole groups from y.
      const int32_t fit = (int32_t)((h - 1 - R - ((int64_t)y + G - 1)) / G + 1);
      const int32_t n = fit < (y1 - y) / G ? fit : (y1 - y) / G;
      if (staged) {
        morph_groups_staged<Op, K, Cross, G>(src, sp, dst, dp, w, y, y + n * G);
      } else {
        for (int32_t i = 0; i < n; ++i, y += G) {
          const uint8_t* r0 = src + (ptrdiff_t)(y - R) * sp;
          auto row = [&](int j) __attribute__((always_inline)) { return r0 + j * sp; };
          morph_group<Op, K, Cross, G>(row, dst, dp, w, y, 0, w);
        }
        continue;
      }
      y += n * G;
    } else {
      morph_row<Op, K, Cross>(src, sp, dst, dp, w, h, y);
      ++y;
    }
  }
}

}  // namespace
