#pragma once
// Work block of procedure 2's locating and measuring stage for a w x h
// region. symverify_measure_layout carves it and symverify_proc2_mem_b
// sizes it; both run one plan, so they cannot disagree. Every block starts
// at a multiple of 128 bytes from the base; M = max(w, h), r(x) = x rounded
// up to 128.
#include <stdint.h>

#include "grading/analysis/symverify_fit.h"
#include "grading/datamatrix/symverify_edge_trace.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  // Fixed blocks: module centres of a timing track (144 points), grid
  // lines (1792 bytes, three floats each) and the grid (144 x 144 points).
  ZRKSYMBOLVERIFY_MEASURE_TRACK_POINTS = 144,
  ZRKSYMBOLVERIFY_MEASURE_GRID_SIDE = 144,
  // Decode-stage work when the decode query refuses the region size.
  ZRKSYMBOLVERIFY_MEASURE_DECODE_FALLBACK = 165888,
};

// Fields in address order; the numbers are the stage's entry numbers (the
// order of 21 to 24 in memory is 21, 23, 22, 24). Capacities follow each.
typedef struct ZRKSYMBOLVERIFY_MEASURE_LAYOUT {
  uint8_t* boundary;                         // 0: r(w h), stride w
  ZRK_POINT* points;                         // 1: 2 (w + h) points
  ZRKSYMBOLVERIFY_SEGMENT* row_segments;     // 2: w + h records; after pairing the
                                             //    edges towards corner 3
  ZRKSYMBOLVERIFY_SEGMENT* column_segments;  // 3: w + h; after pairing towards corner 1
  ZRKSYMBOLVERIFY_SEGMENT* merged_segments;  // 4: w + h
  uint8_t* grid_fixed;                       // 5: 3712 bytes, kept for the grid stages
  uint32_t* segment_flags;                   // 6: w + h
  uint8_t* marker_a;                         // 7: r(w h); later the 0/1 bilevel plane
  uint8_t* marker_b;                         // 8: r(w h)
  float* rates_1;                            // 9: w + h floats
  float* distances_1;                        // 10: h floats
  float* rates_2;                            // 11: w + h floats
  float* distances_2;                        // 12: h floats
  uint8_t* rotated_1;                        // 13: 2M x 2M bytes
  uint8_t* rotated_2;                        // 14: 2M x 2M bytes
  uint8_t* centred;                          // 15: 2M x 2M bytes
  uint32_t* fit_histogram;                   // 16: max(h, 50) counters
  ZRKSYMBOLVERIFY_PIVOT* pivots;             // 17: a 4 x 4 inversion's pivots
  ZRK_POINT* track_edges_h;                  // 18: h points
  ZRK_POINT* track_edges_v;                  // 19: h points
  ZRK_POINT* nominal;                        // 20: h points
  ZRK_POINT_F* centres_h;                    // 21: 144 points
  ZRK_POINT_F* shifted_h;                    // 23: 144 points
  ZRK_POINT_F* centres_v;                    // 22: 144 points
  ZRK_POINT_F* shifted_v;                    // 24: 144 points
  float* fit_distances_fixed;                // 25: 64 floats
  ZRKSYMBOLVERIFY_LINE* row_lines;           // 26: 149 lines
  ZRKSYMBOLVERIFY_LINE* column_lines;        // 27: 149 lines
  uint8_t* grid_reserved;                    // 28: 144 x 144 x 8 bytes, kept for the grid stages
  ZRK_POINT_F* grid;                         // 29: 144 x 144 points
  void* decode_work;                         // 30: r(S), S the decode stage's work
  // Blocks beyond the stage's 31 entries, so that the bilevel plane in
  // entry 7 survives the grid stage and long edges fit their scratch:
  uint8_t* run_colours;                      // h colour flags, one per entry of 10
  float* edge_distances;                     // 2M floats, one per line of a rotated plane
} ZRKSYMBOLVERIFY_MEASURE_LAYOUT;

// Carves the block at work (a null work or layout only measures) and writes
// the total to *total when total is not null. Returns 0; checks nothing.
int32_t symverify_measure_layout(ZRK_SIZE size, ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout,
                                 void* work, uint64_t* total);
// The same total: ZRK_ERR_NULL for a null output, else 0. Sizes saturate at
// UINT64_MAX.
int32_t symverify_proc2_mem_b(ZRK_SIZE size, uint64_t* total);

#ifdef __cplusplus
}
#endif
