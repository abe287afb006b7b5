#pragma once
// Bodies of the Winograd kernel sets, written once over a set (Set below: a
// float type of the vector layer, support/simd, and whether it fuses) and
// compiled in each set's translation unit (internal linkage throughout).
//
// Each 1-D transform is one fixed sequence of madd/add/sub, so every lane of
// every set performs the same operations in the same order; only the FMA set
// (fused madd) and the 8-lane bias placement round differently.
#include <stddef.h>
#include <stdint.h>

#include "cpukernels/winograd/zrk_winograd.h"

namespace {
namespace wino_body {

inline float* at_stride(float* base, ptrdiff_t k, ptrdiff_t stride) {
  return reinterpret_cast<float*>(reinterpret_cast<char*>(base) + k * stride);
}
inline const float* at_stride(const float* base, ptrdiff_t k, ptrdiff_t stride) {
  return reinterpret_cast<const float*>(reinterpret_cast<const char*>(base) + k * stride);
}

// One set: the vector type Vec (its operations reached through the set) and
// whether madd and nmadd fuse. The 8-lane sets add the output bias after the
// first pass and read the window and write the output rows with masked loads
// and stores, so nothing outside the valid lanes is touched; the others build
// the window in a zeroed aligned tile, the rows in a buffer, and add the bias
// in the transform domain.
template <class Vec, bool Fused>
struct Set : Vec {
  using V = typename Vec::v;
  static constexpr int vw = Vec::width;
  static constexpr bool kFused = Fused;
  static constexpr bool kBiasAfterFirstPass = Vec::width == 8;
};

// a·b + c.
template <class T>
inline typename T::V madd(typename T::V a, typename T::V b, typename T::V c) {
  if constexpr (T::kFused)
    return T::fma(a, b, c);
  else
    return T::add(T::mul(a, b), c);
}

// c − a·b.
template <class T>
inline typename T::V nmadd(typename T::V a, typename T::V b, typename T::V c) {
  if constexpr (T::kFused)
    return T::fnmadd(a, b, c);
  else
    return T::sub(c, T::mul(a, b));
}

// v with b added to lane `lane` only: −0 in the other lanes leaves them bit
// for bit as they were.
template <class T>
inline typename T::V add_lane(typename T::V v, int lane, float b) {
  alignas(sizeof(typename T::V)) float t[T::vw];
  for (int i = 0; i < T::vw; ++i) t[i] = -0.0f;
  t[lane] = b;
  return T::add(v, T::load(t));
}

// 8 lanes: max(v, −0) + slope·min(v, −0), v as second operand keeping a NaN;
// the others: v·slope where v < 0, else v.
template <class T>
inline typename T::V leaky(typename T::V v, typename T::V slope) {
  if constexpr (T::vw == 8) {
    const typename T::V nz = T::set1(-0.0f);
    return madd<T>(slope, T::min(nz, v), T::max(nz, v));
  } else {
    return T::select(T::gt(T::zero(), v), T::mul(v, slope), v);
  }
}

// ---- 1-D transforms ---------------------------------------------------------

// Bᵀ: d0 … d7 -> t0 … t7.
template <class T>
inline void bt(const typename T::V* d, typename T::V* t) {
  using V = typename T::V;
  const V c525 = T::set1(5.25f), cm425 = T::set1(-4.25f), c025 = T::set1(0.25f),
          cm125 = T::set1(-1.25f), c2 = T::set1(2.0f), c4 = T::set1(4.0f),
          cm5 = T::set1(-5.0f);
  t[0] = madd<T>(c525, T::sub(d[4], d[2]), T::sub(d[0], d[6]));
  V a = madd<T>(cm425, d[4], T::add(d[2], d[6]));  // d2 + d6 − 4.25·d4
  V b = madd<T>(cm425, d[3], T::add(d[1], d[5]));  // d1 + d5 − 4.25·d3
  t[1] = T::add(a, b);
  t[2] = T::sub(a, b);
  a = madd<T>(cm125, d[4], madd<T>(c025, d[2], d[6]));  // d6 + 0.25·d2 − 1.25·d4
  b = madd<T>(cm125, d[3], madd<T>(c025, d[1], d[5]));  // 0.25·d1 + d5 − 1.25·d3
  t[3] = madd<T>(c2, b, a);
  t[4] = nmadd<T>(c2, b, a);
  a = madd<T>(c4, d[2], madd<T>(cm5, d[4], d[6]));      // d6 − 5·d4 + 4·d2
  b = madd<T>(cm125, d[3], madd<T>(c025, d[5], d[1]));  // d1 + 0.25·d5 − 1.25·d3
  t[5] = madd<T>(c2, b, a);
  t[6] = nmadd<T>(c2, b, a);
  t[7] = madd<T>(c525, T::sub(d[3], d[5]), T::sub(d[7], d[1]));
}

// G: g0, g1, g2 -> w0 … w7, the factors −2/9, 1/90 and 1/180 in single precision.
template <class T>
inline void gt(const typename T::V* g, typename T::V* w) {
  using V = typename T::V;
  const V cm29 = T::set1(-0.22222222f), c90 = T::set1(0.011111111f),
          c180 = T::set1(0.0055555557f), c2 = T::set1(2.0f), c4 = T::set1(4.0f);
  w[0] = g[0];
  const V s = T::add(g[0], g[2]);
  w[1] = T::mul(cm29, T::add(s, g[1]));
  w[2] = T::mul(cm29, T::sub(s, g[1]));
  V p = madd<T>(c4, g[2], g[0]);  // g0 + 4·g2
  w[3] = T::mul(c90, madd<T>(c2, g[1], p));
  w[4] = T::mul(c90, nmadd<T>(c2, g[1], p));
  p = madd<T>(c4, g[0], g[2]);  // 4·g0 + g2
  w[5] = T::mul(c180, madd<T>(c2, g[1], p));
  w[6] = T::mul(c180, nmadd<T>(c2, g[1], p));
  w[7] = g[2];
}

// Aᵀ: m0 … m7 -> o0 … o5.
template <class T>
inline void at(const typename T::V* m, typename T::V* o) {
  using V = typename T::V;
  const V c2 = T::set1(2.0f), c4 = T::set1(4.0f), c8 = T::set1(8.0f), c16 = T::set1(16.0f),
          c32 = T::set1(32.0f);
  const V s12 = T::add(m[1], m[2]), d12 = T::sub(m[1], m[2]);
  const V s34 = T::add(m[3], m[4]), d34 = T::sub(m[3], m[4]);
  const V s56 = T::add(m[5], m[6]), d56 = T::sub(m[5], m[6]);
  o[0] = madd<T>(c32, s56, T::add(T::add(m[0], s12), s34));
  o[1] = madd<T>(c16, d56, madd<T>(c2, d34, d12));
  o[2] = madd<T>(c8, s56, madd<T>(c4, s34, s12));
  o[3] = madd<T>(c4, d56, madd<T>(c8, d34, d12));
  o[4] = madd<T>(c2, s56, madd<T>(c16, s34, s12));
  o[5] = T::add(T::add(madd<T>(c32, d34, d12), d56), m[7]);
}

// ---- Window helpers for the sets that build the tile in memory --------------

// Zeroes an 8x8 work tile, then copies the valid part of the window into it.
inline void fill_tile(const float* src, int32_t src_ld, int32_t rows, int32_t cols,
                      int32_t top, int32_t left, float* tile) {
  for (int i = 0; i < 64; ++i) tile[i] = 0.0f;
  for (int32_t r = 0; r < rows; ++r) {
    const float* s = src + (ptrdiff_t)r * src_ld;
    float* d = tile + (top + r) * 8 + left;
    for (int32_t c = 0; c < cols; ++c) d[c] = s[c];
  }
}

// Keeps rows, cols, top and left inside the window (rows or cols 0: all zero).
inline void clip_window(int32_t* rows, int32_t* cols, int32_t* top, int32_t* left) {
  if (*top < 0) *top = 0;
  if (*left < 0) *left = 0;
  if (*top > 8) *top = 8;
  if (*left > 8) *left = 8;
  if (*rows > 8 - *top) *rows = 8 - *top;
  if (*cols > 8 - *left) *cols = 8 - *left;
  if (*rows <= 0 || *cols <= 0) *rows = *cols = 0;
}

// The 8x8 input window as 8 rows of 8 / vw vectors, zero outside the valid part.
template <class T>
inline void load_tile(const float* src, int32_t src_ld, int32_t rows, int32_t cols, int32_t top,
                      int32_t left, typename T::V d[8][8 / T::vw]) {
  if constexpr (T::vw == 8) {
    const auto mask = T::lane_mask(left, cols);
    for (int r = 0; r < 8; ++r) {
      const int32_t k = r - top;
      d[r][0] = k >= 0 && k < rows
                    ? T::load_masked(T::lane_base(src + (ptrdiff_t)k * src_ld, left), mask)
                    : T::zero();
    }
  } else if constexpr (T::vw == 1) {
    fill_tile(src, src_ld, rows, cols, top, left, &d[0][0]);
  } else {
    alignas(64) float tile[64];
    fill_tile(src, src_ld, rows, cols, top, left, tile);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8 / T::vw; ++c) d[r][c] = T::load(tile + r * 8 + c * T::vw);
  }
}

// Tile columns col0 … col0 + cols − 1 of one output row to y[0 … cols − 1].
template <class T>
inline void store_row(float* y, const typename T::V* row, int32_t col0, int32_t cols) {
  if constexpr (T::vw == 8) {
    T::store_lanes(y, row[0], col0, cols);
  } else if constexpr (T::vw == 1) {
    for (int32_t c = 0; c < cols; ++c) y[c] = row[col0 + c];
  } else {
    alignas(sizeof(typename T::V)) float b[8];
    for (int c = 0; c < 8 / T::vw; ++c) T::store(b + c * T::vw, row[c]);
    for (int32_t c = 0; c < cols; ++c) y[c] = b[col0 + c];
  }
}

// ---- Transforms -------------------------------------------------------------

// Down the columns (vw columns per vector), transpose the vw x vw blocks, then
// along the rows: vector (j, rb) holds column j, rows rb·vw …, i.e. positions
// 8·j + rb·vw … , stored as vector j·nv + rb.
template <class T>
void input(const float* src, float* dst, int32_t src_ld, ptrdiff_t dst_stride, int32_t rows,
           int32_t cols, int32_t top, int32_t left) {
  using V = typename T::V;
  constexpr int vw = T::vw, nv = 8 / vw;
  clip_window(&rows, &cols, &top, &left);
  V d[8][nv];
  load_tile<T>(src, src_ld, rows, cols, top, left, d);
  V z[8][nv];
  for (int c = 0; c < nv; ++c) {
    V col[8], t[8];
    for (int r = 0; r < 8; ++r) col[r] = d[r][c];
    bt<T>(col, t);
    for (int rb = 0; rb < nv; ++rb) {
      V blk[vw];
      for (int l = 0; l < vw; ++l) blk[l] = t[rb * vw + l];
      T::transpose(blk);
      for (int l = 0; l < vw; ++l) z[c * vw + l][rb] = blk[l];
    }
  }
  for (int rb = 0; rb < nv; ++rb) {
    V row[8], t[8];
    for (int j = 0; j < 8; ++j) row[j] = z[j][rb];
    bt<T>(row, t);
    for (int j = 0; j < 8; ++j) T::storeu(at_stride(dst, j * nv + rb, dst_stride), t[j]);
  }
}

// Same scheme as the input: G down the columns of the 3x3 kernel, transpose,
// G along the three rows of the result.
template <class T>
void kernel(const float* g, float* dst, ptrdiff_t dst_stride) {
  using V = typename T::V;
  constexpr int vw = T::vw, nv = 8 / vw, kchunks = (3 + vw - 1) / vw;
  V z[3][nv];
  for (int c = 0; c < kchunks; ++c) {
    const int n = 3 - c * vw < vw ? 3 - c * vw : vw;
    V col[3], t[8];
    for (int r = 0; r < 3; ++r) col[r] = T::load_lanes(g + r * 3 + c * vw, 0, n);
    gt<T>(col, t);
    for (int rb = 0; rb < nv; ++rb) {
      V blk[vw];
      for (int l = 0; l < vw; ++l) blk[l] = t[rb * vw + l];
      T::transpose(blk);
      for (int l = 0; l < vw && c * vw + l < 3; ++l) z[c * vw + l][rb] = blk[l];
    }
  }
  for (int rb = 0; rb < nv; ++rb) {
    V row[3], t[8];
    for (int j = 0; j < 3; ++j) row[j] = z[j][rb];
    gt<T>(row, t);
    for (int j = 0; j < 8; ++j) T::storeu(at_stride(dst, j * nv + rb, dst_stride), t[j]);
  }
}

// Aᵀ along the rows first (combining the horizontal index j of the stored
// vectors), transpose, then down the columns; the six results are output rows.
// The bias reaches every output once with factor 1: either added to position
// 9 (i = 1, j = 1) before the first pass, or added to the intermediate row of
// index 1 after it.
template <class T, bool Bias, bool Leaky>
void output_tile(const float* m, ptrdiff_t m_stride, const float* bias, float slope,
                 typename T::V out[6][(6 + T::vw - 1) / T::vw]) {
  using V = typename T::V;
  constexpr int vw = T::vw, nv = 8 / vw, cc = (6 + vw - 1) / vw;
  V x[8][nv];
  for (int j = 0; j < 8; ++j)
    for (int rb = 0; rb < nv; ++rb) x[j][rb] = T::loadu(at_stride(m, j * nv + rb, m_stride));
  const float b = Bias && bias ? *bias : 0.0f;
  if constexpr (Bias && !T::kBiasAfterFirstPass)
    x[1][1 / vw] = add_lane<T>(x[1][1 / vw], 1 % vw, b);
  V zr[8][cc];
  for (int rb = 0; rb < nv; ++rb) {
    V in[8], o[8];
    for (int j = 0; j < 8; ++j) in[j] = x[j][rb];
    at<T>(in, o);
    o[6] = o[7] = T::zero();
    for (int ch = 0; ch < cc; ++ch) {
      V blk[vw];
      for (int l = 0; l < vw; ++l) blk[l] = o[ch * vw + l];
      T::transpose(blk);
      for (int l = 0; l < vw; ++l) zr[rb * vw + l][ch] = blk[l];
    }
  }
  if constexpr (Bias && T::kBiasAfterFirstPass) {
    const V bv = T::set1(b);
    for (int ch = 0; ch < cc; ++ch) zr[1][ch] = T::add(zr[1][ch], bv);
  }
  const V sv = T::set1(slope);
  for (int ch = 0; ch < cc; ++ch) {
    V in[8], o[6];
    for (int i = 0; i < 8; ++i) in[i] = zr[i][ch];
    at<T>(in, o);
    for (int r = 0; r < 6; ++r) out[r][ch] = Leaky ? leaky<T>(o[r], sv) : o[r];
  }
}

inline void clip_out(int32_t* rows, int32_t* cols) {
  if (*rows > 6) *rows = 6;
  if (*cols > 6) *cols = 6;
}

template <class T, bool Bias, bool Leaky>
void output(const float* m, float* y, const float* bias, ptrdiff_t m_stride, int32_t y_ld,
            int32_t rows, int32_t cols, float slope) {
  clip_out(&rows, &cols);
  if (rows <= 0 || cols <= 0) return;
  typename T::V o[6][(6 + T::vw - 1) / T::vw];
  output_tile<T, Bias, Leaky>(m, m_stride, bias, slope, o);
  for (int32_t r = 0; r < rows; ++r) store_row<T>(y + (ptrdiff_t)r * y_ld, o[r], 0, cols);
}

template <class T>
void output_window(const float* m, float* y, ptrdiff_t m_stride, int32_t y_ld, int32_t rows,
                   int32_t cols, int32_t row0, int32_t col0) {
  if (row0 < 0 || col0 < 0 || row0 >= 6 || col0 >= 6) return;
  if (rows > 6 - row0) rows = 6 - row0;
  if (cols > 6 - col0) cols = 6 - col0;
  if (rows <= 0 || cols <= 0) return;
  typename T::V o[6][(6 + T::vw - 1) / T::vw];
  output_tile<T, false, false>(m, m_stride, nullptr, 1.0f, o);
  for (int32_t r = 0; r < rows; ++r)
    store_row<T>(y + (ptrdiff_t)r * y_ld, o[row0 + r], col0, cols);
}

// ---- Transform-domain products ------------------------------------------------

// M x N block of vectors; the products enter each accumulator in k order.
template <class T, int M, int N>
void gemm_mn(int32_t K, int32_t accumulate, const float* a, const float* b, float* c,
             int32_t ldc) {
  using V = typename T::V;
  constexpr int vw = T::vw;
  V acc[M][N];
  for (int r = 0; r < M; ++r)
    for (int s = 0; s < N; ++s) acc[r][s] = T::zero();
  for (int32_t k = 0; k < K; ++k) {
    V bv[N];
    for (int s = 0; s < N; ++s) bv[s] = T::loadu(b + s * vw);
    for (int r = 0; r < M; ++r) {
      const V av = T::loadu(a + r * vw);
      for (int s = 0; s < N; ++s) acc[r][s] = madd<T>(av, bv[s], acc[r][s]);
    }
    a += M * vw;
    b += N * vw;
  }
  for (int r = 0; r < M; ++r)
    for (int s = 0; s < N; ++s) {
      float* p = c + (ptrdiff_t)r * ldc + s * vw;
      T::storeu(p, accumulate ? T::add(T::loadu(p), acc[r][s]) : acc[r][s]);
    }
}

// Pair products: per row and column a pair of vectors (a0, a1), (b0, b1).
template <class T, bool Cplx, int M, int N>
void pair_mn(int32_t K, int32_t accumulate, const float* a, const float* b, float* c,
             int32_t ldc) {
  using V = typename T::V;
  constexpr int vw = T::vw;
  V re[M][N], im[M][N];
  for (int r = 0; r < M; ++r)
    for (int s = 0; s < N; ++s) re[r][s] = im[r][s] = T::zero();
  for (int32_t k = 0; k < K; ++k) {
    V b0[N], b1[N];
    for (int s = 0; s < N; ++s) {
      b0[s] = T::loadu(b + 2 * s * vw);
      b1[s] = T::loadu(b + 2 * s * vw + vw);
    }
    for (int r = 0; r < M; ++r) {
      const V a0 = T::loadu(a + 2 * r * vw), a1 = T::loadu(a + 2 * r * vw + vw);
      for (int s = 0; s < N; ++s) {
        if constexpr (Cplx) {
          re[r][s] = madd<T>(a1, b1[s], madd<T>(a0, b0[s], re[r][s]));
          im[r][s] = nmadd<T>(a0, b1[s], madd<T>(a1, b0[s], im[r][s]));
        } else {
          re[r][s] = madd<T>(a0, b0[s], re[r][s]);
          im[r][s] = madd<T>(a1, b1[s], im[r][s]);
        }
      }
    }
    a += 2 * M * vw;
    b += 2 * N * vw;
  }
  for (int r = 0; r < M; ++r)
    for (int s = 0; s < N; ++s) {
      float* p = c + (ptrdiff_t)r * ldc + 2 * s * vw;
      if (accumulate) {
        T::storeu(p, T::add(T::loadu(p), re[r][s]));
        T::storeu(p + vw, T::add(T::loadu(p + vw), im[r][s]));
      } else {
        T::storeu(p, re[r][s]);
        T::storeu(p + vw, im[r][s]);
      }
    }
}

using BlockFn = void (*)(int32_t, int32_t, const float*, const float*, float*, int32_t);

// Edge dispatch: one instantiation per (m, n) up to the block shape.
template <class T, int M, int N>
BlockFn gemm_pick_n(int32_t n) {
  if constexpr (N == 0) {
    return nullptr;
  } else {
    return n == N ? &gemm_mn<T, M, N> : gemm_pick_n<T, M, N - 1>(n);
  }
}
template <class T, int M, int N>
BlockFn gemm_pick(int32_t m, int32_t n) {
  if constexpr (M == 0) {
    return nullptr;
  } else {
    return m == M ? gemm_pick_n<T, M, N>(n) : gemm_pick<T, M - 1, N>(m, n);
  }
}
template <class T, bool Cplx, int M, int N>
BlockFn pair_pick_n(int32_t n) {
  if constexpr (N == 0) {
    return nullptr;
  } else {
    return n == N ? &pair_mn<T, Cplx, M, N> : pair_pick_n<T, Cplx, M, N - 1>(n);
  }
}
template <class T, bool Cplx, int M, int N>
BlockFn pair_pick(int32_t m, int32_t n) {
  if constexpr (M == 0) {
    return nullptr;
  } else {
    return m == M ? pair_pick_n<T, Cplx, M, N>(n) : pair_pick<T, Cplx, M - 1, N>(m, n);
  }
}

}  // namespace wino_body
}  // namespace

