#pragma once
// QR grid stage of procedure 2: work size and carving, the module-blob check
// of the grid, and the stage itself (grid, sampling, reading, agreement map).
#include <stdint.h>

#include "grading/qr/symverify_qr_records.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Work of the stage for a w x h region image: ZRK_OK, ZRK_ERR_NULL (null
// total) or the status of the labelling / boundary size queries.
int32_t symverify_qr_stage_mem_size(ZRK_SIZE size, uint64_t* total);

// Carves base (128-aligned) into the work record, in the order of the size
// query, whose total it returns too. A size-query failure is returned before
// the later entries are set. A null base only measures.
int32_t symverify_qr_stage_layout(ZRK_SIZE size, ZRKSYMBOLVERIFY_QR_STAGE_WORK* work, void* base,
                                  uint64_t* total);

// Matches the predicted module centres of grid ((n + 8)^2 points) with the
// module-sized blobs of the binarised image (non-zero = foreground) and
// appends the matches to the point lists (room for 50 pairs) after the
// reference entries it keeps. Grid points of (0, 0) (off the image) are not
// probed. Writes the mean distance; the refit flag ends 0.
void symverify_module_blob_check(const uint8_t* binary, int32_t pitch, ZRK_SIZE size, int32_t version,
                                 int32_t n, float module, ZRK_POINT_F* ideal, ZRK_POINT_F* measured,
                                 int32_t count, float homography[9], const ZRK_POINT_F* grid,
                                 ZRK_POINT_F corners[4], const int32_t flags[3], float* mean_distance,
                                 uint32_t* refit, const ZRKSYMBOLVERIFY_QR_STAGE_WORK* work);

// The grid stage: binary is written (the binarised region; the finder scan
// reads it with a row stride of the width, so give it a dense plane), valid
// is the (n + 8)^2 sample-validity map, codeword_map has room for 14400
// bytes; work holds symverify_qr_stage_mem_size(size) bytes, 128-aligned.
// ZRK_OK, ZRK_ERR_NULL, the layout's failure, ZRK_ERR_PARAM for a version
// outside 1 .. 10 or n other than 4 version + 17, ZRK_ERR_PLANE_SIZE for a
// region of fewer than (n + 8)^2 pixels, ZRK_ERR_PLANE_PITCH for a pitch
// below the width.
int32_t symverify_qr_grid_stage(const uint8_t* grey, int32_t grey_pitch, uint8_t* binary, int32_t binary_pitch,
                                ZRK_SIZE size, uint8_t* valid, int32_t* codeword_map, ZRKSYMBOLVERIFY_QR_GRID* grid,
                                const ZRKSYMBOLVERIFY_QR_SYMBOL* symbol, void* work, void* passthrough);

#ifdef __cplusplus
}
#endif
