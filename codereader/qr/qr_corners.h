#pragma once
// The bottom-right corner of a symbol re-estimated from a resampled view, and the corners
// moved onto the symbol's outer edges.
#include <stdint.h>

#include "codereader/qr/qr_retry_types.h"

// Warps the bottom-right of the symbol into an S x S view (S = 20V + 105, 5 pixels per module,
// two-module border) and, when a corner is found there, replaces retry->corners[3].
void qr_reestimate_corner(QrRetryImage* retry, const QrSamplingGrid* grid, QrDecodeWork* work,
                          CodeRecgTraceWord* trace);

// Best bottom-right corner of the S x S view minus 3 on each axis, or (-3, -3). integral holds
// 90 x 90 words.
void qr_find_br_corner(const uint8_t* image, int32_t side, Code2dPoint* out, int32_t* integral);

// Moves each corner (TL, TR, BL, BR) onto the strongest edges of its sides; flags[k] = 1 where
// corner k moved. scratch: 3 window areas of (window_x * pitch + 1) x (window_y * pitch + 1)
// words plus 3 x (width + height) words.
void qr_refine_corners(const QrResampledImage* res, const Code2dPoint in[4], Code2dPoint out[4],
                       int32_t flags[4], int32_t* scratch, CodeRecgTraceWord* trace);
void qr_refine_corner_edges(const QrResampledImage* res, Code2dPoint point, int32_t dx,
                            int32_t dy, Code2dPoint* out, int32_t* found, int32_t* scratch);

// 3 x 3 Sobel gradients of a window (border 0), row length = window width.
void qr_sobel_gradients(const uint8_t* window, int32_t stride, Code2dSize size, int32_t* gx,
                        int32_t* gy, int32_t absolute);
// Column sums of gx / row sums of gy, then |v| <= 2 to 0, the rest x 64, and [1 2 1] / 4 over
// entries 1 to length - 3 (lengths of 4 or more).
void qr_column_profile(const int32_t* gx, Code2dSize size, int32_t* out);
void qr_row_profile(const int32_t* gy, Code2dSize size, int32_t* out);
