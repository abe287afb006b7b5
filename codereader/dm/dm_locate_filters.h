#pragma once
// 3-tap grey filters under the names the Data Matrix steps use, and the
// strip morphology passes built from them.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// Horizontal 3-tap maximum; destination packed at the width (dst_stride not read).
void code2d_max_filter_3h(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                          Code2dSize size);
// Horizontal 3-tap minimum, destination rows dst_stride apart.
void code2d_min_filter_3h(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                          Code2dSize size);
// Vertical 3-tap maximum; destination packed at the width (dst_stride not read).
void code2d_max_filter_3v(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                          Code2dSize size);

// Passes for a size parameter p: 2 for 0, 1 up to 8 (negatives too), 2 for
// 9..16, 3 for 17..24, 4 above.
int32_t dm_morph_pass_count(int32_t size_param);

// The plane (rows `stride` apart) is replaced by the filtered image packed at
// its width; dst and work hold w x h bytes each. Return 0.
int32_t dm_erode_passes(uint8_t* plane, int32_t stride, Code2dSize size, uint8_t* dst,
                        uint8_t* work, int32_t size_param);
int32_t dm_dilate_passes(uint8_t* plane, int32_t stride, Code2dSize size, uint8_t* dst,
                         uint8_t* work, int32_t size_param);
// Kinds 1 and 3 erode, 2 dilates, others do nothing. Returns 0.
int32_t dm_morph_dispatch(uint8_t* plane, int32_t stride, Code2dSize size, uint8_t* dst,
                          uint8_t* work, int32_t kind, int32_t size_param);
