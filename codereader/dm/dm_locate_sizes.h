#pragma once
// Rectangular Data Matrix sizes from the module counts of the long and short
// sides and the aspect ratio r (short / long x 1000). Each returns a size
// index 25..30 or 0 and writes the long-side count where noted.
#include <stdint.h>

// Exact pairs; any other pair gives 0 and long_out 0.
int32_t dm_size_limits_b(int32_t long_count, int32_t short_count, int32_t* long_out);
// Long count trusted first, then the short count with r; index 0 leaves
// long_out unwritten.
int32_t dm_size_limits_a(int32_t long_count, int32_t short_count, int32_t ratio, int32_t* long_out);
// One count 0: the other with r decides; else 0 and long_out 0.
int32_t dm_size_limits_c(int32_t long_count, int32_t short_count, int32_t ratio, int32_t* long_out);
