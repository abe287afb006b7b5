// 8-bit resize, AVX2 build (byte widening needs AVX2): 32 columns (four
// 8-float sums) per vertical step. The entry points keep the AVX names.
#include "support/resize/resize_u8_simd.h"

namespace {

struct Avx2 {
  static constexpr int32_t kBlock = 32;
  static constexpr int32_t kScalarWidth = 32;
  // Last row (every row on the pool road): (width - 24) rounded down to 32.
  static int32_t shortened_columns(int32_t width) {
    return width >= 56 ? (width - 24) & ~31 : 0;
  }
  struct Acc {
    __m256 v[4];
  };
  static void zero(Acc& a) {
    for (int k = 0; k < 4; ++k) a.v[k] = _mm256_setzero_ps();
  }
  // Exactly 32 bytes are read.
  static void madd(Acc& a, const uint8_t* p, float w) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m128i lo = _mm256_castsi256_si128(b);
    const __m128i hi = _mm256_extracti128_si256(b, 1);
    const __m256 wv = _mm256_set1_ps(w);
    const __m256 f0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(lo));
    const __m256 f1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)));
    const __m256 f2 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(hi));
    const __m256 f3 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)));
    a.v[0] = _mm256_add_ps(a.v[0], _mm256_mul_ps(f0, wv));
    a.v[1] = _mm256_add_ps(a.v[1], _mm256_mul_ps(f1, wv));
    a.v[2] = _mm256_add_ps(a.v[2], _mm256_mul_ps(f2, wv));
    a.v[3] = _mm256_add_ps(a.v[3], _mm256_mul_ps(f3, wv));
  }
  static void store(float* out, const Acc& a) {
    for (int k = 0; k < 4; ++k) _mm256_storeu_ps(out + 8 * k, a.v[k]);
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
