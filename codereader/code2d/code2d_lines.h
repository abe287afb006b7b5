#pragma once
// Lines of the QR geometry: triangle order, magnitudes, integer line fits,
// intersections and digital lines. Lines are a x + b y + c = 0 as int32[3].
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// out[0] the corner opposite the longest side (A), then B and C with
// (B - A) x (C - A) >= 0.
void code2d_order_triangle(const Code2dPoint p[3], Code2dPoint out[3]);
// sqrt(a^2 + b^2) within one unit, without floating point.
uint32_t code2d_hypot_cordic(int32_t a, int32_t b);
// Total-least-squares line through n >= 1 points (x, y pairs), normal scaled
// to about `precision` bits.
void code2d_fit_line_tls(const int32_t* points, int32_t n, int32_t precision, int32_t line[3]);
// 0 and the rounded intersection, or -1 (point untouched) for parallel lines.
int32_t code2d_intersect_lines(const int32_t l1[3], const int32_t l2[3], Code2dPoint* point);
// Digital line from a to b inclusive: appends the pixels inside the image
// until the list holds ((w + h) >> 1) - 1 points; *count is in/out.
void code2d_append_line_pixels(Code2dSize size, Code2dPoint a, Code2dPoint b,
                               Code2dPoint* list, int32_t* count);
// The pixels of value 255 on the digital line from a to b (no limit: the
// list needs room for max(|dx|, |dy|) + 1 points); returns how many.
int32_t code2d_collect_set_pixels(const uint8_t* img, int32_t stride, Code2dSize size,
                                  Code2dPoint a, Code2dPoint b, Code2dPoint* list);
// Set pixels (value 255) on the digital line from a to b, counting stops at limit.
int32_t code2d_count_set_pixels(const uint8_t* img, int32_t stride, Code2dSize size,
                                Code2dPoint a, Code2dPoint b, int32_t limit);
