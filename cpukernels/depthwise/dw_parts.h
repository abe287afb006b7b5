#pragma once
// Parts of the 5x5 stride-1, 3x3/5x5 stride-2 and other-size depthwise
// kernels below their drivers: channel tasks and row routines (the drivers
// themselves are in zrk_depthwise.h).
//
// Row routines take the plane row where the windows start, the tap table of
// the driver, OW, the channel's weight vectors (each weight repeated in every
// lane), the channel's bias, the output row(s) and the negative slope. Their
// vector loads may reach past the last column they need (by lanes − 1 floats
// at stride 1, 2·lanes − 1 at stride 2): the plane's zero border, the next
// row or the slack after the plane; those lanes are never stored.
#include <stdint.h>

#include "cpukernels/depthwise/zrk_depthwise.h"

#ifdef __cplusplus
extern "C" {
#endif

// Channel tasks (ZRKTHREAD_INDEX_FN) of the fixed-size drivers; ctx is a ZRKCNN_DWCONV_JOB.
void zrkcnn_conv_k5s1_sse_channel(void* ctx, int32_t channel, int32_t worker);
void zrkcnn_conv_k5s1_fma_channel(void* ctx, int32_t channel, int32_t worker);
void zrkcnn_conv_k3s2_sse_channel(void* ctx, int32_t channel, int32_t worker);
void zrkcnn_conv_k5s2_sse_channel(void* ctx, int32_t channel, int32_t worker);
void zrkcnn_conv_k3s2_fma_channel(void* ctx, int32_t channel, int32_t worker);
void zrkcnn_conv_k5s2_fma_channel(void* ctx, int32_t channel, int32_t worker);

// 5x5 stride 1, 2 to 4 output rows per call: `plane` is the first row's window
// row 0, `taps` the 40-entry table (entry 5·r + j = r·WP + j), `w` 25 vectors.
#define ZRKCNN_DW_DECLARE_K5S1_ROWS(sfx)                                                      \
  void zrkcnn_conv_k5s1##sfx##_rows4(const float* plane, const int32_t* taps, int32_t ow,    \
                                     const float* w, float bias, float* out0, float* out1,   \
                                     float* out2, float* out3, float slope);                 \
  void zrkcnn_conv_k5s1##sfx##_rows3(const float* plane, const int32_t* taps, int32_t ow,    \
                                     const float* w, float bias, float* out0, float* out1,   \
                                     float* out2, float slope);                              \
  void zrkcnn_conv_k5s1##sfx##_rows2(const float* plane, const int32_t* taps, int32_t ow,    \
                                     const float* w, float bias, float* out0, float* out1,   \
                                     float slope);
ZRKCNN_DW_DECLARE_K5S1_ROWS(_sse)
ZRKCNN_DW_DECLARE_K5S1_ROWS(_fma)

// k x k stride 2 (k = 3, 5), one output row: `plane` = padded plane + 2·oy·WP;
// only the entries k·r (r < k) of the table are read.
#define ZRKCNN_DW_DECLARE_S2_ROW(name)                                                   \
  void name(const float* plane, const int32_t* taps, int32_t ow, const float* w, float bias, \
            float* out, float slope);
ZRKCNN_DW_DECLARE_S2_ROW(zrkcnn_conv_k3s2_sse_row)
ZRKCNN_DW_DECLARE_S2_ROW(zrkcnn_conv_k5s2_sse_row)
ZRKCNN_DW_DECLARE_S2_ROW(zrkcnn_conv_k3s2_fma_row)
ZRKCNN_DW_DECLARE_S2_ROW(zrkcnn_conv_k5s2_fma_row)

// One output row at stride 2 over the first `tap_count` table entries: output
// x takes plane[taps[t] + 2·x] · w[t] for t in table order.
void zrkcnn_conv_sse_row1_s2(const float* plane, const int32_t* taps, int32_t tap_count,
                             int32_t ow, const float* w, float bias, float* out, float slope);
void zrkcnn_conv_fma_row1_s2(const float* plane, const int32_t* taps, int32_t tap_count,
                             int32_t ow, const float* w, float bias, float* out, float slope);

#ifdef __cplusplus
}
#endif
