// Gaussian by three cascaded boxes, SSE4.2 road in row bands over the pool. Kernel sums are exact
// integers however they are formed, and each is converted by the portable
// road's single-precision product, so the bytes equal the portable road's:
// - boxes up to 6 wide (sums below 2^16) take the taps directly in 16-bit
//   lanes, on rows and on columns, the row pass fused into the column pass
//   through a ring of rows per band (no intermediate plane);
// - wider boxes keep the row kernel's running sums and run the column
//   recursion per band, started 3m - 1 rows early from cleared sums: the sums
//   at a step depend on the last 3m input rows only, so they are exact by the
//   band's first output row.
#include <immintrin.h>
#include <math.h>
#include <string.h>

#include "imaging/prepro/prepro_cpu.h"
#include "imaging/prepro/prepro_op_gauss.h"
#include "support/zrk_memtab.h"
#include "support/plane/zrk_plane.h"
#include "support/zrk_status.h"

namespace zrkprepro {

namespace {

// Boxes up to this width keep 255 m^3 below 2^16.
constexpr int32_t kDirectMaxBox = 6;
// Pixels per band below which another band costs more than it saves.
constexpr int64_t kMinBandPixels = 32768;

struct PoolLayout {
  float* table;
  float* partial;
  uint8_t* plane;  // w x h, pitch w: the row pass's output (recursion only)
  uint8_t* zero;   // w zero bytes
  uint8_t* slots;  // per band: row buffer, or the column sums of the recursion
  uint64_t slot_bytes;
};

// Direct route: the row buffer and a ring of L rows of the row pass; the
// recursion: the row buffer or its column sums.
uint64_t slot_bytes(int32_t w, const GAUSS_BOX_GEOM& g) {
  const uint64_t uw = (uint64_t)w;
  const uint64_t row = zrk_round128_sat(uw + 2 * (uint64_t)g.ring);
  if (g.m <= kDirectMaxBox) return zrk_add_sat(row, zrk_round128_sat(zrk_mul_sat(uw, (uint64_t)g.taps)));
  return std::max(row, zrk_round128_sat(12 * uw));
}

uint64_t lay_out(ZRK_SIZE size, const GAUSS_BOX_GEOM& g, int32_t slots, void* scratch,
                 PoolLayout* l) {
  const uint64_t table = zrk_round128_sat(4 * (uint64_t)g.ring);
  const uint64_t plane =
      g.m > kDirectMaxBox ? zrk_round128_sat(zrk_mul_sat((uint64_t)size.width, (uint64_t)size.height)) : 0;
  const uint64_t zero = zrk_round128_sat((uint64_t)size.width);
  const uint64_t slot = slot_bytes(size.width, g);
  uint64_t total = zrk_add_sat(zrk_add_sat(2 * table, plane), zero);
  total = zrk_add_sat(total, zrk_mul_sat(slot, (uint64_t)slots));
  if (scratch && l && total != UINT64_MAX) {
    uint8_t* base = static_cast<uint8_t*>(scratch);
    l->table = reinterpret_cast<float*>(base);
    l->partial = reinterpret_cast<float*>(base + table);
    l->plane = base + 2 * table;
    l->zero = l->plane + plane;
    l->slots = l->zero + zero;
    l->slot_bytes = slot;
  }
  return total;
}

struct Job {
  const uint8_t* src;
  int32_t src_pitch;
  uint8_t* dst;
  int32_t dst_pitch;
  ZRK_SIZE size;
  GAUSS_BOX_GEOM g;
  PoolLayout l;
  int32_t slots;
  bool avx2;          // the tap routes take 32 outputs a step
  GAUSS_BOX_TAPS tp;  // direct routes only
};

inline __m128i load8(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// 16 sums (two vectors of 16-bit lanes) to bytes: interior by the shift or
// the reciprocal of m^3, borders by the table factor and the clamp.
inline __m128i sums_to_bytes(__m128i lo, __m128i hi, int32_t shift, __m128 f, bool border) {
  if (!border && shift >= 0) {
    const __m128i s = _mm_cvtsi32_si128(shift);
    return _mm_packus_epi16(_mm_srl_epi16(lo, s), _mm_srl_epi16(hi, s));
  }
  const __m128i z = _mm_setzero_si128();
  __m128 v[4] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z)), _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z)),
                 _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z)), _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z))};
  const __m128 top = _mm_set1_ps(255.0f);
  for (__m128& x : v) {
    x = _mm_mul_ps(x, f);
    if (border) x = _mm_min_ps(x, top);
  }
  const __m128i a = _mm_packus_epi32(_mm_cvttps_epi32(v[0]), _mm_cvttps_epi32(v[1]));
  const __m128i b = _mm_packus_epi32(_mm_cvttps_epi32(v[2]), _mm_cvttps_epi32(v[3]));
  return _mm_packus_epi16(a, b);
}

