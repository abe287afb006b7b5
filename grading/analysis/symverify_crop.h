#pragma once
// Rotated-box crop of the 1-D scan lines: bilinear in 11-bit fixed point for
// boxes centred on the plane, exact copies at right angles on whole pixel
// positions, the generic crop of the engines' utilities otherwise.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRKSYMBOLVERIFY_CROP_SIZE {
  uint32_t width;
  uint32_t height;
} ZRKSYMBOLVERIFY_CROP_SIZE;

// roundup128(32 max(w, h) + 16) for the source size (sides below 0 count as 0).
void symverify_line_table_size(ZRK_SIZE size, uint64_t* out_size);

// dst: W x H bytes, pitch W (W = trunc(width + 0.5), H likewise). Output pixel
// (i, j) samples c0 + i u + j v, c0 the box's first corner, u = (cos a, sin a),
// v = (-sin a, cos a). out_partial is 1 when part of the box lies off the plane.
// work: symverify_line_table_size(size) bytes for the source size, 16 per
// output row; taller outputs are processed in chunks of the rows that fit, so
// no box writes past it. A NULL work takes the rows one at a time (same bytes).
// Goes to zrkcnn_crop_rotated (whose size and flag stand) when the centre is
// off the plane or not finite, interpolation is not 2, the angle is not
// finite, src or dst is NULL, or the size does not fit (negative, NaN,
// infinite, 2^31 or more per side, more than 2^32 - 1 bytes: an empty crop).
// Reads only the source plane; writes only W x H bytes of dst and the table.
// NULL out-pointers are skipped.
void symverify_crop_rotated(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst,
                            ZRKSYMBOLVERIFY_CROP_SIZE* out_size, ZRK_ROTATED_RECT box,
                            int32_t interpolation, int32_t border, uint8_t fill,
                            uint32_t* out_partial, void* work);

// ---- inner steps of the crop ------------------------------------------------
// They trust their arguments: the dispatch above has checked them.

// Source of the interpolated paths (at least 2 x 2 pixels); positions are
// clamped into [0, x_max] x [0, y_max], the largest floats below w - 1 and
// h - 1, before sampling, so drifting positions never read off the plane.
// Positions that the crop's tests let through are never changed by it.
typedef struct ZRKSYMBOLVERIFY_CROP_SOURCE {
  const uint8_t* data;
  int32_t pitch;
  int32_t width;
  int32_t height;
  float x_max;
  float y_max;
} ZRKSYMBOLVERIFY_CROP_SOURCE;

// Output size, first corner, steps along a row (u) and down the rows (v),
// and the last sample of row 0, c0 + (W - 1) u.
typedef struct ZRKSYMBOLVERIFY_CROP_PLAN {
  uint32_t width;
  uint32_t height;
  float x0, y0;
  float ux, uy;
  float vx, vy;
  float ex, ey;
} ZRKSYMBOLVERIFY_CROP_PLAN;

// One output row of the work area: the interpolated run first .. last
// (empty when last < first) and the position its next sample is taken at.
typedef struct ZRKSYMBOLVERIFY_LINE {
  int32_t first;
  int32_t last;
  float x;
  float y;
} ZRKSYMBOLVERIFY_LINE;

// Samples n positions (*x, *y), + u, + 2u, ... (added one by one in single
// precision) into dst[0, n); leaves (*x, *y) at the next position.
void symverify_bilinear_row(const ZRKSYMBOLVERIFY_CROP_SOURCE* src, float* x, float* y, float ux,
                            float uy, uint32_t n, uint8_t* dst);
// Box wholly inside: every pixel interpolated, in strips of 32 columns.
// lines: line_count >= 1 records.
void symverify_crop_bilinear_inside(const ZRKSYMBOLVERIFY_CROP_SOURCE* src,
                                    const ZRKSYMBOLVERIFY_CROP_PLAN* plan, uint8_t* dst,
                                    ZRKSYMBOLVERIFY_LINE* lines, uint32_t line_count);
// Box partly off the plane: per row, the samples outside the interior region
// at both ends get border values, the run between them is interpolated.
// Replicate: region [0, w - 2] x [0, h - 2], the nearest plane pixel outside.
void symverify_crop_border_replicate(const ZRKSYMBOLVERIFY_CROP_SOURCE* src,
                                     const ZRKSYMBOLVERIFY_CROP_PLAN* plan, uint8_t* dst,
                                     ZRKSYMBOLVERIFY_LINE* lines, uint32_t line_count);
// Fill: region [1.1920929e-7, w - 2] x [1.1920929e-7, h - 2], fill outside.
void symverify_crop_border_fill(const ZRKSYMBOLVERIFY_CROP_SOURCE* src,
                                const ZRKSYMBOLVERIFY_CROP_PLAN* plan, uint8_t fill, uint8_t* dst,
                                ZRKSYMBOLVERIFY_LINE* lines, uint32_t line_count);

// Parts of a span of n source positions from start that lie before, on and
// after a plane extent; each between 0 and n, summing to n.
typedef struct ZRKSYMBOLVERIFY_SPAN {
  int64_t before;
  int64_t on;
  int64_t after;
} ZRKSYMBOLVERIFY_SPAN;

typedef struct ZRKSYMBOLVERIFY_CROP_BOUNDS {
  ZRKSYMBOLVERIFY_SPAN x;
  ZRKSYMBOLVERIFY_SPAN y;
} ZRKSYMBOLVERIFY_CROP_BOUNDS;

// Columns xmin .. xmin + out_w - 1 and rows ymin .. ymin + out_h - 1 (0 and
// 180 degrees); the transposed form spans out_h columns and out_w rows (90
// and 270 degrees).
void symverify_crop_bounds(int64_t xmin, int64_t ymin, uint32_t out_w, uint32_t out_h,
                           ZRK_SIZE size, ZRKSYMBOLVERIFY_CROP_BOUNDS* bounds);
void symverify_crop_bounds_transposed(int64_t xmin, int64_t ymin, uint32_t out_w, uint32_t out_h,
                                      ZRK_SIZE size, ZRKSYMBOLVERIFY_CROP_BOUNDS* bounds);

// Source pixel (x, y) of a bw x bh block to dst row bw - 1 - x, column y
// (bw, bh at most 8; 8 x 8 blocks go through an SSE2 transpose).
void symverify_rotate90_block(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                              int32_t dst_pitch, int32_t bw, int32_t bh);

// Right-angle copies, quarter q = 0 .. 3 (0, 90, 180, 270 degrees): output
// pixel (i, j) is source pixel
//   q 0: (xmin + i, ymin + j)              q 1: (xmin + H - 1 - j, ymin + i)
//   q 2: (xmin + W - 1 - i, ymin + H - 1 - j)   q 3: (xmin + j, ymin + W - 1 - i)
// Source pixels off the plane take the nearest plane pixel (replicate != 0)
// or the fill value.
void symverify_crop_right_angle(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst,
                                uint32_t out_w, uint32_t out_h, int32_t quarter, int64_t xmin,
                                int64_t ymin, int32_t replicate, uint8_t fill);
// The replicating copies of quarters 1, 2 and 3.
void symverify_crop_rot90_replicate(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst,
                                    uint32_t out_w, uint32_t out_h, int64_t xmin, int64_t ymin);
void symverify_crop_rot180_replicate(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst,
                                     uint32_t out_w, uint32_t out_h, int64_t xmin, int64_t ymin);
void symverify_crop_rot270_replicate(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint8_t* dst,
                                     uint32_t out_w, uint32_t out_h, int64_t xmin, int64_t ymin);

#ifdef __cplusplus
}
#endif
