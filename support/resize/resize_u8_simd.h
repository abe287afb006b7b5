#pragma once
// Vector body of the 8-bit resize, compiled once per instruction set: each
// unit defines an Isa record (block widths, byte widening, accumulate, store,
// and optionally an eight-output horizontal step) and instantiates the
// drivers below. Internal linkage throughout, so the SSE and AVX2 builds of
// these functions never meet at link time.
//
// Float sums are those of zrkutil_resize_u8 bit for bit: the same products,
// added in tap order to sums that start at 0, with no fused multiply-add.
// Where the tables make every such sum exact (see exact_shift), integer sums
// stand in for them, which gives the same values.
// Which outputs round ties to even is fixed by position (the vectorised groups
// of the horizontal pass), never by how the work is split.
//
// Rows are done in pairs, the vertical pass into two plane rows and the
// horizontal pass from them straight away, so they are still in the
// first-level cache; both tables are built before any row, the horizontal one
// in the table regions and the vertical one in the scratch regions. A band of
// rows reuses the first two plane rows of its own: the plane is never written
// whole, so it costs no memory traffic (1080p doubling wrote 16.6 MB of it).
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "support/plane/zrk_plane.h"
#include "support/resize/resize_internal.h"
#include "support/resize/resize_store.h"
#include "support/resize/resize_u8_cache.h"
#include "support/resize/resize_u8_double.h"
#include "support/resize/resize_u8_halve.h"
#include "support/resize/zrk_resize.h"
#include "support/thread/zrk_thread.h"

namespace {
namespace resize_u8_simd {

// Which integer road of a factor of 2 an instruction set has.
enum : int32_t { kHalfNone = 0, kHalfAny = 1, kHalfNarrow = 2 };

enum : int32_t {
  kRun4 = 1,    // each lane's taps are consecutive and its 4-float loads stay in the row
  kWindow8 = 2  // groups g, g + 1 (g even): consecutive taps, all eight within one 8-float
                // window from lane 0 of group g, every window load inside the row
};

// What the row tasks read; tables and sizes fixed for the whole call.
struct Job {
  const uint8_t* src;
  int32_t src_pitch;
  int32_t src_width;
  uint8_t* dst;
  int32_t dst_pitch;
  int32_t dst_width;
  float* plane;
  const int32_t* vindex;
  const float* vweight;
  int32_t vtaps;
  const int32_t* hindex;  // grouped by four outputs
  const float* hweight;
  int32_t htaps;
  int32_t groups;        // vectorised groups: 0 ... dst_width / 4 - 2
  const int32_t* runs;   // per vectorised group: its kRun4 / kWindow8 marks
  int32_t run_chunks;    // 4-float loads per lane that cover the taps
  int32_t vshift;        // >= 0: vertical weights are whole multiples of 2^-vshift
  resize_u8_halve::Plan half;  // on: the integer road of a horizontal factor of 2
  resize_u8_double::Plan twice;  // on: 2-tap doubling of the width (not cached: a
                                 // scan of the table from its middle, a few us)
};

// ---- exact vertical sums -------------------------------------------------------
//
// When every vertical weight is k / 2^m with whole k and each row's |k| sum to
// at most kMaxUnits, every product and partial float sum of a plane value is
// exact (at most 255 * 128 units of 2^-m, well inside 24 bits). The float sum
// is then (sum of k * byte) / 2^m, whatever the order, so 16-bit integer sums
// scaled once give the same floats bit for bit. Halving, doubling and other
// power-of-two factors of the linear and box filters have such tables.
constexpr int32_t kMaxShift = 14;
constexpr int32_t kMaxUnits = 128;  // 255 * 128 partial sums fit in int16

// at(r, t): the weight of row r, tap t.
template <class At>
int32_t exact_shift_of(At at, int32_t rows, int32_t taps) {
  int32_t m = 0;
  float unit = 1.0f;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t t = 0; t < taps; ++t) {
      const float w = at(r, t);
      if (!(w >= -1.0f && w <= 1.0f)) return -1;
      while (w * unit != (float)(int32_t)(w * unit)) {
        if (++m > kMaxShift) return -1;
        unit *= 2.0f;
      }
    }
  for (int32_t r = 0; r < rows; ++r) {
    int32_t units = 0;
    for (int32_t t = 0; t < taps; ++t) {
      const int32_t k = (int32_t)(at(r, t) * unit);
      units += k < 0 ? -k : k;
    }
    if (units > kMaxUnits) return -1;
  }
  return m;
}

inline int32_t exact_shift(const float* weight, int32_t rows, int32_t taps) {
  return exact_shift_of([&](int32_t r, int32_t t) { return weight[(ptrdiff_t)r * taps + t]; },
                        rows, taps);
}

// The grouped layout of the horizontal table.
inline int32_t exact_shift_grouped(const float* weight, int32_t outputs, int32_t taps) {
  return exact_shift_of(
      [&](int32_t d, int32_t t) {
        return weight[((ptrdiff_t)(d >> 2) * taps + t) * 4 + (d & 3)];
      },
      outputs, taps);
}

// ---- vertical pass -------------------------------------------------------------

// Whole weights of one row's taps for the 16-bit sums. Where the instruction
// set pairs them, two taps go through one multiply-add of interleaved bytes
// when every weight fits in a signed byte; the exact tables keep each row's
// |k| sum within 128, so a pair's sum (at most 255 * 128) never saturates.
template <class Isa, int Cache>
struct IntTaps {
  typename Isa::IWeight one[Cache];
  typename Isa::IWeight two[(Cache + 1) / 2];
  bool paired = Isa::kBytePairs;
  bool ones = true;  // every weight is 1

