#pragma once
// Edge-based side finder of the Data Matrix locating step: thinned gradient
// edge points, two families of edge directions about 90 degrees apart, per
// family a Hough search for the solid finder side and the clock side across
// from it, least-squares refinement, and the four corners.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKSYMBOLVERIFY_HOUGH_COLUMNS = 61,  // +-30 degrees around a family's peak angle
  ZRKSYMBOLVERIFY_HOUGH_PEAKS = 30,    // strongest peaks kept, and tried
};

typedef struct ZRKSYMBOLVERIFY_PT16 {
  uint16_t x;
  uint16_t y;
} ZRKSYMBOLVERIFY_PT16;

// points: room for w x h entries.
typedef struct ZRKSYMBOLVERIFY_EDGE_LIST {
  ZRKSYMBOLVERIFY_PT16* points;
  int32_t count;
} ZRKSYMBOLVERIFY_EDGE_LIST;

typedef struct ZRKSYMBOLVERIFY_FAMILY {
  int32_t line_angle;  // refined line direction, degrees 0 .. 179
  int32_t peak_angle;  // degrees: a multiple of 6 or the reader's angle
  int32_t peak_bin;    // 6-degree bin of the peak
  ZRKSYMBOLVERIFY_PT16* points;  // thinned family points, room for w x h
  int32_t count;
} ZRKSYMBOLVERIFY_FAMILY;

typedef struct ZRKSYMBOLVERIFY_HOUGH_PEAK {
  int32_t row;     // rho + D
  int32_t column;  // angle column 0 .. 60
  int32_t value;
} ZRKSYMBOLVERIFY_HOUGH_PEAK;

// Accumulator of (2 d + 1) rows by 61 columns (row = rho + d) and the normal
// angle of every column.
typedef struct ZRKSYMBOLVERIFY_HOUGH {
  int32_t* cells;
  int32_t d;
  int32_t theta[ZRKSYMBOLVERIFY_HOUGH_COLUMNS];
} ZRKSYMBOLVERIFY_HOUGH;

typedef struct ZRKSYMBOLVERIFY_SIDE_PAIR {
  int32_t found;
  float rho_finder;
  float rho_opposite;
  int32_t theta_opposite;  // degrees
  int32_t theta_finder;
  int32_t length;          // pixels along the finder side
  ZRK_POINT ends[2];
} ZRKSYMBOLVERIFY_SIDE_PAIR;

// Options the finder reads (a subset of the locate options).
typedef struct ZRKSYMBOLVERIFY_SIDE_OPTIONS {
  int32_t modules;     // N
  int32_t side;        // L, pixels
  int32_t size_flag;   // 1: the reader's size, so its angle may stand in
  float angle;         // reader's angle, degrees
} ZRKSYMBOLVERIFY_SIDE_OPTIONS;

// rho A finder, rho A opposite, theta A finder, theta A opposite (radians),
// then the same for family B.
typedef struct ZRKSYMBOLVERIFY_SIDE_LINES {
  float v[8];
} ZRKSYMBOLVERIFY_SIDE_LINES;

// Thinned edge points of the magnitude plane (count 0 when h < 5 or w < 5).
void symverify_edge_points(const int16_t* magnitude, int32_t pitch, ZRK_SIZE size,
                           const int16_t* gx, const int16_t* gy, ZRKSYMBOLVERIFY_EDGE_LIST* list);

// 0, or -1 when no pair of directions is found. image_a, image_b: w x h
// bytes each (pitch w), cleared and marked here.
int32_t symverify_direction_families(float angle, int32_t size_flag,
                                     const ZRKSYMBOLVERIFY_EDGE_LIST* list, const int8_t* direction,
                                     int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                                     ZRKSYMBOLVERIFY_FAMILY* a, uint8_t* image_a, uint8_t* image_b,
                                     ZRKSYMBOLVERIFY_FAMILY* b);

// Local maxima of the accumulator (rows 1 .. 2d - 1), the strongest first;
// at most 30 kept in peaks. Returns the number of maxima found.
int32_t symverify_hough_peaks(const int32_t* cells, ZRK_SIZE size, ZRKSYMBOLVERIFY_HOUGH_PEAK* peaks);

// binary: 0 / non-zero. work: bytes for the profiles, at least
// symverify_side_pair_work_size(size).
void symverify_find_side_pair(const uint8_t* binary, int32_t pitch, ZRK_SIZE size,
                              const ZRKSYMBOLVERIFY_HOUGH* hough,
                              const ZRKSYMBOLVERIFY_HOUGH_PEAK* peaks, int32_t peak_count,
                              int32_t modules, ZRK_POINT centre, ZRKSYMBOLVERIFY_SIDE_PAIR* pair,
                              void* work);
void symverify_side_pair_work_size(ZRK_SIZE size, uint64_t* out_size);

// Least-squares refinement from the family points within 2 pixels of the
// line; theta in whole degrees in, radians out.
void symverify_refine_line(const ZRKSYMBOLVERIFY_FAMILY* family, float rho, int32_t theta,
                           float* out_rho, float* out_theta);

// Both families: Hough search, side pairs, refinement. found = 1 on success.
void symverify_side_pairs(const uint8_t* binary, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                          int32_t* found, ZRKSYMBOLVERIFY_SIDE_LINES* out,
                          const ZRKSYMBOLVERIFY_FAMILY* a, const ZRKSYMBOLVERIFY_FAMILY* b,
                          const ZRKSYMBOLVERIFY_SIDE_OPTIONS* options, void* work);
void symverify_side_pairs_work_size(ZRK_SIZE size, uint64_t* out_size);

// corners: 8 floats (x, y) in the locating step's order (corner 1 where the
// finder sides meet, corner 3 where the clock sides meet). 0, or -1 for
// parallel or degenerate lines.
int32_t symverify_corners_from_line_pairs(const ZRKSYMBOLVERIFY_SIDE_LINES* lines, float corners[8]);

// The whole finder on a grey region and its 0/1 binary image: 1 and the
// corners when found, else 0. Work: symverify_side_finder_work_size bytes;
// gradient planes: three int16 planes and an int8 plane of w x h (pitch w).
int32_t symverify_side_finder(const uint8_t* grey, int32_t grey_pitch, const uint8_t* binary,
                              int32_t binary_pitch, ZRK_SIZE size,
                              const ZRKSYMBOLVERIFY_SIDE_OPTIONS* options, int16_t* gx,
                              int16_t* gy, int16_t* magnitude, int8_t* direction, float corners[8],
                              void* work, uint64_t work_size);
void symverify_side_finder_work_size(ZRK_SIZE size, uint64_t* out_size);

#ifdef __cplusplus
}
#endif
