#pragma once
// Data Matrix binarisation of the resampled grey symbol: 1 where a pixel is
// darker than the mean of its square window by more than 3 grey levels.
#include <stdint.h>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_types.h"

// Largest window whose (grey + 3) x w x w still fits 32 bits.
constexpr int32_t kDmMaxWindow = 4080;

// Window w (made even) around each pixel, rows and columns outside repeating
// the edge; output packed. 0, -21 null pointer, -28 stride < width, -27
// negative side, -26 window negative or above kDmMaxWindow.
int32_t dm_box_mean_threshold(const uint8_t* pixels, int32_t stride, Code2dSize size,
                              uint8_t* out, int32_t window, uint32_t* colsum,
                              CodeRecgTraceWord* trace);

// Window 6 x size_arg; the column sums come from `work` (dm_binarize_get_size
// bytes). 0, -21, -28, -27, -26 (size_arg negative or window too large), -22.
int32_t dm_binarize(const Code2dImage* image, uint8_t* out, int32_t size_arg, uint8_t* work,
                    CodeRecgTraceWord* trace);