  IntTaps(const float* wt, int32_t cached, float unit) {
    int32_t k[Cache];
    for (int32_t t = 0; t < cached; ++t) {
      k[t] = (int32_t)(wt[t] * unit);
      one[t] = Isa::iweight((int16_t)k[t]);
      if (k[t] < -128 || k[t] > 127) paired = false;
      if (k[t] != 1) ones = false;
    }
    if constexpr (Isa::kBytePairs)
      if (paired)
        for (int32_t t = 0; t + 1 < cached; t += 2) two[t / 2] = Isa::iweight2(k[t], k[t + 1]);
  }
  // Taps 0 ... n - 1 (n <= cached) at column x.
  void add(typename Isa::IAcc& acc, const uint8_t* const* row, int32_t n, ptrdiff_t x) const {
    int32_t t = 0;
    // Where taps are not paired, weights of 1 (box halving) skip the
    // multiply: 1080p box halving 155 -> 145 us on one thread.
    if constexpr (!Isa::kBytePairs)
      if (ones) {
        for (; t < n; ++t) Isa::iadd(acc, row[t] + x);
        return;
      }
    if constexpr (Isa::kBytePairs)
      if (paired)
        for (; t + 1 < n; t += 2) Isa::imadd2(acc, row[t] + x, row[t + 1] + x, two[t / 2]);
    for (; t < n; ++t) Isa::imadd(acc, row[t] + x, one[t]);
  }
};

// Taps > 0 fixes the tap count at compile time.
template <class Isa, int Taps>
void vertical_row_n(const Job& j, int32_t r, float* out) {
  const int32_t sw = j.src_width;
  const int32_t taps = Taps > 0 ? Taps : j.vtaps;
  const int32_t* idx = j.vindex + (ptrdiff_t)r * taps;
  const float* wt = j.vweight + (ptrdiff_t)r * taps;
  // Row pointers up front; a table longer than kRowCache taps (strong
  // shrinks only) forms the rest as it goes.
  constexpr int32_t kRowCache = Taps > 0 ? Taps : 64;
  const uint8_t* row[kRowCache];
  const int32_t cached = taps < kRowCache ? taps : kRowCache;
  for (int32_t t = 0; t < cached; ++t) row[t] = j.src + (ptrdiff_t)idx[t] * j.src_pitch;
  auto at = [&](int32_t t) {
    if (Taps > 0 || t < kRowCache) return row[t];
    return j.src + (ptrdiff_t)idx[t] * j.src_pitch;
  };
  int32_t x = 0;
  // From 3 taps on the integer sums pay for their conversion: at 2 taps
  // (linear doubling) they measured even, at 1 (box doubling) 5 % slower.
  if (j.vshift >= 0 && taps >= 3) {
    const float unit = (float)(1 << j.vshift);
    const IntTaps<Isa, kRowCache> k(wt, cached, unit);
    const float scale = 1.0f / unit;
    for (; x + Isa::kBlock <= sw; x += Isa::kBlock) {
      typename Isa::IAcc acc;
      Isa::izero(acc);
      k.add(acc, row, cached, x);
      for (int32_t t = cached; t < taps; ++t)
        Isa::imadd(acc, at(t) + x, Isa::iweight((int16_t)(wt[t] * unit)));
      Isa::istore(out + x, acc, scale);
    }
  }
  for (; x + Isa::kBlock <= sw; x += Isa::kBlock) {
    typename Isa::Acc acc;
    Isa::zero(acc);
    for (int32_t t = 0; t < taps; ++t) Isa::madd(acc, at(t) + x, wt[t]);
    Isa::store(out + x, acc);
  }
  for (; x + Isa::kNarrow <= sw; x += Isa::kNarrow) {
    typename Isa::Narrow acc = Isa::narrow_zero();
    for (int32_t t = 0; t < taps; ++t) acc = Isa::narrow_madd(acc, at(t) + x, wt[t]);
    Isa::narrow_store(out + x, acc);
  }
  for (; x < sw; ++x) {
    float s = 0.0f;
    for (int32_t t = 0; t < taps; ++t) s += (float)at(t)[x] * wt[t];
    out[x] = s;
  }
}

// Row r of the vertical pass into out (src_width floats).
template <class Isa>
void vertical_row(const Job& j, int32_t r, float* out) {
  switch (j.vtaps) {
    case 2: return vertical_row_n<Isa, 2>(j, r, out);
    case 3: return vertical_row_n<Isa, 3>(j, r, out);
    case 4: return vertical_row_n<Isa, 4>(j, r, out);
    case 5: return vertical_row_n<Isa, 5>(j, r, out);
    case 6: return vertical_row_n<Isa, 6>(j, r, out);
    case 7: return vertical_row_n<Isa, 7>(j, r, out);
    case 8: return vertical_row_n<Isa, 8>(j, r, out);
    default: return vertical_row_n<Isa, 0>(j, r, out);
  }
}

// ---- horizontal pass -----------------------------------------------------------

inline __m128 gather4(const float* row, const int32_t* i) {
  return _mm_setr_ps(row[i[0]], row[i[1]], row[i[2]], row[i[3]]);
}

inline void store4(uint8_t* out, __m128 sum) {
  __m128i n = _mm_cvtps_epi32(sum);
  n = _mm_packus_epi32(n, n);
  n = _mm_packus_epi16(n, n);
  const int32_t four = _mm_cvtsi128_si32(n);
  memcpy(out, &four, 4);
}

// Four outputs whose lanes read taps at consecutive plane positions: each
// lane's taps come from 4-float loads transposed into one vector per tap.
inline __m128 group_run4(const Job& j, const float* in, int32_t g) {
  const int32_t* gi = j.hindex + (ptrdiff_t)g * j.htaps * 4;
  const float* gw = j.hweight + (ptrdiff_t)g * j.htaps * 4;
  __m128 sum = _mm_setzero_ps();
  if (j.htaps == 2) {
    // Two floats per lane: [a0 a1 b0 b1], [c0 c1 d0 d1] give both taps.
    const __m128 ab = _mm_loadh_pi(_mm_loadl_pi(sum, reinterpret_cast<const __m64*>(in + gi[0])),
                                   reinterpret_cast<const __m64*>(in + gi[1]));
    const __m128 cd = _mm_loadh_pi(_mm_loadl_pi(sum, reinterpret_cast<const __m64*>(in + gi[2])),
                                   reinterpret_cast<const __m64*>(in + gi[3]));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(ab, cd, 0x88), _mm_loadu_ps(gw)));
    return _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(ab, cd, 0xDD), _mm_loadu_ps(gw + 4)));
  }
  for (int32_t c = 0; c < j.run_chunks; ++c) {
    __m128 r0 = _mm_loadu_ps(in + gi[0] + 4 * c);
    __m128 r1 = _mm_loadu_ps(in + gi[1] + 4 * c);
    __m128 r2 = _mm_loadu_ps(in + gi[2] + 4 * c);
    __m128 r3 = _mm_loadu_ps(in + gi[3] + 4 * c);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const int32_t n = j.htaps - 4 * c < 4 ? j.htaps - 4 * c : 4;
    const float* w = gw + 16 * c;
    sum = _mm_add_ps(sum, _mm_mul_ps(r0, _mm_loadu_ps(w)));
    if (n > 1) sum = _mm_add_ps(sum, _mm_mul_ps(r1, _mm_loadu_ps(w + 4)));
    if (n > 2) sum = _mm_add_ps(sum, _mm_mul_ps(r2, _mm_loadu_ps(w + 8)));
    if (n > 3) sum = _mm_add_ps(sum, _mm_mul_ps(r3, _mm_loadu_ps(w + 12)));
  }
  return sum;
}

