// Typed plane operations: one template per family, thin C entry points.
#include <string.h>

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/plane/zrk_plane.h"

namespace {

// Opaque elements: byte arrays, so that any alignment of the caller's plane is fine.
struct Bytes8 {
  unsigned char b[8];
};
struct Bytes16 {
  unsigned char b[16];
};

// Every template below calls this before it forms a row pointer or reads a plane set, so an empty
// size may come with null pointers. Negative extents count as empty too, which keeps the later
// casts of width and height to unsigned types free of wrapped values.
inline bool is_empty(ZRK_SIZE s) { return s.width <= 0 || s.height <= 0; }

template <typename T>
inline T* row_of(T* base, int32_t pitch, int32_t y) {
  // The pitch counts elements of T, not bytes, so for one-byte types the two coincide. The row
  // index is widened before the multiply: row 70000 at pitch 40000 is offset 2.8e9, beyond what 32
  // bits hold.
  return base + (ptrdiff_t)y * pitch;
}

// ---- fill -------------------------------------------------------------------

template <typename T>
void fill_plane(T value, T* dst, int32_t pitch, ZRK_SIZE size) {
  if (is_empty(size)) return;
  for (int32_t y = 0; y < size.height; ++y) {
    T* d = row_of(dst, pitch, y);
    // The compile-time branch is needed, not just quicker: the byte-block types have no conversion
    // to unsigned char, so the memset call must be discarded for them.
    if constexpr (sizeof(T) == 1) {
      memset(d, (unsigned char)value, (size_t)size.width);
    } else {
      // Only width elements are written; the gap up to the pitch keeps its old contents.
      for (int32_t x = 0; x < size.width; ++x) d[x] = value;
    }
  }
}

// ---- copy -------------------------------------------------------------------

// `channels` elements per pixel; each row is one block move.
template <typename T>
void copy_plane(const T* src, int32_t src_pitch, T* dst, int32_t dst_pitch, ZRK_SIZE size,
                int channels = 1) {
  if (is_empty(size)) return;
  // The width counts pixels while the pitch counts elements of T. With 11 pixels of three u8
  // channels a row moves 33 bytes, and the pitch has to cover those 33 elements.
  const size_t row_bytes = (size_t)size.width * (size_t)channels * sizeof(T);
  // Rows move one at a time from the top, and memmove lets a source row overlap its own
  // destination row.
  for (int32_t y = 0; y < size.height; ++y)
    memmove(row_of(dst, dst_pitch, y), row_of(src, src_pitch, y), row_bytes);
}

// ---- convert ----------------------------------------------------------------

struct NoClamp {
  // For pairs where the target's range covers the source's. The only change it can make to a value
  // is rounding, as when a large 32-bit integer becomes a float.
  template <typename D, typename S>
  static D apply(S v) {
    return (D)v;
  }
};

// Integer source into a narrower integer range.
struct IntClamp {
  // D's range must fit inside S, because both limits are expressed in S.
  template <typename D, typename S>
  static D apply(S v) {
    constexpr S lo = (S)std::numeric_limits<D>::min();
    constexpr S hi = (S)std::numeric_limits<D>::max();
    // The comparison happens at source width, before the cast. Casting first would drop high bits:
    // 256 to u8 would give 0, whereas the clamp gives 255.
    return (D)(v < lo ? lo : (v > hi ? hi : v));
  }
};

// Float into an integer range: below the bottom gives the bottom; not below
// the top (NaN included) gives the top; otherwise truncation. For s32 the top
// as float is 2^31, so every value that reaches the cast is in range.
struct FloatClamp {
  template <typename D, typename S>
  static D apply(S v) {
    constexpr S lo = (S)std::numeric_limits<D>::min();
    constexpr S hi = (S)std::numeric_limits<D>::max();
    // For unsigned targets this also catches small negatives: -0.99 to u8 is below 0 and returns 0
    // without reaching the cast.
    if (v < lo) return std::numeric_limits<D>::min();
    // Written as a negated "less than" because every comparison with NaN is false; "v >= hi" would
    // let NaN through to the cast, which is undefined. The integer limit is returned rather than
    // hi cast back, since for s32 hi is 2^31 and does not fit.
    if (!(v < hi)) return std::numeric_limits<D>::max();
    return (D)v;
  }
};

// The row loop is a type of its own so that one combination of source, target and clamp can swap
// in another body, as the specialization below does. The choice is made at compile time in
// convert_plane.
template <typename S, typename D, typename Clamp>
struct ConvertRow {
  static void run(const S* s, D* d, int32_t n) {
    for (int32_t x = 0; x < n; ++x) d[x] = Clamp::template apply<D>(s[x]);
  }
};

// s32 -> f32 eight at a time; the vector conversion rounds under the same mode
// as the scalar one, so the results are identical. Overlapping rows go element
// by element through byte copies: typed int and float accesses are assumed
// never to alias, which would let the compiler reorder them.
template <>
struct ConvertRow<int32_t, float, NoClamp> {
  static void run(const int32_t* s, float* d, int32_t n) {
    // The rows are compared as integer address ranges, end excluded; both element types are 4
    // bytes, so both ranges are n * 4 long.
    const uintptr_t sb = (uintptr_t)s, se = sb + (uintptr_t)n * 4;
    const uintptr_t db = (uintptr_t)d, de = db + (uintptr_t)n * 4;
    // Rows that merely touch (se == db) count as separate. With n = 29 and the destination three
    // elements later, the ranges are 0..116 and 12..128, neither test holds, and the byte-copy
    // loop runs. Identical addresses go there as well.
    if (!(se <= db || de <= sb)) {
      const unsigned char* sp = reinterpret_cast<const unsigned char*>(s);
      unsigned char* dp = reinterpret_cast<unsigned char*>(d);
      // The ascending order is part of the result when rows overlap: with the destination three
      // elements ahead, the float stored at x = 0 is read back as an integer at x = 3.
      for (int32_t x = 0; x < n; ++x) {
        int32_t v;
        memcpy(&v, sp + (size_t)x * 4, 4);
        const float f = (float)v;
        memcpy(dp + (size_t)x * 4, &f, 4);
      }
      return;
    }
    int32_t x = 0;
#if defined(__SSE2__)
    // Unaligned loads and stores are used because a row may start at any element. For n = 29 this
    // covers elements 0 to 23 and leaves 24 to 28 to the loop below.
    for (; x + 8 <= n; x += 8) {
      __m128i a = _mm_loadu_si128((const __m128i*)(s + x));
      __m128i b = _mm_loadu_si128((const __m128i*)(s + x + 4));
      _mm_storeu_ps(d + x, _mm_cvtepi32_ps(a));
      _mm_storeu_ps(d + x + 4, _mm_cvtepi32_ps(b));
    }
#endif
    // Finishes the last n % 8 elements, or does the whole row where SSE2 is not available.
    for (; x < n; ++x) d[x] = (float)s[x];
  }
};

// Each pitch counts elements of its own type, so equal pitches mean different byte strides when S
// and D differ in size.
template <typename S, typename D, typename Clamp = NoClamp>
void convert_plane(const S* src, int32_t src_pitch, D* dst, int32_t dst_pitch, ZRK_SIZE size) {
  if (is_empty(size)) return;
  for (int32_t y = 0; y < size.height; ++y)
    ConvertRow<S, D, Clamp>::run(row_of(src, src_pitch, y), row_of(dst, dst_pitch, y), size.width);
}

// ---- split (de-interleave, optionally widening) ---------------------------------

// The set is read only once the size is known not to be empty.
template <typename S, typename D, int C, typename Set>
void split_plane(const S* src, int32_t src_pitch, const Set* set, int32_t planes_pitch,
                 ZRK_SIZE size) {
  // The operand of sizeof is not evaluated, so a null set is still fine at this point.
  static_assert(sizeof(set->plane) / sizeof(set->plane[0]) == C, "set of C planes");
  if (is_empty(size)) return;
  D* out[C];
  // The typed plane pointers are fetched once, before any row is written. All C planes share
  // planes_pitch, counted in elements of D.
  for (int c = 0; c < C; ++c) out[c] = static_cast<D*>(set->plane[c]);
  for (int32_t y = 0; y < size.height; ++y) {
    const S* s = row_of(src, src_pitch, y);
    D* d[C];
    for (int c = 0; c < C; ++c) d[c] = row_of(out[c], planes_pitch, y);
    // Channel c of pixel x sits at x * C + c. With C = 3 and width 2, the row 1 2 3 4 5 6 becomes
    // the planes {1, 4}, {2, 5} and {3, 6}. The source pitch counts single elements, so it must be
    // at least width * C.
    for (int32_t x = 0; x < size.width; ++x)
      for (int c = 0; c < C; ++c) d[c][x] = (D)s[(ptrdiff_t)x * C + c];
  }
}

// ---- merge (interleave) -----------------------------------------------------------

template <typename T, int C, typename Set>
void merge_plane(const Set* set, int32_t planes_pitch, T* dst, int32_t dst_pitch, ZRK_SIZE size) {
  static_assert(sizeof(set->plane) / sizeof(set->plane[0]) == C, "set of C planes");
  if (is_empty(size)) return;
  const T* in[C];
  // The inputs are held as pointers to const, so the same plane may appear in the set more than
  // once; zrkutil_gray_to_c3_u8 relies on that.
  for (int c = 0; c < C; ++c) in[c] = static_cast<const T*>(set->plane[c]);
  for (int32_t y = 0; y < size.height; ++y) {
    T* d = row_of(dst, dst_pitch, y);
    const T* s[C];
    for (int c = 0; c < C; ++c) s[c] = row_of(in[c], planes_pitch, y);
    // The inverse of the split loop: element x of plane c lands at x * C + c, so the destination
    // pitch must cover width * C elements.
    for (int32_t x = 0; x < size.width; ++x)
      for (int c = 0; c < C; ++c) d[(ptrdiff_t)x * C + c] = s[c][x];
  }
}

uint64_t plane_bytes_128(ZRK_SIZE size) {
  // Must precede the multiply: -4 by -4 would otherwise come out as 16 and be rounded to 128
  // rather than give 0.
  if (is_empty(size)) return 0;
  const uint64_t n = (uint64_t)size.width * (uint64_t)size.height;  // < 2^62, no wrap
  // Adding 127 and clearing the low seven bits rounds up to a multiple of 128: 300 becomes 384,
  // 129 becomes 256, and 128 stays as it is.
  return (n + 127) & ~(uint64_t)127;
}

}  // namespace

