#pragma once
// In-place ascending sorts of small samples: floats by introsort (median of
// nine, heap-sort fallback, one final insertion pass), bytes by insertion
// (64 or fewer) or counting. Ranges are [first, end). Nothing is allocated.
// The order of NaN values is unspecified (callers pass finite values).
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// values[0, n); a count above INT32_MAX sorts nothing (positions are 32-bit).
void symverify_sort_floats(float* values, uint32_t n);
void symverify_introsort_f32(float* values, int32_t first, int32_t end);
// Orders [first, end) down to pieces of at most 64 elements, which the
// caller's final insertion pass finishes; depth partition steps at most, then
// the rest is heap-sorted.
void symverify_introsort_f32_part(float* values, int32_t first, int32_t end, int32_t depth);
void symverify_sort_bytes(uint8_t* bytes, int32_t n);
// Counts bytes[first, end) and writes them back ascending from bytes[0];
// nothing for first < 0.
void symverify_counting_sort_u8(uint8_t* bytes, int32_t first, int32_t end);

#ifdef __cplusplus
}
#endif
