#pragma once
// Geometric leaf routines of the pre-processing library: point samplers of
// 8-bit planes and the fixed-point bilinear polar unwrap.
//
// Planes are (data, i32 pitch in bytes, ZRK_SIZE); pixel (x, y) is byte
// y * pitch + x, and integer positions are pixel centres. Every sampler clamps
// the position into the plane, so any position (NaN and infinities included)
// reads only pixels of the plane; NaN counts as 0. An empty plane (a side
// below 1) is never read and samples as 0.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Rounds x + 0.5 and y + 0.5 down after clamping them into the plane.
uint8_t zrkprepro_sample_nearest(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, float x,
                                 float y);
// Bilinear in single precision, rounded half up.
uint8_t zrkprepro_sample_bilinear(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, float x,
                                  float y);
// Catmull-Rom over the 4 x 4 neighbourhood (indices clamped), saturated to 0 .. 255.
uint8_t zrkprepro_sample_bicubic(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, float x,
                                 float y);
// Bilinear with 11-bit fixed-point weights: ((2048 - wb) top + wb bottom + 2^21) >> 22.
uint8_t zrkprepro_sample_bilinear_fx(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, float x,
                                     float y);

// ---- polar unwrap, fast bilinear path ----------------------------------------
// Output column j follows the angle start + j * (range / W) (accumulated),
// row k the radius r_in + 1 + k (mode 1) or r_out - k (mode 2); the sample of
// angle a and radius r lies at (cx + r cos a, cy - r sin a). Output rows are
// packed (pitch W). Samples well beyond the image are 0. The classification and
// the unwrap routines are built for the SSE4.2 level: call them only when the
// CPU has it. The size functions and the block width run anywhere.

enum {
  ZRKPREPRO_POLAR_INSIDE = 0,
  ZRKPREPRO_POLAR_PARTIAL = 1,
  ZRKPREPRO_POLAR_OUTSIDE = 2,
};

typedef struct ZRKPREPRO_POLAR_SECTOR {
  ZRK_POINT_F centre;
  float r_out;
  float r_in;
  float start;  // radians
  float range;  // radians, signed
  int32_t mode;  // 1 inner radius first, 2 outer radius first
} ZRKPREPRO_POLAR_SECTOR;

// Table scratch of an output W x H: round128(8 W). ZRK_ERR_NULL without
// bytes, ZRK_ERR_PARAM for a side below 1.
int32_t zrkprepro_polar_table_mem_size(ZRK_SIZE dst_size, uint64_t* bytes);
// Table scratch of the widest output the polar operation accepts for a w x h
// source (r_out <= min(w, h) - 1, |range| <= 2 pi, so W <= 2 pi (min - 1) + 1).
// ZRK_ERR_NULL without bytes, ZRK_ERR_PARAM for a side below 1.
int32_t zrkprepro_polar_unwrap_mem_size(ZRK_SIZE src_size, uint64_t* bytes);

// 0 inside (no clamping needed), 1 partly inside, 2 wholly outside.
int32_t zrkprepro_polar_classify(ZRK_SIZE src_size, const ZRKPREPRO_POLAR_SECTOR* sector);

// Whole unwrap of the sector (radii, centre, start and signed range in
// radians, radial mode 1 inner radius first or 2 outer radius first):
// classify, then the inside, partial or all-zero path. The cosine and sine
// tables go to the scratch (4-byte aligned) when it holds scratch_bytes >= 8 W;
// otherwise the tiled loop computes them per column, with the same results.
// Nothing is written for an empty output.
void zrkprepro_polar_unwrap_sse42(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRK_SIZE dst_size, float r_out, float r_in,
                                  ZRK_POINT_F centre, float start, float range, int32_t mode,
                                  void* scratch, uint64_t scratch_bytes);
// The operation layer's name of the same unwrap.
void zrkprepro_polar_bilinear_sse(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRK_SIZE dst_size, float r_outer, float r_inner,
                                  ZRK_POINT_F centre, float start, float range, int32_t row_order,
                                  void* scratch, uint64_t scratch_bytes);

// The inner paths, for tests and for callers that classified already.
void zrkprepro_polar_unwrap_inside(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                   uint8_t* dst, ZRK_SIZE dst_size,
                                   const ZRKPREPRO_POLAR_SECTOR* sector, void* scratch,
                                   uint64_t scratch_bytes);
// Column by column, stepping the position along the ray.
void zrkprepro_polar_unwrap_small(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRK_SIZE dst_size,
                                  const ZRKPREPRO_POLAR_SECTOR* sector);
// Column blocks over a cosine / sine table, positions r_k cos_j + cx, cy - r_k sin_j.
void zrkprepro_polar_unwrap_tiled(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* dst, ZRK_SIZE dst_size,
                                  const ZRKPREPRO_POLAR_SECTOR* sector, void* scratch,
                                  uint64_t scratch_bytes);
// Each column split into runs of zero, clamped and interior samples.
void zrkprepro_polar_unwrap_partial(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                    uint8_t* dst, ZRK_SIZE dst_size,
                                    const ZRKPREPRO_POLAR_SECTOR* sector);