extern "C" {

// ---- fill ----
void zrkutil_set_u8(uint8_t value, uint8_t* dst, int32_t pitch, ZRK_SIZE size) {
  fill_plane(value, dst, pitch, size);
}
void zrkutil_set_s16(int16_t value, int16_t* dst, int32_t pitch, ZRK_SIZE size) {
  fill_plane(value, dst, pitch, size);
}
void zrkutil_set_u16(uint16_t value, uint16_t* dst, int32_t pitch, ZRK_SIZE size) {
  fill_plane(value, dst, pitch, size);
}
void zrkutil_set_s32(int32_t value, int32_t* dst, int32_t pitch, ZRK_SIZE size) {
  fill_plane(value, dst, pitch, size);
}
void zrkutil_set_u32(uint32_t value, uint32_t* dst, int32_t pitch, ZRK_SIZE size) {
  fill_plane(value, dst, pitch, size);
}
void zrkutil_set_f32(float value, float* dst, int32_t pitch, ZRK_SIZE size) {
  fill_plane(value, dst, pitch, size);
}
void zrkutil_set_f64(double value, double* dst, int32_t pitch, ZRK_SIZE size) {
  fill_plane(value, dst, pitch, size);
}
// The value is turned into a byte block in the machine's own byte order, so dst need not be
// aligned for a 64-bit integer. The pitch counts 8-byte elements.
void zrkutil_set_64(uint64_t value, void* dst, int32_t pitch, ZRK_SIZE size) {
  Bytes8 v;
  memcpy(v.b, &value, sizeof v);
  fill_plane(v, static_cast<Bytes8*>(dst), pitch, size);
}
void zrkutil_set_128(const void* value, void* dst, int32_t pitch, ZRK_SIZE size) {
  // fill_plane makes the same check, but the 16 bytes behind value are read before it is called;
  // without this line an empty size with a null value would crash.
  if (is_empty(size)) return;
  Bytes16 v;
  memcpy(v.b, value, sizeof v);
  fill_plane(v, static_cast<Bytes16*>(dst), pitch, size);
}

// ---- copy ----
void zrkutil_copy_u8(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size) {
  copy_plane(src, src_pitch, dst, dst_pitch, size);
}
void zrkutil_copy_s16(const int16_t* src, int32_t src_pitch, int16_t* dst, int32_t dst_pitch,
                      ZRK_SIZE size) {
  copy_plane(src, src_pitch, dst, dst_pitch, size);
}
void zrkutil_copy_u16(const uint16_t* src, int32_t src_pitch, uint16_t* dst, int32_t dst_pitch,
                      ZRK_SIZE size) {
  copy_plane(src, src_pitch, dst, dst_pitch, size);
}
void zrkutil_copy_s32(const int32_t* src, int32_t src_pitch, int32_t* dst, int32_t dst_pitch,
                      ZRK_SIZE size) {
  copy_plane(src, src_pitch, dst, dst_pitch, size);
}
void zrkutil_copy_u32(const uint32_t* src, int32_t src_pitch, uint32_t* dst, int32_t dst_pitch,
                      ZRK_SIZE size) {
  copy_plane(src, src_pitch, dst, dst_pitch, size);
}
void zrkutil_copy_f32(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                      ZRK_SIZE size) {
  copy_plane(src, src_pitch, dst, dst_pitch, size);
}
void zrkutil_copy_f64(const double* src, int32_t src_pitch, double* dst, int32_t dst_pitch,
                      ZRK_SIZE size) {
  copy_plane(src, src_pitch, dst, dst_pitch, size);
}
void zrkutil_copy_64(const void* src, int32_t src_pitch, void* dst, int32_t dst_pitch,
                     ZRK_SIZE size) {
  copy_plane(static_cast<const Bytes8*>(src), src_pitch, static_cast<Bytes8*>(dst), dst_pitch,
             size);
}
void zrkutil_copy_128(const void* src, int32_t src_pitch, void* dst, int32_t dst_pitch,
                      ZRK_SIZE size) {
  copy_plane(static_cast<const Bytes16*>(src), src_pitch, static_cast<Bytes16*>(dst), dst_pitch,
             size);
}
// The width is in pixels and the pitches are in bytes, since the element type is u8.
void zrkutil_copy_c3_u8(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                        ZRK_SIZE size) {
  copy_plane(src, src_pitch, dst, dst_pitch, size, 3);
}

// ---- convert ----
#define ZRK_CONVERT(S_NAME, S, D_NAME, D, CLAMP)                                    \
  void zrkutil_convert_##S_NAME##_##D_NAME(const S* src, int32_t src_pitch, D* dst, \
                                           int32_t dst_pitch, ZRK_SIZE size) {      \
    convert_plane<S, D, CLAMP>(src, src_pitch, dst, dst_pitch, size);               \
  }

