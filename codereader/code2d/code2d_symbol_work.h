#pragma once
// Work of one Data Matrix symbol decoding for a box. The query lives below the
// decoders because the 1-D road's element-width stage sizes its area by it too.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

constexpr int32_t kDmResampledMax = 1022;  // (144 + 2) x 7

// Fixed part of the decoder's work, before the binariser's work and the box planes.
constexpr int64_t kDmSymbolFixedWork = 39513928;

// 0 with the bytes for a box of `box`; -21 null output, -27 negative side, -22 overflow.
int32_t dm_symbol_get_mem_size(Code2dSize box, int64_t* bytes);
