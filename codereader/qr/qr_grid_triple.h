#pragma once
// Grid building for one finder triple: corner assignment, frame, estimates, edge fit (or
// given corners), version, format information and the sampling grid.
#include <stdint.h>

#include "codereader/qr/qr_grid_family1.h"

// Returns the argument check's status, -22 for a work size that cannot be formed and
// -26 for a work block smaller than qr_get_mem_size_b asks; 0 otherwise, with
// grid->status = -1 when the triple forms no symbol (and left as it was on success).
// grid->cells[0] holds 36 cells, every cell pointer and the mask pointer set.
int32_t qr_locate_grid(const QrLocateImage* image, const QrLocateRequest* request,
                       QrFinderCenter finders[3], QrRandomState* rng, QrSamplingGrid* grid,
                       const QrLocateOutput* out, uint8_t* work, int64_t work_size,
                       CodeRecgTraceWord* trace);
