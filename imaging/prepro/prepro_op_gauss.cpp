// Gaussian by three cascaded boxes: geometry, scratch sizes, the border
// table and the portable road.
#include <math.h>
#include <string.h>

#include "imaging/prepro/prepro_op_gauss.h"
#include "support/zrk_memtab.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

// R[j] = 1 / P_j, j = 0 .. half (odd n) or 0 .. half - 1 (even n); P into
// `partial`. Odd n puts the kernel centre half a pixel after the output.
void build_edge_table(const GAUSS_BOX_GEOM& g, float* r, float* partial) {
  const bool odd = (g.n & 1) != 0;
  // Variance of three boxes of width m: 3 (m^2 - 1) / 12 = 3 n (n + 2) / 12. It needs n >= 1, as n
  // = 0 would divide by zero.
  const float var = ((float)(g.n + 2) * ((float)g.n * 3.0f)) / 12.0f;
  const float scale = (float)g.cube / sqrtf(var * 6.2831855f);
  const float k = 0.5f / var;
  auto gauss = [&](float d) { return expf(-(d * d) * k) * scale; };
  const float off = odd ? 0.5f : 0.0f;
  float p = 0.0f;
  // Float sums depend on the order of the additions. Changing it can change the last bit of a
  // factor and with it output bytes.
  for (int32_t i = g.half; i >= (odd ? 1 : 0); --i) p += gauss((float)i - off);
  // Odd n needs one entry more: the kernel reaches half pixels ahead but half - 1 back, so the
  // leading border starts at table index 1 and ends at index half.
  const int32_t count = odd ? g.half + 1 : g.half;
  for (int32_t j = 0; j < count; ++j) {
    if (j > 0) p += gauss((float)j - off);
    partial[j] = p;
    r[j] = 1.0f / partial[j];
  }
}

struct Layout {
  uint8_t* row;
  uint8_t* ring;
  int32_t* a;
  int32_t* b;
  int32_t* c;
  float* table;
};

uint64_t row_buffer_bytes(int32_t w, const GAUSS_BOX_GEOM& g) {
  return (uint64_t)w + 2 * (uint64_t)g.ring;  // w + 6m cleared, 2 spare
}

// Portable regions: row buffer, ring, A, B, C, then the table with room for
// the taps reciprocals and their partial sums.
uint64_t lay_out(int32_t w, const GAUSS_BOX_GEOM& g, void* scratch, Layout* l) {
  const uint64_t uw = (uint64_t)w;
  const uint64_t sizes[6] = {zrk_round128_sat(row_buffer_bytes(w, g)), zrk_round128_sat(zrk_mul_sat(uw, (uint64_t)g.ring)),
                             zrk_round128_sat(4 * uw), zrk_round128_sat(4 * uw), zrk_round128_sat(4 * uw),
                             zrk_round128_sat(std::max<uint64_t>(8 * uw, 8 * ((uint64_t)g.taps + 1)))};
  uint64_t off[6], total = 0;
  for (int i = 0; i < 6; ++i) {
    off[i] = total;
    total = zrk_add_sat(total, sizes[i]);
  }
  if (scratch && l && total != UINT64_MAX) {
    uint8_t* base = static_cast<uint8_t*>(scratch);
    l->row = base + off[0];
    l->ring = base + off[1];
    l->a = reinterpret_cast<int32_t*>(base + off[2]);
    l->b = reinterpret_cast<int32_t*>(base + off[3]);
    l->c = reinterpret_cast<int32_t*>(base + off[4]);
    l->table = reinterpret_cast<float*>(base + off[5]);
  }
  return total;
}

template <bool Odd>
void row_kernel(const uint8_t* q, uint8_t* d, int32_t w, const GAUSS_BOX_GEOM& g,
                const float* table) {
  // The block step hands back i unchanged, so the scalar loop takes the whole interior.
  gauss_box_row_by<Odd>(q, d, w, g, table,
                        [](int32_t i, int32_t, uint32_t*, uint32_t*, uint32_t*) { return i; });
}

// Unsigned arithmetic, so sums that pass below zero wrap and come out right once the later terms
// are added.
inline void add_row(uint32_t* acc, const uint8_t* row, uint32_t coef, bool negative, int32_t w) {
  if (negative)
    for (int32_t x = 0; x < w; ++x) acc[x] -= coef * row[x];
  else
    for (int32_t x = 0; x < w; ++x) acc[x] += coef * row[x];
}