inline __m128 group_gather4(const Job& j, const float* in, int32_t g) {
  const int32_t* gi = j.hindex + (ptrdiff_t)g * j.htaps * 4;
  const float* gw = j.hweight + (ptrdiff_t)g * j.htaps * 4;
  __m128 sum = _mm_setzero_ps();
  for (int32_t t = 0; t < j.htaps; ++t)
    sum = _mm_add_ps(sum, _mm_mul_ps(gather4(in, gi + 4 * t), _mm_loadu_ps(gw + 4 * t)));
  return sum;
}

// 16 doubling outputs from output y: 8 sources, three loads per 4 of them,
// even and odd sums interleaved by one unpack each.
inline void twice16(const resize_u8_double::Plan& p, const float* in, uint8_t* out, int32_t y) {
  const __m128 p0 = _mm_set1_ps(p.p0), p1 = _mm_set1_ps(p.p1);
  const __m128 q0 = _mm_set1_ps(p.q0), q1 = _mm_set1_ps(p.q1);
  __m128i w[2];
  for (int h = 0; h < 2; ++h) {
    const float* x = in + y / 2 + 4 * h + p.c;
    const __m128 l = _mm_loadu_ps(x), m = _mm_loadu_ps(x + 1), r = _mm_loadu_ps(x + 2);
    const __m128 even = _mm_add_ps(_mm_mul_ps(l, p0), _mm_mul_ps(m, p1));
    const __m128 odd = _mm_add_ps(_mm_mul_ps(m, q0), _mm_mul_ps(r, q1));
    w[h] = _mm_packus_epi32(_mm_cvtps_epi32(_mm_unpacklo_ps(even, odd)),
                            _mm_cvtps_epi32(_mm_unpackhi_ps(even, odd)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y), _mm_packus_epi16(w[0], w[1]));
}

// The last group and the remainder, one by one with ties away from zero.
inline void scalar_tail(const Job& j, const float* in, uint8_t* out, int32_t from) {
  const ptrdiff_t group_stride = (ptrdiff_t)j.htaps * 4;
  for (int32_t y = from; y < j.dst_width; ++y) {
    const ptrdiff_t base = (ptrdiff_t)(y >> 2) * group_stride + (y & 3);
    float s = 0.0f;
    for (int32_t t = 0; t < j.htaps; ++t)
      s += in[j.hindex[base + 4 * t]] * j.hweight[base + 4 * t];
    out[y] = resize_store::U8::apply(s);
  }
}

// Rows r ... r + n - 1 (n is 1 or 2; two rows share the table loads where
// the instruction set pairs groups) from their vertical sums in0, in1.
template <class Isa>
void horizontal_rows(const Job& j, int32_t r, int32_t n, const float* in0, const float* in1) {
  const float* in[2] = {in0, n > 1 ? in1 : in0};
  uint8_t* out[2] = {j.dst + (ptrdiff_t)r * j.dst_pitch,
                     j.dst + (ptrdiff_t)(r + n - 1) * j.dst_pitch};
  int32_t g = 0;
  if constexpr (Isa::kPairs) {
    Isa::pairs(j, in, out, n);
    g = j.groups & ~1;
  }
  // Doubling blocks of 16 outputs (four groups) where the instruction set
  // has no pairs of its own (see resize_u8_double.h).
  const resize_u8_double::Plan& tw = j.twice;
  const bool twice = !Isa::kPairs && tw.on;
  const int32_t tw_end = tw.yhi < 4 * j.groups ? tw.yhi : 4 * j.groups;
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t h = g; h < j.groups; ++h) {
      if (twice && 4 * h >= tw.ylo && 4 * h + 16 <= tw_end && 2 * h + tw.c >= 0 &&
          2 * h + tw.c + 10 <= j.src_width) {
        twice16(tw, in[k], out[k], 4 * h);
        h += 3;
        continue;
      }
      store4(out[k] + 4 * h,
             (j.runs[h] & kRun4) ? group_run4(j, in[k], h) : group_gather4(j, in[k], h));
    }
    scalar_tail(j, in[k], out[k], j.groups * 4);
  }
}

// The integer road's vertical pass: 16-bit sums of whole weights, as they
// are (the scale moves into the final rounding).
// Taps > 0 fixes the tap count at compile time.
template <class Isa, int Taps>
void vertical_row_i16_n(const Job& j, int32_t r, int16_t* out) {
  const int32_t sw = j.src_width, taps = Taps > 0 ? Taps : j.vtaps;
  const int32_t* idx = j.vindex + (ptrdiff_t)r * taps;
  const float* wt = j.vweight + (ptrdiff_t)r * taps;
  const float unit = (float)(1 << j.vshift);
  constexpr int32_t kCache = 16;
  const uint8_t* row[kCache];
  const int32_t cached = taps < kCache ? taps : kCache;
  for (int32_t t = 0; t < cached; ++t) row[t] = j.src + (ptrdiff_t)idx[t] * j.src_pitch;
  const IntTaps<Isa, kCache> k(wt, cached, unit);
  int32_t x = 0;
  for (; x + Isa::kBlock <= sw; x += Isa::kBlock) {
    typename Isa::IAcc acc;
    Isa::izero(acc);
    k.add(acc, row, cached, x);
    for (int32_t t = cached; t < taps; ++t)
      Isa::imadd(acc, j.src + (ptrdiff_t)idx[t] * j.src_pitch + x,
                 Isa::iweight((int16_t)(wt[t] * unit)));
    Isa::istore16(out + x, acc);
  }
  for (; x < sw; ++x) {
    int32_t s = 0;
    for (int32_t t = 0; t < taps; ++t)
      s += (int32_t)(wt[t] * unit) * j.src[(ptrdiff_t)idx[t] * j.src_pitch + x];
    out[x] = (int16_t)s;
  }
}

