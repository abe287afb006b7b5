// Sorts of sample values. The pivot choice (median of nine), the heap-sort
// fallback, the insertion passes and the counting sort are the engines'
// shared routines; only the partition is this sort's own: its scans stop one
// short of each end of the range, which can leave one element on the wrong
// side of the pivot, and the final insertion pass repairs that.
#include "grading/analysis/symverify_sort.h"

#include "support/sort/sort_utils.h"

namespace {

constexpr int32_t kSmallRange = 64;  // ranges this short are left to the insertion pass

inline void swap_at(float* a, int32_t i, int32_t j) {
  const float t = a[i];
  a[i] = a[j];
  a[j] = t;
}

// Pivot at a[end - 1]; returns the place it is moved to. end - first > 64.
int32_t partition(float* a, int32_t first, int32_t end) {
  const float v = a[end - 1];
  int32_t i = first - 1, j = end - 1;
  for (;;) {
    ++i;
    while (a[i] < v && i < end - 2) ++i;
    do {
      --j;
    } while (a[j] >= v && j > first + 1);
    if (i >= j) break;
    swap_at(a, i, j);
  }
  swap_at(a, i, end - 1);
  return i;
}

}  // namespace

extern "C" {

void symverify_introsort_f32_part(float* values, int32_t first, int32_t end, int32_t depth) {
  // Recursion takes the right part only and spends one unit of depth per
  // level, so the stack is bounded by the budget.
  while ((int64_t)end - first > kSmallRange) {
    if (depth <= 0) {
      zrkcnn_heap_sort_f32(values, first, end);
      return;
    }
    --depth;
    const int32_t n = end - first;
    const int32_t pivot = zrkcnn_ninther_f32(values, first, first + n / 2, end - 1);
    swap_at(values, pivot, end - 1);
    const int32_t p = partition(values, first, end);
    symverify_introsort_f32_part(values, p, end, depth);
    end = p;
  }
}

void symverify_introsort_f32(float* values, int32_t first, int32_t end) {
  const int64_t n = (int64_t)end - first;
  if (n < 2) return;
  symverify_introsort_f32_part(values, first, end, 2 * zrkcnn_floor_log2((int32_t)n));
  zrkcnn_insertion_sort_f32(values, first, end);
}

void symverify_sort_floats(float* values, uint32_t n) {
  if (n > (uint32_t)INT32_MAX) return;  // positions are 32-bit
  symverify_introsort_f32(values, 0, (int32_t)n);
}

void symverify_counting_sort_u8(uint8_t* bytes, int32_t first, int32_t end) {
  zrkcnn_counting_sort_u8(bytes, first, end);
}

void symverify_sort_bytes(uint8_t* bytes, int32_t n) {
  if (n > kSmallRange)
    symverify_counting_sort_u8(bytes, 0, n);
  else
    zrkcnn_insertion_sort_u8(bytes, 0, n);
}

}  // extern "C"
