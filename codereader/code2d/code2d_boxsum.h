#pragma once
// Box sums and small image filters of the QR locating steps: image halving,
// 7 x 7 box sums of a 32-bit map, near-duplicate points, and the 3 x 3
// minority / majority clean-up of binary (0/255) images.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// out (stride / 2 per row) = mean of horizontal pixel pairs of every second row.
void code2d_halve_image(const uint8_t* img, int32_t stride, Code2dSize size, uint8_t* out,
                        CodeRecgTraceWord* trace);
// out(x, y) = sum of the 7 x 7 square around (x, y) for rows 3 .. h - 5 and
// columns 3 .. w - 4; every other cell keeps its input. colsum: w values.
void code2d_box7_sum(const uint32_t* map, Code2dSize size, int32_t stride, uint32_t* colsum,
                     uint32_t* out, CodeRecgTraceWord* trace);
// Drops every point within 1 px (both axes) of an earlier kept point; order kept.
void code2d_dedupe_points(Code2dPoint* list, Code2dPoint* scratch, int32_t* count);
// Copy, then interior pixels with fewer than four set neighbours cleared
// (minority) or with more than four set (majority); stride = width.
void code2d_clear_minority(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
void code2d_fill_majority(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
