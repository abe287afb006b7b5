#pragma once
// Locating and resampling of one procedure-1 attempt: the symbol's corners
// (edge-based side finder, or the reader's sides pushed outward), the module
// grid through a perspective fit, the symbol resampled at 9 x 9 pixels a
// module with one quiet-zone ring, the ideal module image, and for standard 2
// module centres snapped onto their dots.
#include <stdint.h>

#include "grading/analysis/symverify_fit.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKSYMBOLVERIFY_CELL_PX = 9,          // resampled pixels a module
  ZRKSYMBOLVERIFY_MAX_MODULES = 26,     // largest side the work is sized for
  ZRKSYMBOLVERIFY_SNAP_PLANE = 78464,   // binary copy of the resampled symbol
  ZRKSYMBOLVERIFY_LOCATE_NULL = -21,
  ZRKSYMBOLVERIFY_LOCATE_PITCH = -28,
};

typedef struct ZRKSYMBOLVERIFY_LOCATE_OPTIONS {
  int32_t size_index;
  int32_t side;       // L, pixels
  int32_t edge_mode;  // 1: side finder; 0: the reader's corners pushed outward
  int32_t standard2;  // 1: snap module centres onto their dots
  int32_t size_flag;
  float angle;        // reader's angle, degrees
} ZRKSYMBOLVERIFY_LOCATE_OPTIONS;

// The caller clears it and sets the four pointers; S = 9 (N + 2).
typedef struct ZRKSYMBOLVERIFY_LOCATE_RESULT {
  int32_t found;
  ZRK_POINT_F corners[4];  // region coordinates: top-left, bottom-left, bottom-right, top-right
  ZRK_POINT_F* centres;    // N x N module centres, region coordinates
  uint8_t* resampled;      // S x S
  uint8_t* mask;           // S x S, 1 where the pixel came from the region
  uint8_t* ideal;          // S x S, 1 dark cell, 0 light
  int32_t pitch;
  int32_t width;
  int32_t height;
  ZRK_POINT_F resampled_corners[4];
  ZRK_POINT_F* resampled_centres;  // N x N, resampled coordinates
} ZRKSYMBOLVERIFY_LOCATE_RESULT;

// Rebuilds the result's ideal module image from its resampled image: each
// cell dark when its mean is at most the mean of the 6 x 6 cells around it,
// or with global set, at most the middle of all cell means' range. 0 (image
// untouched) when the work block is too small or the result unusable.
int32_t symverify_ideal_cells(ZRKSYMBOLVERIFY_LOCATE_RESULT* result, int32_t n, int32_t global,
                              void* work, uint64_t work_size);

// Modules a side of square ECC 200 size index 1 .. 24; 0 for no size.
int32_t symverify_square_modules(int32_t size_index);

// scratch: symverify_locate_mem_size(size) bytes (symverify_worksize.h).
// -21 for a null grey image, binary image, result, corner array, options or
// scratch, -28 for a grey or binary pitch below w, else 0 (success is
// result->found). corners: 8 floats, region coordinates.
int32_t symverify_locate(const uint8_t* grey, int32_t grey_pitch, const uint8_t* binary,
                         int32_t binary_pitch, const uint8_t* source, int32_t source_pitch,
                         ZRK_SIZE size, const float* corners, ZRKSYMBOLVERIFY_LOCATE_RESULT* result,
                         const ZRKSYMBOLVERIFY_LOCATE_OPTIONS* options, void* scratch);
void symverify_locate_run(const uint8_t* grey, int32_t grey_pitch, const uint8_t* binary,
                          int32_t binary_pitch, const uint8_t* source, int32_t source_pitch,
                          ZRK_SIZE size, const float* corners, ZRKSYMBOLVERIFY_LOCATE_RESULT* result,
                          const ZRKSYMBOLVERIFY_LOCATE_OPTIONS* options, void* scratch);

void symverify_side_line(ZRK_POINT_F p, ZRK_POINT_F q, ZRKSYMBOLVERIFY_LINE* line);
// Moves the side from p to q outward while at least 20 % of it stays on ink.
void symverify_push_side_line(const uint8_t* binary, int32_t pitch, ZRK_SIZE size, ZRK_POINT_F p,
                              ZRK_POINT_F q, ZRKSYMBOLVERIFY_LINE* line);
// Corners where each side meets the next: corner k + 1 is sides k and k + 1.
void symverify_corners_from_lines(const ZRKSYMBOLVERIFY_LINE l[4], ZRK_POINT_F c[4]);

// image: 0 light / 255 dark, size x size reads; anything outside reads light.
void symverify_snap_centre(const uint8_t* image, int32_t pitch, ZRK_SIZE size, int32_t x, int32_t y,
                           int32_t* out_x, int32_t* out_y);
void symverify_snap_centre_block(const uint8_t* image, int32_t pitch, ZRK_SIZE size, int32_t* x,
                                 int32_t* y);

// cells: across x down bytes; every cell becomes a k x k block of dst.
void symverify_expand_cells(const uint8_t* cells, int32_t cell_pitch, ZRK_SIZE cells_size,
                            uint8_t* dst, int32_t dst_pitch, int32_t k);
void symverify_binary_to_unit(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                              ZRK_SIZE size);

#ifdef __cplusplus
}
#endif