// The last argument follows the pair: NoClamp where the value widens or becomes floating point,
// IntClamp where s32 narrows, FloatClamp where f32 becomes an integer.
ZRK_CONVERT(u8, uint8_t, s16, int16_t, NoClamp)
ZRK_CONVERT(u8, uint8_t, u16, uint16_t, NoClamp)
ZRK_CONVERT(u8, uint8_t, s32, int32_t, NoClamp)
ZRK_CONVERT(u8, uint8_t, u32, uint32_t, NoClamp)
ZRK_CONVERT(u8, uint8_t, f32, float, NoClamp)
ZRK_CONVERT(u8, uint8_t, f64, double, NoClamp)
ZRK_CONVERT(s16, int16_t, s32, int32_t, NoClamp)
ZRK_CONVERT(s16, int16_t, f32, float, NoClamp)
ZRK_CONVERT(s16, int16_t, f64, double, NoClamp)
ZRK_CONVERT(u16, uint16_t, s32, int32_t, NoClamp)
ZRK_CONVERT(u16, uint16_t, u32, uint32_t, NoClamp)
ZRK_CONVERT(u16, uint16_t, f32, float, NoClamp)
ZRK_CONVERT(u16, uint16_t, f64, double, NoClamp)
ZRK_CONVERT(s32, int32_t, f32, float, NoClamp)
ZRK_CONVERT(u32, uint32_t, f32, float, NoClamp)
ZRK_CONVERT(s32, int32_t, s16, int16_t, IntClamp)
ZRK_CONVERT(s32, int32_t, u8, uint8_t, IntClamp)
ZRK_CONVERT(f32, float, s16, int16_t, FloatClamp)
ZRK_CONVERT(f32, float, u16, uint16_t, FloatClamp)
ZRK_CONVERT(f32, float, u8, uint8_t, FloatClamp)
ZRK_CONVERT(f32, float, s32, int32_t, FloatClamp)
#undef ZRK_CONVERT

