#pragma once
// Moves a candidate's corner set onto the symbol's outline: the quad is
// resampled with a wide margin, binarised, and each side is fitted to the
// outermost dark pixels found across it. The corner order is kept.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// The quad is resampled at its own pixel scale, its nominal outline at least
// 160 and at most 640 pixels across with 0.3 of that as margin: a symbol of
// many modules keeps a few resampled pixels per module.
constexpr int32_t kDmRefineSide = 256;    // smallest resampled image side
constexpr int32_t kDmRefineMargin = 48;   // nominal symbol from 48 to 207 there
constexpr int32_t kDmRefineMaxSide = 1024;
constexpr int64_t kDmRefineWork = 2 * kDmRefineMaxSide * kDmRefineMaxSide + 4 * kDmRefineMaxSide;

// corners (Q0..Q3 in search-box coordinates) are replaced when the fitted
// outline is a plausible quad; returns 1 then, 0 when they are kept.
// work: kDmRefineWork bytes, 4-byte aligned.
int32_t dm_refine_quad(const uint8_t* image, int32_t stride, Code2dSize box, Code2dPoint corners[4],
                       uint8_t* work, CodeRecgTraceWord* trace);
