#pragma once
// QR branch entry: checks, work layout, region preparation, one strategy, and
// the corners back in the coordinates of the region's box.
#include <stdint.h>

#include "codereader/qr/qr_branch.h"

// 0 or a negative status; a region without a readable symbol returns 0 with
// result->length 0. work holds qr_get_mem_size bytes for the largest region.
int32_t qr_decode_region(const Code2dImage* image, const Code2dRegion* region,
                         const QrBranchConfig* config, CodeRecgResult2D* result,
                         QrDispatchFlags* flags, uint8_t* work, CodeRecgTraceWord* trace);