// One row by the taps: q as for the row kernels (3m zeros before the pixels,
// at least half after), outputs x = 0 .. w - 1.
template <bool Odd>
void row_direct(const Job& j, const uint8_t* q, uint8_t* d) {
  const GAUSS_BOX_GEOM& g = j.g;
  const int32_t w = j.size.width, half = g.half, L = g.taps;
  const float inv_cube = 1.0f / (float)g.cube;
  auto sum_at = [&](int32_t x) {
    uint32_t s = 0;
    for (int32_t t = 0; t < L; ++t) s += (uint32_t)j.tp.taps[t] * q[x + half - t];
    return (int32_t)s;
  };
  int32_t x = 0;
  for (; x < std::min(half, w); ++x) d[x] = gauss_box_output<Odd>(g, j.l.table, inv_cube, x, w, sum_at(x));
  if (j.avx2 && x < w - half) x = gauss_box_avx2_row_taps(q, d, x, w - half, &j.tp);
  const __m128 f = _mm_set1_ps(inv_cube);
  for (; x + 16 <= w - half; x += 16) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    const uint8_t* p = q + x + half;
    for (int32_t t = 0; t < L; ++t) {
      const __m128i c = _mm_set1_epi16((int16_t)j.tp.taps[t]);
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(load8(p - t), c));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(load8(p - t + 8), c));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), sums_to_bytes(lo, hi, j.tp.shift, f, false));
  }
  for (; x < w; ++x) d[x] = gauss_box_output<Odd>(g, j.l.table, inv_cube, x, w, sum_at(x));
}

template <bool Odd>
void rows_band(const Job& j, int32_t first, int32_t count, uint8_t* buf) {
  const int32_t w = j.size.width, pad = 3 * j.g.m;
  memset(buf, 0, (size_t)w + 6 * (size_t)j.g.m);
  for (int32_t y = first; y < first + count; ++y) {
    memcpy(buf + pad, j.src + (ptrdiff_t)y * j.src_pitch, (size_t)w);
    uint8_t* d = j.l.plane + (ptrdiff_t)y * w;
    if (Odd)
      zrkprepro_gauss_box_sse_row_odd(buf + pad, d, w, &j.g, j.l.table);
    else
      zrkprepro_gauss_box_sse_row_even(buf + pad, d, w, &j.g, j.l.table);
  }
}

