#pragma once
// Procedure 3: print-quality grade of one decoded Code 128 or Code 39 symbol
// from up to ten scan lines across it.
#include <stdint.h>

#include "grading/proc3/symverify_proc3_stage.h"
#include "grading/symverify_internal.h"
#include "grading/zrksymbolverify.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Work of one code for a {W, H} image: 0, ZRK_ERR_NULL, ZRK_ERR_PARAM (side
// below 1) or ZRK_ERR_OVERFLOW (above 2^63 - 1).
int32_t symverify_proc3_mem_size(ZRK_SIZE size, uint64_t* bytes);

// Code 39 text to character indices, start and stop (43) at both ends.
// *length: text characters in, values written out (length + 2); *ok 0 (and
// *length untouched) at the first character outside the table. values: at
// least *length + 2 entries.
void symverify_code39_values(const uint8_t* text, int32_t* length, int32_t* values, int32_t* ok);

// Checks the arguments and grades the code (symverify_proc3_scan). Statuses:
// the plane check's, ZRK_ERR_NULL (region, code, its values, grade, params or
// work), ZRK_ERR_PARAM (a flag above 1, a threshold, ApertureEnable or
// ApertureIn out of range), else 0 with the outcome in grade. work:
// symverify_proc3_mem_size bytes for size.
int32_t symverify_proc3_grade_code(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                   const ZRKSYMBOLVERIFY_REGION* region, uint32_t standard,
                                   uint32_t label_type, const ZRKSYMBOLVERIFY_CODE_1D* code,
                                   ZRKSYMBOLVERIFY_GRADE_1D* grade,
                                   const ZRKSYMBOLVERIFY_PARAM_1D* params, void* work);

// Grades one checked code; a code that cannot be graded leaves grade cleared.
void symverify_proc3_scan(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                          const ZRKSYMBOLVERIFY_REGION* region, uint32_t standard,
                          uint32_t label_type, const ZRKSYMBOLVERIFY_CODE_1D* code,
                          ZRKSYMBOLVERIFY_GRADE_1D* grade, const ZRKSYMBOLVERIFY_PARAM_1D* params,
                          void* work);

// The grade record from count scan lines and their line results (lines not
// measured have zero results).
void symverify_proc3_combine(const Proc3ScanLine* lines, const ZRKSYMBOLVERIFY_GRADE_1D* results,
                             int32_t count, const ZRKSYMBOLVERIFY_PARAM_1D* params,
                             ZRKSYMBOLVERIFY_GRADE_1D* grade);

// Row-3 driver of the procedure table: unpacks the entry's request.
int32_t symverify_proc3_drive(const ZRKSYMBOLVERIFY_DRIVE* request);

#ifdef __cplusplus
}
#endif
