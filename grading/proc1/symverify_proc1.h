#pragma once
// Procedure 1: grades one located Data Matrix symbol. The driver checks its
// arguments, carves the work block, smooths the region with the synthetic
// aperture and runs the stage chain once per assumed polarity: binarise,
// locate and resample, decode, then the label type's measurement stage.
#include <stdint.h>

#include "grading/symverify_internal.h"
#include "grading/zrksymbolverify.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKSYMBOLVERIFY_PROC1_SLOTS = 19,
  ZRKSYMBOLVERIFY_MAX_TAPS = 93,
  ZRKSYMBOLVERIFY_DATA_BYTES = 256,
};

// Slots 0 .. 4: w x h planes (smoothed, working grey, eroded, binary of 1,
// binary of 2); 5: decoded data; 6 .. 8: resampled grey, its mask, ideal
// module image; 9 / 11: module centres in region / resampled coordinates;
// 10: codeword map; 13 .. 18: one shared scratch.
typedef struct ZRKSYMBOLVERIFY_PROC1_LAYOUT {
  void* slot[ZRKSYMBOLVERIFY_PROC1_SLOTS];
  uint64_t scratch_size;
} ZRKSYMBOLVERIFY_PROC1_LAYOUT;

typedef struct ZRKSYMBOLVERIFY_STAGE_OPTIONS {
  int32_t size_index;
  int32_t invert;      // 1: light modules on a dark ground
  int32_t side;        // L, pixels
  int32_t mirror;
  int32_t standard;    // 1 or 2
  int32_t label_type;  // 1 or 2
  int32_t size_flag;
} ZRKSYMBOLVERIFY_STAGE_OPTIONS;

// 0; ZRK_ERR_NULL (null out), ZRK_ERR_PARAM (w or h below 1), ZRK_ERR_OVERFLOW.
int32_t symverify_proc1_mem_size(ZRK_SIZE size, uint64_t* out_size);
void symverify_proc1_layout(ZRKSYMBOLVERIFY_PROC1_LAYOUT* layout, ZRK_SIZE size, void* work,
                            uint64_t* total);

// corners: 8 floats in image coordinates, rewritten into region coordinates.
// work: symverify_proc1_mem_size(region size) bytes.
int32_t symverify_proc1_run(const uint8_t* plane, int32_t pitch, ZRK_SIZE image, uint32_t standard,
                            uint32_t label_type, const ZRKSYMBOLVERIFY_CODE_2D* code,
                            int32_t size_index, int32_t modules, int32_t polarity, ZRK_RECT region,
                            int32_t side, float* corners, ZRKSYMBOLVERIFY_GRADE_2D* grade,
                            const ZRKSYMBOLVERIFY_PARAM_2D* param, void* work);

// One pass; done = 1 when a decode succeeded.
void symverify_proc1_stages(const uint8_t* smoothed, ZRK_SIZE size, const float* corners,
                            const ZRKSYMBOLVERIFY_CODE_2D* code, ZRKSYMBOLVERIFY_GRADE_2D* grade,
                            int32_t* done, const ZRKSYMBOLVERIFY_STAGE_OPTIONS* options,
                            const ZRKSYMBOLVERIFY_PROC1_LAYOUT* layout);

// dst = 255 - src; src and dst may be the same plane.
void symverify_invert_copy(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size);
// 0 for a record kind below 5, else ZRK_ERR_PARAM.
int32_t symverify_check_kind(const ZRKSYMBOLVERIFY_CODE_2D* code);

// Process key 1's driver: unpacks the request into symverify_proc1_run.
int32_t symverify_proc1_drive(const ZRKSYMBOLVERIFY_DRIVE* request);

#ifdef __cplusplus
}
#endif
