#pragma once
// Gaussian smoothing as three cascaded boxes of width m, each 1-D pass a
// third-order running sum; taps past the ROI count as 0 and border sums are
// divided by a Gaussian estimate of the weight inside. Three roads with the
// same bytes: the portable one (whole-width column pass), the SSE4.2 one
// (vector row kernel, column pass in strips whose state fits 16 KiB) and the
// banded one (SSE4.2 with AVX2 steps, row bands over the pool, for scratch
// blocks large enough).
//
// The row and column members of each pair differ by the parity of n: the
// tap span and the first table index of the leading border.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "support/thread/zrk_thread.h"
#include "support/zrk_types.h"

namespace zrkprepro {

// Cascade of smoothing size k >= 2.
struct GAUSS_BOX_GEOM {
  int32_t n;      // boxes of width m = n + 1
  int32_t m;
  int32_t taps;   // 3n + 1
  int32_t half;   // taps / 2
  int32_t ring;   // ring rows of the column pass, 3n + 4
  uint32_t cube;  // m^3, the weight of a full kernel
};

// n of smoothing size k (k >= 2).
int32_t gauss_box_n(int32_t k);
GAUSS_BOX_GEOM gauss_box_geometry(int32_t k);

// Regions of the SSE4.2 road's scratch. The row pass uses `ring` onward as
// its row buffer and the table builder keeps its partial sums there.
struct GAUSS_BOX_SSE_LAYOUT {
  float* table;
  uint8_t* ring;
  int32_t* a;
  int32_t* b;
  int32_t* c;
  int32_t strip;  // columns per strip of the column pass
};

// Scratch bytes for a ROI of width w; UINT64_MAX when it does not fit.
// k = 1 needs none.
uint64_t zrkprepro_gauss_box_scratch_size(int32_t w, int32_t k);
uint64_t zrkprepro_gauss_box_sse_scratch_size(int32_t w, int32_t k);
// The SSE4.2 size, and with a scratch block the regions laid in it.
uint64_t zrkprepro_gauss_box_sse_layout(int32_t w, int32_t k, void* scratch,
                                        GAUSS_BOX_SSE_LAYOUT* layout);

// The filter; k = 1 copies. 1 <= k <= min(w, h), m <= 203, scratch as sized.
void zrkprepro_gauss_box(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                         ZRK_SIZE size, int32_t k, void* scratch);
void zrkprepro_gauss_box_sse(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                             int32_t dst_pitch, ZRK_SIZE size, int32_t k, void* scratch);

// SSE4.2 road in row bands over the pool; `slots` bands at most, each with
// a slot of its own. Boxes up to 6 wide fuse the two passes through a ring of
// rows per slot; wider ones run the row pass into an intermediate w x h
// plane, then the column pass from it. Same bytes as the
// other two roads for any pool and slot count; without a pool, or for a
// plane too small to share, everything runs on the calling thread.
uint64_t zrkprepro_gauss_box_sse_pool_scratch_size(ZRK_SIZE size, int32_t k, int32_t slots);
void zrkprepro_gauss_box_sse_pool(ZRKTHREAD_HANDLE pool, int32_t slots, const uint8_t* src,
                                  int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                                  ZRK_SIZE size, int32_t k, void* scratch);

// Taps of a cascade whose sums stay below 2^16 (boxes up to 6 wide), for the
// banded road's direct routes.
struct GAUSS_BOX_TAPS {
  int32_t count;  // 3n + 1
  int32_t half;
  int32_t shift;  // log2 m^3 when that is a power of two, else -1
  float inv_cube;
  uint16_t taps[16];
};
// AVX2 steps of those routes, 32 outputs at a time: interior row outputs
// x .. end - 1 (q as for the row kernels), and an output row from the n
// input rows `in` with their coefficients. Each returns the first output it
// left for the caller.
int32_t gauss_box_avx2_row_taps(const uint8_t* q, uint8_t* d, int32_t x, int32_t end,
                                const GAUSS_BOX_TAPS* t);
int32_t gauss_box_avx2_col_taps(const uint8_t* const* in, const uint16_t* coef, int32_t n,
                                uint8_t* d, int32_t w, int32_t shift, float factor, bool border);

// Border table R[j] = 1 / P_j. The portable builder keeps the partial sums P
// behind the taps reciprocals of its 8w-byte region; the SSE4.2 one in
// `partial`. Both give the same floats.
void zrkprepro_gauss_box_edge_table(const GAUSS_BOX_GEOM* g, float* table);
void zrkprepro_gauss_box_sse_edge_table(const GAUSS_BOX_GEOM* g, float* table, float* partial);

// One row: q points at pixel 0 of a buffer with 3m zeros before the w pixels
// and at least half zeros after them; w outputs into d.
void zrkprepro_gauss_box_row_even(const uint8_t* q, uint8_t* d, int32_t w,
                                  const GAUSS_BOX_GEOM* g, const float* table);
void zrkprepro_gauss_box_row_odd(const uint8_t* q, uint8_t* d, int32_t w,
                                 const GAUSS_BOX_GEOM* g, const float* table);
void zrkprepro_gauss_box_sse_row_even(const uint8_t* q, uint8_t* d, int32_t w,
                                      const GAUSS_BOX_GEOM* g, const float* table);
void zrkprepro_gauss_box_sse_row_odd(const uint8_t* q, uint8_t* d, int32_t w,
                                     const GAUSS_BOX_GEOM* g, const float* table);

// Row pass source -> destination through a row buffer of w + 6m bytes.
void zrkprepro_gauss_box_rows_even(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                   int32_t dst_pitch, ZRK_SIZE size, const GAUSS_BOX_GEOM* g,
                                   uint8_t* row, const float* table);
void zrkprepro_gauss_box_rows_odd(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                  int32_t dst_pitch, ZRK_SIZE size, const GAUSS_BOX_GEOM* g,
                                  uint8_t* row, const float* table);
void zrkprepro_gauss_box_sse_rows_even(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                       int32_t dst_pitch, ZRK_SIZE size, const GAUSS_BOX_GEOM* g,
                                       uint8_t* row, const float* table);
void zrkprepro_gauss_box_sse_rows_odd(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                      int32_t dst_pitch, ZRK_SIZE size, const GAUSS_BOX_GEOM* g,
                                      uint8_t* row, const float* table);

// Column pass in place on the destination: ring of `ring` rows of the pass
// width, accumulator rows a, b, c of that width. The portable pass covers
// the whole width; the SSE4.2 one runs strip by strip.
void zrkprepro_gauss_box_cols_even(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                   const GAUSS_BOX_GEOM* g, uint8_t* ring, int32_t* a,
                                   int32_t* b, int32_t* c, const float* table);
void zrkprepro_gauss_box_cols_odd(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                  const GAUSS_BOX_GEOM* g, uint8_t* ring, int32_t* a, int32_t* b,
                                  int32_t* c, const float* table);
void zrkprepro_gauss_box_sse_cols_even(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                       const GAUSS_BOX_GEOM* g, const GAUSS_BOX_SSE_LAYOUT* l);
void zrkprepro_gauss_box_sse_cols_odd(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                      const GAUSS_BOX_GEOM* g, const GAUSS_BOX_SSE_LAYOUT* l);

namespace {

// Conversions of a kernel sum, shared by both roads (kept out of the linker's
// sight so no copy built for one instruction set serves the other).
inline uint8_t gauss_box_border_byte(int32_t s, float r) {
  return (uint8_t)(int32_t)std::min(255.0f, (float)s * r);
}
inline uint8_t gauss_box_interior_byte(int32_t s, float inv_cube) {
  return (uint8_t)(int32_t)((float)s * inv_cube);
}

// Byte of output position x of a line of length len from its kernel sum: a
// position takes the first of the leading border, the interior and the
// trailing border that covers it.
template <bool Odd>
inline uint8_t gauss_box_output(const GAUSS_BOX_GEOM& g, const float* table, float inv_cube,
                                int32_t x, int32_t len, int32_t s) {
  if (x < g.half) return gauss_box_border_byte(s, table[Odd ? x + 1 : x]);
  if (x <= len - 1 - g.half) return gauss_box_interior_byte(s, inv_cube);
  return gauss_box_border_byte(s, table[len - 1 - x]);
}

// Factor of output row y of h rows, and whether it is a border row (clamped).
template <bool Odd>
inline float gauss_box_row_factor(const GAUSS_BOX_GEOM& g, const float* table, float inv_cube,
                                  int32_t y, int32_t h, bool* border) {
  *border = true;
  if (y < g.half) return table[Odd ? y + 1 : y];
  if (y <= h - 1 - g.half) {
    *border = false;
    return inv_cube;
  }
  return table[h - 1 - y];
}

// One row's recursion: the leading border, the interior, the trailing border.
// `mid(i, end, &A, &B, &C)` may take interior steps i .. end - 1 in a block
// (keeping the sums up to date) and returns the first step it left; the
// scalar steps take the rest.
template <bool Odd, typename Mid>
inline void gauss_box_row_by(const uint8_t* q, uint8_t* d, int32_t w, const GAUSS_BOX_GEOM& g,
                             const float* table, Mid mid) {
  const int32_t m = g.m, half = g.half;
  const float inv_cube = 1.0f / (float)g.cube;
  // Interior outputs x = half .. w - 1 - half come from steps 2 half .. w - 1.
  const int32_t lead_end = std::min(w + half, 2 * half);
  const int32_t mid_end = std::max(lead_end, w);
  // Wrap-around arithmetic: the sums never exceed 255 m^3 < 2^31.
  uint32_t A = 0, B = 0, C = 0;
  auto step = [&](int32_t j) {
    A += (uint32_t)q[j] - 3u * q[j - m] + 3u * q[j - 2 * m] - q[j - 3 * m];
    B += A;
    C += B;
  };
  int32_t i = 0;
  for (; i < lead_end; ++i) {
    step(i);
    if (i >= half) d[i - half] = gauss_box_output<Odd>(g, table, inv_cube, i - half, w, (int32_t)C);
  }
  i = mid(i, mid_end, &A, &B, &C);
  for (; i < mid_end; ++i) {
    step(i);
    d[i - half] = gauss_box_interior_byte((int32_t)C, inv_cube);
  }
  for (; i < w + half; ++i) {
    step(i);
    d[i - half] = gauss_box_output<Odd>(g, table, inv_cube, i - half, w, (int32_t)C);
  }
}

// Row pass source -> destination through the row buffer, one row at a time
// by the road's row kernel.
template <void (*Row)(const uint8_t*, uint8_t*, int32_t, const GAUSS_BOX_GEOM*, const float*)>
inline void gauss_box_rows_by(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                              int32_t dst_pitch, ZRK_SIZE size, const GAUSS_BOX_GEOM& g,
                              uint8_t* row, const float* table) {
  const int32_t w = size.width, pad = 3 * g.m;
  memset(row, 0, (size_t)w + 6 * (size_t)g.m);
  for (int32_t y = 0; y < size.height; ++y) {
    memcpy(row + pad, src + (ptrdiff_t)y * src_pitch, (size_t)w);
    Row(row + pad, dst + (ptrdiff_t)y * dst_pitch, w, &g, table);
  }
}

// Columns x .. w - 1 of one column step, one at a time: the recursion on input
// rows r0 (newest) .. r3, and the output bytes into d unless it is null.
inline void gauss_box_col_step_tail(uint32_t* A, uint32_t* B, uint32_t* C, const uint8_t* r0,
                                    const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                                    int32_t x, int32_t w, uint8_t* d, bool border, float f) {
  for (; x < w; ++x) {
    A[x] += (uint32_t)r0[x] - 3u * r1[x] + 3u * r2[x] - r3[x];
    B[x] += A[x];
    C[x] += B[x];
    if (d)
      d[x] = border ? gauss_box_border_byte((int32_t)C[x], f)
                    : gauss_box_interior_byte((int32_t)C[x], f);
  }
}

}  // namespace

}  // namespace zrkprepro
