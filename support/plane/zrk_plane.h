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

// Two or three planes of one element type sharing one pitch, channel 0 first.
typedef struct ZRK_PLANES2 {
  void* plane[2];
} ZRK_PLANES2;

typedef struct ZRK_PLANES3 {
  void* plane[3];
} ZRK_PLANES3;

typedef struct ZRK_PLANE_INFO {
  int32_t width;
  int32_t height;
  int32_t value;
} ZRK_PLANE_INFO;

// Fill: (value, destination, pitch, size). The 8- and 16-byte members fill
// opaque elements bitwise; the 16-byte member takes a pointer to the value.
void zrkutil_set_u8(uint8_t value, uint8_t* dst, int32_t pitch, ZRK_SIZE size);
void zrkutil_set_s16(int16_t value, int16_t* dst, int32_t pitch, ZRK_SIZE size);
void zrkutil_set_u16(uint16_t value, uint16_t* dst, int32_t pitch, ZRK_SIZE size);
void zrkutil_set_s32(int32_t value, int32_t* dst, int32_t pitch, ZRK_SIZE size);
void zrkutil_set_u32(uint32_t value, uint32_t* dst, int32_t pitch, ZRK_SIZE size);
void zrkutil_set_f32(float value, float* dst, int32_t pitch, ZRK_SIZE size);
void zrkutil_set_f64(double value, double* dst, int32_t pitch, ZRK_SIZE size);
void zrkutil_set_64(uint64_t value, void* dst, int32_t pitch, ZRK_SIZE size);
void zrkutil_set_128(const void* value, void* dst, int32_t pitch, ZRK_SIZE size);

// Copy: (source, source pitch, destination, destination pitch, size); each row
// is one block of width × element size bytes.
void zrkutil_copy_u8(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size);
void zrkutil_copy_s16(const int16_t* src, int32_t src_pitch, int16_t* dst, int32_t dst_pitch,
                      ZRK_SIZE size);
void zrkutil_copy_u16(const uint16_t* src, int32_t src_pitch, uint16_t* dst, int32_t dst_pitch,
                      ZRK_SIZE size);
void zrkutil_copy_s32(const int32_t* src, int32_t src_pitch, int32_t* dst, int32_t dst_pitch,
                      ZRK_SIZE size);
void zrkutil_copy_u32(const uint32_t* src, int32_t src_pitch, uint32_t* dst, int32_t dst_pitch,
                      ZRK_SIZE size);
void zrkutil_copy_f32(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                      ZRK_SIZE size);
void zrkutil_copy_f64(const double* src, int32_t src_pitch, double* dst, int32_t dst_pitch,
                      ZRK_SIZE size);
void zrkutil_copy_64(const void* src, int32_t src_pitch, void* dst, int32_t dst_pitch,
                     ZRK_SIZE size);
void zrkutil_copy_128(const void* src, int32_t src_pitch, void* dst, int32_t dst_pitch,
                      ZRK_SIZE size);
// Rows of 3 × width bytes.
void zrkutil_copy_c3_u8(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                        ZRK_SIZE size);

// Convert element by element. Integer to wider integer or float is exact or
// rounds to the nearest float; float to integer clamps, then truncates towards
// zero, and NaN gives the top of the range.
void zrkutil_convert_u8_s16(const uint8_t* src, int32_t src_pitch, int16_t* dst, int32_t dst_pitch,
                            ZRK_SIZE size);
void zrkutil_convert_u8_u16(const uint8_t* src, int32_t src_pitch, uint16_t* dst, int32_t dst_pitch,
                            ZRK_SIZE size);
void zrkutil_convert_u8_s32(const uint8_t* src, int32_t src_pitch, int32_t* dst, int32_t dst_pitch,
                            ZRK_SIZE size);
void zrkutil_convert_u8_u32(const uint8_t* src, int32_t src_pitch, uint32_t* dst, int32_t dst_pitch,
                            ZRK_SIZE size);
void zrkutil_convert_u8_f32(const uint8_t* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                            ZRK_SIZE size);
void zrkutil_convert_u8_f64(const uint8_t* src, int32_t src_pitch, double* dst, int32_t dst_pitch,
                            ZRK_SIZE size);
void zrkutil_convert_s16_s32(const int16_t* src, int32_t src_pitch, int32_t* dst, int32_t dst_pitch,
                             ZRK_SIZE size);
void zrkutil_convert_s16_f32(const int16_t* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                             ZRK_SIZE size);
void zrkutil_convert_s16_f64(const int16_t* src, int32_t src_pitch, double* dst, int32_t dst_pitch,
                             ZRK_SIZE size);
