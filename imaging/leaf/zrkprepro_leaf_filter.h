#pragma once
// Filter leaf routines of the pre-processing library: box mean, medians of
// every window size, the separable Gaussian with its 1-D passes, and the
// edge-magnitude, automatic-threshold and hysteresis parts of the edge
// detector.
//
// Planes are (pointer to the first element, i32 pitch, ZRK_SIZE): the pitch
// counts bytes for 8-bit planes and elements for wider ones. Source and
// destination are distinct planes. Nothing here allocates; scratch is the
// caller's, sized by the matching mem_size function. Each routine picks its
// road from the support library's CPU levels at the call (AVX2, then SSE4.2,
// then portable) and every road gives the same bytes.
//
// The routines that return a status refuse the arguments that would make
// them divide by zero or overflow a count (ZRK_ERR_PARAM) and then write
// nothing; every other precondition is the caller's.
#include <stdint.h>

#include "support/filter/zrk_conv1d.h"
#include "support/thread/zrk_thread.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Band job of the median filters, filled by a run entry on its stack.
typedef struct ZRKPREPRO_MEDIAN_JOB {
  uint32_t threads;  // scratch slots (histogram median only)
  int32_t src_pitch;
  int32_t dst_pitch;
  ZRK_SIZE size;
  ZRK_SIZE ksize;
  const uint8_t* src;
  uint8_t* dst;
  void* scratch;
} ZRKPREPRO_MEDIAN_JOB;

// ---- box mean, reflected borders (edge pixel repeated) ----------------------
// Window of (x, y): columns x - kw/2 .. x - kw/2 + kw - 1, rows likewise.
// Column sums are 32-bit and every mean is the exact truncated quotient
// sum / (kw kh), so there is no kernel-height limit and all roads agree.
// Every width from 1 up (planes narrower than 8 take the portable body).
// Scratch: 8 + 2 (kw >> 1) + w entries of 32 bits. Windows of more than
// 8421504 pixels (sums of 2^31 and more) are refused.
void zrkprepro_box_mean_mem_size(ZRK_SIZE size, ZRK_SIZE ksize, uint64_t* bytes);
// ZRK_ERR_PARAM (nothing written) unless 1 <= kw <= w, 1 <= kh <= h and the
// scratch is given.
int32_t zrkprepro_box_mean(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                           int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize, void* scratch);
// The filter with the caller's area (quotients saturate at 255); the same
// refusals, and area < 1.
int32_t zrkprepro_box_mean_core(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                int32_t area, void* scratch);
// The single-thread filter under its other name.
void zrkprepro_box_mean_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize, void* scratch);
// One output row from one row of column sums read from its first border
// entry (position -(kw >> 1)); w outputs. Narrow and wide give the same
// values; narrow is meant for kw <= 5. area >= 1. The other two names are
// the same passes.
void zrkprepro_box_row_narrow(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw,
                              int32_t area);
void zrkprepro_box_row_wide(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw,
                            int32_t area);
void zrkprepro_box_row_direct_sse41(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw,
                                    int32_t area);
void zrkprepro_box_row_running_ssse3(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw,
                                     int32_t area);

// Row bands of the box mean on the worker pool: job of the band bodies.
typedef struct ZRKPREPRO_BOX_JOB {
  const uint8_t* src;
  int32_t src_pitch;
  uint8_t* dst;
  int32_t dst_pitch;
  ZRK_SIZE size;
  ZRK_SIZE ksize;
  int32_t area;   // kw kh
  int32_t slots;  // worker rows in the scratch
  void* scratch;
} ZRKPREPRO_BOX_JOB;
// 1 when zrkprepro_box_mean_sse splits the rows over the pool: at least 2
// threads, a pool with no more workers than that, a plane at least 9 wide and
// kh x threads rows high.
int32_t zrkprepro_box_mean_pooled(ZRK_SIZE size, ZRK_SIZE ksize, int32_t thread_num,
                                  ZRKTHREAD_HANDLE pool);
// Scratch of zrkprepro_box_mean_sse for `threads`: the single-thread row, or
// one row of column sums per worker, whichever is larger.
void zrkprepro_box_mean_sse_mem_size(ZRK_SIZE size, ZRK_SIZE ksize, int32_t threads,
                                     uint64_t* bytes);
// Band of rows first .. first + count - 1 in the worker's own row; a worker
// index outside the job's slots writes nothing.
void zrkprepro_box_mean_rows(void* job, int32_t first, int32_t count, int32_t thread_index);
// The pooled route (chunks of ceil(h / threads) rows) when
// zrkprepro_box_mean_pooled allows it, else the single-thread filter; the
// same bytes either way. Arguments as zrkprepro_box_mean.
void zrkprepro_box_mean_sse(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                            int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize, void* scratch,
                            int32_t thread_num, ZRKTHREAD_HANDLE pool);