template <class Isa>
void vertical_row_i16(const Job& j, int32_t r, int16_t* out) {
  switch (j.vtaps) {
    case 2: return vertical_row_i16_n<Isa, 2>(j, r, out);
    case 3: return vertical_row_i16_n<Isa, 3>(j, r, out);
    case 4: return vertical_row_i16_n<Isa, 4>(j, r, out);
    default: return vertical_row_i16_n<Isa, 0>(j, r, out);
  }
}

// The exact sum of output y's horizontal taps over in(i).
template <class In>
inline int32_t half_tap_sum(const Job& j, In in, int32_t y) {
  const float unit = (float)(1 << j.half.hshift);
  const ptrdiff_t base = (ptrdiff_t)(y >> 2) * ((ptrdiff_t)j.htaps * 4) + (y & 3);
  int32_t n = 0;
  for (int32_t t = 0; t < j.htaps; ++t)
    n += (int32_t)(j.hweight[base + 4 * t] * unit) * in(j.hindex[base + 4 * t]);
  return n;
}

// Outputs from ... to - 1 of the integer road one by one, each rounded by
// the rule of its position.
// in(i): the vertical sum of column i.
template <class In>
inline void half_scalar_by(const Job& j, In in, uint8_t* out, int32_t from, int32_t to) {
  for (int32_t y = from; y < to; ++y) {
    const int32_t n = half_tap_sum(j, in, y);
    out[y] = resize_u8_halve::round_store(n, j.half.shift, y < 4 * j.groups);
  }
}

inline void half_scalar(const Job& j, const int16_t* in, uint8_t* out, int32_t from,
                        int32_t to) {
  half_scalar_by(j, [in](int32_t i) { return (int32_t)in[i]; }, out, from, to);
}

// ---- narrow integer road ------------------------------------------------------
//
// One row of the integer road when its sums fit in 16 bits (Plan::narrow).
// The vertical sums of the even and odd columns go to two half rows: a byte
// mask and a 16-bit shift split each load of 2 * kW bytes, nothing on the
// shuffle port. Output y then reads columns 2y + c + t as unaligned kW-lane
// loads of either half row, the mirrored taps of a symmetric table are added
// before their one multiply, and the rounding runs in 16 bits as well.
// 1080p linear halving on one thread 205 -> 160 us, box 145 -> 100 us.

// Sum of k[t] * x(t) over the taps in 16 bits (exact: the narrow plans keep
// every partial sum in range). Form, fixed per row so that the loops carry no
// weight tests: kOnes (box) adds, kMirror1 (the 1, k, k, 1 of linear halving)
// adds the mirrored taps before one multiply, kAnyWeights multiplies each tap.
enum : int32_t { kAnyWeights = 0, kOnes = 1, kMirror1 = 2 };

inline int32_t weights_form(const int32_t* k, int32_t n) {
  bool ones = true;
  for (int32_t t = 0; t < n; ++t) ones = ones && k[t] == 1;
  if (ones) return kOnes;
  if (n == 4 && k[0] == 1 && k[3] == 1 && k[1] == k[2]) return kMirror1;
  return kAnyWeights;
}

template <class Isa, int Taps, int Form>
struct Weights16 {
  using W = typename Isa::W;
  int32_t n;
  W kv[8];
  Weights16(const int32_t* w, int32_t count) : n(Taps > 0 ? Taps : count) {
    for (int32_t t = 0; t < n; ++t) kv[t] = Isa::wset((int16_t)w[t]);
  }
  template <class X>
  W sum(X x) const {
    if constexpr (Form == kMirror1) {
      return Isa::wadd(Isa::wadd(x(0), x(3)), Isa::wmul(Isa::wadd(x(1), x(2)), kv[1]));
    } else if constexpr (Form == kOnes) {
      W acc = x(0);
      for (int32_t t = 1; t < n; ++t) acc = Isa::wadd(acc, x(t));
      return acc;
    } else {
      W acc = Isa::wzero();
      for (int32_t t = 0; t < n; ++t) acc = Isa::wadd(acc, Isa::wmul(x(t), kv[t]));
      return acc;
    }
  }
};

// Calls f(weights) with the form of k[0 ... n - 1].
template <class Isa, int Taps, class F>
void with_weights(const int32_t* k, int32_t n, F f) {
  switch (weights_form(k, n)) {
    case kOnes: return f(Weights16<Isa, Taps, kOnes>(k, n));
    case kMirror1: return f(Weights16<Isa, Taps, kMirror1>(k, n));
    default: return f(Weights16<Isa, Taps, kAnyWeights>(k, n));
  }
}

// N / 2^shift with ties to even in 16-bit lanes, as round_store with
// to_even (the narrow plans keep N + bias + 1 in range); pack to bytes clamps.
template <class Isa>
struct Round16 {
  using W = typename Isa::W;
  __m128i sh;
  W bias, one;
  explicit Round16(int32_t shift)
      : sh(_mm_cvtsi32_si128(shift)),
        bias(Isa::wset((int16_t)(shift > 0 ? (1 << (shift - 1)) - 1 : 0))),
        one(Isa::wset(shift > 0 ? 1 : 0)) {}
  W operator()(W n) const {
    const W to_even = Isa::wand(Isa::wsra(n, sh), one);
    return Isa::wsra(Isa::wadd(Isa::wadd(n, bias), to_even), sh);
  }
};

