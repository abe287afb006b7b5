#pragma once
// Small integer helpers of the 2-D decoders.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// -1 for a negative value, else 0 (a sign mask).
inline int32_t code2d_sign(int32_t v) { return v < 0 ? -1 : 0; }
// a / b rounded half away from zero ((a +- (b >> 1)) / b); 0 when b = 0. 32-bit wraps.
int32_t code2d_round_div(int32_t a, int32_t b);
int64_t code2d_round_div64(int64_t a, int64_t b);
uint64_t code2d_muladd64(uint64_t a, uint64_t b, uint64_t c);
// Significant bits: 0 for 0, 32 from 2^31.
uint32_t code2d_bit_length(uint32_t v);
// floor(sqrt(v)), bit by bit from 2^15 down.
uint32_t code2d_isqrt(uint32_t v);
// Differing bits of a and b, counting stops at limit (0 when limit < 1).
uint32_t code2d_hamming_bounded(uint32_t a, uint32_t b, int32_t limit);
// 1 when the pixel at (x >> 2, y >> 2), each clamped into the image, is non-zero.
int32_t code2d_quarter_px(const uint8_t* img, int32_t stride, Code2dSize size, int32_t x,
                          int32_t y);
// Inclusive summed-area table, `stride` elements per row in both.
void code2d_integral_image(const uint8_t* img, int32_t stride, Code2dSize size, uint32_t* sums);
// Bit matrix of rows of (width + 31) >> 5 words; sets rows top .. top + height - 1,
// columns left .. left + width - 1.
void code2d_set_bit_rect(uint32_t* bits, int32_t matrix_width, int32_t top, int32_t left,
                         int32_t height, int32_t width);
// a x + b y + c = 0 lines; status -1 and point (0, 0) when parallel.
void code2d_line_intersection(const int32_t l1[3], const int32_t l2[3], Code2dPoint* point,
                              int32_t* status);
// Corner opposite the longest side, the other two ordered by a cross product.
void code2d_order_triple(const Code2dPoint p[3], Code2dPoint* corner, Code2dPoint* first,
                         Code2dPoint* second);
// Stable exchange sorts: records of five i32 by field 2 then 3 ascending;
// records of eight i32 by field 4 descending, field 1 then field 0 ascending.
// Exchanges the x fields and the y fields of two points, each on its own, so
// that a holds the smaller of each.
void code2d_sort_pair(Code2dPoint* a, Code2dPoint* b);

void code2d_sort_points(int32_t* records, int32_t count);
void code2d_sort_candidates(int32_t* records, int32_t count);

// sqrt(x^2 + y^2) rounded, by CORDIC vectoring (within one unit).
uint32_t code2d_hypot(int32_t x, int32_t y);
// Line a x + b y + c = 0 through the means with the normal of the second
// moments, scaled to about `precision` bits.
void code2d_line_from_moments(int32_t mean_x, int32_t mean_y, int32_t sxx, int32_t sxy,
                              int32_t syy, int32_t precision, int32_t line[3]);
// Total-least-squares line through n >= 1 points (x, y pairs).
void code2d_fit_line_points(const int32_t* points, int32_t n, int32_t precision, int32_t line[3],
                            CodeRecgTraceWord* trace);
