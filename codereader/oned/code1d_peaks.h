#pragma once
// Checks on the position-score rows of a list read-out: each symbol should
// peak once, and the symbols should lie in reading order along the strip.
#include <stdint.h>

// Rows of `width` bytes (at least 64). 1 passes, 0 fails.
int32_t code1d_peak_check(const uint8_t* rows, int32_t count, int32_t width);
// Over all rows but the last; also every position among rows 1..count-3 must
// not exceed the next one's. `positions` receives count entries.
int32_t code1d_peak_order_check(const uint8_t* rows, int32_t count, int32_t width,
                                int32_t* positions);
