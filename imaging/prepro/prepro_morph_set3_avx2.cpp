// The set 3 x 3 bodies on 32-byte vectors (AVX2).
#include <immintrin.h>

#include "imaging/prepro/prepro_morph_binrows.h"

namespace {
// Declared ahead of the body's include, whose templates name Vec directly; the anonymous namespace
// keeps it apart from the other level's Vec.
struct Vec {
  using T = __m256i;
  static constexpr int N = 32;
  static T load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  static void store(uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
  static T max(T a, T b) { return _mm256_max_epu8(a, b); }
  static T min(T a, T b) { return _mm256_min_epu8(a, b); }
  static T ones() { return _mm256_set1_epi8(1); }
  static T zero() { return _mm256_setzero_si256(); }
  static T bit_or(T a, T b) { return _mm256_or_si256(a, b); }
  static bool above_1(T v) {
    // Clearing bit 0 leaves a byte nonzero only from 2 up: 1 becomes 0, 3 becomes 2.
    const T high = _mm256_andnot_si256(ones(), v);
    return !_mm256_testz_si256(high, high);
  }
  static T first(T v) { return _mm256_broadcastb_epi8(_mm256_castsi256_si128(v)); }
  // [prev[31], cur[0 .. 30]] and [cur[1 .. 31], next[0]].
  static T left(T prev, T cur) {
    // alignr shifts within each 128-bit half, so the permute first builds [prev high, cur low],
    // the 16 bytes before each half of cur.
    return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 15);
  }
  static T right(T cur, T next) {
    // Here [cur high, next low] supplies the bytes after each half.
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, next, 0x21), cur, 1);
  }
};
}  // namespace

#include "imaging/prepro/prepro_morph_set3_body.h"

namespace zrkprepro {
namespace morph {
ZRK_SET3_ENTRIES(avx2)
}  // namespace morph
}  // namespace zrkprepro
