// The set 3 x 3 bodies on 16-byte vectors (SSSE3, within the SSE4.2 road).
#include <tmmintrin.h>

#include "imaging/prepro/prepro_morph_binrows.h"

namespace {
// Gives the shared body its 16-byte operations; N also sets the narrowest row that body handles,
// as it returns without writing when w < 16.
struct Vec {
  using T = __m128i;
  static constexpr int N = 16;
  static T load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const T*>(p)); }
  static void store(uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<T*>(p), v); }
  static T max(T a, T b) { return _mm_max_epu8(a, b); }
  static T min(T a, T b) { return _mm_min_epu8(a, b); }
  static T ones() { return _mm_set1_epi8(1); }
  static T zero() { return _mm_setzero_si128(); }
  static T bit_or(T a, T b) { return _mm_or_si128(a, b); }
  static bool above_1(T v) {
    const T high = _mm_andnot_si128(ones(), v);
    // The mask has one bit per byte equal to zero, so 0xffff means no byte exceeded 1; a single 2
    // clears its bit.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(high, zero())) != 0xffff;
  }
  // An all-zero index vector makes each lane pick byte 0.
  static T first(T v) { return _mm_shuffle_epi8(v, _mm_setzero_si128()); }
  // [prev[15], cur[0 .. 14]] and [cur[1 .. 15], next[0]].
  static T left(T prev, T cur) { return _mm_alignr_epi8(cur, prev, 15); }
  // The second operand is the low half of the joined 32 bytes, so cur goes there and next[0]
  // enters at the top.
  static T right(T cur, T next) { return _mm_alignr_epi8(next, cur, 1); }
};
}  // namespace

#include "imaging/prepro/prepro_morph_set3_body.h"

namespace zrkprepro {
namespace morph {
ZRK_SET3_ENTRIES(sse)
}  // namespace morph
}  // namespace zrkprepro