// Output rows first .. first + count - 1 by the taps, the row pass fused in:
// each input row is filtered into a ring of L rows just before the first
// output that needs it, so a band reads its rows (and L - 1 more above) once
// and nothing leaves the cache in between. Rows outside the plane
// contribute nothing.
template <bool Odd>
void fused_direct(const Job& j, int32_t first, int32_t count, uint8_t* slot) {
  const GAUSS_BOX_GEOM& g = j.g;
  const int32_t w = j.size.width, h = j.size.height, L = g.taps, pad = 3 * g.m;
  const float inv_cube = 1.0f / (float)g.cube;
  uint8_t* buf = slot;
  uint8_t* ring = slot + zrk_round128_sat((uint64_t)w + 2 * (uint64_t)g.ring);
  auto ring_row = [&](int32_t r) { return ring + (ptrdiff_t)(r % L) * w; };
  memset(buf, 0, (size_t)w + 6 * (size_t)g.m);
  int32_t next = std::max(0, first + g.half - L + 1);
  const uint8_t* in[16];
  uint16_t c[16];
  for (int32_t y = first; y < first + count; ++y) {
    for (const int32_t need = std::min(h - 1, y + g.half); next <= need; ++next) {
      memcpy(buf + pad, j.src + (ptrdiff_t)next * j.src_pitch, (size_t)w);
      row_direct<Odd>(j, buf + pad, ring_row(next));
    }
    int32_t n = 0;
    for (int32_t t = 0; t < L; ++t) {
      const int32_t r = y + g.half - t;
      if (r < 0 || r >= h) continue;
      in[n] = ring_row(r);
      c[n++] = j.tp.taps[t];
    }
    bool border = false;
    const float f = gauss_box_row_factor<Odd>(g, j.l.table, inv_cube, y, h, &border);
    const __m128 vf = _mm_set1_ps(f);
    uint8_t* d = j.dst + (ptrdiff_t)y * j.dst_pitch;
    int32_t x = j.avx2 ? gauss_box_avx2_col_taps(in, c, n, d, w, j.tp.shift, f, border) : 0;
    for (; x + 16 <= w; x += 16) {
      __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
      for (int32_t t = 0; t < n; ++t) {
        const __m128i ct = _mm_set1_epi16((int16_t)c[t]);
        lo = _mm_add_epi16(lo, _mm_mullo_epi16(load8(in[t] + x), ct));
        hi = _mm_add_epi16(hi, _mm_mullo_epi16(load8(in[t] + x + 8), ct));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), sums_to_bytes(lo, hi, j.tp.shift, vf, border));
    }
    for (; x < w; ++x) {
      uint32_t s = 0;
      for (int32_t t = 0; t < n; ++t) s += (uint32_t)c[t] * in[t][x];
      d[x] = border ? gauss_box_border_byte((int32_t)s, f) : gauss_box_interior_byte((int32_t)s, f);
    }
  }
}

// q0 - 3 q1 + 3 q2 - q3 in 16-bit lanes (|d| <= 1020).
inline __m128i diff16(__m128i q0, __m128i q1, __m128i q2, __m128i q3) {
  const __m128i t = _mm_sub_epi16(q2, q1);
  return _mm_add_epi16(_mm_sub_epi16(q0, q3), _mm_add_epi16(t, _mm_add_epi16(t, t)));
}

