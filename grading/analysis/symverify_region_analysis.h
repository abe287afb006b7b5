#pragma once
// Region analysis over a labelling area: a record per region (area, box,
// centroid), a chain of filter steps chosen by a feature mask, at most limit
// regions retained (the best by the sort key once the table is full), then
// the remaining measurements, optional boundary pixel lists, a sort and a
// score for how close each feature lies to the middle of its range.
//
// Work (symverify_region_analysis_mem_size): the selection heap in the first
// SYMVERIFY_REGION_HEAP_BYTES, step scratch after it (the larger of the
// chain-and-mask scratch and the hull work, both for the whole plane).
#include <stdint.h>

#include "grading/analysis/symverify_hull.h"
#include "grading/analysis/symverify_regions.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  SYMVERIFY_REGION_LIMIT = 3000,
  SYMVERIFY_REGION_HEAP_BYTES = 24064,  // round128(8 * SYMVERIFY_REGION_LIMIT)
};

// Feature bits: 0 area, 1 perimeter, 2 short side, 3 long side,
// 4 circularity, 5 rectangularity, 6 centre distance, 7 aspect. Ranges and
// weights are numbered 1 .. 8: bits 0 .. 3 use 1 .. 4, bit 7 uses 5, bits
// 4, 5, 6 use 6, 7, 8 (index = number - 1 below).
typedef struct ZRKSYMBOLVERIFY_RANGE {
  float minimum;
  float maximum;
} ZRKSYMBOLVERIFY_RANGE;

typedef struct ZRKSYMBOLVERIFY_REGION_SELECT {
  uint32_t mode;      // 0 or 1; no effect
  int32_t limit;      // 1 .. 3000
  uint32_t features;  // mask of the bits above
  ZRKSYMBOLVERIFY_RANGE ranges[8];
  float weights[8];   // 0 .. 1
  uint32_t order;     // 1 ascending, 2 descending, 3 unsorted (largest areas win)
  uint32_t key;       // 1 .. 13, see symverify_region_key
} ZRKSYMBOLVERIFY_REGION_SELECT;

typedef struct ZRKSYMBOLVERIFY_REGION_INFO {
  float area;
  int32_t left, top, width, height;
  float centroid_x, centroid_y;  // mean + 0.5
  float perimeter;
  float circularity;
  ZRKSYMBOLVERIFY_MIN_RECT rect;
  float short_side, long_side;  // copies of the rectangle's sides
  float aspect;
  float rectangularity;
  float centre_distance;
  float orientation;
  float score;
  ZRKSYMBOLVERIFY_REGION_ENTRY entry;
  uint32_t index;
  ZRKSYMBOLVERIFY_PIXEL16* boundary;
  uint32_t boundary_count;
} ZRKSYMBOLVERIFY_REGION_INFO;

typedef struct ZRKSYMBOLVERIFY_REGION_LIST {
  ZRKSYMBOLVERIFY_REGION_INFO* records;  // caller's, room for limit records
  uint32_t count;
  const ZRKSYMBOLVERIFY_LABELS* labels;
} ZRKSYMBOLVERIFY_REGION_LIST;

typedef struct ZRKSYMBOLVERIFY_STEP_ARGS {
  ZRKSYMBOLVERIFY_REGION_INFO* record;
  void* scratch;
} ZRKSYMBOLVERIFY_STEP_ARGS;

// 1 retains the region, 0 drops it.
typedef int32_t (*ZRKSYMBOLVERIFY_FILTER_STEP)(ZRKSYMBOLVERIFY_REGION_ENTRY entry,
                                               ZRKSYMBOLVERIFY_STEP_ARGS args,
                                               const ZRKSYMBOLVERIFY_REGION_SELECT* select);

// Checks area, out, select and work (ZRK_ERR_NULL), the selection record and
// 1 <= count <= the area's region count (ZRK_ERR_PARAM); then analyses the
// first count regions. boundary (may be null) holds
// symverify_boundary_buf_bytes of the labelled plane.
int32_t symverify_analyse_regions(const ZRKSYMBOLVERIFY_LABELS* area, uint32_t count,
                                  ZRKSYMBOLVERIFY_REGION_LIST* out,
                                  const ZRKSYMBOLVERIFY_REGION_SELECT* select, void* boundary,
                                  void* work);
void symverify_region_analysis(const ZRKSYMBOLVERIFY_LABELS* labels, uint32_t count,
                               ZRKSYMBOLVERIFY_REGION_LIST* out,
                               const ZRKSYMBOLVERIFY_REGION_SELECT* select, void* boundary,
                               void* work);
void symverify_region_analysis_core(const ZRKSYMBOLVERIFY_LABELS* labels, uint32_t count,
                                    ZRKSYMBOLVERIFY_REGION_LIST* out,
                                    const ZRKSYMBOLVERIFY_REGION_SELECT* select, void* boundary,
                                    void* work);
void symverify_region_analysis_mem_size(ZRK_SIZE size, uint64_t* out);

// Area, box, centroid, entry and index from the runs.
void symverify_region_basic(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRKSYMBOLVERIFY_STEP_ARGS args);
// The field a key selects: 1 area, 2 perimeter, 3 circularity,
// 4 rectangularity, 5 centroid x, 6 centroid y, 7 rectangle angle, 8 long
// side, 9 short side, 10 left, 11 top, 12 orientation, 13 aspect. Left and
// top are below 2^16, so as floats they compare as the integers do.
float symverify_region_key(const ZRKSYMBOLVERIFY_REGION_INFO* record, uint32_t key);

#ifdef __cplusplus
}
#endif