// ---- local-mean threshold of a float plane -----------------------------------
// Each element against the mean of its kw x kh window, placed and reflected
// at the borders as the box mean; sums in double, so that an element equal
// to the mean of a flat window compares equal. mode 0 writes 255 where
// value >= mean + offset, mode 1 where mean - offset >= value, 0 elsewhere.
// Source pitch in floats, destination pitch in bytes. Writes nothing unless
// 1 <= kw <= w, 1 <= kh <= h, both pitches reach the width, the mode is 0 or
// 1 and every pointer is given. Scratch: round128(8 w h) bytes, 8-aligned.
void zrkprepro_local_mean_threshold_f32_mem_size(ZRK_SIZE size, uint64_t* bytes);
void zrkprepro_local_mean_threshold_f32(const float* src, int32_t src_pitch, uint8_t* dst,
                                        int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                        float offset, int32_t mode, void* scratch);

// ---- medians -----------------------------------------------------------------
// 3x3 with replicated edges (W, H >= 2). zrkprepro_median3 is the baseline
// road: the portable body whatever the processor, the same bytes.
void zrkprepro_median3(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                       ZRK_SIZE size);
void zrkprepro_median3_run(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                           uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, uint32_t threads);
void zrkprepro_median3_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                              int32_t dst_pitch, ZRK_SIZE size);
void zrkprepro_median3_band(void* job, int32_t first, int32_t count, int32_t worker);

// Median of one window (w, h >= 1); an even count rounds the mean of the two
// middle values up.
void zrkprepro_median_window(const uint8_t* window, int32_t pitch, ZRK_SIZE wsize,
                             uint8_t* out);

// 5x5 and 7x7 (W, H >= k): middle columns see clamped rows, the r border
// columns on each side the clipped window through zrkprepro_median_window.
void zrkprepro_median5_run(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                           uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, uint32_t threads);
void zrkprepro_median5_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                              int32_t dst_pitch, ZRK_SIZE size);
void zrkprepro_median5_band(void* job, int32_t first, int32_t count, int32_t worker);
void zrkprepro_median7_run(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                           uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, uint32_t threads);
void zrkprepro_median7_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                              int32_t dst_pitch, ZRK_SIZE size);
void zrkprepro_median7_band(void* job, int32_t first, int32_t count, int32_t worker);

// Histogram median of any kw x kh window clipped to the plane; an even count
// rounds the mean of the two middle values down. Scratch per the size
// functions (M = max(W, H), T = threads or 1): 8-bit counts (both sides
// below 16) 256 M T + round128(16 M T); 16-bit counts round128(512 M T) +
// round128(32 M T). Window counts are 16-bit for windows of at most 65535
// pixels and 32-bit (in the window record) for larger ones; column counts
// reach kh, so the runs write nothing for kh above 255 (8-bit) or 65535
// (16-bit), nor unless 1 <= kw <= W and 1 <= kh <= H; the 16-bit size
// function reports UINT64_MAX for a plane higher than 65535. A run hands
// bands to the pool only when the pool has no more workers than `threads`
// (each worker needs a scratch slot) and otherwise runs in the calling
// thread; a band body called with a worker index outside the slots writes
// nothing.
void zrkprepro_median_hist_mem_size(ZRK_SIZE size, uint64_t* bytes, int32_t threads);
void zrkprepro_median_hist16_mem_size(ZRK_SIZE size, uint64_t* bytes, int32_t threads);
void zrkprepro_median_large_run(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                                uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                ZRK_SIZE ksize, uint32_t threads, void* scratch);
void zrkprepro_median_hist16_run(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                                 uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                 ZRK_SIZE ksize, uint32_t threads, void* scratch);
void zrkprepro_median_hist_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                  int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                  void* scratch);
void zrkprepro_median_hist16_single(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                    int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                    void* scratch);
void zrkprepro_median_hist_band(void* job, int32_t first, int32_t count, int32_t worker);
// The single-thread runs by the parity of kw kh (the odd ones write nothing
// for an even area); the 16-bit build as a fill and three row passes.
void zrkprepro_median_hist_single_even(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                       int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                       void* scratch);
void zrkprepro_median_hist_single_odd(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                      int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                      void* scratch);
void zrkprepro_median_hist16_single_even(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                         int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                         void* scratch);
void zrkprepro_median_hist16_single_odd(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                        int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                        void* scratch);
// Window histogram of one output row, reset by the passes for every row;
// the passes count in it for windows of more than 65535 pixels.
typedef struct ZRKPREPRO_MEDIAN_WINDOW {
  uint32_t coarse[16];
  uint32_t fine[2][16][16];  // block A (upper or only median), block B (lower)
  int32_t mark[2][16];       // per group: one past the last column folded in
} ZRKPREPRO_MEDIAN_WINDOW;
// Row passes of the 16-bit build over column histograms (coarse 16 W, fine
// 256 W counts) that hold the window rows of the row before the pass: top
// rows 0 .. ry, middle rows ry + 1 .. H - rb - 1, bottom rows H - rb .. H - 1
// (ry = (kh - 1) >> 1, rb = kh - 1 - ry). The odd middle pass writes nothing
// for an even area.
void zrkprepro_median_hist16_top_rows(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                      int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                      void* coarse, void* fine, ZRKPREPRO_MEDIAN_WINDOW* window);
void zrkprepro_median_hist16_middle_rows_even(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                              int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                              void* coarse, void* fine,
                                              ZRKPREPRO_MEDIAN_WINDOW* window);