// Output rows first .. first + count - 1 by the column recursion, rows before
// `lo` read as 0 (they lie outside the support of every sum the band writes).
template <bool Odd>
void cols_running(const Job& j, int32_t first, int32_t count, uint8_t* slot) {
  const GAUSS_BOX_GEOM& g = j.g;
  const int32_t w = j.size.width, h = j.size.height;
  const float inv_cube = 1.0f / (float)g.cube;
  uint32_t* A = reinterpret_cast<uint32_t*>(slot);
  uint32_t* B = A + w;
  uint32_t* C = B + w;
  memset(A, 0, 12 * (size_t)w);
  const int32_t lo = std::max(0, first + g.half - 3 * g.m + 1);
  auto in_row = [&](int32_t r) -> const uint8_t* {
    return r >= lo && r < h ? j.l.plane + (ptrdiff_t)r * w : j.l.zero;
  };
  const __m128 top = _mm_set1_ps(255.0f);
  for (int32_t i = lo; i < first + count + g.half; ++i) {
    const uint8_t* r0 = in_row(i);
    const uint8_t* r1 = in_row(i - g.m);
    const uint8_t* r2 = in_row(i - 2 * g.m);
    const uint8_t* r3 = in_row(i - 3 * g.m);
    const int32_t y = i - g.half;
    const bool out = y >= first;
    bool border = false;
    const float f = out ? gauss_box_row_factor<Odd>(g, j.l.table, inv_cube, y, h, &border) : 0.0f;
    uint8_t* d = out ? j.dst + (ptrdiff_t)y * j.dst_pitch : nullptr;
    const __m128 vf = _mm_set1_ps(f);
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
      const __m128i dd = diff16(load8(r0 + x), load8(r1 + x), load8(r2 + x), load8(r3 + x));
      __m128i cs[2];
      for (int q = 0; q < 2; ++q) {
        __m128i* pa = reinterpret_cast<__m128i*>(A + x + 4 * q);
        __m128i* pb = reinterpret_cast<__m128i*>(B + x + 4 * q);
        __m128i* pc = reinterpret_cast<__m128i*>(C + x + 4 * q);
        const __m128i dq = _mm_cvtepi16_epi32(q ? _mm_srli_si128(dd, 8) : dd);
        const __m128i a = _mm_add_epi32(_mm_loadu_si128(pa), dq);
        const __m128i b = _mm_add_epi32(_mm_loadu_si128(pb), a);
        cs[q] = _mm_add_epi32(_mm_loadu_si128(pc), b);
        _mm_storeu_si128(pa, a);
        _mm_storeu_si128(pb, b);
        _mm_storeu_si128(pc, cs[q]);
      }
      if (!out) continue;
      __m128 v0 = _mm_mul_ps(_mm_cvtepi32_ps(cs[0]), vf), v1 = _mm_mul_ps(_mm_cvtepi32_ps(cs[1]), vf);
      if (border) {
        v0 = _mm_min_ps(v0, top);
        v1 = _mm_min_ps(v1, top);
      }
      const __m128i p = _mm_packus_epi32(_mm_cvttps_epi32(v0), _mm_cvttps_epi32(v1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(p, p));
    }
    gauss_box_col_step_tail(A, B, C, r0, r1, r2, r3, x, w, d, border, f);
  }
}

uint8_t* slot_of(const Job& j, int32_t worker) {
  return j.l.slots + (uint64_t)worker * j.l.slot_bytes;
}

void row_worker(void* ctx, int32_t first, int32_t count, int32_t worker) {
  const Job& j = *static_cast<const Job*>(ctx);
  if (worker < 0 || worker >= j.slots || count <= 0) return;
  if (j.g.n & 1)
    rows_band<true>(j, first, count, slot_of(j, worker));
  else
    rows_band<false>(j, first, count, slot_of(j, worker));
}

void col_worker(void* ctx, int32_t first, int32_t count, int32_t worker) {
  const Job& j = *static_cast<const Job*>(ctx);
  if (worker < 0 || worker >= j.slots || count <= 0) return;
  const bool odd = (j.g.n & 1) != 0;
  if (j.g.m <= kDirectMaxBox) {
    if (odd)
      fused_direct<true>(j, first, count, slot_of(j, worker));
    else
      fused_direct<false>(j, first, count, slot_of(j, worker));
  } else if (odd) {
    cols_running<true>(j, first, count, slot_of(j, worker));
  } else {
    cols_running<false>(j, first, count, slot_of(j, worker));
  }
}

// Coefficients of (1 + z + ... + z^(m-1))^3.
void cascade_taps(int32_t m, uint16_t* taps) {
  uint32_t t[16] = {1};
  int32_t len = 1;
  for (int p = 0; p < 3; ++p) {
    uint32_t u[16] = {};
    for (int32_t i = 0; i < len; ++i)
      for (int32_t k = 0; k < m; ++k) u[i + k] += t[i];
    len += m - 1;
    memcpy(t, u, sizeof t);
  }
  for (int32_t i = 0; i < len; ++i) taps[i] = (uint16_t)t[i];
}