// One ray (column) of the partial path, walked in order of growing radius
// from the first radius r_first (k0 = trunc(r_first)) with the direction
// (c, -s) per walk index: the entry index S (0 when the first position lies
// in the image) and the exit index E, both counted from k0 and clamped to
// [0, H]. The _inside form is for a first position in [-eps, w - 1] x
// [-eps, h - 1], the _outside form for any other first position `first`.
void zrkprepro_polar_ray_range_inside(ZRK_SIZE src_size, ZRK_POINT_F centre, float c, float s,
                                      int64_t k0, int64_t H, int64_t* entry, int64_t* exit);
void zrkprepro_polar_ray_range_outside(ZRK_SIZE src_size, ZRK_POINT_F centre, ZRK_POINT_F first,
                                       float c, float s, int64_t k0, int64_t H, int64_t* entry,
                                       int64_t* exit);
// Interior samples of walk indices [t0, t1) into out[t * out_step], from the
// position (*x, *y) of index t0, stepped by (c, -s); the position is derived
// afresh as r_first + t along the ray at the start of every full block of 64
// indices. (*x, *y) is left at the position of index t1. A sample whose four
// pixels are not all in the plane is taken clamped instead.
void zrkprepro_polar_run_interior(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size,
                                  uint8_t* out, ptrdiff_t out_step, int64_t t0, int64_t t1,
                                  float r_first, float c, float s, ZRK_POINT_F centre, float* x,
                                  float* y);
// Column block width of the tiled loop: max(4, min(64, W - 15)) rounded up to 4.
int32_t zrkprepro_polar_block_width(int32_t W);
// Columns j, j + 8, .. below j1 of one tiled row at radius r on AVX2, eight
// at a time while all eight lie in the interior ([0, w - 1) x [0, h - 1));
// returns the first column not written. Planes whose pitch times height is
// below 2^31 (32-bit gather offsets); AVX2 processors only.
int64_t zrkprepro_polar_row_avx2(const uint8_t* src, int32_t pitch, ZRK_SIZE size, float r,
                                 float cx, float cy, const float* cos_t, const float* sin_t,
                                 int64_t j, int64_t j1, uint8_t* row);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Inline helpers shared by the samplers and the polar unwrap (C++ only).
namespace zrkprepro_geom {

// 0 when v < 0 or NaN, m when v >= m, else v.
inline float clampf(float v, float m) {
  if (!(v >= 0.0f)) return 0.0f;
  if (v >= m) return m;
  return v;
}

// trunc of a clamped, non-negative position, kept within [0, last].
inline int32_t index(float v, int32_t last) {
  const int64_t i = (int64_t)v;
  return i < last ? (int32_t)i : last;
}

inline uint8_t pix(const uint8_t* p, int32_t pitch, int32_t c, int32_t r) {
  return p[(int64_t)r * pitch + c];
}

// Single-precision bilinear blend at a position already clamped into the
// plane (last column w1, last row h1), rounded half up; the sampler's body and
// the rotation's inner loop.
inline uint8_t bilinear_clamped(const uint8_t* p, int32_t pitch, int32_t w1, int32_t h1, float xc,
                                float yc) {
  const int32_t x0 = index(xc, w1), y0 = index(yc, h1);
  const int32_t x1 = x0 < w1 ? x0 + 1 : w1, y1 = y0 < h1 ? y0 + 1 : h1;
  const float fx = xc - (float)x0, fy = yc - (float)y0;
  const float v = ((float)pix(p, pitch, x1, y0) * fx + (float)pix(p, pitch, x0, y0) * (1.0f - fx)) *
                      (1.0f - fy) +
                  ((float)pix(p, pitch, x1, y1) * fx + (float)pix(p, pitch, x0, y1) * (1.0f - fx)) *
                      fy;
  // Weights lie in [0, 1] after clamping, so v + 0.5 stays in [0.5, 255.5].
  return (uint8_t)(int32_t)(v + 0.5f);
}

// 11-bit fixed-point blend of the four pixels (x0|x1, y0|y1) for position
// (x, y). Weights in [0, 2048] whenever x0 <= x < x0 + 1 (or x = x1 = x0), so
// the 32-bit arithmetic of the definition is exact in 64 bits.
inline uint8_t fx_blend(const uint8_t* p, int32_t pitch, float x, float y, int32_t x0,
                        int32_t y0, int32_t x1, int32_t y1) {
  const int64_t wl = ((int64_t)x0 + 1) * 2048 - (int64_t)(x * 2048.0f);
  const int64_t wb = (int64_t)(y * 2048.0f) - (int64_t)y0 * 2048;
  const int64_t p00 = pix(p, pitch, x0, y0), p10 = pix(p, pitch, x1, y0);
  const int64_t p01 = pix(p, pitch, x0, y1), p11 = pix(p, pitch, x1, y1);
  const int64_t top = (p00 - p10) * wl + p10 * 2048;
  const int64_t bottom = (p01 - p11) * wl + p11 * 2048;
  return (uint8_t)(((2048 - wb) * top + wb * bottom + (1 << 21)) >> 22);
}

}  // namespace zrkprepro_geom
#endif