// ---- convert and de-interleave ----
#define ZRK_CONVERT_C3(S_NAME, S, D_NAME, D)                                                       \
  void zrkutil_convert_c3_##S_NAME##_##D_NAME(                                                     \
      const S* src, int32_t src_pitch, const ZRK_PLANES3* dst, int32_t dst_pitch, ZRK_SIZE size) { \
    split_plane<S, D, 3>(src, src_pitch, dst, dst_pitch, size);                                    \
  }

ZRK_CONVERT_C3(u8, uint8_t, f32, float)
ZRK_CONVERT_C3(u8, uint8_t, f64, double)
ZRK_CONVERT_C3(s16, int16_t, f32, float)
ZRK_CONVERT_C3(s16, int16_t, f64, double)
ZRK_CONVERT_C3(u16, uint16_t, f32, float)
ZRK_CONVERT_C3(u16, uint16_t, f64, double)
ZRK_CONVERT_C3(s32, int32_t, f32, float)
ZRK_CONVERT_C3(u32, uint32_t, f32, float)
#undef ZRK_CONVERT_C3

// ---- interleave and de-interleave ----
void zrkutil_gray_to_c3_u8(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size) {
  // Merging the gray plane with itself three times; it is only read.
  uint8_t* gray = const_cast<uint8_t*>(src);
  // All three entries are the same pointer, so src_pitch serves as the common plane pitch and a
  // gray value g comes out as g, g, g.
  const ZRK_PLANES3 same{{gray, gray, gray}};
  merge_plane<uint8_t, 3>(&same, src_pitch, dst, dst_pitch, size);
}

