#pragma once
// Data Matrix size from a candidate's corner set (Q0 at the finder corner, Q2
// opposite): module counts along the two clock edges, square or rectangular
// from the side ratio, and the size index 1..30.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

struct DmLocateRequest {
  const uint8_t* image;  // pass image
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t rect_setting;  // 0 square, 1 rectangular, 2 by the side ratio
};

constexpr int64_t kDmLocateWorkBytes = 103000;

// 0 with kDmLocateWorkBytes; -21 null size or output, -27 negative dimension.
int32_t dm_locate_get_mem_size(const Code2dSize* size, int64_t* bytes);

// Writes *size_index (0 = none) and, for a rectangular size, *orientation (1
// when side Q0-Q1 is not longer than Q0-Q3); both keep their values on the
// paths that do not write them. option_a / option_b: row-count setting and
// mode of the counting (0, 0 normally); a negative option gives size 0, flag
// 0. work: kDmLocateWorkBytes. 0, or -21 null pointer, -27 negative side,
// -28 stride below the width.
int32_t dm_locate_l_pattern(const DmLocateRequest* request, const Code2dPoint corners[4],
                            int32_t option_a, int32_t option_b, int32_t* size_index,
                            int32_t* orientation, uint8_t* work, CodeRecgTraceWord* trace);