// Input row i is read from the destination into ring slot i mod ring before
// output row i - half overwrites anything; rows outside 0 .. h - 1 are 0.
template <bool Odd>
void cols(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, const GAUSS_BOX_GEOM& g, uint8_t* ring,
          int32_t* a, int32_t* b, int32_t* c, const float* table) {
  const int32_t w = size.width, h = size.height;
  const float inv_cube = 1.0f / (float)g.cube;
  uint32_t* A = reinterpret_cast<uint32_t*>(a);
  uint32_t* B = reinterpret_cast<uint32_t*>(b);
  uint32_t* C = reinterpret_cast<uint32_t*>(c);
  memset(A, 0, 4 * (size_t)w);
  memset(B, 0, 4 * (size_t)w);
  memset(C, 0, 4 * (size_t)w);
  // The ring has 3n + 4 = 3m + 1 rows, just enough to hold rows i - 3m to i. One row fewer would
  // overwrite row i - 3m before it is subtracted.
  auto slot = [&](int32_t r) { return ring + (ptrdiff_t)(r % g.ring) * w; };
  // The last half steps bring no new input; they flush the outputs near the bottom edge.
  for (int32_t i = 0; i < h + g.half; ++i) {
    if (i < h) {
      uint8_t* s = slot(i);
      memcpy(s, dst + (ptrdiff_t)i * dst_pitch, (size_t)w);
      add_row(A, s, 1, false, w);
    }
    const int32_t back[3] = {i - g.m, i - 2 * g.m, i - 3 * g.m};
    const uint32_t coef[3] = {3, 3, 1};
    for (int32_t t = 0; t < 3; ++t)
      if (back[t] >= 0 && back[t] < h) add_row(A, slot(back[t]), coef[t], t != 1, w);
    for (int32_t x = 0; x < w; ++x) {
      // B must take the new A and C the new B; another order shifts the kernel.
      B[x] += A[x];
      C[x] += B[x];
    }
    if (i < g.half) continue;
    const int32_t y = i - g.half;
    uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
    bool border = false;
    // The factor depends on the row alone, so one value serves the whole line. Border rows are
    // clamped because the estimate can lie below the true weight: 255 * 8 / 7.88 is about 259.
    const float f = gauss_box_row_factor<Odd>(g, table, inv_cube, y, h, &border);
    if (border)
      for (int32_t x = 0; x < w; ++x) d[x] = gauss_box_border_byte((int32_t)C[x], f);
    else
      for (int32_t x = 0; x < w; ++x) d[x] = gauss_box_interior_byte((int32_t)C[x], f);
  }
}

}  // namespace

int32_t gauss_box_n(int32_t k) {
  // The formula would give 0 for k = 2, a box of width 1 with zero variance.
  if (k == 2) return 1;
  // Rounds (k - 1) / 3 to the nearest integer: k = 5 gives 1, k = 6 and k = 7 give 2.
  return (int32_t)((float)(k - 1) * 0.333333f + 0.5f);
}

// For k = 7: n = 2, m = 3, 7 taps, half 3, 10 ring rows and cube 27.
GAUSS_BOX_GEOM gauss_box_geometry(int32_t k) {
  GAUSS_BOX_GEOM g;
  g.n = gauss_box_n(k);
  g.m = g.n + 1;
  g.taps = 3 * g.n + 1;
  g.half = g.taps / 2;
  g.ring = 3 * g.n + 4;
  g.cube = (uint32_t)g.m * (uint32_t)g.m * (uint32_t)g.m;
  return g;
}

uint64_t zrkprepro_gauss_box_scratch_size(int32_t w, int32_t k) {
  if (w < 1 || k < 1) return UINT64_MAX;
  if (k == 1) return 0;
  return lay_out(w, gauss_box_geometry(k), nullptr, nullptr);
}

uint64_t zrkprepro_gauss_box_sse_layout(int32_t w, int32_t k, void* scratch,
                                        GAUSS_BOX_SSE_LAYOUT* layout) {
  // k = 1 is a plain copy without scratch, while a width or k below 1 is reported as UINT64_MAX.
  if (w < 1 || k < 2) return w < 1 || k < 1 ? UINT64_MAX : 0;
  const GAUSS_BOX_GEOM g = gauss_box_geometry(k);
  const uint64_t ring = (uint64_t)g.ring;
  // The largest multiple of 128 columns (at least 128) whose ring rows and
  // accumulators, s (3n + 16) bytes, fit in 16 KiB.
  const uint64_t fit = 16384 / (128 * ring + 1536);
  const int32_t s = (int32_t)std::min<uint64_t>((uint64_t)w, std::max<uint64_t>(1, fit) * 128);
  const uint64_t table = zrk_round128_sat(4 * ring);
  const uint64_t us = (uint64_t)s;
  const uint64_t state = zrk_round128_sat(us * ring) + 3 * zrk_round128_sat(4 * us);
  // The row buffer shares the state's region; a row wider than that region
  // holds gets the room it needs.
  const uint64_t total = zrk_add_sat(table, std::max(state, zrk_round128_sat(row_buffer_bytes(w, g))));
  if (scratch && layout && total != UINT64_MAX) {
    uint8_t* base = static_cast<uint8_t*>(scratch);
    layout->table = reinterpret_cast<float*>(base);
    layout->ring = base + table;
    layout->a = reinterpret_cast<int32_t*>(layout->ring + zrk_round128_sat(us * ring));
    layout->b = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(layout->a) + zrk_round128_sat(4 * us));
    layout->c = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(layout->b) + zrk_round128_sat(4 * us));
    layout->strip = s;
  }
  return total;
}