// In both directions the packed side's pitch counts single elements, not pixels, while the planes'
// pitch counts elements of one plane.
#define ZRK_SPLIT_MERGE(NAME, T, C, SET)                                                        \
  void zrkutil_split_##NAME(const T* src, int32_t src_pitch, const SET* dst, int32_t dst_pitch, \
                            ZRK_SIZE size) {                                                    \
    split_plane<T, T, C>(src, src_pitch, dst, dst_pitch, size);                                 \
  }                                                                                             \
  void zrkutil_merge_##NAME(const SET* src, int32_t src_pitch, T* dst, int32_t dst_pitch,       \
                            ZRK_SIZE size) {                                                    \
    merge_plane<T, C>(src, src_pitch, dst, dst_pitch, size);                                    \
  }

// The c3_u8 and c3_u8_b pairs expand to the same code and differ in name only.
ZRK_SPLIT_MERGE(c3_u8, uint8_t, 3, ZRK_PLANES3)
ZRK_SPLIT_MERGE(c3_u8_b, uint8_t, 3, ZRK_PLANES3)
ZRK_SPLIT_MERGE(c2_u8, uint8_t, 2, ZRK_PLANES2)
ZRK_SPLIT_MERGE(c3_s16, int16_t, 3, ZRK_PLANES3)
ZRK_SPLIT_MERGE(c3_u16, uint16_t, 3, ZRK_PLANES3)
ZRK_SPLIT_MERGE(c3_s32, int32_t, 3, ZRK_PLANES3)
ZRK_SPLIT_MERGE(c3_u32, uint32_t, 3, ZRK_PLANES3)
ZRK_SPLIT_MERGE(c3_f32, float, 3, ZRK_PLANES3)
#undef ZRK_SPLIT_MERGE

// ---- sizes and small helpers ----
void zrkutil_plane_size_128(ZRK_SIZE size, uint64_t* bytes) { *bytes = plane_bytes_128(size); }

// The extra 128 bytes are added after rounding and for empty sizes too: 100 x 3 gives 512, and 0 x
// 10 gives 128.
void zrkutil_plane_size_128_plus(ZRK_SIZE size, uint64_t* bytes) {
  *bytes = plane_bytes_128(size) + 128;
}

// The size is stored as given, with no check for empty or negative extents.
void zrkutil_plane_info(ZRK_SIZE size, int32_t value, ZRK_PLANE_INFO* info) {
  info->width = size.width;
  info->height = size.height;
  info->value = value;
}

int32_t zrkutil_sum_i32(const int32_t* values, int32_t count) {
  if (count <= 0) return 0;
  // Unsigned lanes: the sum wraps modulo 2^32 like the 32-bit adds it stands for.
  uint32_t lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t i = 0;
  // Eight running sums take every eighth element each. Unsigned addition gives the same total in
  // any grouping, so splitting the work this way does not alter the result even when it wraps.
  for (; i + 8 <= count; i += 8)
    for (int k = 0; k < 8; ++k) lane[k] += (uint32_t)values[i + k];
  uint32_t sum = 0;
  for (int k = 0; k < 8; ++k) sum += lane[k];
  // Adds the elements left after the last full group of eight: for a count of 37, the lanes take
  // 32 and this loop takes 5.
  for (; i < count; ++i) sum += (uint32_t)values[i];
  return (int32_t)sum;
}

}  // extern "C"
