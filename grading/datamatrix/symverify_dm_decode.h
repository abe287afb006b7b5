#pragma once
// Data Matrix ECC 200 decode stage of the grader (square sizes 10 x 10 to
// 26 x 26): samples the data region of a 0/1 plane from the symbol's four
// corners or from a measured grid of module centres, reads the codewords with
// their module-to-codeword map, corrects and decodes them. The corner variant
// retries an uncorrectable read with the re-estimated grid of
// symverify_dm_fallback.h.
#include <stdint.h>

#include "grading/analysis/symverify_dm_decode_layout.h"
#include "grading/analysis/symverify_worksize.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRKSYMBOLVERIFY_DM_PARAM {
  uint32_t size_index;  // 1 .. 9: 10 x 10 .. 26 x 26
  uint32_t mirror;      // 0 normal, 1 mirrored, 2 normal then mirrored
} ZRKSYMBOLVERIFY_DM_PARAM;

enum {
  // Corrections the largest accepted size can report (28 check codewords / 2).
  ZRKSYMBOLVERIFY_DM_MAX_POSITIONS = 14,
};

typedef struct ZRKSYMBOLVERIFY_DM_RESULT {
  uint32_t decoded;  // 1 when the symbol decoded
  uint32_t length;   // bytes in text
  uint8_t* text;     // caller's, at least 2 x (data codewords) + 9 bytes; not terminated
  uint32_t errors;   // codewords the error correction repaired
  uint32_t located;  // error positions found inside the codeword range
  uint32_t positions[ZRKSYMBOLVERIFY_DM_MAX_POSITIONS];  // 0-based codeword indices
} ZRKSYMBOLVERIFY_DM_RESULT;

// Codeword counts of one symbol size.
typedef struct ZRKSYMBOLVERIFY_DM_COUNTS {
  int32_t modules;  // S, modules a side
  int32_t total;
  int32_t data;
  int32_t ecc;      // total - data
} ZRKSYMBOLVERIFY_DM_COUNTS;

// The decode stage's carved work area, handed to the fallback read.
typedef ZRKSYMBOLVERIFY_DM_DECODE_LAYOUT ZRKSYMBOLVERIFY_DM_WORK;

enum {
  // Status of a null parameter record (the checked queries' null code).
  ZRKSYMBOLVERIFY_DM_PARAM_NULL = ZRKSYMBOLVERIFY_SIZE_NULL,
};

// Decodes from the corners p0 .. p3 (x0, y0, .. x3, y3): p0 maps to the
// symbol's top-left corner, p3 to its top-right, p2 to its bottom-right and
// p1 to its bottom-left (p0 and p2 exchanged for the mirrored pass).
// plane: w x h bytes, row stride w, 0/1 (1 = foreground); map: n x n u32
// (n = S - 2), row stride n (a null map reads nothing: decoded 0); work:
// symverify_dm_decode_mem_size(size) bytes, 128-byte aligned as the drivers
// carve it.
// Statuses in the order tested: ZRK_ERR_NULL (plane, corners, work, result,
// result->text), ZRKSYMBOLVERIFY_DM_PARAM_NULL (param), ZRK_ERR_PARAM (size
// index outside 1 .. 9, mirror above 2), ZRK_ERR_PLANE_SIZE (w or h below
// 64), else ZRK_OK with result->decoded telling the outcome. A failed fit
// ends the stage at once, without a further pass.
uint32_t symverify_dm_decode(const uint8_t* plane, ZRK_SIZE size, const float* corners,
                             ZRKSYMBOLVERIFY_DM_RESULT* result, uint32_t* map,
                             ZRKSYMBOLVERIFY_DM_PARAM* param, uint8_t* work);

// Decodes from (S + 2) x (S + 2) module centres {x, y}, row-major, point
// (r, c) the centre of module (r - 1, c - 1); points are clamped into
// [1, w - 2] x [1, h - 2]. No fit and no mirrored pass: param->mirror is set
// to 0. decoded is 1 only when both the correction and the data decoding
// succeed. The corners are only tested for presence; statuses as
// symverify_dm_decode, the grid points joining the null test.
uint32_t symverify_dm_decode_grid(const uint8_t* plane, ZRK_SIZE size, const float* corners,
                                  const float* grid_points, ZRKSYMBOLVERIFY_DM_RESULT* result,
                                  uint32_t* map, ZRKSYMBOLVERIFY_DM_PARAM* param, uint8_t* work);

// The four pairs of the symbol square: grid (0, 0), (L, 0), (L, L), (0, L)
// with p0, p3, p2, p1, or p2, p3, p0, p1 when mirrored. Each out: 8 floats.
void symverify_dm_corner_pairs(const float* corners, int32_t L, int32_t mirrored,
                               float* image_points, float* grid_points);

// Data region through H (grid in half modules, first coordinate the column):
// module (r, c) reads the 3 x 3 block at H(2c + 3, 2r + 3), clamped into
// [1, w - 2] x [1, h - 2], as 1 when at least five pixels are set.
// matrix: (S - 2) x (S - 2) bytes.
void symverify_sample_modules_h(const uint8_t* plane, ZRK_SIZE size, const float* H, int32_t S,
                                uint8_t* matrix);

// Data region at the grid points of rows and columns 2 .. S - 1 (clamped as
// above): 1 when at least six of the nine pixels are set.
void symverify_sample_modules_grid(const uint8_t* plane, ZRK_SIZE size, const float* grid_points,
                                   int32_t S, uint8_t* matrix);

#ifdef __cplusplus
}

namespace symverify_dm {

// v rounded half away from zero, clamped into [lo, hi] (lo >= 0); NaN gives
// lo, so that no float ever indexes memory unchecked.
template <typename T>
inline int32_t round_clamp(T v, int32_t lo, int32_t hi) {
  if (!(v == v)) return lo;
  const T r = v >= 0 ? v + (T)0.5 : v - (T)0.5;
  if (r < (T)lo) return lo;
  if (r >= (T)hi + 1) return hi;
  return (int32_t)r;
}

}  // namespace symverify_dm
#endif
