#pragma once
// Module grid rebuilt from the clock edges of a resampled 0/1 symbol image,
// and the majority reading on it.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/dm/dm_module_read.h"

// Sum of the inclusive box rows r0..r1, columns c0..c1 of a summed-area table
// (`stride` words a row); the box is clipped to the image, empty gives 0.
int64_t dm_box_sum(const uint32_t* sums, int32_t stride, Code2dSize size, int32_t r0, int32_t r1,
                   int32_t c0, int32_t c1);

// Reference points of the top-left, top-right and bottom-right corners.
Code2dPoint dm_find_corner_tl(const uint32_t* sums, Code2dSize size, int32_t m);
Code2dPoint dm_find_corner_tr(const uint32_t* sums, Code2dSize size, int32_t m);
Code2dPoint dm_find_corner_br(const uint32_t* sums, Code2dSize size, int32_t m);

// n - 2 centres (major-axis coordinates) of the interior modules between two
// reference points of an edge of n modules with pitch m.
void dm_clock_line_centres(const uint8_t* binary, Code2dSize size, Code2dPoint from,
                           Code2dPoint to, int32_t n, int32_t m, int32_t* centres);

// x centres of the interior columns (xs, n.across - 2) and y centres of the
// interior rows (ys, n.down - 2). sums: W H words.
void dm_fit_clock_centres(const uint8_t* binary, Code2dSize size, DmModuleGrid n, int32_t m,
                          uint32_t* sums, int32_t* xs, int32_t* ys);

// Interior module 1 when its 3 x 3 window at the offset centre holds more than
// 4 dark pixels.
void dm_read_modules_majority(const uint8_t* binary, Code2dSize size, const int32_t* xs,
                              const int32_t* ys, DmModuleGrid n, int32_t dx, int32_t dy,
                              uint8_t* out);
