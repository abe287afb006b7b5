#pragma once
// The decode stage's three calls into the orientation sub-stage.
#include <stdint.h>

#include "codereader/pipeline/orient_stage.h"

// Handle bytes (the orientation handle rounded up to 128) and work bytes (the
// two planes for width x height plus the estimator work, each rounded up to
// 128); -21 missing output, -27 negative size, -22 beyond int64.
int32_t recg_orient_mem_size(int32_t width, int32_t height, int64_t* handle_bytes,
                             int64_t* work_bytes);
// Clears the handle, binds its planes and estimator work from `work`, reports
// the same sizes.
int32_t recg_orient_create(OrientHandle* handle, int32_t width, int32_t height, uint8_t* work,
                           int64_t* handle_bytes, int64_t* work_bytes);
// Checks, configuration copy, orientation; a result above 1 is an error.
int32_t recg_orient_process(const CodeRecgImage* image, CodeRecgCandidate* candidate,
                            const OrientConfig* config, OrientHandle* handle,
                            CodeRecgTraceWord* trace);
