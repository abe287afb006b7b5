// Bodies of the 8-bit point routines, written once and compiled per level:
// leaf_pixelops.cpp (portable), leaf_pixelops_sse.cpp (16-byte vectors),
// leaf_pixelops_avx2.cpp (32-byte vectors). The including file defines
// ZRK_POINT_NS, the namespace its copies land in. Each row runs the vector
// loop, then the scalar rule for the rest, so both give the same bytes.
// Without ZRK_POINT_NS only the road table is declared. No include guard on
// purpose: one copy per translation unit and level.
#include <stdint.h>
#include <string.h>

#include "support/zrk_types.h"

#ifndef ZRK_LEAF_POINT_ROADS
#define ZRK_LEAF_POINT_ROADS
// Two source planes and one destination, each a pointer followed by its own pitch in bytes, then
// the size shared by all three.
typedef void (*zrk_point2_fn)(const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t,
                              ZRK_SIZE);
// Source and pitch, the threshold value, destination and pitch, size.
typedef void (*zrk_point_thr_fn)(const uint8_t*, int32_t, uint8_t, uint8_t*, int32_t, ZRK_SIZE);
// One road: the routines of one instruction-set level.
struct ZrkPointRoad {
  // The order of these fields is a contract: the table at the end is filled by position, and the
  // eight two-plane entries share one type, so a swapped pair would still compile and run the
  // wrong rule.
  zrk_point2_fn add_sat, sub_sat, absdiff, max2, min2, and_bin, or_bin, xor_bin;
  zrk_point_thr_fn threshold_gt;
};
// One getter per level; each is defined by the translation unit that sets ZRK_POINT_ROAD_FN to its
// name.
const ZrkPointRoad* zrk_point_road_plain();
const ZrkPointRoad* zrk_point_road_sse();
const ZrkPointRoad* zrk_point_road_avx2();
#endif

#ifdef ZRK_POINT_NS
#if defined(__AVX2__)
#include <immintrin.h>
// Since a pixel is one byte, this is at once the vector size, the loop step and the smallest row
// width that enters the vector loop.
#define ZRK_POINT_VEC 32
#elif defined(__SSE4_2__)
#include <nmmintrin.h>
#define ZRK_POINT_VEC 16
#else
// Zero compiles out V, the vec twins and the vector loops, leaving px to produce every pixel.
#define ZRK_POINT_VEC 0
#endif