template <class Isa, int Taps>
void split_vertical_n(const Job& j, int32_t r, int16_t* even, int16_t* odd) {
  using W = typename Isa::W;
  constexpr int32_t kStep = 2 * Isa::kW;  // source columns per step
  const int32_t sw = j.src_width, taps = Taps > 0 ? Taps : j.vtaps;
  const int32_t* idx = j.vindex + (ptrdiff_t)r * taps;
  const float* wt = j.vweight + (ptrdiff_t)r * taps;
  const float unit = (float)(1 << j.vshift);
  int32_t x = 0;
  if (taps <= 8) {
    const uint8_t* row[8];
    int32_t k[8];
    for (int32_t t = 0; t < taps; ++t) {
      row[t] = j.src + (ptrdiff_t)idx[t] * j.src_pitch;
      k[t] = (int32_t)(wt[t] * unit);
    }
    const W low = Isa::wset(0x00FF);
    // Whole column pairs; the last step ends at the last pair, over columns
    // already stored with the same sums. An odd last column is left to the
    // scalar loop.
    const int32_t pairs_end = sw & ~1;
    if (pairs_end >= kStep) {
      with_weights<Isa, Taps>(k, taps, [&](const auto& w) {
        auto step = [&](int32_t at) {
          W v[8] = {};  // (forms naming more taps than Taps read zeros, never picked)
          for (int32_t t = 0; t < taps; ++t) v[t] = Isa::wload(row[t] + at);
          Isa::wstore(even + at / 2, w.sum([&](int32_t t) { return Isa::wand(v[t], low); }));
          Isa::wstore(odd + at / 2, w.sum([&](int32_t t) { return Isa::whigh(v[t]); }));
        };
        int32_t at = 0;
        for (; at + kStep <= pairs_end; at += kStep) step(at);
        if (at < pairs_end) step(pairs_end - kStep);
      });
      x = pairs_end;
    }
  }
  for (; x < sw; ++x) {
    int32_t s = 0;
    for (int32_t t = 0; t < taps; ++t)
      s += (int32_t)(wt[t] * unit) * j.src[(ptrdiff_t)idx[t] * j.src_pitch + x];
    int16_t* half = (x & 1) ? odd : even;
    half[x >> 1] = (int16_t)s;
  }
}

template <class Isa, int Taps>
void split_horizontal(const Job& j, const int16_t* even, const int16_t* odd, uint8_t* out) {
  constexpr int32_t kW = Isa::kW;
  const resize_u8_halve::Plan& p = j.half;
  const int32_t sw = j.src_width, taps = Taps > 0 ? Taps : j.htaps;
  const int16_t* const halves[2] = {even, odd};
  auto column = [&](int32_t i) { return (int32_t)halves[i & 1][i >> 1]; };
  // Tap t of output y is entry y of side[t]; the vector steps cover y0 ...
  // y1 - 1, where every load stays in its half row.
  const int16_t* side[8];
  int32_t k[8];
  int32_t y0 = p.ylo, y1 = p.yhi < 4 * j.groups ? p.yhi : 4 * j.groups;
  for (int32_t t = 0; t < taps; ++t) {
    const int32_t i = p.c + t;  // column of tap t for y = 0
    const int32_t o = i >= 0 ? i / 2 : -((1 - i) / 2);
    const bool is_odd = (i & 1) != 0;
    side[t] = (is_odd ? odd : even) + o;
    k[t] = p.k[t];
    const int32_t len = is_odd ? sw / 2 : (sw + 1) / 2;
    if (y0 < -o) y0 = -o;
    if (y1 > len - o) y1 = len - o;
  }
  int32_t y = 0;
  if (y0 + kW <= y1) {
    half_scalar_by(j, column, out, 0, y0);
    const Round16<Isa> round(p.shift);
    with_weights<Isa, Taps>(k, taps, [&](const auto& w) {
      auto lanes = [&](int32_t at) {
        return round(w.sum([&](int32_t t) { return Isa::wload(side[t] + at); }));
      };
      int32_t at = y0;
      for (; at + 2 * kW <= y1; at += 2 * kW) Isa::wpack2(out + at, lanes(at), lanes(at + kW));
      if (at + kW <= y1) {
        Isa::wpack1(out + at, lanes(at));
        at += kW;
      }
      // The rest as one step ending at y1, over outputs already stored with
      // the same values: a scalar tail would cost more than the row's vector
      // work.
      if (at < y1) Isa::wpack1(out + y1 - kW, lanes(y1 - kW));
    });
    y = y1;
  }
  half_scalar_by(j, column, out, y, j.dst_width);
}

template <class Isa>
void split_row(const Job& j, int32_t r, int16_t* sums, uint8_t* out) {
  int16_t* even = sums;
  int16_t* odd = sums + (((j.src_width + 1) / 2 + 15) & ~15);
  switch (j.vtaps) {
    case 2: split_vertical_n<Isa, 2>(j, r, even, odd); break;
    case 3: split_vertical_n<Isa, 3>(j, r, even, odd); break;
    case 4: split_vertical_n<Isa, 4>(j, r, even, odd); break;
    default: split_vertical_n<Isa, 0>(j, r, even, odd); break;
  }
  switch (j.htaps) {
    case 2: return split_horizontal<Isa, 2>(j, even, odd, out);
    case 3: return split_horizontal<Isa, 3>(j, even, odd, out);
    case 4: return split_horizontal<Isa, 4>(j, even, odd, out);
    default: return split_horizontal<Isa, 0>(j, even, odd, out);
  }
}

// ---- narrow road, horizontal pass first ----------------------------------------
//
// Each source row's horizontal sums H (dst_width 16-bit values) are formed once
// into a ring of rows and read by every output row whose taps include that row,
// then each output is the vertical sum of its rows' H, rounded. Pairs of taps
// are one byte multiply-add straight from the source (|k| sums within 128 keep
// a pair below 2^15): 1080p box halving on one thread 116 -> 95 us, 4096 x
// 3000 766 -> 597 us. Two vertical taps only: linear halving (four) measured
// 3-8 % slower this way than through split_row on one thread and 10-15 % at 4,
// although each source row's H is formed once for two output rows.
// Same bytes as split_row: both orders form N = sum of kv * kh * byte with
// wrapping 16-bit adds and multiplies, i.e. N mod 2^16, and the plan keeps
// |N| + bias below 2^15, so each is N itself, rounded once by the same rule.
struct Ring {
  int32_t slots = 0;       // source row s lives in slot s % slots
  ptrdiff_t stride = 0;    // int16 values per ring row
  int32_t y0 = 0, y1 = 0;  // outputs of the vector steps of H (y1 == y0: none)
  int32_t vend = 0;        // outputs rounded by vector steps: 0 ... vend - 1
};