// Bands worth running for this plane: each with enough pixels, and for the
// recursion enough rows that its warm-up stays a minor part.
int32_t band_count(ZRK_SIZE size, const GAUSS_BOX_GEOM& g, int32_t slots) {
  const int64_t by_pixels = (int64_t)size.width * size.height / kMinBandPixels;
  const int64_t by_rows = g.m > kDirectMaxBox ? size.height / (6 * (int64_t)g.m) : size.height;
  return (int32_t)std::max<int64_t>(1, std::min<int64_t>({slots, by_pixels, by_rows}));
}

}  // namespace

uint64_t zrkprepro_gauss_box_sse_pool_scratch_size(ZRK_SIZE size, int32_t k, int32_t slots) {
  if (size.width < 1 || size.height < 1 || k < 1 || slots < 1) return UINT64_MAX;
  if (k == 1) return 0;
  return lay_out(size, gauss_box_geometry(k), slots, nullptr, nullptr);
}

void zrkprepro_gauss_box_sse_pool(ZRKTHREAD_HANDLE pool, int32_t slots, const uint8_t* src,
                                  int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                                  ZRK_SIZE size, int32_t k, void* scratch) {
  if (k <= 1) {
    zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, size);
    return;
  }
  Job j = {};
  j.src = src;
  j.src_pitch = src_pitch;
  j.dst = dst;
  j.dst_pitch = dst_pitch;
  j.size = size;
  j.g = gauss_box_geometry(k);
  j.slots = std::max(1, slots);
  lay_out(size, j.g, j.slots, scratch, &j.l);
  zrkprepro_gauss_box_sse_edge_table(&j.g, j.l.table, j.l.partial);
  memset(j.l.zero, 0, (size_t)size.width);
  if (j.g.m <= kDirectMaxBox) {
    cascade_taps(j.g.m, j.tp.taps);
    j.tp.count = j.g.taps;
    j.tp.half = j.g.half;
    j.tp.inv_cube = 1.0f / (float)j.g.cube;
    j.tp.shift = (j.g.cube & (j.g.cube - 1)) == 0 ? __builtin_ctz(j.g.cube) : -1;
    j.avx2 = cpu_levels().avx == 2;
  }
  int32_t bands = band_count(size, j.g, j.slots), workers = 0;
  if (bands > 1 && (!pool || ZRKTHREAD_GetThreadNum(pool, &workers) != ZRK_OK || workers < 1 ||
                    workers > j.slots))
    bands = 1;
  // The pool wakes at most one worker per processor but the caller's, and
  // splits the items evenly over all its slots, so the items of a slot
  // without a worker are stolen. Rows with no warm-up (the row pass, and the
  // taps' L - 1 rows) go in eight chunks a band, fine enough that the stolen
  // ones spread; the recursion's chunks each pay 3m - 1 rows of warm-up, so
  // they are one per running worker.
  const bool direct = j.g.m <= kDirectMaxBox;
  const int32_t fine = (size.height + 8 * bands - 1) / (8 * bands);
  const int32_t procs = ZRKTHREAD_GetProcessorCount();
  const int32_t running = std::max(1, std::min(bands, procs > 1 ? procs - 1 : 1));
  const int32_t chunk =
      direct ? std::max(fine, 6 * j.g.taps) : (size.height + running - 1) / running;
  const int32_t row_chunk = std::max(fine, 8);
  if (bands > 1) {
    if (direct && ZRKTHREAD_ParallelFor(pool, col_worker, &j, size.height, chunk) == ZRK_OK)
      return;
    if (!direct && ZRKTHREAD_ParallelFor(pool, row_worker, &j, size.height, row_chunk) == ZRK_OK &&
        ZRKTHREAD_ParallelFor(pool, col_worker, &j, size.height, chunk) == ZRK_OK)
      return;
  }
  // One band, or a pool that refused a pass: on the calling thread (a pass
  // only writes what it would write anyway).
  if (!direct) row_worker(&j, 0, size.height, 0);
  col_worker(&j, 0, size.height, 0);
}

}  // namespace zrkprepro
