#pragma once
// Rotated crop of a single-channel 8-bit plane into an upright buffer, and the
// geometry helpers the task modules use around it. Nothing is allocated and no
// status is reported.
//
// Crop size: OW = trunc(width + 0.5), OH = trunc(height + 0.5). The destination
// receives OH rows of OW bytes, rows OW bytes apart; the caller must provide
// OW × OH bytes. A width or height that is negative, NaN or infinite, or a
// crop that would exceed 2^31 - 1 in either direction or 2^32 - 1 bytes in
// all, gives an empty crop: size 0 × 0, nothing written.
//
// Destination pixel (i, j) is sampled at corner0 + i·u + j·v, with
// u = (cos a, sin a) along the width and v = (-sin a, cos a) along the height;
// positions are accumulated in single precision row by row. A source position
// outside the plane is never read: samples outside the kind's area get the
// border value (border mode 2 replicates an edge pixel, any other mode writes
// the low byte of the fill value). A NULL source or a source size below 1 × 1
// gives a crop of the fill byte.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKCNN_CROP_NEAREST = 1,
  ZRKCNN_CROP_BILINEAR = 2,  // also every kind not listed
  ZRKCNN_CROP_BICUBIC = 4,
};

enum {
  ZRKCNN_CROP_BORDER_FILL = 1,  // also every mode other than 2
  ZRKCNN_CROP_BORDER_REPLICATE = 2,
};

// Crop size as reported: width then height.
typedef struct ZRKCNN_CROP_SIZE {
  uint32_t width;
  uint32_t height;
} ZRKCNN_CROP_SIZE;

// Integer rectangle of the point helpers.
typedef struct ZRKCNN_IRECT {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
} ZRKCNN_IRECT;

// Kind 1 nearest, 4 bicubic, anything else bilinear. border_flag becomes 0
// when every corner lay in the kind's safe area (no per-sample test), else 1.
// NULL out-pointers are skipped.
void zrkcnn_crop_rotated(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                         ZRKCNN_CROP_SIZE* out_size, ZRK_ROTATED_RECT rect, int32_t kind,
                         int32_t border_mode, int32_t fill_value, int32_t* border_flag);

// The three kinds behind zrkcnn_crop_rotated; each returns OH.
int32_t zrkcnn_crop_rotated_kind1(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRKCNN_CROP_SIZE* out_size, ZRK_ROTATED_RECT rect,
                                  int32_t border_mode, int32_t fill_value, int32_t* border_flag);
int32_t zrkcnn_crop_rotated_kind4(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRKCNN_CROP_SIZE* out_size, ZRK_ROTATED_RECT rect,
                                  int32_t border_mode, int32_t fill_value, int32_t* border_flag);
int32_t zrkcnn_crop_rotated_other(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRKCNN_CROP_SIZE* out_size, ZRK_ROTATED_RECT rect,
                                  int32_t border_mode, int32_t fill_value, int32_t* border_flag);

// Same crop as zrkcnn_crop_rotated, bit for bit. When the centre lies in
// [0, W-1] × [0, H-1] and the kind is bilinear, it runs a vector road (SSE4.2
// processors) that moves pixels directly on rows whose samples fall on whole
// pixels (0, 90, 180 and 270 degrees), using the scratch of
// zrkcnn_crop_rotated_mem_size bytes; otherwise, or with a NULL scratch, it
// runs zrkcnn_crop_rotated.
void zrkcnn_crop_rotated_checked(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                 uint8_t* dst, ZRKCNN_CROP_SIZE* out_size, ZRK_ROTATED_RECT rect,
                                 int32_t kind, int32_t border_mode, int32_t fill_value,
                                 int32_t* border_flag, void* scratch);

// Rows [row0, row1) of zrkcnn_crop_rotated_checked's crop (clipped to
// [0, OH)), bit for bit, written at their place in dst (which still points at
// row 0): calls over disjoint row ranges may run at once, each with its own
// scratch, and together give the whole crop. The size pair and the flag are
// the whole crop's. A NULL scratch gives the rows of zrkcnn_crop_rotated.
// Besides zrkcnn_crop_rotated_mem_size bytes, ZRKCNN_CROP_ROWS_SCRATCH bytes
// serve as the scratch for any source size.
void zrkcnn_crop_rotated_checked_rows(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                      uint8_t* dst, ZRKCNN_CROP_SIZE* out_size,
                                      ZRK_ROTATED_RECT rect, int32_t kind, int32_t border_mode,
                                      int32_t fill_value, int32_t* border_flag, void* scratch,
                                      int64_t row0, int64_t row1);

enum { ZRKCNN_CROP_ROWS_SCRATCH = 8 * 1024 + 16 };

// round128(32 × max(W, H) + 16) bytes (W and H below 0 count as 0).
void zrkcnn_crop_rotated_mem_size(ZRK_SIZE src_size, uint64_t* bytes);

// corner 0 = centre - (width/2)·u - (height/2)·v, corner 1 = corner 0 + width·u,
// corner 2 = 2·centre - corner 0, corner 3 = 2·centre - corner 1.
void zrkcnn_rotated_rect_points(ZRK_ROTATED_RECT rect, ZRK_POINT_F corners[4]);

// 1 when x0 + 1.1920929e-7 <= x <= x1 - 0.1 and likewise for y, else 0.
int32_t zrkcnn_point_inside(ZRK_POINT_F point, ZRKCNN_IRECT rect);

// Column trunc(x + 0.5), replaced by x0 when x < x0 and by x1 when x > x1 - 1
// (x1, y1: last column and row); the row likewise. Returns 1 when neither was
// replaced. A NaN coordinate counts as below the rectangle.
int32_t zrkcnn_round_clamp_point(ZRK_POINT_F point, ZRKCNN_IRECT rect, int32_t* column,
                                 int32_t* row);

// Catmull-Rom bicubic sample at the point, rounded and clamped to 0..255. It
// reads rows trunc(y) - 1 .. trunc(y) + 2 and columns trunc(x) - 1 .. trunc(x) + 2,
// which the caller must hold; a non-finite or huge point gives 0, reading
// nothing.
uint8_t zrkcnn_sample_bicubic_u8(const uint8_t* src, int32_t pitch, ZRK_POINT_F point);

#ifdef __cplusplus
}
#endif
