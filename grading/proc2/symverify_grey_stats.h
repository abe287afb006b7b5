#pragma once
// Grey levels of procedure 2: highlight suppression and smoothing, and light,
// dark and threshold values from a centre circle, the corners' box or the
// module-grid samples; the class statistics of a histogram.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Mean and population variance of bins a, a + 1, ... below s (high: b, b - 1,
// ... above s); both 0 for an empty class or s not beyond the start.
void symverify_hist_low_stats(int32_t a, float s, const uint32_t* hist, float* mean,
                              float* variance);
void symverify_hist_high_stats(int32_t b, float s, const uint32_t* hist, float* mean,
                               float* variance);
// Minimum within-class variance split of hist between its bins lo and hi:
// over t = lo .. hi - 1 the least unweighted sum of the variances of bins
// lo .. t and t + 1 .. hi; returns (first + last + 1) / 2 of the t that
// reach it, 0.5 when lo >= hi. Bins outside 0 .. 255 take no part.
float symverify_hist_split(const uint32_t* hist, int32_t lo, int32_t hi);

// Pixels brighter than the highlight level (the fraction of brightest pixels)
// become the median of their 3 x 3 neighbourhood in clean (pitch w); with
// smoothing, clean is box-smoothed with a k x k window into smooth (pitch w).
// scratch: zrkprepro_box_mean_mem_size for the size and window. A window
// that the box mean refuses (k < 1 or beyond the plane) leaves smooth as it is.
void symverify_suppress_highlights(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                                   float fraction, uint8_t* clean, int32_t smoothing, int32_t k,
                                   uint8_t* smooth, void* scratch);
// Minimum-variance split of the circle of diameter D at the plane's centre.
// Returns the threshold.
uint8_t symverify_circle_threshold(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                   float diameter, uint32_t* light, uint32_t* dark,
                                   uint8_t* threshold);
// Darkest and lightest grey of the same circle with radius r (255 and 0
// when it holds no pixel).
void symverify_circle_extremes(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, int64_t radius,
                               int32_t* lo, int32_t* hi);
// corners: x, y of corners 0 to 3. Returns the threshold, 0 when the box is invalid.
uint8_t symverify_box_extremes(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                               const float corners[8], uint32_t* light, uint32_t* dark,
                               uint32_t* valid, uint8_t* threshold);
// grid: n x n points (x, y), row-major; points whose cross leaves the plane
// are skipped.
uint8_t symverify_grid_threshold(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                 const float corners[8], const ZRK_POINT_F* grid, int32_t n,
                                 uint32_t* light, uint32_t* dark, uint32_t* valid,
                                 uint8_t* threshold);

#ifdef __cplusplus
}
#endif
