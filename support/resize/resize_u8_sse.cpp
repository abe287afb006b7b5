// 8-bit resize, SSE4.2 build: 16 columns (four 4-float sums) per vertical
// step, then 4; four outputs per horizontal step.
#include "support/resize/resize_u8_simd.h"
#include "support/simd/simd_sse.h"

namespace {

struct Sse {
  // The float sums of the vertical pass.
  using F = zrk_simd::F32x4;
  static constexpr int32_t kBlock = 16;
  static constexpr int32_t kNarrow = 4;
  static constexpr int32_t kScalarWidth = 16;
  static constexpr bool kPairs = false;
  // The integer road of a factor of 2 in its 16-bit form only: 1080p linear
  // halving 0.84 -> 0.27 ms on one thread.
  static constexpr int32_t kHalve = resize_u8_simd::kHalfNarrow;
  // Two taps per byte multiply-add: 1080p halving, linear, 0.88 -> 0.84 ms.
  static constexpr bool kBytePairs = true;
  struct Acc {
    F::v v[4];
  };
  static void zero(Acc& a) {
    for (int k = 0; k < 4; ++k) a.v[k] = F::zero();
  }
  // Four bytes widened straight from memory per sum, as on the AVX2 road: no
  // byte shifts on the shuffle port.
  static __m128 widen4(const uint8_t* p) {
    int32_t four;
    memcpy(&four, p, 4);
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
  }
  // Exactly 16 bytes are read.
  static void madd(Acc& a, const uint8_t* p, float w) {
    const F::v wv = F::set1(w);
    const F::v f0 = widen4(p);
    const F::v f1 = widen4(p + 4);
    const F::v f2 = widen4(p + 8);
    const F::v f3 = widen4(p + 12);
    a.v[0] = F::add(a.v[0], F::mul(f0, wv));
    a.v[1] = F::add(a.v[1], F::mul(f1, wv));
    a.v[2] = F::add(a.v[2], F::mul(f2, wv));
    a.v[3] = F::add(a.v[3], F::mul(f3, wv));
  }
  static void store(float* out, const Acc& a) {
    for (int k = 0; k < 4; ++k) F::storeu(out + 4 * k, a.v[k]);
  }
  // Exact 16-bit sums (see exact_shift): 16 columns as two 8-lane vectors.
  struct IAcc {
    __m128i v[2];
  };
  using IWeight = __m128i;
  static IWeight iweight(int16_t k) { return _mm_set1_epi16(k); }
  static void izero(IAcc& a) { a.v[0] = a.v[1] = _mm_setzero_si128(); }
  // Exactly 16 bytes are read.
  static void imadd(IAcc& a, const uint8_t* p, IWeight k) {
    const __m128i b0 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    const __m128i b1 =
        _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)));
    a.v[0] = _mm_add_epi16(a.v[0], _mm_mullo_epi16(b0, k));
    a.v[1] = _mm_add_epi16(a.v[1], _mm_mullo_epi16(b1, k));
  }
  // Weights k0, k1 as the signed byte pair of every 16-bit lane.
  static IWeight iweight2(int32_t k0, int32_t k1) {
    return _mm_set1_epi16((int16_t)(uint16_t)((uint8_t)k0 | ((uint32_t)(uint8_t)k1 << 8)));
  }
  // Two taps: bytes of p and q interleaved by column, one multiply-add of
  // the pairs. Exactly 16 bytes of each are read.
  static void imadd2(IAcc& a, const uint8_t* p, const uint8_t* q, IWeight k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    a.v[0] = _mm_add_epi16(a.v[0], _mm_maddubs_epi16(_mm_unpacklo_epi8(x, y), k));
    a.v[1] = _mm_add_epi16(a.v[1], _mm_maddubs_epi16(_mm_unpackhi_epi8(x, y), k));
  }
  static void istore16(int16_t* out, const IAcc& a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a.v[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), a.v[1]);
  }
  static void half_row(const resize_u8_simd::Job&, const int16_t*, uint8_t*) {}  // not used
  // 16-bit lanes for the narrow integer road (resize_u8_simd.h, split_row).
  using W = __m128i;
  static constexpr int32_t kW = 8;
  static W wload(const void* p) { return _mm_loadu_si128(reinterpret_cast<const W*>(p)); }
  static void wstore(void* p, W v) { _mm_storeu_si128(reinterpret_cast<W*>(p), v); }
  static W wzero() { return _mm_setzero_si128(); }
  static W wset(int16_t k) { return _mm_set1_epi16(k); }
  static W wadd(W a, W b) { return _mm_add_epi16(a, b); }
  static W wmul(W a, W b) { return _mm_mullo_epi16(a, b); }
  static W wand(W a, W b) { return _mm_and_si128(a, b); }
  static W whigh(W a) { return _mm_srli_epi16(a, 8); }
  // Per 16-bit lane: byte pair of a (unsigned) times byte pair of k (signed), summed.
  static W wmaddubs(W a, W k) { return _mm_maddubs_epi16(a, k); }
  static W wsra(W a, __m128i n) { return _mm_sra_epi16(a, n); }
  // 2 * kW bytes of a then b; kW bytes of a.
  static void wpack2(uint8_t* out, W a, W b) { wstore(out, _mm_packus_epi16(a, b)); }
  static void wpack1(uint8_t* out, W a) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, a));
  }
  static void istore(float* out, const IAcc& a, float scale) {
    const __m128 s = _mm_set1_ps(scale);
    for (int k = 0; k < 2; ++k) {
      const __m128i lo = _mm_cvtepi16_epi32(a.v[k]);
      const __m128i hi = _mm_cvtepi16_epi32(_mm_srli_si128(a.v[k], 8));
      _mm_storeu_ps(out + 8 * k, _mm_mul_ps(_mm_cvtepi32_ps(lo), s));
      _mm_storeu_ps(out + 8 * k + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), s));
    }
  }
  using Narrow = F::v;
  static Narrow narrow_zero() { return F::zero(); }
  // Exactly 4 bytes are read.
  static Narrow narrow_madd(Narrow a, const uint8_t* p, float w) {
    return F::add(a, F::mul(widen4(p), F::set1(w)));
  }
  static void narrow_store(float* out, Narrow a) { F::storeu(out, a); }
};

}  // namespace

extern "C" {

void zrkutil_resize_u8_sse(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                           int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type, void* work) {
  resize_u8_simd::resize<Sse>(src, src_pitch, src_size, dst, dst_pitch, dst_size, type, work);
}

void zrkutil_resize_u8_sse_mt(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                              uint8_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size, int32_t type,
                              void* work, int32_t threads, ZRKTHREAD_HANDLE pool) {
  resize_u8_simd::resize_mt<Sse>(src, src_pitch, src_size, dst, dst_pitch, dst_size, type, work,
                                 threads, pool);
}

}  // extern "C"