namespace ZRK_POINT_NS {

#if ZRK_POINT_VEC == 32
// Both branches define the same set of wrapper names, so the rules below are written once; a
// wrapper added here needs a counterpart in the 16-byte set.
typedef __m256i V;
// Unaligned loads and stores are used because row starts depend on the caller's pointer and pitch.
static inline V vload(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
static inline void vstore(uint8_t* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
static inline V vadds(V a, V b) { return _mm256_adds_epu8(a, b); }
static inline V vsubs(V a, V b) { return _mm256_subs_epu8(a, b); }
static inline V vmax(V a, V b) { return _mm256_max_epu8(a, b); }
static inline V vmin(V a, V b) { return _mm256_min_epu8(a, b); }
static inline V vor(V a, V b) { return _mm256_or_si256(a, b); }
static inline V vand(V a, V b) { return _mm256_and_si256(a, b); }
static inline V vxor(V a, V b) { return _mm256_xor_si256(a, b); }
static inline V vandnot(V a, V b) { return _mm256_andnot_si256(a, b); }  // ~a & b
static inline V veq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
static inline V vzero() { return _mm256_setzero_si256(); }
// All bits set serves as the operand that turns vandnot into a plain NOT.
static inline V vones() { return _mm256_set1_epi8((char)0xFF); }
static inline V vset(uint8_t v) { return _mm256_set1_epi8((char)v); }
#elif ZRK_POINT_VEC == 16
typedef __m128i V;
static inline V vload(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
static inline void vstore(uint8_t* p, V v) { _mm_storeu_si128((__m128i*)p, v); }
static inline V vadds(V a, V b) { return _mm_adds_epu8(a, b); }
static inline V vsubs(V a, V b) { return _mm_subs_epu8(a, b); }
static inline V vmax(V a, V b) { return _mm_max_epu8(a, b); }
static inline V vmin(V a, V b) { return _mm_min_epu8(a, b); }
static inline V vor(V a, V b) { return _mm_or_si128(a, b); }
static inline V vand(V a, V b) { return _mm_and_si128(a, b); }
static inline V vxor(V a, V b) { return _mm_xor_si128(a, b); }
static inline V vandnot(V a, V b) { return _mm_andnot_si128(a, b); }
static inline V veq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
static inline V vzero() { return _mm_setzero_si128(); }
static inline V vones() { return _mm_set1_epi8((char)0xFF); }
static inline V vset(uint8_t v) { return _mm_set1_epi8((char)v); }
#endif

// Per-pixel rules on values widened to int, and their vector twins.
struct AddSat {
  // The sum is formed in int, so it cannot wrap before the test: 200 + 100 gives 300 and is stored
  // as 255.
  static uint8_t px(int a, int b) { return (uint8_t)(a + b > 255 ? 255 : a + b); }
#if ZRK_POINT_VEC
  static V vec(V a, V b) { return vadds(a, b); }
#endif
};
struct SubSat {
  // 10 - 30 is -20 in int and is stored as 0, which matches the unsigned saturating subtract in
  // vec.
  static uint8_t px(int a, int b) { return (uint8_t)(a - b < 0 ? 0 : a - b); }
#if ZRK_POINT_VEC
  static V vec(V a, V b) { return vsubs(a, b); }
#endif
};
struct AbsDiff {
  static uint8_t px(int a, int b) { return (uint8_t)(a > b ? a - b : b - a); }
#if ZRK_POINT_VEC
  // One of the two saturated differences is zero in each lane, so OR joins them into the distance:
  // for 10 and 200 they are 0 and 190, giving 190.
  static V vec(V a, V b) { return vor(vsubs(a, b), vsubs(b, a)); }
#endif
};
struct Max2 {
  static uint8_t px(int a, int b) { return (uint8_t)(a > b ? a : b); }
#if ZRK_POINT_VEC
  static V vec(V a, V b) { return vmax(a, b); }
#endif
};
struct Min2 {
  static uint8_t px(int a, int b) { return (uint8_t)(a < b ? a : b); }
#if ZRK_POINT_VEC
  static V vec(V a, V b) { return vmin(a, b); }
#endif
};
struct AndBin {
  // Inputs count as true when nonzero, not only when 255, and the result is strictly 0 or 255.
  static uint8_t px(int a, int b) { return (a != 0 && b != 0) ? 255 : 0; }
#if ZRK_POINT_VEC
  // The equality masks mark zero lanes; a lane where either input is zero has its mask inverted to
  // 0. For 5 and 0 the masks are 00 and FF, their OR is FF, and the result is 0.
  static V vec(V a, V b) { return vandnot(vor(veq(a, vzero()), veq(b, vzero())), vones()); }
#endif
};
struct OrBin {
  static uint8_t px(int a, int b) { return (a != 0 || b != 0) ? 255 : 0; }
#if ZRK_POINT_VEC
  // Here both inputs must be zero to clear the lane, hence AND of the masks before the inversion.
  static V vec(V a, V b) { return vandnot(vand(veq(a, vzero()), veq(b, vzero())), vones()); }
#endif
};
struct XorBin {
  static uint8_t px(int a, int b) { return ((a != 0) == (b != 0)) ? 0 : 255; }
#if ZRK_POINT_VEC
  // No inversion is needed: the two zero masks differ exactly when one input is zero and the other
  // is not, and their XOR is then already FF.
  static V vec(V a, V b) { return vxor(veq(a, vzero()), veq(b, vzero())); }
#endif
};

// The vector loop may run when the destination row either is a source row
// (each lane is read before it is written) or shares no byte with it; any
// other overlap goes pixel by pixel, which reads each pixel before writing it.
static inline bool rows_apart(const uint8_t* d, const uint8_t* s, int32_t w) {
  // Compared as integers because ordering pointers into unrelated buffers is not defined by the
  // language.
  uintptr_t dp = (uintptr_t)d, sp = (uintptr_t)s;
  // With w = 100, rows at 1000 and 1100 are apart, rows at 1000 and 1050 are not, and equal
  // addresses pass by the first test.
  return dp == sp || dp + (uintptr_t)w <= sp || sp + (uintptr_t)w <= dp;
}

// Shared row walker: Op supplies px and, on vector levels, vec, and the two must agree for every
// byte pair because the row width decides which one handles a pixel.
template <class Op>
static void two_plane(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                      int32_t cp, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  // An empty or negative size returns before any pointer is used.
  if (w < 1 || h < 1) return;
  for (int32_t y = 0; y < h; ++y) {
    // The row index is widened before the multiply so that a large plane's offset is not computed
    // in 32 bits; the pitch, not the width, separates rows.
    const uint8_t* ra = a + (ptrdiff_t)y * ap;
    const uint8_t* rb = b + (ptrdiff_t)y * bp;
    uint8_t* rc = c + (ptrdiff_t)y * cp;
    // x carries over from the vector loop to the scalar one: a row of 100 pixels does 0 to 95 in
    // vectors of 32 or 16 and the last 4 singly.
    int32_t x = 0;
#if ZRK_POINT_VEC
    // The destination is tested against both sources, since an overlap with either one would let a
    // stored vector change pixels not yet loaded.
    if (w >= ZRK_POINT_VEC && rows_apart(rc, ra, w) && rows_apart(rc, rb, w)) {
      for (; x + ZRK_POINT_VEC <= w; x += ZRK_POINT_VEC)
        vstore(rc + x, Op::vec(vload(ra + x), vload(rb + x)));
    }
#endif
    // Handles the tail, and the whole row when it is narrower than a vector or overlaps a source.
    for (; x < w; ++x) rc[x] = Op::px(ra[x], rb[x]);
  }
}

static void add_sat(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                    int32_t cp, ZRK_SIZE s) {
  // The wrappers give each instantiation the plain signature that the road table stores.
  two_plane<AddSat>(a, ap, b, bp, c, cp, s);
}
static void sub_sat(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                    int32_t cp, ZRK_SIZE s) {
  two_plane<SubSat>(a, ap, b, bp, c, cp, s);
}
static void absdiff(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                    int32_t cp, ZRK_SIZE s) {
  two_plane<AbsDiff>(a, ap, b, bp, c, cp, s);
}
static void max2(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                 int32_t cp, ZRK_SIZE s) {
  two_plane<Max2>(a, ap, b, bp, c, cp, s);
}
static void min2(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                 int32_t cp, ZRK_SIZE s) {
  two_plane<Min2>(a, ap, b, bp, c, cp, s);
}
static void and_bin(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                    int32_t cp, ZRK_SIZE s) {
  two_plane<AndBin>(a, ap, b, bp, c, cp, s);
}
static void or_bin(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                   int32_t cp, ZRK_SIZE s) {
  two_plane<OrBin>(a, ap, b, bp, c, cp, s);
}
static void xor_bin(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* c,
                    int32_t cp, ZRK_SIZE s) {
  two_plane<XorBin>(a, ap, b, bp, c, cp, s);
}

// dst = 255 where src > t: lanes where max(p, t) == p and p != t.
static void threshold_gt(const uint8_t* src, int32_t sp, uint8_t t, uint8_t* dst, int32_t dp,
                         ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
#if ZRK_POINT_VEC
  // The threshold is spread over all lanes once, outside the row loop.
  const V vt = vset(t);
#endif
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* rs = src + (ptrdiff_t)y * sp;
    uint8_t* rd = dst + (ptrdiff_t)y * dp;
    int32_t x = 0;
#if ZRK_POINT_VEC
    if (w >= ZRK_POINT_VEC && rows_apart(rd, rs, w)) {
      for (; x + ZRK_POINT_VEC <= w; x += ZRK_POINT_VEC) {
        const V p = vload(rs + x);
        // This form uses unsigned max because these levels have no unsigned byte greater-than.
        // With t = 100, pixel 100 passes the max test but is removed by the equality mask, while
        // 101 becomes 255; t = 255 yields all zeros.
        vstore(rd + x, vandnot(veq(p, vt), veq(vmax(p, vt), p)));
      }
    }
#endif
    for (; x < w; ++x) rd[x] = rs[x] > t ? 255 : 0;
  }
}

}  // namespace ZRK_POINT_NS

// The routines are static to their translation unit, so this getter is how other units reach them.
const ZrkPointRoad* ZRK_POINT_ROAD_FN() {
  using namespace ZRK_POINT_NS;
  // Function-local static storage: the returned pointer stays valid for the whole run and the
  // caller does not own it.
  static const ZrkPointRoad road = {add_sat, sub_sat, absdiff, max2,        min2,
                                    and_bin, or_bin,  xor_bin, threshold_gt};
  return &road;
}
#endif  // ZRK_POINT_NS
