#pragma once
// Locating and measuring stage of procedure 2 for a Data Matrix symbol: finds
// the solid L of the finder in the binarised region (or falls back to the
// decoder's corners), measures the two timing borders, the far edges and the
// four corners, samples the module grid along the timing tracks, maps the
// module centres back into the region and decodes the symbol from the 0/1
// copy of the region.
#include <stddef.h>
#include <stdint.h>

#include "grading/datamatrix/symverify_dm_decode.h"
#include "grading/datamatrix/symverify_grid_region.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Geometry record filled by the procedure-2 driver (64 bytes).
typedef struct ZRKSYMBOLVERIFY_MEASURE_INPUT {
  int32_t modules;          // N, modules a side
  int32_t size_index;       // as decoded
  ZRK_POINT corners[4];     // region coordinates, the decoder's order: 0 where the
                            // solid edges meet, 1 the far end of the solid row, 2
                            // the opposite corner, 3 the far end of the solid column
  int32_t mirror;           // 0 or 1: that orientation only; 2: 0, then 1
  float aperture_factor;    // aperture in pixels = factor x scale
  float aperture_scale;
  int32_t candidate_index;  // set to 0 by the stage before each candidate
  int32_t module_size_mode; // 0 off; otherwise the region grid method and the grid decode
  int32_t module_size;      // pixels; the trace unit and timing window follow it in mode 1
} ZRKSYMBOLVERIFY_MEASURE_INPUT;

enum {
  ZRKSYMBOLVERIFY_MEASURE_NOT_LOCATED = 0,
  ZRKSYMBOLVERIFY_MEASURE_LOCATED = 1,
  ZRKSYMBOLVERIFY_MEASURE_DECODED = 2,
  ZRKSYMBOLVERIFY_MEASURE_RECORD_BYTES = 1104,
};

// Measurement record (1104 bytes); the driver sets centres (and the decode
// result's text buffer) before the call.
typedef struct ZRKSYMBOLVERIFY_MEASURE_OUTPUT {
  int32_t status;           // ZRKSYMBOLVERIFY_MEASURE_*
  int32_t mirror_used;      // orientation that decoded; -1 otherwise
  int32_t modules;          // N of the input
  int32_t size_index;       // the input's; (N' - 8) / 2 once the grid is sampled
  ZRK_POINT_F corners[4];   // measured, written when status >= 1: 0 where the solid
                            // edges meet, 1 the far end of the solid column, 2 the
                            // opposite corner, 3 the far end of the solid row
  ZRK_POINT_F* centres;     // caller's (N + 2)^2 points: module centres, row by row
  ZRKSYMBOLVERIFY_DM_RESULT decode;  // decoded is 0 unless the stage decoded
  uint8_t reserved[ZRKSYMBOLVERIFY_MEASURE_RECORD_BYTES - 56 -
                   sizeof(ZRKSYMBOLVERIFY_DM_RESULT)];
} ZRKSYMBOLVERIFY_MEASURE_OUTPUT;

// Per-call context of the stage, read by the tracers and the timing-row
// analysis. It lives in the stage's frame and is handed down the call, so
// that concurrent calls never share it.
typedef struct ZRKSYMBOLVERIFY_MEASURE_CONTEXT {
  int32_t module_override;  // the input's module size in mode 1, else 0
  float tolerance_scale;    // line tolerance scale, 1
} ZRKSYMBOLVERIFY_MEASURE_CONTEXT;

// clean, clean_pitch and extra are not read (clean only joins the null
// test). region: w x h bytes of 0 and 255 (255 = ink), stride == w.
// regions: the candidate module regions, read by the region grid method
// only. valid: (N + 2)^2 bytes; codeword_map: (N - 2)^2 u32; work: the size
// symverify_proc2_mem_b reports for size, 16-byte aligned.
// Returns ZRK_ERR_NULL (clean, region, valid, codeword_map, out,
// out->centres, in or work null), ZRK_ERR_PLANE_SIZE (w or h below 1),
// ZRK_ERR_PLANE_PITCH (stride other than w), ZRK_ERR_PARAM (N outside
// 2 .. 142) before anything is written; otherwise the last decode-stage
// status (0 when it succeeded or did not run). Outcome in out->status.
int32_t symverify_proc2_measure(const uint8_t* clean, uint32_t clean_pitch,
                                const uint8_t* region, uint32_t stride, ZRK_SIZE size,
                                const ZRKSYMBOLVERIFY_REGION_SET* regions, uint8_t* valid,
                                uint32_t* codeword_map, ZRKSYMBOLVERIFY_MEASURE_OUTPUT* out,
                                ZRKSYMBOLVERIFY_MEASURE_INPUT* in, uint8_t* work,
                                const void* extra);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKSYMBOLVERIFY_MEASURE_INPUT) == 64, "geometry record");
static_assert(sizeof(ZRKSYMBOLVERIFY_MEASURE_OUTPUT) == ZRKSYMBOLVERIFY_MEASURE_RECORD_BYTES,
              "measurement record");
static_assert(offsetof(ZRKSYMBOLVERIFY_MEASURE_OUTPUT, decode) == 56, "decode result offset");
#endif
