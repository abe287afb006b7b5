#pragma once
// One pass over the padded image under the time budget: detection, then per
// candidate the duplicate and kind checks, patch, per-kind net and decode.
#include <stdint.h>

#include "codereader/pipeline/recg_detect.h"
#include "codereader/pipeline/recg_types.h"

// Milliseconds between two readings of the system's performance counter.
int64_t recg_clock_now();
int64_t recg_clock_ms(int64_t start, int64_t end);

// mode 2: first pass (starts without results); mode 1: second pass.
int32_t recg_run_pipeline(const RecgPlane* image, CodeRecgResult* results, int32_t* count,
                          CodeRecgInstance* working, int32_t mode, CodeRecgTrace* trace);
// Whether a second pass may still find codes.
bool recg_second_pass_needed(const CodeRecgInstance* working);