void zrkutil_convert_u16_s32(const uint16_t* src, int32_t src_pitch, int32_t* dst,
                             int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_convert_u16_u32(const uint16_t* src, int32_t src_pitch, uint32_t* dst,
                             int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_convert_u16_f32(const uint16_t* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                             ZRK_SIZE size);
void zrkutil_convert_u16_f64(const uint16_t* src, int32_t src_pitch, double* dst, int32_t dst_pitch,
                             ZRK_SIZE size);
void zrkutil_convert_s32_f32(const int32_t* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                             ZRK_SIZE size);
void zrkutil_convert_u32_f32(const uint32_t* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                             ZRK_SIZE size);
// Clamped to -32768 ... 32767 and 0 ... 255.
void zrkutil_convert_s32_s16(const int32_t* src, int32_t src_pitch, int16_t* dst, int32_t dst_pitch,
                             ZRK_SIZE size);
void zrkutil_convert_s32_u8(const int32_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                            ZRK_SIZE size);
void zrkutil_convert_f32_s16(const float* src, int32_t src_pitch, int16_t* dst, int32_t dst_pitch,
                             ZRK_SIZE size);
void zrkutil_convert_f32_u16(const float* src, int32_t src_pitch, uint16_t* dst, int32_t dst_pitch,
                             ZRK_SIZE size);
void zrkutil_convert_f32_u8(const float* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                            ZRK_SIZE size);
void zrkutil_convert_f32_s32(const float* src, int32_t src_pitch, int32_t* dst, int32_t dst_pitch,
                             ZRK_SIZE size);

// Convert and de-interleave 3-element pixels into three planes of the float
// type, channel k into plane k. The source pitch counts source elements.
void zrkutil_convert_c3_u8_f32(const uint8_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                               int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_convert_c3_u8_f64(const uint8_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                               int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_convert_c3_s16_f32(const int16_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                                int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_convert_c3_s16_f64(const int16_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                                int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_convert_c3_u16_f32(const uint16_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                                int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_convert_c3_u16_f64(const uint16_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                                int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_convert_c3_s32_f32(const int32_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                                int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_convert_c3_u32_f32(const uint32_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                                int32_t dst_pitch, ZRK_SIZE size);

// Interleave and de-interleave without conversion. Split: (source, source
// pitch, planes, planes pitch, size); merge: (planes, planes pitch,
// destination, destination pitch, size).
void zrkutil_gray_to_c3_u8(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size);
void zrkutil_split_c3_u8(const uint8_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                         int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_split_c3_u8_b(const uint8_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                           int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_merge_c3_u8(const ZRK_PLANES3* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                         ZRK_SIZE size);
void zrkutil_merge_c3_u8_b(const ZRK_PLANES3* src, int32_t src_pitch, uint8_t* dst,
                           int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_split_c2_u8(const uint8_t* src, int32_t src_pitch, const ZRK_PLANES2* dst,
                         int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_merge_c2_u8(const ZRK_PLANES2* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                         ZRK_SIZE size);
void zrkutil_split_c3_s16(const int16_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                          int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_split_c3_u16(const uint16_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                          int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_split_c3_s32(const int32_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                          int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_split_c3_u32(const uint32_t* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                          int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_split_c3_f32(const float* src, int32_t src_pitch, const ZRK_PLANES3* dst,
                          int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_merge_c3_s16(const ZRK_PLANES3* src, int32_t src_pitch, int16_t* dst,
                          int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_merge_c3_u16(const ZRK_PLANES3* src, int32_t src_pitch, uint16_t* dst,
                          int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_merge_c3_s32(const ZRK_PLANES3* src, int32_t src_pitch, int32_t* dst,
                          int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_merge_c3_u32(const ZRK_PLANES3* src, int32_t src_pitch, uint32_t* dst,
                          int32_t dst_pitch, ZRK_SIZE size);
void zrkutil_merge_c3_f32(const ZRK_PLANES3* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                          ZRK_SIZE size);

// width × height (64-bit product) rounded up to a multiple of 128; 0 when
// either is 0 or below. The _plus form adds 128 for a leading record.
void zrkutil_plane_size_128(ZRK_SIZE size, uint64_t* bytes);
void zrkutil_plane_size_128_plus(ZRK_SIZE size, uint64_t* bytes);
void zrkutil_plane_info(ZRK_SIZE size, int32_t value, ZRK_PLANE_INFO* info);
// 32-bit (wrapping) sum of count integers, 0 for count <= 0.
int32_t zrkutil_sum_i32(const int32_t* values, int32_t count);

#ifdef __cplusplus
}
#endif
