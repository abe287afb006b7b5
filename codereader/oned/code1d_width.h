#pragma once
// Element-width estimate of a 1-D candidate: a 30-row strip along the scan
// box, vertical smoothing, adaptive-threshold edges on the middle rows and
// the dominant distance between edges.
#include <stdint.h>

#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_types.h"
#include "codereader/oned/code1d_strip.h"

// Caller's work buffers; `columns` entries in each line buffer, `strip_bytes`
// in each strip buffer.
struct Code1dWidthWork {
  int32_t* edges;
  int32_t* histogram;
  uint8_t* threshold;
  uint8_t* scratch;
  uint8_t* strip;
  uint8_t* smoothed;
  int32_t columns;
  int64_t strip_bytes;
};

// 7-tap smoothing; the three values at each end are copied.
void code1d_smooth_7(const uint8_t* in, int32_t n, uint8_t* out);
// Mean over the rows within `radius` of each row; nothing when the strip has
// fewer than 2 radius + 1 rows.
void code1d_smooth_strip_rows(const uint8_t* strip, int32_t stride, Code2dSize size,
                              int32_t radius, uint8_t* out);
// Falling and rising edges alternately (falling first) against an adaptive
// threshold; `edges` holds n entries. `threshold` and `scratch` n bytes each.
void code1d_find_edges(const uint8_t* row, int32_t n, int32_t* edges, int32_t* count,
                       uint8_t* threshold, uint8_t* scratch);
void code1d_refine_threshold(const uint8_t* row, int32_t n, const int32_t* edges, int32_t count,
                             uint8_t* threshold, uint8_t* scratch);
// Width in bin units x 100 (bin = distance + 1) from bins 1..48 of `histogram`
// (n entries, at least 50).
void code1d_dominant_width(const int32_t* histogram, int32_t n, int32_t* width);
// Element width in tenths of a pixel, 10 when nothing is measured.
void code1d_estimate_element_width(const Code2dImage* image, const Code1dScanBox* box,
                                   int32_t type_mask, int32_t* width, const Code1dWidthWork* work,
                                   CodeRecgTraceWord* trace);
// Work bytes of the strip sub-stage for an image of size w x h.
int32_t code1d_get_work_size(Code2dSize size, int64_t* bytes);
