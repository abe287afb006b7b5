#pragma once
// Moves a candidate's corner set onto the symbol's outline: the quad is
// resampled with a wide margin, binarised, and each side is fitted to the
// outermost dark pixels found across it. The corner order is kept.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

constexpr int32_t kDmRefineSide = 256;    // resampled image side
constexpr int32_t kDmRefineMargin = 48;   // nominal symbol from 48 to 207
constexpr int64_t kDmRefineWork = 2 * kDmRefineSide * kDmRefineSide + 4 * kDmRefineSide;

// corners (Q0..Q3 in search-box coordinates) are replaced when the fitted
// outline is a plausible quad; returns 1 then, 0 when they are kept.
// work: kDmRefineWork bytes, 4-byte aligned.
int32_t dm_refine_quad(const uint8_t* image, int32_t stride, Code2dSize box, Code2dPoint corners[4],
                       uint8_t* work, CodeRecgTraceWord* trace);
