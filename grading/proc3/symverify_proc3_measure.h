#pragma once
// Measurement of one scan line of a 1-D symbol: a grey profile built along
// the line's edge points, smoothed by the aperture, and the line's Decode and
// QuietZone grades with its seven measured values.
#include <stdint.h>

#include "grading/zrksymbolverify.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// One scan line as the driver hands it over.
typedef struct Proc3LineInput {
  int32_t complete;           // every symbol edge was found on the line
  const ZRK_POINT_F* points;  // elements + 1 edge points, quiet-zone limits at both ends
  int32_t elements;           // intervals between the points
  const int32_t* values;      // symbol values (Code 128) or character indices (Code 39)
  int32_t value_count;
  float module_width;  // mean of the valid lines, pixels
  int32_t aperture;    // 1, or round(0.8 ApertureIn)
  int32_t kind;        // 3 Code 128, 4 Code 39
  int32_t label_type;  // 1 smallest, 2 mean character decodability
} Proc3LineInput;

// Scratch of one line for a {W, H} image: edge positions, raw and smoothed
// profiles of up to 5 (W + H) samples each. 0, ZRK_ERR_NULL, ZRK_ERR_PARAM
// (side below 1) or ZRK_ERR_OVERFLOW.
int32_t symverify_proc3_line_mem_size(ZRK_SIZE size, uint64_t* bytes);

// Builds the profiles and edge positions of the line and measures it into
// result (a line without a result is all zero). ZRK_ERR_NULL for a null
// plane, line, points, values, result or scratch (result untouched), else 0.
// scratch: symverify_proc3_line_mem_size bytes for size; the plane is
// size.height rows of pitch bytes.
int32_t symverify_proc3_grade_line(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                   const Proc3LineInput* line, ZRKSYMBOLVERIFY_GRADE_1D* result,
                                   void* scratch);

// Fills result from length raw and smoothed samples and the line's
// elements + 1 edge positions (each clamped into the profile).
void symverify_proc3_measure_line(const uint8_t* raw, const uint8_t* smooth, int32_t length,
                                  const int32_t* positions, const Proc3LineInput* line,
                                  ZRKSYMBOLVERIFY_GRADE_1D* result);

// Largest weighted light peak (bar != 0) or dark valley (bar == 0) of the
// profile strictly between positions s and e; 0 without one.
float symverify_element_nonuniformity(const uint8_t* profile, int32_t length, int32_t s, int32_t e,
                                      int32_t bar);

#ifdef __cplusplus
}
#endif
