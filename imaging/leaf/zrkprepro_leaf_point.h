#pragma once
// Point and statistics leaf routines of the pre-processing library: two-plane
// pixel arithmetic, plane means, histograms and equalisation, global and local
// thresholds, and the float blocks of the gradient pipeline (absolute value,
// scaling, separable float maximum filter).
//
// 8-bit planes are (data, i32 pitch in bytes, ZRK_SIZE); float and i32 planes
// count their pitch in elements. Nothing here checks its arguments or
// allocates; the operation wrappers validate planes, sizes and pitches first.
// A plane with a side below 1 is left alone (statistics then report 0).
// The SIMD roads (AVX2, SSE4.2, portable) are chosen from the support
// library's CPU levels and give the same bytes as the portable road.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- two-plane pixel operations: c from a and b, pixel by pixel ---------------
// c may be a or b itself (same pointer and pitch); a partial overlap runs the
// portable road, which reads each pixel before writing it.
void zrkprepro_add_sat(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                       uint8_t* c, int32_t c_pitch, ZRK_SIZE size);   // min(a + b, 255)
void zrkprepro_sub_sat(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                       uint8_t* c, int32_t c_pitch, ZRK_SIZE size);   // max(a - b, 0)
void zrkprepro_absdiff(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                       uint8_t* c, int32_t c_pitch, ZRK_SIZE size);   // |a - b|
void zrkprepro_max2(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                    uint8_t* c, int32_t c_pitch, ZRK_SIZE size);
void zrkprepro_min2(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                    uint8_t* c, int32_t c_pitch, ZRK_SIZE size);
// Binary planes: non-zero is set; 255 for set, 0 for clear.
void zrkprepro_and_bin(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                       uint8_t* c, int32_t c_pitch, ZRK_SIZE size);
void zrkprepro_or_bin(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                      uint8_t* c, int32_t c_pitch, ZRK_SIZE size);
void zrkprepro_xor_bin(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                       uint8_t* c, int32_t c_pitch, ZRK_SIZE size);
// In place: a = max(a - b, 0) (black-hat), and b = max(a - b, 0).
void zrkprepro_sub_sat_into_a(uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                              ZRK_SIZE size);
void zrkprepro_sub_sat_into_b(const uint8_t* a, int32_t a_pitch, uint8_t* b, int32_t b_pitch,
                              ZRK_SIZE size);

// ---- plane statistics ------------------------------------------------------------
// Sum in single precision, pixel by pixel, divided by float(w h).
void zrkprepro_mean_u8_f32(const uint8_t* src, int32_t pitch, ZRK_SIZE size, float* mean);
// Sum divided by double(w h).
void zrkprepro_mean_u8(const uint8_t* src, int32_t pitch, ZRK_SIZE size, double* mean);
// Population deviation (divides by w h); never negative, never NaN.
void zrkprepro_mean_stddev(const uint8_t* src, int32_t pitch, ZRK_SIZE size, float* mean,
                           float* stddev);

// ---- histograms --------------------------------------------------------------------
void zrkprepro_hist256(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint32_t counts[256]);
// Counts the pixels whose mask byte is non-zero.
void zrkprepro_hist256_masked(const uint8_t* src, int32_t pitch, const uint8_t* mask,
                              int32_t mask_pitch, ZRK_SIZE size, uint32_t counts[256]);
// share[v] = count[v] * (1 / float(w h)).
void zrkprepro_hist256_norm(const uint8_t* src, int32_t pitch, ZRK_SIZE size, float shares[256]);
// share[v] = float(count[v]) / float(w h), counted in four tables.
void zrkprepro_hist256_fast(const uint8_t* src, int32_t pitch, ZRK_SIZE size, float shares[256]);
// Equalisation through the cumulative normalised histogram; dst may be src.
void zrkprepro_hist_equalize(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                             int32_t dst_pitch, ZRK_SIZE size);

// ---- thresholds ----------------------------------------------------------------------
// dst = 255 where src > t, else 0. The _sse form takes 16 pixels a step (the
// portable road below SSE4.2); both give the same bytes.
void zrkprepro_threshold_gt(const uint8_t* src, int32_t src_pitch, uint8_t t, uint8_t* dst,
                            int32_t dst_pitch, ZRK_SIZE size);
void zrkprepro_threshold_gt_sse(const uint8_t* src, int32_t src_pitch, uint8_t t, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE size);
// dst = 255 where label > t (signed), else 0; label pitch in elements.
void zrkprepro_threshold_i32(const int32_t* labels, int32_t label_pitch, int32_t t, uint8_t* dst,
                             int32_t dst_pitch, ZRK_SIZE size);
// Local thresholds against a mean plane m with offset c, in signed integers:
// method 1: s <= m - c; method 2: s == m - c; method 3: s != m - c;
// method 0 and every other value: s >= m + c. 255 where the test holds.
void zrkprepro_local_thr_method0(const uint8_t* src, int32_t src_pitch, const uint8_t* mean,
                                 int32_t mean_pitch, uint8_t* dst, int32_t dst_pitch,
                                 ZRK_SIZE size, int32_t c);