// False where the ring does not apply: other than two vertical taps, weights
// outside a signed byte, or a band whose plane rows cannot hold the ring.
template <class Isa>
bool ring_of(const Job& j, int32_t band_rows, Ring* g) {
  constexpr int32_t kW = Isa::kW;
  const resize_u8_halve::Plan& p = j.half;
  if (j.vtaps != 2 || j.htaps > 2 * resize_u8_halve::kMaxPairs) return false;
  for (int32_t t = 0; t < 2 * p.pairs; ++t)
    if (p.k[t] < -128 || p.k[t] > 127) return false;
  g->slots = j.vtaps;
  g->stride = ((ptrdiff_t)j.dst_width + 15) & ~(ptrdiff_t)15;
  // The band owns plane rows first ... end - 1: 2 * src_width int16 each.
  if (g->slots * g->stride > (ptrdiff_t)band_rows * 2 * j.src_width) return false;
  // Output y reads bytes 2y + c ... 2y + c + 2 * pairs - 1; a step of kW
  // outputs reads 2 * kW bytes per pair, the last one ending in the row.
  int32_t y1 = p.yhi < j.dst_width ? p.yhi : j.dst_width;
  const int32_t last = (j.src_width - p.c - 2 * p.pairs + 2) / 2;
  if (y1 > last) y1 = last;
  int32_t y0 = p.ylo;
  if (2 * y0 + p.c < 0) y0 = (1 - p.c) / 2;
  g->y0 = y0;
  g->y1 = y0 + kW <= y1 ? y1 : y0;
  const int32_t vend = 4 * j.groups < j.dst_width ? 4 * j.groups : j.dst_width;
  g->vend = vend >= kW ? vend : 0;
  return true;
}

// H of kW outputs from y of one source row, in registers.
template <class Isa, int Pairs>
inline typename Isa::W ring_step(const uint8_t* src, int32_t c, const typename Isa::W* k,
                                 int32_t y) {
  const uint8_t* at = src + 2 * y + c;
  typename Isa::W n = Isa::wmaddubs(Isa::wload(at), k[0]);
  for (int32_t q = 1; q < Pairs; ++q)
    n = Isa::wadd(n, Isa::wmaddubs(Isa::wload(at + 2 * q), k[q]));
  return n;
}

// Byte pairs of the horizontal weights, one vector per pair of taps.
template <class Isa, int Pairs>
inline void ring_weights(const resize_u8_halve::Plan& p, typename Isa::W* k) {
  for (int32_t q = 0; q < Pairs; ++q)
    k[q] = Isa::wset((int16_t)((uint16_t)(uint8_t)p.k[2 * q] |
                               (uint16_t)((uint16_t)(uint8_t)p.k[2 * q + 1] << 8)));
}

// H of one source row at outputs from ... to - 1 by the table, one by one.
inline void ring_scalar(const Job& j, const uint8_t* src, int16_t* h, int32_t from, int32_t to) {
  auto in = [src](int32_t i) { return (int32_t)src[i]; };
  for (int32_t y = from; y < to; ++y) h[y] = (int16_t)half_tap_sum(j, in, y);
}

// H of one whole source row into h.
template <class Isa, int Pairs>
void ring_horizontal(const Job& j, const Ring& g, const uint8_t* src, int16_t* h) {
  constexpr int32_t kW = Isa::kW;
  if (g.y1 == g.y0) return ring_scalar(j, src, h, 0, j.dst_width);
  ring_scalar(j, src, h, 0, g.y0);
  typename Isa::W k[Pairs];
  ring_weights<Isa, Pairs>(j.half, k);
  int32_t y = g.y0;
  for (; y + kW <= g.y1; y += kW) Isa::wstore(h + y, ring_step<Isa, Pairs>(src, j.half.c, k, y));
  // Over outputs already stored with the same sums.
  if (y < g.y1) Isa::wstore(h + g.y1 - kW, ring_step<Isa, Pairs>(src, j.half.c, k, g.y1 - kW));
  ring_scalar(j, src, h, g.y1, j.dst_width);
}

// One output row from the ring rows of its taps: vector steps over 0 ...
// vend - 1, then the rest one by one.
template <class Isa, int Taps>
void ring_vertical(const Job& j, const Ring& g, const int16_t* const* rows, const int32_t* kv,
                   uint8_t* out) {
  constexpr int32_t kW = Isa::kW;
  const int32_t taps = Taps > 0 ? Taps : j.vtaps;
  const int32_t shift = j.half.shift;
  if (g.vend > 0) {
    const int32_t to = g.vend;
    const Round16<Isa> round(shift);
    with_weights<Isa, Taps>(kv, taps, [&](const auto& w) {
      auto lanes = [&](int32_t at) {
        return round(w.sum([&](int32_t t) { return Isa::wload(rows[t] + at); }));
      };
      int32_t at = 0;
      for (; at + 2 * kW <= to; at += 2 * kW) Isa::wpack2(out + at, lanes(at), lanes(at + kW));
      if (at + kW <= to) {
        Isa::wpack1(out + at, lanes(at));
        at += kW;
      }
      // Over outputs already stored with the same values.
      if (at < to) Isa::wpack1(out + to - kW, lanes(to - kW));
    });
  }
  for (int32_t y = g.vend; y < j.dst_width; ++y) {
    int32_t n = 0;
    for (int32_t t = 0; t < taps; ++t) n += kv[t] * rows[t][y];
    out[y] = resize_u8_halve::round_store(n, shift, y < 4 * j.groups);
  }
}

// Rows first ... end - 1 through the ring (the band's plane rows).
template <class Isa, int Pairs, int VTaps>
void ring_rows_n(const Job& j, const Ring& g, int32_t first, int32_t end, int16_t* ring) {
  const int32_t taps = VTaps > 0 ? VTaps : j.vtaps;
  int32_t tag[8];
  for (int32_t s = 0; s < g.slots; ++s) tag[s] = -1;
  const float unit = (float)(1 << j.vshift);
  for (int32_t r = first; r < end; ++r) {
    const int32_t* idx = j.vindex + (ptrdiff_t)r * taps;
    const float* wt = j.vweight + (ptrdiff_t)r * taps;
    int32_t lo = idx[0], hi = idx[0];
    for (int32_t t = 1; t < taps; ++t) {
      lo = idx[t] < lo ? idx[t] : lo;
      hi = idx[t] > hi ? idx[t] : hi;
    }
    uint8_t* out = j.dst + (ptrdiff_t)r * j.dst_pitch;
    if (hi - lo >= g.slots) {
      // Rows too far apart for the ring: the vertical pass first, over the ring.
      split_row<Isa>(j, r, ring, out);
      for (int32_t s = 0; s < g.slots; ++s) tag[s] = -1;
      continue;
    }
    const int16_t* rows[8];
    int32_t kv[8];
    for (int32_t t = 0; t < taps; ++t) {
      const int32_t s = idx[t], slot = s % g.slots;
      int16_t* h = ring + slot * g.stride;
      if (tag[slot] != s) {
        ring_horizontal<Isa, Pairs>(j, g, j.src + (ptrdiff_t)s * j.src_pitch, h);
        tag[slot] = s;
      }
      rows[t] = h;
      kv[t] = (int32_t)(wt[t] * unit);
    }
    ring_vertical<Isa, VTaps>(j, g, rows, kv, out);
  }
}