void zrkprepro_median_hist16_middle_rows_odd(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                             int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                             void* coarse, void* fine,
                                             ZRKPREPRO_MEDIAN_WINDOW* window);
void zrkprepro_median_hist16_bottom_rows(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                         int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                                         void* coarse, void* fine,
                                         ZRKPREPRO_MEDIAN_WINDOW* window);
void zrkprepro_median_hist16_band(void* job, int32_t first, int32_t count, int32_t worker);

// ---- separable Gaussian and 1-D correlation passes (replicated borders) -----
// Tap j weighs offset j - (n - 1) / 2. Passes need 1 <= n <= the line length.
// round128(w h 4) + round128(n 4); UINT64_MAX when it does not fit.
void zrkprepro_gauss_f32_mem_size(ZRK_SIZE size, int32_t taps, uint64_t* bytes);
// Kernel at the scratch start, row pass into the scratch plane, column pass
// into dst (truncated, low 8 bits). ZRK_ERR_PARAM as for the kernel, or n
// above w or h. The kernel and the 1-D passes are in support/filter/zrk_conv1d.h.
int32_t zrkprepro_gauss_f32(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                            int32_t dst_pitch, ZRK_SIZE size, int32_t taps, float sigma,
                            void* scratch);

// ---- edges -----------------------------------------------------------------------
// trunc(sqrtf(gx gx + gy gy) + 0.5) into a dense plane; pitches in elements.
void zrkprepro_grad_to_u16(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                           int32_t gy_pitch, uint16_t* mag, ZRK_SIZE size);
// Signed maximum; -32768 for an empty plane.
void zrkprepro_max_s16(const int16_t* plane, int32_t pitch, ZRK_SIZE size, int16_t* max_out);
// Dense plane into n bins scaled to m: bin = trunc(v (n - 1) / m + 0.5).
// ZRK_ERR_PARAM for n < 1 or m < 1; values outside 0 .. m are not counted.
int32_t zrkprepro_mag_hist(const int16_t* plane, ZRK_SIZE size, uint32_t* counts, int32_t bins,
                           int16_t max_value);
// low and high from the 64-bin histogram of a dense magnitude plane
// (counts: 64 entries of scratch); both 0 on a flat plane.
void zrkprepro_edge_auto_thresholds(const uint16_t* mag, ZRK_SIZE size, float fraction,
                                    float ratio, uint16_t* low, uint16_t* high,
                                    uint32_t* counts);
// Promotes weak labels (1) 8-connected to labels >= 2; dense plane. Each promoted pixel
// takes one more than the inner pixel it grew from, strong pixels counting 2.
void zrkprepro_edge_hysteresis(int32_t* labels, ZRK_SIZE size, int32_t weak_count);
// The same growth confined to rows [y0, y1) of the plane (strong seeds and promotions in
// those rows only), for row bands grown side by side; then the seams between bands that
// start at starts[1 .. bands - 1] carry the growth across them. Labels 0, 1, 2 on entry,
// no weak label on the outer rows and columns, at most INT32_MAX - 1 pixels.
void zrkprepro_edge_hysteresis_band(int32_t* labels, ZRK_SIZE size, int32_t y0, int32_t y1);
void zrkprepro_edge_hysteresis_seams(int32_t* labels, ZRK_SIZE size, const int32_t* starts,
                                     int32_t bands);

#ifdef __cplusplus
}
#endif
