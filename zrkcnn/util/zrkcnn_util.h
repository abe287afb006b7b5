#pragma once
// Host helpers of the second engine shared by both builds: rotated crop,
// padded plane copies, typed sorts, and the task modules' context size rule.
#include <stdint.h>

#include "support/crop/crop_rotated.h"
#include "support/plane/plane_pad.h"
#include "support/sort/sort_utils.h"
#include "zrkcnn/util/det_geometry.h"

#ifdef __cplusplus
extern "C" {
#endif

// A task module's context block holds 256 bytes: block_size below 256 gives
// 0x10000004, else *required = 256 and 0 (a NULL required gives 0x10000014).
// The base is not read.
int32_t zrkcnn_context_size_256(const void* base, uint64_t block_size, uint64_t* required);

#ifdef __cplusplus
}
#endif