// False (nothing written) where the ring does not apply.
template <class Isa>
bool ring_rows(const Job& j, int32_t first, int32_t end, int16_t* ring) {
  Ring g;
  if (!ring_of<Isa>(j, end - first, &g)) return false;
  switch (j.half.pairs) {
    case 1: ring_rows_n<Isa, 1, 2>(j, g, first, end, ring); break;
    case 2: ring_rows_n<Isa, 2, 2>(j, g, first, end, ring); break;
    case 3: ring_rows_n<Isa, 3, 2>(j, g, first, end, ring); break;
    default: ring_rows_n<Isa, 4, 2>(j, g, first, end, ring); break;
  }
  return true;
}

// Rows first ... end - 1; their vertical sums go to plane rows first and
// first + 1, which no other band uses.
template <class Isa>
void rows(const Job& j, int32_t first, int32_t end) {
  if constexpr (Isa::kHalve != kHalfNone) {
    if (j.half.on) {
      // The band's own plane rows (2 * src_width int16 each): bands one row
      // apart would otherwise share the padded tail of a row of sums.
      int16_t* sums = reinterpret_cast<int16_t*>(j.plane + (ptrdiff_t)first * j.src_width);
      if (j.half.narrow) {
        if (ring_rows<Isa>(j, first, end, sums)) return;
        for (int32_t r = first; r < end; ++r)
          split_row<Isa>(j, r, sums, j.dst + (ptrdiff_t)r * j.dst_pitch);
        return;
      }
      for (int32_t r = first; r < end; ++r) {
        vertical_row_i16<Isa>(j, r, sums);
        Isa::half_row(j, sums, j.dst + (ptrdiff_t)r * j.dst_pitch);
      }
      return;
    }
  }
  float* const p0 = j.plane + (ptrdiff_t)first * j.src_width;
  float* const p1 = p0 + j.src_width;
  int32_t r = first;
  for (; r + 1 < end; r += 2) {
    vertical_row<Isa>(j, r, p0);
    vertical_row<Isa>(j, r + 1, p1);
    horizontal_rows<Isa>(j, r, 2, p0, p1);
  }
  for (; r < end; ++r) {
    vertical_row<Isa>(j, r, p0);
    horizontal_rows<Isa>(j, r, 1, p0, p0);
  }
}

template <class Isa>
void rows_task(void* ctx, int32_t first, int32_t count, int32_t) {
  rows<Isa>(*static_cast<const Job*>(ctx), first, first + count);
}

// ---- set-up --------------------------------------------------------------------

inline bool usable(const void* src, const void* dst, ZRK_SIZE ss, ZRK_SIZE ds) {
  return src && dst && ss.width > 0 && ss.height > 0 && ds.width > 0 && ds.height > 0;
}

// Equal sizes and narrow planes; true when the call was answered here.
template <class Isa>
bool answered_elsewhere(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
                        int32_t dst_pitch, ZRK_SIZE ds, int32_t type, void* work) {
  if (!usable(src, dst, ss, ds)) return true;
  if (ss.width == ds.width && ss.height == ds.height) {
    zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, ss);
    return true;
  }
  if (ss.width <= Isa::kScalarWidth || ds.width <= Isa::kScalarWidth) {
    zrkutil_resize_u8(src, src_pitch, ss, dst, dst_pitch, ds, type, work);
    return true;
  }
  return false;
}

// Per vectorised group, the roads of the horizontal pass that may read it.
inline void mark_runs(const int32_t* index, int32_t taps, int32_t groups, int32_t chunks,
                      int32_t src_width, int32_t* runs) {
  const ptrdiff_t stride = (ptrdiff_t)taps * 4;
  auto consecutive = [&](int32_t g) {
    const int32_t* gi = index + g * stride;
    for (int32_t k = 0; k < 4; ++k)
      for (int32_t t = 1; t < taps; ++t)
        if (gi[4 * t + k] != gi[k] + t) return false;
    return true;
  };
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t* gi = index + g * stride;
    int32_t mark = 0;
    if (consecutive(g)) {
      mark = kRun4;
      for (int32_t k = 0; k < 4; ++k)
        if ((int64_t)gi[k] + 4 * chunks > src_width) mark = 0;
    }
    runs[g] = mark;
  }
  for (int32_t g = 0; g + 1 < groups; g += 2) {
    const int32_t* ia = index + g * stride;
    const int32_t* ib = ia + stride;
    const int64_t b0 = ia[0];
    bool ok = taps > 0 && b0 + taps + 7 <= src_width && consecutive(g) && consecutive(g + 1);
    for (int32_t k = 0; k < 4 && ok; ++k)
      ok = ia[k] >= b0 && ia[k] < b0 + 8 && ib[k] >= b0 && ib[k] < b0 + 8;
    if (ok) runs[g] |= kWindow8;
  }
}