// Defines the C entry points of one set and its table filler. MR x NR is the
// micro-kernel block, REAL_GROUPS the table's real_groups.
#define ZRKCNN_WINO_DEFINE_SET(sfx, T, MR, NR, REAL_GROUPS)                                     \
  extern "C" {                                                                                  \
  void zrkcnn_wino_input##sfx(const float* src, float* dst, int32_t src_ld,                    \
                              ptrdiff_t dst_stride, int32_t rows, int32_t cols, int32_t top,   \
                              int32_t left) {                                                  \
    wino_body::input<T>(src, dst, src_ld, dst_stride, rows, cols, top, left);                  \
  }                                                                                             \
  void zrkcnn_wino_kernel##sfx(const float* g, float* dst, int32_t, ptrdiff_t dst_stride,      \
                               int32_t, int32_t, int32_t, int32_t) {                           \
    wino_body::kernel<T>(g, dst, dst_stride);                                                  \
  }                                                                                             \
  void zrkcnn_wino_output_window##sfx(const float* m, float* y, ptrdiff_t m_stride,            \
                                      int32_t y_ld, int32_t rows, int32_t cols, int32_t row0,  \
                                      int32_t col0) {                                          \
    wino_body::output_window<T>(m, y, m_stride, y_ld, rows, cols, row0, col0);                 \
  }                                                                                             \
  void zrkcnn_wino_output##sfx(const float* m, float* y, const float* bias, ptrdiff_t m_stride, \
                               int32_t y_ld, int32_t rows, int32_t cols, float slope) {        \
    wino_body::output<T, false, false>(m, y, bias, m_stride, y_ld, rows, cols, slope);         \
  }                                                                                             \
  void zrkcnn_wino_output_bias##sfx(const float* m, float* y, const float* bias,               \
                                    ptrdiff_t m_stride, int32_t y_ld, int32_t rows,            \
                                    int32_t cols, float slope) {                               \
    wino_body::output<T, true, false>(m, y, bias, m_stride, y_ld, rows, cols, slope);          \
  }                                                                                             \
  void zrkcnn_wino_output_bias_leaky##sfx(const float* m, float* y, const float* bias,         \
                                          ptrdiff_t m_stride, int32_t y_ld, int32_t rows,      \
                                          int32_t cols, float slope) {                         \
    wino_body::output<T, true, true>(m, y, bias, m_stride, y_ld, rows, cols, slope);           \
  }                                                                                             \
  void zrkcnn_wino_output_leaky##sfx(const float* m, float* y, const float* bias,              \
                                     ptrdiff_t m_stride, int32_t y_ld, int32_t rows,           \
                                     int32_t cols, float slope) {                              \
    wino_body::output<T, false, true>(m, y, bias, m_stride, y_ld, rows, cols, slope);          \
  }                                                                                             \
  void zrkcnn_wino_gemm_block##sfx(int32_t K, int32_t accumulate, const float* a,              \
                                   const float* b, float* c, int32_t ldc) {                    \
    wino_body::gemm_mn<T, MR, NR>(K, accumulate, a, b, c, ldc);                                \
  }                                                                                             \
  void zrkcnn_wino_gemm_edge##sfx(int32_t m, int32_t n, int32_t K, int32_t accumulate,         \
                                  const float* a, const float* b, float* c, int32_t ldc) {     \
    if (wino_body::BlockFn f = wino_body::gemm_pick<T, MR, NR>(m, n))                          \
      f(K, accumulate, a, b, c, ldc);                                                          \
  }                                                                                             \
  void zrkcnn_pair_gemm_real##sfx(int32_t K, int32_t accumulate, const float* a,               \
                                  const float* b, float* c, int32_t ldc) {                     \
    wino_body::pair_mn<T, false, 2, 2>(K, accumulate, a, b, c, ldc);                           \
  }                                                                                             \
  void zrkcnn_pair_gemm_real_edge##sfx(int32_t m, int32_t n, int32_t K, int32_t accumulate,    \
                                       const float* a, const float* b, float* c,               \
                                       int32_t ldc) {                                          \
    if (wino_body::BlockFn f = wino_body::pair_pick<T, false, 2, 2>(m, n))                     \
      f(K, accumulate, a, b, c, ldc);                                                          \
  }                                                                                             \
  void zrkcnn_pair_gemm_cplx##sfx(int32_t K, int32_t accumulate, const float* a,               \
                                  const float* b, float* c, int32_t ldc) {                     \
    wino_body::pair_mn<T, true, 2, 2>(K, accumulate, a, b, c, ldc);                            \
  }                                                                                             \
  void zrkcnn_pair_gemm_cplx_edge##sfx(int32_t m, int32_t n, int32_t K, int32_t accumulate,    \
                                       const float* a, const float* b, float* c,               \
                                       int32_t ldc) {                                          \
    if (wino_body::BlockFn f = wino_body::pair_pick<T, true, 2, 2>(m, n))                      \
      f(K, accumulate, a, b, c, ldc);                                                          \
  }                                                                                             \
  void zrkcnn_conv_kernels_fill##sfx(ZRKCNN_CONV_KERNELS* t) {                                  \
    if (!t) return;                                                                             \
    t->real_groups = REAL_GROUPS;                                                               \
    for (int i = 0; i < ZRKCNN_CONV_KERNEL_SLOTS; ++i) t->slot[i] = nullptr;                    \
    auto put = [t](int pos, auto fn) { t->slot[pos - 1] = (ZRKCNN_KERNEL_FN)fn; };              \
    put(ZRKCNN_WINO_POS_INPUT, &zrkcnn_wino_input##sfx);                                        \
    put(ZRKCNN_WINO_POS_INPUT_B, &zrkcnn_wino_input##sfx);                                      \
    put(ZRKCNN_WINO_POS_KERNEL, &zrkcnn_wino_kernel##sfx);                                      \
    put(ZRKCNN_WINO_POS_OUTPUT_WINDOW, &zrkcnn_wino_output_window##sfx);                        \
    put(ZRKCNN_WINO_POS_OUTPUT, &zrkcnn_wino_output##sfx);                                      \
    put(ZRKCNN_WINO_POS_OUTPUT_BIAS, &zrkcnn_wino_output_bias##sfx);                            \
    put(ZRKCNN_WINO_POS_OUTPUT_BIAS_LEAKY, &zrkcnn_wino_output_bias_leaky##sfx);                \
    put(ZRKCNN_WINO_POS_OUTPUT_LEAKY, &zrkcnn_wino_output_leaky##sfx);                          \
    put(ZRKCNN_WINO_POS_PAIR_REAL, &zrkcnn_pair_gemm_real##sfx);                                \
    put(ZRKCNN_WINO_POS_PAIR_REAL_EDGE, &zrkcnn_pair_gemm_real_edge##sfx);                      \
    put(ZRKCNN_WINO_POS_PAIR_CPLX, &zrkcnn_pair_gemm_cplx##sfx);                                \
    put(ZRKCNN_WINO_POS_PAIR_CPLX_EDGE, &zrkcnn_pair_gemm_cplx_edge##sfx);                      \
    t->pair_mr = 2;                                                                             \
    t->pair_nr = 2;                                                                             \
    t->gemm_block = &zrkcnn_wino_gemm_block##sfx;                                               \
    t->gemm_edge = &zrkcnn_wino_gemm_edge##sfx;                                                 \
    t->mr = MR;                                                                                 \
    t->nr = NR;                                                                                 \
  }                                                                                             \
  }
