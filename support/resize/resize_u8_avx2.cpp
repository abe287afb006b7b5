// 8-bit resize, AVX2 build (byte widening needs AVX2): 32 columns (four
// 8-float sums) per vertical step, then 8; eight outputs per horizontal step.
// The entry points keep the AVX names.
#include "support/resize/resize_u8_simd.h"
#include "support/simd/simd_avx.h"

namespace {

struct Avx2 {
  // The float sums of the vertical pass.
  using F = zrk_simd::F32x8;
  static constexpr int32_t kBlock = 32;
  static constexpr int32_t kNarrow = 8;
  static constexpr int32_t kScalarWidth = 32;
  static constexpr bool kPairs = true;
  static constexpr int32_t kHalve = resize_u8_simd::kHalfAny;
  // Two taps per byte multiply-add measured 3-8 % slower here than a widening
  // multiply per tap (1080p halving, box and linear), so one tap at a time.
  static constexpr bool kBytePairs = false;
  struct Acc {
    F::v v[4];
  };
  static void zero(Acc& a) {
    for (int k = 0; k < 4; ++k) a.v[k] = F::zero();
  }
  // Eight bytes widened straight from memory per sum: no lane extracts or
  // shifts on the shuffle ports (1080p to 640 x 360 linear 0.55 -> 0.47 ms,
  // 4096 x 3000 to 640 x 469 3.26 -> 2.63 ms on one thread).
  static __m256 widen8(const uint8_t* p) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  // Exactly 32 bytes are read.
  static void madd(Acc& a, const uint8_t* p, float w) {
    const F::v wv = F::set1(w);
    const F::v f0 = widen8(p);
    const F::v f1 = widen8(p + 8);
    const F::v f2 = widen8(p + 16);
    const F::v f3 = widen8(p + 24);
    a.v[0] = F::add(a.v[0], F::mul(f0, wv));
    a.v[1] = F::add(a.v[1], F::mul(f1, wv));
    a.v[2] = F::add(a.v[2], F::mul(f2, wv));
    a.v[3] = F::add(a.v[3], F::mul(f3, wv));
  }
  static void store(float* out, const Acc& a) {
    for (int k = 0; k < 4; ++k) F::storeu(out + 8 * k, a.v[k]);
  }
  // Exact 16-bit sums (see exact_shift): 32 columns as two 16-lane vectors.
  struct IAcc {
    __m256i v[2];
  };
  using IWeight = __m256i;
  static IWeight iweight(int16_t k) { return _mm256_set1_epi16(k); }
  static void izero(IAcc& a) { a.v[0] = a.v[1] = _mm256_setzero_si256(); }
  // Exactly 32 bytes are read.
  static void imadd(IAcc& a, const uint8_t* p, IWeight k) {
    const __m256i b0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256i b1 =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    a.v[0] = _mm256_add_epi16(a.v[0], _mm256_mullo_epi16(b0, k));
    a.v[1] = _mm256_add_epi16(a.v[1], _mm256_mullo_epi16(b1, k));
  }
  // A tap of weight 1. Exactly 32 bytes are read.
  static void iadd(IAcc& a, const uint8_t* p) {
    a.v[0] = _mm256_add_epi16(
        a.v[0], _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    a.v[1] = _mm256_add_epi16(
        a.v[1], _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))));
  }
  static void istore16(int16_t* out, const IAcc& a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a.v[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), a.v[1]);
  }

  // One row of the integer road (resize_u8_halve.h): eight outputs per step,
  // two taps per 16-bit multiply-add, ties to even inside the vectorised
  // groups; the edges and the rest one by one.
  static void half_row(const resize_u8_simd::Job& j, const int16_t* in, uint8_t* out) {
    switch (j.half.pairs) {
      case 1: return half_row_n<1>(j, in, out);
      case 2: return half_row_n<2>(j, in, out);
      case 3: return half_row_n<3>(j, in, out);
      default: return half_row_n<4>(j, in, out);
    }
  }

  template <int Pairs>
  static void half_row_n(const resize_u8_simd::Job& j, const int16_t* in, uint8_t* out) {
    const resize_u8_halve::Plan& p = j.half;
    const int32_t end = p.yhi < 4 * j.groups ? p.yhi : 4 * j.groups;
    int32_t y = 0;
    __m256i k[resize_u8_halve::kMaxPairs];
    for (int32_t q = 0; q < Pairs; ++q)
      k[q] = _mm256_set1_epi32((int32_t)(uint16_t)p.k[2 * q] |
                               (int32_t)((uint32_t)(uint16_t)p.k[2 * q + 1] << 16));
    const __m128i sh = _mm_cvtsi32_si128(p.shift);
    const __m256i bias = _mm256_set1_epi32(p.shift > 0 ? (1 << (p.shift - 1)) - 1 : 0);
    const __m256i one = _mm256_set1_epi32(p.shift > 0 ? 1 : 0);
    auto eight = [&](int32_t y0) {
      const int16_t* base = in + 2 * y0 + p.c;
      __m256i n = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base)),
                                    k[0]);
      for (int32_t q = 1; q < Pairs; ++q)
        n = _mm256_add_epi32(
            n, _mm256_madd_epi16(
                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 2 * q)), k[q]));
      const __m256i odd = _mm256_and_si256(_mm256_sra_epi32(n, sh), one);
      return _mm256_sra_epi32(_mm256_add_epi32(_mm256_add_epi32(n, bias), odd), sh);
    };
    if (p.ylo < end) {
      resize_u8_simd::half_scalar(j, in, out, 0, p.ylo);
      y = p.ylo;
      for (; y + 16 <= end; y += 16) {
        const __m256i w = _mm256_packus_epi32(eight(y), eight(y + 8));
        const __m256i q = _mm256_permute4x64_epi64(w, 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y),
                         _mm_packus_epi16(_mm256_castsi256_si128(q),
                                          _mm256_extracti128_si256(q, 1)));
      }
      for (; y + 8 <= end; y += 8) {
        const __m256i n = eight(y);
        const __m128i w =
            _mm_packus_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y), _mm_packus_epi16(w, w));
      }
    }
    resize_u8_simd::half_scalar(j, in, out, y, j.dst_width);
  }

  // 16-bit lanes for the narrow integer road (resize_u8_simd.h, split_row).
  using W = __m256i;
  static constexpr int32_t kW = 16;
  static W wload(const void* p) { return _mm256_loadu_si256(reinterpret_cast<const W*>(p)); }
  static void wstore(void* p, W v) { _mm256_storeu_si256(reinterpret_cast<W*>(p), v); }
  static W wzero() { return _mm256_setzero_si256(); }
  static W wset(int16_t k) { return _mm256_set1_epi16(k); }
  static W wadd(W a, W b) { return _mm256_add_epi16(a, b); }
  static W wmul(W a, W b) { return _mm256_mullo_epi16(a, b); }
  static W wand(W a, W b) { return _mm256_and_si256(a, b); }
  static W whigh(W a) { return _mm256_srli_epi16(a, 8); }
  // Per 16-bit lane: byte pair of a (unsigned) times byte pair of k (signed), summed.
  static W wmaddubs(W a, W k) { return _mm256_maddubs_epi16(a, k); }
  static W wsra(W a, __m128i n) { return _mm256_sra_epi16(a, n); }
  // 2 * kW bytes of a then b, in lane order; kW bytes of a.
  static void wpack2(uint8_t* out, W a, W b) {
    wstore(out, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  static void wpack1(uint8_t* out, W a) {
    const W b = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, a), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(b));
  }

  static void istore(float* out, const IAcc& a, float scale) {
    const __m256 s = _mm256_set1_ps(scale);
    for (int k = 0; k < 2; ++k) {
      const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(a.v[k]));
      const __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(a.v[k], 1));
      _mm256_storeu_ps(out + 16 * k, _mm256_mul_ps(_mm256_cvtepi32_ps(lo), s));
      _mm256_storeu_ps(out + 16 * k + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(hi), s));
    }
  }
  using Narrow = F::v;
  static Narrow narrow_zero() { return F::zero(); }
  // Exactly 8 bytes are read.
  static Narrow narrow_madd(Narrow a, const uint8_t* p, float w) {
    return F::add(a, F::mul(widen8(p), F::set1(w)));
  }
  static void narrow_store(float* out, Narrow a) { F::storeu(out, a); }

  static void store8(uint8_t* out, __m256 sum) {
    const __m256i n = _mm256_cvtps_epi32(sum);
    __m128i p = _mm_packus_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
    p = _mm_packus_epi16(p, p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), p);
  }

  // Sixteen outputs in one store: a's eight, then b's.
  static void store16(uint8_t* out, __m256 a, __m256 b) {
    const __m256i p = _mm256_packus_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
    const __m256i q = _mm256_permute4x64_epi64(p, 0xD8);
    const __m128i r = _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
  }

  // Groups g and g + 1 of `Rows` rows, each row's eight outputs one 8-float
  // sum (lanes 0-3 group g), through transposed 4-float loads or a gather.
  // Taps > 0 fixes the tap count at compile time.
  template <int Taps, int Rows>
  static void pair(const resize_u8_simd::Job& j, const float* const* in, uint8_t* const* out,
                   int32_t g) {
    const int32_t taps = Taps > 0 ? Taps : j.htaps;
    const ptrdiff_t stride = (ptrdiff_t)taps * 4;
    const int32_t* ia = j.hindex + g * stride;
    const int32_t* ib = ia + stride;
    const float* wa = j.hweight + g * stride;
    const float* wb = wa + stride;
    __m256 sum[Rows];
    for (int k = 0; k < Rows; ++k) sum[k] = _mm256_setzero_ps();
    if (j.runs[g] & j.runs[g + 1] & resize_u8_simd::kRun4) {
      const int32_t chunks = (taps + 3) / 4;
      for (int32_t c = 0; c < chunks; ++c) {
        const int32_t n = taps - 4 * c < 4 ? taps - 4 * c : 4;
        for (int k = 0; k < Rows; ++k) {
          const float* row = in[k] + 4 * c;
          const __m256 r0 = _mm256_loadu2_m128(row + ib[0], row + ia[0]);
          const __m256 r1 = _mm256_loadu2_m128(row + ib[1], row + ia[1]);
          const __m256 r2 = _mm256_loadu2_m128(row + ib[2], row + ia[2]);
          const __m256 r3 = _mm256_loadu2_m128(row + ib[3], row + ia[3]);
          // Per 128-bit lane a 4 x 4 transpose: tap q holds tap 4c + q of all eight.
          const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
          const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
          const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
          const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
          const float* w = wa + 16 * c;
          const float* v = wb + 16 * c;
          sum[k] = _mm256_add_ps(sum[k], _mm256_mul_ps(_mm256_shuffle_ps(t0, t2, 0x44),
                                                       _mm256_loadu2_m128(v, w)));
          if (n > 1)
            sum[k] = _mm256_add_ps(sum[k], _mm256_mul_ps(_mm256_shuffle_ps(t0, t2, 0xEE),
                                                         _mm256_loadu2_m128(v + 4, w + 4)));
          if (n > 2)
            sum[k] = _mm256_add_ps(sum[k], _mm256_mul_ps(_mm256_shuffle_ps(t1, t3, 0x44),
                                                         _mm256_loadu2_m128(v + 8, w + 8)));
          if (n > 3)
            sum[k] = _mm256_add_ps(sum[k], _mm256_mul_ps(_mm256_shuffle_ps(t1, t3, 0xEE),
                                                         _mm256_loadu2_m128(v + 12, w + 12)));
        }
      }
    } else {
      for (int32_t t = 0; t < taps; ++t) {
        const __m256i i = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(ib + 4 * t),
                                              reinterpret_cast<const __m128i*>(ia + 4 * t));
        const __m256 w = _mm256_loadu2_m128(wb + 4 * t, wa + 4 * t);
        for (int k = 0; k < Rows; ++k)
          sum[k] = _mm256_add_ps(sum[k], _mm256_mul_ps(_mm256_i32gather_ps(in[k], i, 4), w));
      }
    }
    for (int k = 0; k < Rows; ++k) store8(out[k] + 4 * g, sum[k]);
  }

  // 32 outputs of a doubling row from output y (resize_u8_double.h): three
  // loads per 8 sources, the even and odd sums interleaved by one unpack
  // each, then packed in order.
  static void twice32(const resize_u8_double::Plan& p, const float* in, uint8_t* out,
                      int32_t y) {
    const __m256 p0 = _mm256_set1_ps(p.p0), p1 = _mm256_set1_ps(p.p1);
    const __m256 q0 = _mm256_set1_ps(p.q0), q1 = _mm256_set1_ps(p.q1);
    __m256i w[2];
    for (int h = 0; h < 2; ++h) {
      const float* x = in + y / 2 + 8 * h + p.c;
      const __m256 l = _mm256_loadu_ps(x), m = _mm256_loadu_ps(x + 1), r = _mm256_loadu_ps(x + 2);
      const __m256 even = _mm256_add_ps(_mm256_mul_ps(l, p0), _mm256_mul_ps(m, p1));
      const __m256 odd = _mm256_add_ps(_mm256_mul_ps(m, q0), _mm256_mul_ps(r, q1));
      // Per 128-bit lane [e0 o0 e1 o1], [e2 o2 e3 o3]: the 32-bit pack keeps
      // them in order across both lanes.
      w[h] = _mm256_packus_epi32(_mm256_cvtps_epi32(_mm256_unpacklo_ps(even, odd)),
                                 _mm256_cvtps_epi32(_mm256_unpackhi_ps(even, odd)));
    }
    const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(w[0], w[1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y), b);
  }

  // Every pair of vectorised groups of `Rows` rows. Window pairs: tap t of all
  // eight outputs is one 8-float load at the window start + t, permuted; the
  // rows share the table loads. Taps > 0 fixes the tap count at compile time.
  template <int Taps, int Rows>
  static void pairs_n(const resize_u8_simd::Job& j, const float* const* in, uint8_t* const* out) {
    const int32_t taps = Taps > 0 ? Taps : j.htaps;
    const ptrdiff_t stride = (ptrdiff_t)taps * 4;
    const int32_t* index = j.hindex;
    const float* weight = j.hweight;
    const int32_t* runs = j.runs;
    const int32_t last = j.groups - 1;
    auto window = [&](int32_t g, __m256* sum) {
      const int32_t* ia = index + g * stride;
      const float* wa = weight + g * stride;
      const int32_t b0 = ia[0];
      const __m256i at = _mm256_sub_epi32(
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(ia + stride),
                              reinterpret_cast<const __m128i*>(ia)),
          _mm256_set1_epi32(b0));
      for (int k = 0; k < Rows; ++k) sum[k] = _mm256_setzero_ps();
      for (int32_t t = 0; t < taps; ++t) {
        const __m256 w = _mm256_loadu2_m128(wa + stride + 4 * t, wa + 4 * t);
        for (int k = 0; k < Rows; ++k) {
          const __m256 v = _mm256_permutevar8x32_ps(_mm256_loadu_ps(in[k] + b0 + t), at);
          sum[k] = _mm256_add_ps(sum[k], _mm256_mul_ps(v, w));
        }
      }
    };
    int32_t g = 0;
    // Blocks of 32 doubling outputs, inside the pattern, the vectorised
    // groups and the row.
    const resize_u8_double::Plan& tw = j.twice;
    const bool twice = Taps == 2 && tw.on;
    const int32_t tw_end = tw.yhi < 4 * j.groups ? tw.yhi : 4 * j.groups;
    while (g < last) {
      if (twice && 4 * g >= tw.ylo && 4 * g + 32 <= tw_end && 2 * g + tw.c >= 0 &&
          2 * g + tw.c + 18 <= j.src_width) {
        for (int k = 0; k < Rows; ++k) twice32(tw, in[k], out[k], 4 * g);
        g += 8;
        continue;
      }
      if (!(runs[g] & resize_u8_simd::kWindow8)) {
        pair<Taps, Rows>(j, in, out, g);
        g += 2;
        continue;
      }
      __m256 a[Rows], b[Rows];
      window(g, a);
      if (g + 2 < last && (runs[g + 2] & resize_u8_simd::kWindow8)) {
        window(g + 2, b);
        for (int k = 0; k < Rows; ++k) store16(out[k] + 4 * g, a[k], b[k]);
        g += 4;
      } else {
        for (int k = 0; k < Rows; ++k) store8(out[k] + 4 * g, a[k]);
        g += 2;
      }
    }
  }

  template <int Rows>
  static void pairs_rows(const resize_u8_simd::Job& j, const float* const* in,
                         uint8_t* const* out) {
    switch (j.htaps) {
      case 1: return pairs_n<1, Rows>(j, in, out);
      case 2: return pairs_n<2, Rows>(j, in, out);
      case 3: return pairs_n<3, Rows>(j, in, out);
      case 4: return pairs_n<4, Rows>(j, in, out);
      case 5: return pairs_n<5, Rows>(j, in, out);
      case 6: return pairs_n<6, Rows>(j, in, out);
      case 7: return pairs_n<7, Rows>(j, in, out);
      case 8: return pairs_n<8, Rows>(j, in, out);
      default: return pairs_n<0, Rows>(j, in, out);
    }
  }

  static void pairs(const resize_u8_simd::Job& j, const float* const* in, uint8_t* const* out,
                    int32_t rows) {
    if (rows == 2)
      pairs_rows<2>(j, in, out);
    else
      pairs_rows<1>(j, in, out);
  }
};

}  // namespace

extern "C" {

void zrkutil_resize_u8_avx(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                           int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work) {
  resize_u8_simd::resize<Avx2>(src, src_pitch, src_size, dst, dst_pitch, dst_size, type, work);
}

void zrkutil_resize_u8_avx_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                              uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type,
                              void* work, int32_t threads, ZRKTHREAD_HANDLE pool) {
  resize_u8_simd::resize_mt<Avx2>(src, src_pitch, src_size, dst, dst_pitch, dst_size, type, work,
                                  threads, pool);
}

}  // extern "C"