// Both tables and the run marks; false when the work buffer is unusable.
// half_road: the instruction set's integer road of a factor of 2 (kHalfNone,
// kHalfAny, kHalfNarrow).
// Tables of the previous call of the same sizes are reused when their record
// still matches (resize_u8_cache.h).
inline bool make_job(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
                     int32_t dst_pitch, ZRK_SIZE ds, int32_t type, void* work, int32_t half_road,
                     Job* j) {
  ZRKUTIL_RESIZE_WORK w;
  zrkutil_resize_layout_u8(ss, ds, work, &w);
  if (!w.plane) return false;
  const int32_t groups = ds.width / 4 - 1 > 0 ? ds.width / 4 - 1 : 0;
  auto extents = [&](const resize_u8_cache::Entry& e, resize_u8_cache::Tables* t) {
    if (e.htaps < 1 || e.htaps > zrkutil_resize_taps(ss.width, ds.width, type) || e.vtaps < 1 ||
        e.vtaps > zrkutil_resize_taps(ss.height, ds.height, type))
      return false;
    *t = {w.index,          w.weight,         (int64_t)((ds.width + 3) / 4) * 4 * e.htaps,
          w.scratch_index,  w.scratch_weight, (int64_t)ds.height * e.vtaps,
          w.kept,           e.half.on ? 0 : groups};
    return true;
  };
  int32_t* record = resize_u8_cache::slot(w.kept, w.scratch_index, groups);
  resize_u8_cache::Entry e;
  if (!record || !resize_u8_cache::load(record, ss.width, ss.height, ds.width, ds.height, type,
                                        half_road, extents, &e)) {
    e = resize_u8_cache::Entry{ss.width, ss.height, ds.width, ds.height, type, half_road,
                               0,        0,         -1,       {}};
    e.htaps = zrkutil_resize_weights_simd(ss.width, ds.width, type, w.index, w.weight,
                                          w.scratch_index, w.scratch_weight, w.kept);
    // Compacted in place: the scratch regions hold the full vertical table.
    e.vtaps = zrkutil_resize_weights(ss.height, ds.height, type, w.scratch_index,
                                     w.scratch_weight, w.scratch_index, w.scratch_weight, w.kept);
    e.vshift = exact_shift(w.scratch_weight, ds.height, e.vtaps);
    const int32_t hshift =
        half_road != kHalfNone && e.vshift >= 0 ? exact_shift_grouped(w.weight, ds.width, e.htaps) : -1;
    if (hshift >= 0) {
      using namespace resize_u8_halve;
      const int32_t vunits =
          max_units(w.scratch_weight, ds.height, e.vtaps, (float)(1 << e.vshift), false);
      const int32_t hunits = max_units(w.weight, ds.width, e.htaps, (float)(1 << hshift), true);
      e.half = plan(w.index, w.weight, e.htaps, ss.width, ds.width, e.vshift, vunits, hshift,
                    hunits);
      if (half_road == kHalfNarrow && !e.half.narrow) e.half = Plan{};
    }
    // The kept list is free again; it has room for one mark per output. The
    // integer road reads no marks.
    if (!e.half.on) mark_runs(w.index, e.htaps, groups, (e.htaps + 3) / 4, ss.width, w.kept);
    resize_u8_cache::Tables t;
    if (record && extents(e, &t)) resize_u8_cache::store(record, e, t);
  }
  *j = Job{src,
           src_pitch,
           ss.width,
           dst,
           dst_pitch,
           ds.width,
           static_cast<float*>(w.plane),
           w.scratch_index,
           w.scratch_weight,
           e.vtaps,
           w.index,
           w.weight,
           e.htaps,
           groups,
           w.kept,
           (e.htaps + 3) / 4,
           e.vshift,
           e.half,
           {}};
  if (!e.half.on)
    j->twice = resize_u8_double::plan(w.index, w.weight, e.htaps, ss.width, ds.width);
  return true;
}

template <class Isa>
void resize_single(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
                   int32_t dst_pitch, ZRK_SIZE ds, int32_t type, void* work) {
  Job j;
  if (!make_job(src, src_pitch, ss, dst, dst_pitch, ds, type, work, Isa::kHalve, &j)) return;
  rows<Isa>(j, 0, ds.height);
}

// Products per worker below which another worker costs more than it saves:
// about 50 us of one core's work, several times what waking a worker costs.
// With the tables reused (nothing left on the calling thread before the
// split), 2^19 against 2^20 at load 6-9: 1080p box halving 78 -> 45 us at 4
// threads and 84 -> 41 us at 15, linear halving 57 -> 36 us and 1080p to
// 640 x 360 129 -> 70 us at 15; 2^18 was slower on the last two. (With the
// tables built on every call 2^20 had measured best.)
constexpr int64_t kProductsPerWorker = 1 << 19;
constexpr int64_t kBandsPerWorker = 4;
constexpr int64_t kMinBandRows = 4;

// Bands of rows over the pool, each worker taking about the same number of
// products and at least kProductsPerWorker of them; small planes stay on the
// calling thread. A pool that refuses the job leaves the rows to the calling
// thread, so the result is always complete.
template <class Isa>
void resize_pooled(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
                   int32_t dst_pitch, ZRK_SIZE ds, int32_t type, void* work, uint32_t threads,
                   ZRKTHREAD_HANDLE pool) {
  Job j;
  if (!make_job(src, src_pitch, ss, dst, dst_pitch, ds, type, work, Isa::kHalve, &j)) return;
  const int64_t per_row = (int64_t)ss.width * j.vtaps + (int64_t)ds.width * j.htaps;
  int64_t workers = per_row * ds.height / kProductsPerWorker;
  if (workers > (int64_t)threads) workers = threads;
  if (workers > ds.height) workers = ds.height;
  if (workers <= 1) {
    rows<Isa>(j, 0, ds.height);
    return;
  }
  // Several bands per worker, so that the pool's stealing evens them out:
  // with one band each, 15 bands on the 14 workers that a 15-thread pool
  // runs beside its caller took two rounds.
  int64_t bands = workers * kBandsPerWorker;
  if (bands > ds.height / kMinBandRows) bands = ds.height / kMinBandRows;
  if (bands < workers) bands = workers;
  int32_t chunk = (int32_t)((ds.height + bands - 1) / bands);
  if (chunk > 1) chunk = (chunk + 1) & ~1;  // whole row pairs
  if (ZRKTHREAD_ParallelFor(pool, rows_task<Isa>, &j, ds.height, chunk) != 0)
    rows<Isa>(j, 0, ds.height);
}

template <class Isa>
void resize(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst, int32_t dst_pitch,
            ZRK_SIZE ds, int32_t type, void* work) {
  if (answered_elsewhere<Isa>(src, src_pitch, ss, dst, dst_pitch, ds, type, work)) return;
  resize_single<Isa>(src, src_pitch, ss, dst, dst_pitch, ds, type, work);
}

template <class Isa>
void resize_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE ss, uint8_t* dst,
               int32_t dst_pitch, ZRK_SIZE ds, int32_t type, void* work, int32_t threads,
               ZRKTHREAD_HANDLE pool) {
  if (answered_elsewhere<Isa>(src, src_pitch, ss, dst, dst_pitch, ds, type, work)) return;
  if ((uint32_t)threads > 1u && pool)
    resize_pooled<Isa>(src, src_pitch, ss, dst, dst_pitch, ds, type, work, (uint32_t)threads,
                       pool);
  else
    resize_single<Isa>(src, src_pitch, ss, dst, dst_pitch, ds, type, work);
}

}  // namespace resize_u8_simd
}  // namespace