void zrkprepro_local_thr_method1(const uint8_t* src, int32_t src_pitch, const uint8_t* mean,
                                 int32_t mean_pitch, uint8_t* dst, int32_t dst_pitch,
                                 ZRK_SIZE size, int32_t c);
void zrkprepro_local_thr_method2(const uint8_t* src, int32_t src_pitch, const uint8_t* mean,
                                 int32_t mean_pitch, uint8_t* dst, int32_t dst_pitch,
                                 ZRK_SIZE size, int32_t c);
void zrkprepro_local_thr_method3(const uint8_t* src, int32_t src_pitch, const uint8_t* mean,
                                 int32_t mean_pitch, uint8_t* dst, int32_t dst_pitch,
                                 ZRK_SIZE size, int32_t c);
void zrkprepro_local_threshold(const uint8_t* src, int32_t src_pitch, const uint8_t* mean,
                               int32_t mean_pitch, uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                               int32_t c, uint32_t method);

// ---- float blocks of the gradient pipeline ------------------------------------------
// Kernel sizes travel as ZRK_SIZE {kw, kh}. Size functions compute in 64 bits
// and write UINT64_MAX when the size does not fit (negative counts count as 0).
// Gradient-step work of a w x h region: round128(w h) + round128(2 w h).
void zrkprepro_grad_work_size(ZRK_SIZE size, uint64_t* bytes);
void zrkprepro_fill_f32(float value, float* dst, int32_t count);
// v = -v where 0 > v (so -0.0 stays -0.0).
void zrkprepro_abs_f32(float* plane, int32_t pitch, ZRK_SIZE size);
// dst = src * factor; dst may be src.
void zrkprepro_scale_f32(float factor, const float* src, int32_t src_pitch, float* dst,
                         int32_t dst_pitch, ZRK_SIZE size);

// Line buffers of one maximum-filter line of n elements and window k:
// 2 round128(4 (n + 2k)) bytes (G at 0, H at round128(4 (n + 2k))).
void zrkprepro_max_line_mem_size(int32_t n, int32_t k, uint64_t* bytes);
// zrkprepro_max_line_mem_size of n = max(w, h), k = max(kw, kh).
void zrkprepro_max_filter_f32_mem_size(ZRK_SIZE size, ZRK_SIZE ksize, uint64_t* bytes);
// Rectangular maximum over columns x - r .. x - r + kw - 1 and rows
// y - r .. y - r + kh - 1 (r = (k - 1) >> 1 per direction), clipped to the
// plane. Rows from src into dst, then the columns of dst in place; dst may be
// src. kw, kh < 1 count as 1.
void zrkprepro_max_filter_f32(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                              ZRK_SIZE size, ZRK_SIZE ksize, void* scratch);
// One line (van Herk / Gil-Werman). The row form writes n outputs with the
// output stride; the column form writes back into the line.
void zrkprepro_max_filter_row(const float* line, int32_t stride, float* out, int32_t out_stride,
                              int32_t n, int32_t k, int32_t r, void* scratch);
void zrkprepro_max_filter_col(float* line, int32_t stride, int32_t n, int32_t k, int32_t r,
                              void* scratch);
// Line helpers: gather r fills, the n elements and L - n - r fills into buf;
// running maxima within blocks of k from each block's start (prefix) or end
// (suffix); out[i] = max(suffix[i], prefix[i + k - 1]).
void zrkprepro_max_line_gather(const float* line, int32_t stride, int32_t n, float* buf, int32_t L,
                               int32_t r, float fill);
void zrkprepro_max_prefix(float* buf, int32_t blocks, int32_t k);
void zrkprepro_max_suffix(float* buf, int32_t blocks, int32_t k);
void zrkprepro_max_line_merge(const float* prefix, const float* suffix, float* out,
                              int32_t out_stride, int32_t n, int32_t k);

// Smoothing of the float pipeline into dst (pitch w). A kernel side k <= 3 is
// copied; k >= 5 is a Gaussian of k - 2 taps, sigma ((k - 3) >> 1) * 0.3333,
// rows from kw and columns from kh, through work->plane (w x h, pitch w);
// work->kernel holds max(kw, kh) floats. ZRK_ERR_PARAM, nothing written, for
// k = 4 (sigma 0) or more taps than the line holds; else 0.
typedef struct ZRKPREPRO_SMOOTH_WORK {
  float* kernel;
  float* plane;
} ZRKPREPRO_SMOOTH_WORK;
int32_t zrkprepro_f32_smooth(const float* src, int32_t src_pitch, float* dst, ZRK_SIZE size,
                             ZRK_SIZE ksize, const ZRKPREPRO_SMOOTH_WORK* work);

#ifdef __cplusplus
}
#endif