uint64_t zrkprepro_gauss_box_sse_scratch_size(int32_t w, int32_t k) {
  return zrkprepro_gauss_box_sse_layout(w, k, nullptr, nullptr);
}

void zrkprepro_gauss_box_edge_table(const GAUSS_BOX_GEOM* g, float* table) {
  // The partial sums start behind the first taps entries, which the reciprocals do not fill, as
  // they number at most half + 1. The table region has room for 2 (taps + 1) floats.
  build_edge_table(*g, table, table + g->taps);
}
void zrkprepro_gauss_box_sse_edge_table(const GAUSS_BOX_GEOM* g, float* table, float* partial) {
  build_edge_table(*g, table, partial);
}

// The even and odd entry points fix the parity at compile time. The caller must pick the one that
// matches g->n, or the border factors are read one entry off.
void zrkprepro_gauss_box_row_even(const uint8_t* q, uint8_t* d, int32_t w,
                                  const GAUSS_BOX_GEOM* g, const float* table) {
  row_kernel<false>(q, d, w, *g, table);
}
void zrkprepro_gauss_box_row_odd(const uint8_t* q, uint8_t* d, int32_t w,
                                 const GAUSS_BOX_GEOM* g, const float* table) {
  row_kernel<true>(q, d, w, *g, table);
}

void zrkprepro_gauss_box_rows_even(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                   int32_t dst_pitch, ZRK_SIZE size, const GAUSS_BOX_GEOM* g,
                                   uint8_t* row, const float* table) {
  gauss_box_rows_by<zrkprepro_gauss_box_row_even>(src, src_pitch, dst, dst_pitch, size, *g, row,
                                                table);
}
void zrkprepro_gauss_box_rows_odd(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                  int32_t dst_pitch, ZRK_SIZE size, const GAUSS_BOX_GEOM* g,
                                  uint8_t* row, const float* table) {
  gauss_box_rows_by<zrkprepro_gauss_box_row_odd>(src, src_pitch, dst, dst_pitch, size, *g, row,
                                                table);
}

void zrkprepro_gauss_box_cols_even(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                   const GAUSS_BOX_GEOM* g, uint8_t* ring, int32_t* a,
                                   int32_t* b, int32_t* c, const float* table) {
  cols<false>(dst, dst_pitch, size, *g, ring, a, b, c, table);
}
void zrkprepro_gauss_box_cols_odd(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                  const GAUSS_BOX_GEOM* g, uint8_t* ring, int32_t* a, int32_t* b,
                                  int32_t* c, const float* table) {
  cols<true>(dst, dst_pitch, size, *g, ring, a, b, c, table);
}

void zrkprepro_gauss_box(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                         ZRK_SIZE size, int32_t k, void* scratch) {
  // Must come before the geometry: k = 1 would give n = 0, which the border table cannot take.
  if (k <= 1) {
    zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, size);
    return;
  }
  const GAUSS_BOX_GEOM g = gauss_box_geometry(k);
  Layout l = {};
  lay_out(size.width, g, scratch, &l);
  // The table must be ready before either pass; rows and columns share it because the kernel is
  // the same in both directions.
  zrkprepro_gauss_box_edge_table(&g, l.table);
  // The parity is that of n and not of k: k = 3 gives n = 1 and the odd pair, k = 7 gives n = 2
  // and the even one. The row pass must fill the whole destination first, since the column pass
  // works on it in place.
  if (g.n & 1) {
    zrkprepro_gauss_box_rows_odd(src, src_pitch, dst, dst_pitch, size, &g, l.row, l.table);
    zrkprepro_gauss_box_cols_odd(dst, dst_pitch, size, &g, l.ring, l.a, l.b, l.c, l.table);
  } else {
    zrkprepro_gauss_box_rows_even(src, src_pitch, dst, dst_pitch, size, &g, l.row, l.table);
    zrkprepro_gauss_box_cols_even(dst, dst_pitch, size, &g, l.ring, l.a, l.b, l.c, l.table);
  }
}

}  // namespace zrkprepro
