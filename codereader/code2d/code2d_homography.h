#pragma once
// Integer projective map from a destination quad to a symbol's corners, and
// the warps that resample a symbol through it. Outputs are packed.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// (m, m), (W - m - 1, m), (m, H - m - 1), (W - m - 1, H - m - 1).
void code2d_inner_quad(Code2dSize size, int32_t margin, Code2dQuad* quad);

// Products wrap as 32-bit values (computed unsigned); no failure.
void code2d_compute_homography(const Code2dQuad* dst, const Code2dQuad* src, CodeHomography* out,
                               CodeRecgTraceWord* trace);

// Bilinear, edge clamped.
void code2d_warp_perspective(const uint8_t* src, int32_t stride, Code2dSize src_size,
                             const CodeHomography* map, Code2dSize out_size, uint8_t* out);
// Bilinear, 0 outside.
void code2d_warp_perspective_b(const uint8_t* src, int32_t stride, Code2dSize src_size,
                               const CodeHomography* map, Code2dSize out_size, uint8_t* out);
// Source pixel of destination pixel (x, y): rounded division, 32-bit
// wrapping sums, a zero divisor gives (0, 0); clamped to the source.
Code2dPoint code2d_map_pixel_rounded(const CodeHomography* map, int32_t x, int32_t y,
                                     Code2dSize src_size);
// Nearest pixel with rounding; writes only the bottom-right 90 x 90 pixels.
void code2d_warp_perspective_c(const uint8_t* src, int32_t stride, Code2dSize src_size,
                               const CodeHomography* map, Code2dSize out_size, uint8_t* out);
