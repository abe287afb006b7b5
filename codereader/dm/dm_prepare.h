#pragma once
// Preparation of the upright resampled Data Matrix image: the sampling quad of
// a corner set, the print-growth ratios of the two clock edges, and the grey
// pre-filter they select.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/dm/dm_sizes.h"

// Destination: code2d_inner_quad(size, margin); source corners Q3, Q2, Q0, Q1
// (Q3 lands top-left, Q2 top-right, Q0 bottom-left, Q1 bottom-right).
void code2d_square_quad(const Code2dPoint corners[4], Code2dSize size, int32_t margin,
                        Code2dQuad* source, Code2dQuad* destination);

// Source quads (top-left, top-right, bottom-left, bottom-right) of the top
// clock edge Q3 -> Q2 and the right one Q2 -> Q1, one module deep.
void dm_clock_strip_quads(const Code2dPoint corners[4], const DmSymbolSize* size, Code2dQuad* top,
                          Code2dQuad* right);

// Mean dark run over mean light run x 100 (rounded) from a signed and an
// absolute gradient profile; 100 without dark or light runs.
int32_t dm_run_ratio(const int32_t* signed_profile, const int32_t* abs_profile, int32_t n);

// Work bytes of dm_refine_corners (any symbol size).
int64_t dm_refine_corners_work_bytes();

// Print-growth ratios (top edge, right edge) measured on the box image. work:
// dm_refine_corners_work_bytes, 4-byte aligned. 0, -21 null pointer, -26 size
// record outside the table's range, -27 negative side, -28 stride < width.
int32_t dm_refine_corners(const uint8_t* image, int32_t stride, Code2dSize box,
                          const Code2dPoint corners[4], const DmSymbolSize* size, uint8_t* work,
                          int32_t ratios[2], CodeRecgTraceWord* trace);

// Top ratio above 161: horizontal 3-tap maximum, below 61: minimum; right
// ratio likewise vertically. Image packed; scratch w x h bytes.
void dm_prefilter_a(uint8_t* image, Code2dSize size, const int32_t ratios[2], uint8_t* scratch,
                    CodeRecgTraceWord* trace);
