#pragma once
// 0/1 images of resampled (upright) symbols: block binarisation, binary
// clean-up and the search for the resampled position of a source point.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// 16 x 16 local mean (rows y - 8 .. y + 7, columns likewise, moved inward at
// the borders); 1 where (pixel + 3) x 256 < window sum, else 0. colsum: one
// 32-bit word per column.
void code2d_binarize_blocks(const uint8_t* grey, int32_t stride, uint8_t* binary,
                            int32_t out_stride, Code2dSize size, uint32_t* colsum,
                            CodeRecgTraceWord* trace);
// The same with a margin of 1 grey level.
void code2d_binarize_blocks_b(const uint8_t* grey, int32_t stride, uint8_t* binary,
                              int32_t out_stride, Code2dSize size, uint32_t* colsum,
                              CodeRecgTraceWord* trace);

// In place on a packed 0/1 image through a scratch of the same size; border
// rows and columns are left as they are. Light one-pixel gaps between two dark
// neighbours (vertical or horizontal pair) are filled, then a dark pixel is kept
// only with a dark vertical and a dark horizontal neighbour.
void code2d_binary_gap_speck_filter(uint8_t* binary, uint8_t* scratch, Code2dSize size,
                                    CodeRecgTraceWord* trace);
// Fills light pixels between two dark neighbours along any of the four
// directions through them (diagonals included).
void code2d_binary_gap_fill(uint8_t* binary, uint8_t* scratch, Code2dSize size,
                            CodeRecgTraceWord* trace);

// Scans rows max(H - 45, 0) .. H - 31 and, in each, columns max(W - 45, 0) ..
// W - 31 of the packed resampled image for the first set pixel whose source
// position (rounded, clamped to the source) is within one pixel of `target`
// on both axes; writes (column + 1, row + 1), else (0, 0).
void code2d_find_mapped_point(const uint8_t* binary, Code2dPoint target, Code2dSize src_size,
                              const CodeHomography* map, Code2dSize size, Code2dPoint* out);
