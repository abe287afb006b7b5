#pragma once
// One Data Matrix candidate: corner sets and polarities to try, the symbol
// size (given or located) and the symbol decoder per pass; a second run with
// an erosion pre-pass when the first decodes nothing.
#include <stdint.h>

#include "codereader/code2d/code2d_region.h"
#include "codereader/code2d/code2d_types.h"
#include "codereader/dm/dm_region.h"

// Result branch words written by the Data Matrix road.
enum { kDmBranchMirrored = 0, kDmBranchErrors = 1, kDmBranchRoots = 2 };

// image: the search box's top-left pixel; box: its even size. 0, or the first
// negative status of a step.
int32_t dm_decode_candidate(const uint8_t* image, int32_t stride, Code2dSize box,
                            const Code2dRegion* candidate, CodeRecgResult2D* result,
                            DmBranchConfig* config, const DmWorkPlan* plan,
                            CodeRecgTraceWord* trace);
int32_t dm_decode_candidate_core(const uint8_t* image, int32_t stride, Code2dSize box,
                                 const Code2dRegion* candidate, CodeRecgResult2D* result,
                                 DmBranchConfig* config, const DmWorkPlan* plan,
                                 CodeRecgTraceWord* trace);

// Number (0..2) of 3 x 3 minimum passes for the window of +-40 pixels about the
// centre. window: 6400 bytes, eroded and mask: one byte per window pixel,
// colsum: 81 words, scratch: code2d_morphology's for the window.
int32_t dm_estimate_dark_growth(const uint8_t* image, int32_t stride, Code2dSize box,
                                Code2dPoint centre, uint8_t* eroded, uint8_t* mask,
                                uint32_t* colsum, uint8_t* scratch, CodeRecgTraceWord* trace);

// 1 where a pixel is about 10 % darker than the mean of its w x w window, then
// grown by the marked pixels' mean grey; returns the count of marked pixels.
int32_t dm_dark_mask_local_mean(const uint8_t* image, int32_t stride, Code2dSize size,
                                int32_t window, uint8_t* mask, uint32_t* colsum);
