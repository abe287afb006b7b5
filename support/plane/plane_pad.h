#pragma once
// Padded plane copies: the w × h source is copied into a W × H destination at
// rows top.., columns left.., and the four margins are filled with a value.
// Pitches of the 8-bit member are in bytes, of every other member in elements.
// Nothing is done when a pointer is NULL, a size or offset is negative, a
// pitch is below its width, or the source does not fit inside the destination
// at the offset.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The low byte of fill is written.
void zrkutil_pad_copy_u8(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                         int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                         int32_t fill);
void zrkutil_pad_copy_s16(const int16_t* src, int32_t src_pitch, ZRK_SIZE src_size, int16_t* dst,
                          int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                          int32_t fill);
void zrkutil_pad_copy_u16(const uint16_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                          uint16_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top,
                          int32_t left, int32_t fill);
void zrkutil_pad_copy_s32(const int32_t* src, int32_t src_pitch, ZRK_SIZE src_size, int32_t* dst,
                          int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                          int32_t fill);
void zrkutil_pad_copy_u32(const uint32_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                          uint32_t* dst, int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top,
                          int32_t left, int32_t fill);
void zrkutil_pad_copy_f32(const float* src, int32_t src_pitch, ZRK_SIZE src_size, float* dst,
                          int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                          float fill);
void zrkutil_pad_copy_f64(const double* src, int32_t src_pitch, ZRK_SIZE src_size, double* dst,
                          int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                          double fill);
// Opaque 8-byte elements, filled bitwise.
void zrkutil_pad_copy_64(const void* src, int32_t src_pitch, ZRK_SIZE src_size, void* dst,
                         int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                         uint64_t fill);
// Opaque 16-byte elements; fill points to the 16-byte value.
void zrkutil_pad_copy_128(const void* src, int32_t src_pitch, ZRK_SIZE src_size, void* dst,
                          int32_t dst_pitch, ZRK_SIZE dst_size, int32_t top, int32_t left,
                          const void* fill);

#ifdef __cplusplus
}
#endif
