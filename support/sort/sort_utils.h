#pragma once
// In-place sorting, selection and order statistics over plain arrays, one
// routine per element type and order (no comparison callbacks). Indices are
// 32-bit signed. Ranges: sort, heap sort, insertion sort, make-heap and the
// sift-down bounds are half-open [lo, hi); partition and select are
// inclusive [lo, hi]; partial sort takes (a, first, n, k), the n elements
// from index first. Nothing is allocated.
//
// Every routine stays inside the range it is given, whatever the counts: an
// empty or reversed range does nothing, and the index-returning routines then
// return -1. NaN values give an unspecified order but no access outside the
// range.
//
// Element suffixes: _i16 _u16 _f32 _i32 _u32 _f64 (all families) and _u8
// (make heap, sift down, insertion sort, partial sort, swap); _desc marks the
// descending order.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Families present for i16 u16 f32 i32 u32 f64.
#define ZRKCNN_SORT_DECLARE_WIDE(S, T)                                                     \
  /* Introsort: depth 2·floor(log2 n), ranges of up to 64 left to one final */           \
  /* insertion sort, heap sort when the depth runs out. */                                \
  void zrkcnn_sort_##S(T* a, int32_t lo, int32_t hi);                                     \
  void zrkcnn_sort_##S##_desc(T* a, int32_t lo, int32_t hi);                              \
  void zrkcnn_introsort_loop_##S(T* a, int32_t lo, int32_t hi, int32_t depth);            \
  void zrkcnn_introsort_loop_##S##_desc(T* a, int32_t lo, int32_t hi, int32_t depth);     \
  void zrkcnn_heap_sort_##S(T* a, int32_t lo, int32_t hi);                                \
  void zrkcnn_heap_sort_##S##_desc(T* a, int32_t lo, int32_t hi);                         \
  /* k-th smallest (1-based) of [lo, hi]; returns lo + k - 1, where that value */         \
  /* now sits with no larger value before it and no smaller value after it. */            \
  /* k outside 1 .. hi - lo + 1 returns -1 and changes nothing. */                        \
  int32_t zrkcnn_select_##S(T* a, int32_t lo, int32_t hi, int32_t k);                     \
  /* Tukey's ninther of [lo, hi] around mid (sample indices kept in [lo, hi]). */         \
  int32_t zrkcnn_ninther_##S(const T* a, int32_t lo, int32_t mid, int32_t hi);            \
  /* Index of the median of a[i], a[j], a[k] (with ties, possibly another). */            \
  int32_t zrkcnn_median3_##S(const T* a, int32_t i, int32_t j, int32_t k);                \
  /* Moves a[pivot] to its place m in [lo, hi] and returns m: before m the */             \
  /* values are < pivot (_desc: >=), after it >= (_desc: <=). A pivot */                  \
  /* outside [lo, hi] returns -1 and changes nothing. */                                  \
  int32_t zrkcnn_partition_##S(T* a, int32_t lo, int32_t hi, int32_t pivot);              \
  int32_t zrkcnn_partition_##S##_desc(T* a, int32_t lo, int32_t hi, int32_t pivot);

