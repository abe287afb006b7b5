#pragma once
// Procedure 2: grades one Data Matrix (square sizes) or QR Code symbol found
// by the code reader. Both paths condition the region, run the symbology's
// locating stage, take the grey levels and hand the grid to the shared
// grading stage; the grade record stays all zero when a path stops early.
#include <stdint.h>

#include "grading/datamatrix/symverify_grade_records.h"
#include "grading/proc2/symverify_geom.h"
#include "grading/symverify_internal.h"
#include "grading/zrksymbolverify.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKSYMBOLVERIFY_PROC2_MIN_PLANE = 690,    // planes are at least this a side
  ZRKSYMBOLVERIFY_PROC2_GRID_BYTES = 38144,
  ZRKSYMBOLVERIFY_PROC2_TABLE_BYTES = 4864,
  ZRKSYMBOLVERIFY_PROC2_MAP_BYTES = 19072,
  ZRKSYMBOLVERIFY_PROC2_BLOBS = 676,
  ZRKSYMBOLVERIFY_PROC2_SHARED_MIN = 6784,
  ZRKSYMBOLVERIFY_PROC2_TEXT_BYTES = 1024,
};

// The carved work block. Planes are planes.width x planes.height bytes and
// are used with row stride = the (possibly up-scaled) region width.
typedef struct ZRKSYMBOLVERIFY_PROC2_LAYOUT {
  uint8_t* binary;        // thresholded symbol, 255 = ink
  uint8_t* region_work;   // region thresholding and erosion scratch
  uint8_t* clean;         // region after highlight suppression, copy or up-scaling
  uint8_t* smooth;        // clean after box smoothing, or a copy
  ZRK_POINT_F* grid;      // sample points of the stages
  uint8_t* stage_table;   // sample validity of the stages
  int32_t* codeword_map;  // codeword map or the QR stage's module map
  uint8_t* shared;
  uint8_t* scratch;       // one block shared by all stages
  // Data Matrix view of the shared area.
  ZRKSYMBOLVERIFY_BLOB* blobs;
  uint8_t* label_area;
  uint8_t* label_buffer;
  uint8_t* averaged;
  uint8_t* binarised;
  uint8_t* binary_copy;
  // QR view of the shared area: the grid record's per-block tables, its
  // agreement map and its text.
  int32_t** block_orders;
  int32_t* block_storage;
  uint8_t* agreement;
  uint8_t* text;
  ZRK_SIZE planes;
  uint64_t region_work_bytes;
  uint64_t shared_bytes;
  uint64_t scratch_bytes;
} ZRKSYMBOLVERIFY_PROC2_LAYOUT;

// Plane size for a region: 690 x 690 below 690 on both sides, the region
// itself when one side is at most 690, else max x max.
ZRK_SIZE symverify_proc2_plane_size(ZRK_SIZE region);

// Work for a handle created with size: every side raised to at least 690
// first, so that any region the entry admits is laid out inside it.
// ZRK_ERR_NULL (null out), ZRK_ERR_PARAM (a side below 1), ZRK_ERR_OVERFLOW
// (above 2^63 - 1), else 0.
int32_t symverify_proc2_mem_size(ZRK_SIZE size, uint64_t* out);
// symverify_proc2_extra_size (the extra block, 1280 bytes) is declared in
// grading/symverify_internal.h for the memory plan.

// Carves work (128-aligned) for a region of size; with a null work it only
// measures. *total (when not null) gets the size of the plan either way.
// ZRK_ERR_MEM_SIZE when the plan exceeds available (nothing carved), else 0.
int32_t symverify_proc2_layout(ZRKSYMBOLVERIFY_PROC2_LAYOUT* layout, ZRK_SIZE size, void* work,
                               uint64_t available, uint64_t* total);

// The 2-D parameter block's ranges, in order; data_matrix adds the expected
// module size against a twelfth of the image's shorter side. 0 or ZRK_ERR_PARAM.
int32_t symverify_proc2_check_params(const ZRKSYMBOLVERIFY_PARAM_2D* param, ZRK_SIZE image,
                                     int32_t data_matrix);

// Data Matrix path. Statuses: the plane check's, ZRK_ERR_NULL (code, grade,
// param, work or extra), ZRK_ERR_PARAM (a parameter, or a box outside the
// image), ZRK_ERR_MEM_SIZE (the region's plan exceeds work_size), else 0
// after symverify_proc2_dm ran. Codes the path cannot grade (a size
// outside the areas, corners outside the box, a region of fewer than 7
// pixels a module) keep an all-zero grade.
int32_t symverify_proc2_prepare(const uint8_t* plane, int32_t pitch, ZRK_SIZE image,
                                ZRKSYMBOLVERIFY_BOUNDS box, uint32_t standard, uint32_t label_type,
                                const ZRKSYMBOLVERIFY_CODE_2D* code,
                                ZRKSYMBOLVERIFY_GRADE_2D* grade,
                                const ZRKSYMBOLVERIFY_PARAM_2D* param, void* work,
                                uint64_t work_size, const void* extra);
// The body on checked arguments.
void symverify_proc2_dm(const uint8_t* plane, int32_t pitch, ZRK_SIZE image,
                        ZRKSYMBOLVERIFY_BOUNDS box, uint32_t standard, uint32_t label_type,
                        const ZRKSYMBOLVERIFY_CODE_2D* code, ZRKSYMBOLVERIFY_GRADE_2D* grade,
                        const ZRKSYMBOLVERIFY_PARAM_2D* param, void* work, uint64_t work_size,
                        const void* extra);
// QR path: the statuses of symverify_proc2_prepare (no extra block), 0
// whether or not a grade was made.
int32_t symverify_proc2_run(const uint8_t* plane, int32_t pitch, ZRK_SIZE image,
                            ZRKSYMBOLVERIFY_BOUNDS box, uint32_t standard, uint32_t label_type,
                            const ZRKSYMBOLVERIFY_CODE_2D* code, ZRKSYMBOLVERIFY_GRADE_2D* grade,
                            const ZRKSYMBOLVERIFY_PARAM_2D* param, void* work,
                            uint64_t work_size);

// Data Matrix module size m from the measured pixels a module and the
// expected size round(std_aperture x system_mag): the expected size unless it
// exceeds the measured one (then round(0.65 measured)), at least 4. factor x
// scale = m for the measuring stage: the two parameters when the expected
// size was taken (it is 4 or more), else m / 15 and 15.
int32_t symverify_proc2_module_size(int32_t measured, float std_aperture, float system_mag,
                                    float* factor, float* scale);
// QR up-scaling factor for modules of module pixels in a region of size:
// max(1, min(trunc(10 / module), 690 / w, 690 / h)).
int32_t symverify_proc2_scale_factor(float module, ZRK_SIZE size);

// Stage grades and scores into the fields of the same name.
void symverify_proc2_copy_grade(const ZRKSYMBOLVERIFY_STAGE_GRADE* stage,
                                ZRKSYMBOLVERIFY_GRADE_2D* grade);

// dst (pitch = width): polarity > 0: 255 where src > threshold, else 0;
// otherwise 0 where src > threshold, else 255.
void symverify_pack_bits(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size, int32_t polarity,
                         uint8_t threshold, uint8_t* dst);

// Row 2 of the procedure table: unpack the entry's request.
int32_t symverify_proc2_drive_dm(const ZRKSYMBOLVERIFY_DRIVE* request);
int32_t symverify_proc2_drive_qr(const ZRKSYMBOLVERIFY_DRIVE* request);

#ifdef __cplusplus
}
#endif
