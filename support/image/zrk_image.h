#pragma once
// Image record checks and 8-bit mask helpers. The record (ZRK_IMAGE) and its
// format codes live in support/zrk_types.h.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Internal codes of zrkutil_check_image; callers translate them with
// zrkutil_image_status.
enum {
  ZRK_IMG_CHECK_NULL = -21,
  ZRK_IMG_CHECK_FORMAT = -8,
  ZRK_IMG_CHECK_SIZE = -9,
  ZRK_IMG_CHECK_PITCH = -10,
  ZRK_IMG_CHECK_PLANE = -11,
};

// 0 when the record is valid, else the first failing check in the order: null
// record, format, size, pitches (plane 0 first), planes (plane 0 first).
// Pitch needs are formed in 64 bits, so no width can wrap one into passing.
int32_t zrkutil_check_image(const ZRK_IMAGE* image);

// Internal code -n to system status 0x10000000 + (n - 1); 0 stays 0.
int32_t zrkutil_image_status(int32_t internal);

// One 8-bit plane: ZRK_ERR_NULL for a null plane, ZRK_ERR_PLANE_SIZE when the
// width or height is below 1, ZRK_ERR_PLANE_PITCH when the pitch is below the
// width, else 0. Nothing else is checked.
int32_t zrkutil_check_plane_u8(const uint8_t* plane, int32_t pitch, ZRK_SIZE size);

// Mask helpers: they check nothing; a non-positive width or height does nothing.
// Destination bytes whose mask byte is non-zero become value.
void zrkutil_fill_masked_u8(uint8_t* dst, int32_t dst_pitch, const uint8_t* mask,
                            int32_t mask_pitch, ZRK_SIZE size, uint8_t value);
// Destination bytes whose mask byte is zero become value.
void zrkutil_fill_unmasked_u8(uint8_t* dst, int32_t dst_pitch, const uint8_t* mask,
                              int32_t mask_pitch, ZRK_SIZE size, uint8_t value);
// Where the mask byte is zero the destination takes the source byte.
void zrkutil_merge_masked_u8(uint8_t* dst, int32_t dst_pitch, const uint8_t* src, int32_t src_pitch,
                             const uint8_t* mask, int32_t mask_pitch, ZRK_SIZE size);
// Smallest rectangle holding every non-zero byte, found = 1. found = 0 and the
// rectangle untouched when the mask is empty or its non-zero bytes lie in one
// row or one column: a region must span two rows and two columns.
void zrkutil_mask_bounding_box(const uint8_t* mask, int32_t pitch, ZRK_SIZE size, ZRK_RECT* rect,
                               int32_t* found);

#ifdef __cplusplus
}
#endif
