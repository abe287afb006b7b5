#pragma once
// Connected-component labelling of two-level planes (0 background, anything
// else foreground) for the grading stages: the run labelling of support/label
// behind the grading library's checks and status codes. The labelling area
// and the equivalence table are the caller's, sized by the queries below.
//
// With lo = min(w, h), hi = max(w, h) and m = lo (hi + 1): labels M = m for a
// single row or column, else m / 2 (connectivity 4) or m / 4 (8); runs R = M
// (4) or 2M (8), as support/label reserves them.
// A plane with more runs or provisional labels than that is refused with
// ZRK_ERR_MEM_SIZE and nothing beyond the blocks is written.
#include <stdint.h>

#include "support/label/zrk_label.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The labelling area header (first 128 bytes of the area) and one run.
typedef ZRK_LABEL_HEADER ZRKSYMBOLVERIFY_LABELS;
typedef ZRK_RUN ZRKSYMBOLVERIFY_RUN;

typedef struct ZRKSYMBOLVERIFY_LABEL_RESULT {
  ZRKSYMBOLVERIFY_LABELS* labels;
  uint32_t region_count;
} ZRKSYMBOLVERIFY_LABEL_RESULT;

// 128 + round128(4h) + round128(8M) + round128(16R). ZRK_ERR_NULL for a null
// out, ZRK_ERR_PARAM for a connectivity other than 4 or 8 or a side above
// ZRK_LABEL_MAX_SIDE, ZRK_ERR_PLANE_SIZE for a side below 1; out is written
// only on success.
int32_t symverify_label_mem_size(ZRK_SIZE size, int32_t connectivity, uint64_t* out_size);
// The same size without checks (0 for a size the labelling refuses).
void symverify_label_area_query(ZRK_SIZE size, int32_t connectivity, uint64_t* out_size);
uint64_t symverify_label_area_size(ZRK_SIZE size, int32_t connectivity);
// Equivalence table: round128(8M + 8).
void symverify_label_scratch_size(ZRK_SIZE size, int32_t connectivity, uint64_t* out_size);
// What callers reserve for the scratch: round128(w h) plus the table.
void symverify_label_buf_size(ZRK_SIZE size, int32_t connectivity, uint64_t* out_size);

// Checks the plane (ZRK_ERR_NULL, ZRK_ERR_PLANE_SIZE, ZRK_ERR_PLANE_PITCH),
// then a null result, area or scratch (ZRK_ERR_NULL), the connectivity and a
// side above ZRK_LABEL_MAX_SIDE (ZRK_ERR_PARAM); nothing is written before
// the checks pass. Then labels: see symverify_label_body.
int32_t symverify_label_regions(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                ZRKSYMBOLVERIFY_LABEL_RESULT* result, int32_t connectivity,
                                void* area, void* scratch);
// Labels without the checks and stores the area header and its region count
// in the result. ZRK_ERR_MEM_SIZE when the plane needs more runs or labels
// than the area holds (the header is then valid with no regions).
int32_t symverify_label_body(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                             ZRKSYMBOLVERIFY_LABEL_RESULT* result, int32_t connectivity,
                             void* area, void* scratch);
int32_t symverify_label_kernel(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, void* area,
                               void* scratch, int32_t connectivity,
                               ZRKSYMBOLVERIFY_LABELS** out_area);
uint32_t symverify_label_count(const ZRKSYMBOLVERIFY_LABELS* labels);

#ifdef __cplusplus
}
#endif