// Families present for all seven types.
#define ZRKCNN_SORT_DECLARE_ALL(S, T)                                                      \
  /* Max-heap (_desc: min-heap) of [lo, hi), children of i at lo + 2(i - lo) + 1, +2. */  \
  void zrkcnn_make_heap_##S(T* a, int32_t lo, int32_t hi);                                \
  void zrkcnn_make_heap_##S##_desc(T* a, int32_t lo, int32_t hi);                         \
  /* Sifts a[i] down within the heap [lo, hi); nothing when i is outside it. */           \
  void zrkcnn_sift_down_##S(T* a, int32_t i, int32_t lo, int32_t hi);                     \
  void zrkcnn_sift_down_##S##_desc(T* a, int32_t i, int32_t lo, int32_t hi);              \
  /* Stable. */                                                                           \
  void zrkcnn_insertion_sort_##S(T* a, int32_t lo, int32_t hi);                           \
  void zrkcnn_insertion_sort_##S##_desc(T* a, int32_t lo, int32_t hi);                    \
  /* b = a + first: b[0..k) receives the k smallest (_desc: largest) values of */         \
  /* b[0..n) in order, b[k..n) is left as it was; values displaced from the heap */       \
  /* are overwritten, not kept. Nothing unless 1 <= k <= n. */                            \
  void zrkcnn_partial_sort_##S(T* a, int32_t first, int32_t n, int32_t k);                \
  void zrkcnn_partial_sort_##S##_desc(T* a, int32_t first, int32_t n, int32_t k);         \
  void zrkcnn_swap_##S(T* a, int32_t i, int32_t j);

ZRKCNN_SORT_DECLARE_WIDE(i16, int16_t)
ZRKCNN_SORT_DECLARE_WIDE(u16, uint16_t)
ZRKCNN_SORT_DECLARE_WIDE(f32, float)
ZRKCNN_SORT_DECLARE_WIDE(i32, int32_t)
ZRKCNN_SORT_DECLARE_WIDE(u32, uint32_t)
ZRKCNN_SORT_DECLARE_WIDE(f64, double)

ZRKCNN_SORT_DECLARE_ALL(i16, int16_t)
ZRKCNN_SORT_DECLARE_ALL(u16, uint16_t)
ZRKCNN_SORT_DECLARE_ALL(f32, float)
ZRKCNN_SORT_DECLARE_ALL(i32, int32_t)
ZRKCNN_SORT_DECLARE_ALL(u32, uint32_t)
ZRKCNN_SORT_DECLARE_ALL(f64, double)
ZRKCNN_SORT_DECLARE_ALL(u8, uint8_t)

// Byte order statistics through a 256-bin histogram.

// Median of a width × height region (rows `stride` bytes apart): for an odd
// count the middle value, for an even one (lower + upper + 1) / 2; 0 for an
// empty region or one of more than 2^31 - 1 pixels. `counts` (256 entries) is
// cleared and filled by the routine; a NULL table uses one of its own.
void zrkcnn_median_u8(const uint8_t* src, uint8_t* out, int32_t stride, ZRK_SIZE size,
                      int32_t* counts);
// The same over a[lo..hi).
void zrkcnn_median_range_u8(const uint8_t* a, uint8_t* out, int32_t lo, int32_t hi,
                            int32_t* counts);
// k-th smallest (1-based) of a[lo..hi); nothing written unless 1 <= k <= hi - lo.
void zrkcnn_kth_smallest_u8(const uint8_t* a, uint8_t* out, int32_t lo, int32_t hi, int32_t k);
// The min(n, hi - lo) smallest values of a[lo..hi) ascending (largest:
// descending), written to a[0..). The range must not start before index 0.
void zrkcnn_smallest_u8(uint8_t* a, int32_t lo, int32_t hi, int32_t n);
void zrkcnn_largest_u8(uint8_t* a, int32_t lo, int32_t hi, int32_t n);
// The values of a[lo..hi) ascending / descending, written to a[0 .. hi - lo).
void zrkcnn_counting_sort_u8(uint8_t* a, int32_t lo, int32_t hi);
void zrkcnn_counting_sort_u8_desc(uint8_t* a, int32_t lo, int32_t hi);

// First i in [start, end) with counts[i] != 0 at which *running, increased by
// every non-zero count on the way, exceeds limit; start when there is none.
// *running saturates at INT32_MAX.
int32_t zrkcnn_histogram_walk(const int32_t* counts, int32_t start, int32_t end, int32_t* running,
                              int32_t limit);
// floor(log2 n); 0 for n <= 1.
int32_t zrkcnn_floor_log2(int32_t n);

#ifdef __cplusplus
}
#endif
