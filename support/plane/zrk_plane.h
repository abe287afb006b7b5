#pragma once
// Typed plane operations: fill, copy, convert, interleave. They check nothing
// and allocate nothing; a width or height of 0 or below touches nothing.
// Pitches of 8-bit and 3-byte-pixel members are in bytes, of every other
// member in elements of that plane's type.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void zrkutil_set_u8(uint8_t value, uint8_t* dst, int32_t pitch, ZRK_SIZE size);
void zrkutil_copy_u8(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size);

#ifdef __cplusplus
}
#endif
