#pragma once
// Filter operation of the pre-processing library (operations 2 and 11):
// Gaussian smoothing by cascaded boxes, median, box mean, inversion and the
// edge detector, on the ROI of a mono 8-bit image.
#include <stdint.h>

#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/zrkprepro.h"
#include "support/thread/zrk_thread.h"

namespace zrkprepro {

enum {
  kFilterGauss = 1,
  kFilterMedian = 2,
  kFilterBoxMean = 3,
  kFilterInvert = 4,
  kFilterCanny = 5,
};

// Kernel limits the memory plan sizes the scratch for.
constexpr int32_t kFilterKernelLimit = 51;
// Box width of the cascaded Gaussian whose 32-bit running sums still hold
// 255 m^3; larger smoothing sizes are refused.
constexpr int32_t kGaussMaxBox = 203;

struct FILTER_PARAM {
  int32_t kernel_w;
  int32_t kernel_h;
  int32_t smooth_size;
  int32_t high;
  int32_t low;
  int32_t mode;
  int32_t thread_num;
  ZRKTHREAD_HANDLE pool;
};

// Operations 2 and 11 with the dispatcher's signature.
int32_t filter_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                  ZRKPREPRO_HANDLE* h);
int32_t filter_masked_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                         ZRKPREPRO_HANDLE* h);

// Scratch of block 1 for the filter flag: the largest need over the modes
// for images up to max_size, kernels up to `limits` and `threads` workers.
// UINT64_MAX when a size does not fit.
uint64_t filter_scratch_size(ZRK_SIZE max_size, ZRK_SIZE limits, uint32_t threads);
// What one call needs for this ROI size and parameter record on the road
// the processor selects now.
uint64_t filter_call_scratch(ZRK_SIZE size, const FILTER_PARAM* p);

// Parameter checks against the ROI plane, then the filter. The scratch must
// hold `scratch_bytes`; a call that needs more is refused (ZRK_ERR_PARAM)
// before anything is written.
int32_t filter_plane(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size, const FILTER_PARAM* p, void* scratch, uint64_t scratch_bytes);

void invert_plane(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                  ZRK_SIZE size);

// ---- box mean: reflected borders, exact quotients on every road --------------
uint64_t box_mean_scratch_size(ZRK_SIZE size, ZRK_SIZE ksize);
void box_mean(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
              ZRK_SIZE size, ZRK_SIZE ksize, void* scratch);

// ---- median ------------------------------------------------------------------
// Baseline: replicated-edge 3x3, and the clipped-window median (even counts
// round up) for every other kernel.
void median_filter(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                   ZRK_SIZE size, ZRK_SIZE ksize);
// SSE4.2 road: the leaf runs, on the pool when there is one.
void median_sse(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize, int32_t threads, void* scratch);
uint64_t median_sse_scratch_size(ZRK_SIZE size, int32_t threads);

// ---- Gaussian by three cascaded boxes ---------------------------------------------
// n of smoothing size k (k >= 2).
int32_t gauss_box_n(int32_t k);
uint64_t gauss_box_scratch_size(int32_t w, int32_t k);
// k = 1 copies. Both roads give the same bytes.
void gauss_box(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
               ZRK_SIZE size, int32_t k, void* scratch);

// ---- edges -------------------------------------------------------------------------
// 0 on the outer rows and columns; pitches of the 16-bit planes in values.
void sobel_x_s16(const uint8_t* src, int32_t src_pitch, int16_t* dst, int32_t dst_pitch,
                 ZRK_SIZE size);
void sobel_y_s16(const uint8_t* src, int32_t src_pitch, int16_t* dst, int32_t dst_pitch,
                 ZRK_SIZE size);
void sobel_x_f32(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                 ZRK_SIZE size);
void sobel_y_f32(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                 ZRK_SIZE size);
uint64_t canny_scratch_size(ZRK_SIZE size);  // the whole edge filter
// ROI at least 3 x 3, 0 <= low <= high.
void canny(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
           int32_t high, int32_t low, void* scratch);
// Labels (0 none, 1 weak, 2 strong) of the non-maximum suppression; returns
// the weak count.
int32_t canny_nms(const int16_t* gx, int32_t gx_pitch, const int16_t* gy, int32_t gy_pitch,
                  const uint16_t* mag, int32_t* labels, ZRK_SIZE size, int32_t high, int32_t low);

}  // namespace zrkprepro
