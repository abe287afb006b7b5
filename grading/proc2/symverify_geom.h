#pragma once
// Geometric and sampling helpers of procedure 2: dot bridging, integer
// up-scaling, square erosion, five-pixel cross sampling of a module grid and
// mapping of a grid through a 2 x 2 matrix.
#include <stdint.h>

#include "grading/analysis/symverify_fit.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// One record of procedure 2's blob table; the helpers read the centroid.
typedef struct ZRKSYMBOLVERIFY_BLOB {
  float centroid_x;
  float centroid_y;
  uint8_t rest[120];
} ZRKSYMBOLVERIFY_BLOB;

// Fills the quadrilateral between the runs of two dots along the unit
// direction d with 255 in target when their gap g satisfies 0 < g < G + 3.
// Runs stop at the plane's edge and the fill is clipped to the plane (size).
// 0, or -1 when the runs do not overlap (also for a null plane or blob and a
// centroid or direction that is not finite).
int32_t symverify_bridge_runs(const ZRKSYMBOLVERIFY_BLOB* a, const ZRKSYMBOLVERIFY_BLOB* b,
                              ZRK_POINT_F d, const uint8_t* walk, uint8_t* target,
                              int32_t pitch, ZRK_SIZE size, int32_t max_gap);
// (w k) x (h k) destination.
void symverify_upscale_region(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size, uint8_t* dst,
                              int32_t dst_pitch, int32_t k);
// Minimum of the full kw x kh window (the grey erosion); scratch as
// symverify_minmax_buf_size.
void symverify_erode_square(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                            int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE window, void* scratch);
// n = side + 2 (kind 1) or side + 8 points a side; outputs of invalid points
// and of points too near the border stay unwritten.
void symverify_sample_cross(const ZRK_POINT_F* grid, const uint8_t* valid, const uint8_t* grey,
                            const uint8_t* binary, int32_t pitch, ZRK_SIZE size, int32_t side,
                            int32_t kind, float* grey_out, uint8_t* binary_out);
// Inverts matrix (a, b, c, d, row-major) in place and maps every point:
// q = inverse (p - origin) + offset, valid when 0 < q.x < w and 0 < q.y < h.
// A singular matrix marks every point invalid. pivots: two entries.
void symverify_map_grid_points(int32_t n, ZRK_POINT origin, ZRK_POINT_F offset, ZRK_SIZE bounds,
                               float matrix[4], const ZRK_POINT_F* in, ZRK_POINT_F* out,
                               uint8_t* valid, ZRKSYMBOLVERIFY_PIVOT* pivots);

#ifdef __cplusplus
}
#endif
