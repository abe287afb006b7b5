#pragma once
// Filter operation of the pre-processing library (operations 2 and 11):
// Gaussian smoothing by cascaded boxes, median, box mean, inversion and the
// edge detector, on the ROI of a mono 8-bit image. Each mode has an SSE4.2
// road and a baseline road, chosen at every call by the SSE level.
#include <stdint.h>

#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_gauss.h"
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

struct ZRKPREPRO_FILTER_PARAM {
  int32_t kernel_w;
  int32_t kernel_h;
  int32_t smooth_size;
  int32_t high;
  int32_t low;
  int32_t mode;
  int32_t thread_num;
  ZRKTHREAD_HANDLE pool;
  // Bytes of the scratch block: a call whose mode needs more (a kernel
  // beyond those the memory plan was made for) is refused.
  uint64_t scratch_bytes;
};

// Operations 2 and 11 with the dispatcher's signature.
int32_t zrkprepro_filter(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                         ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_filter_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                ZRKPREPRO_HANDLE* h);

// Scratch of block 1 for the filter flag: the largest need over the modes
// and both roads for images up to max_size, kernels up to `limits` and
// `threads` workers. UINT64_MAX when a size does not fit.
uint64_t zrkprepro_filter_scratch_size(ZRK_SIZE max_size, ZRK_SIZE limits, uint32_t threads);
// What one call needs for this ROI size and parameter record on the road
// the processor selects now.
uint64_t filter_call_scratch(ZRK_SIZE size, const ZRKPREPRO_FILTER_PARAM* p);

// Parameter checks against the ROI plane, then the filter; nothing is
// written on a refusal.
int32_t zrkprepro_filter_plane(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, const ZRKPREPRO_FILTER_PARAM* p,
                               void* scratch);
// Routes a checked call to its mode on the road of the SSE level.
void zrkprepro_filter_dispatch(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, const ZRKPREPRO_FILTER_PARAM* p,
                               void* scratch);

// 255 - src; nothing for a height below 1.
void zrkprepro_invert(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                      ZRK_SIZE size);

// round128(4 w h): the baseline box mean's share of the filter scratch.
uint64_t zrkprepro_box_scratch_size(ZRK_SIZE size);
// round128(2 w h): one 16-bit plane.
uint64_t zrkprepro_plane16_scratch_size(ZRK_SIZE size);

// ---- median ------------------------------------------------------------------
// Baseline, any kernel: the median of the window clipped to the ROI (even
// counts round up).
void zrkprepro_median_filter(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                             int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize);
// SSE4.2 road: 3x3, 5x5 and 7x7 by their own filters, other kernels by the
// histogram median (16-bit counts when a side reaches 16); on the pool when
// there is one. Returns 0.
int32_t zrkprepro_median_sse(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch,
                             uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize,
                             int32_t thread_num, void* scratch);
// The larger of the two histogram medians' scratch for this size and count;
// UINT64_MAX when the 16-bit build cannot take the plane.
void zrkprepro_median_sse_scratch_size(ZRK_SIZE size, int32_t thread_num, uint64_t* bytes);

// ---- edges -------------------------------------------------------------------------
// 0 on the outer rows and columns; pitches of the 16-bit planes in values.
void zrkprepro_sobel_x_s16(const uint8_t* src, int32_t src_pitch, int16_t* dst,
                           int32_t dst_pitch, ZRK_SIZE size);
void zrkprepro_sobel_y_s16(const uint8_t* src, int32_t src_pitch, int16_t* dst,
                           int32_t dst_pitch, ZRK_SIZE size);
// The core area: histogram, magnitude and labels.
uint64_t zrkprepro_canny_scratch_size(ZRK_SIZE size);
// The whole edge filter: the two gradient planes and the core area.
uint64_t canny_filter_scratch_size(ZRK_SIZE size);
// ROI at least 3 x 3, 0 <= low <= high; scratch of canny_filter_scratch_size.
void zrkprepro_canny(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size, int32_t high, int32_t low, void* scratch);
// The same edges with the rows split in bands over the pool when it has more than one
// worker and the ROI is large enough; otherwise zrkprepro_canny on the calling thread.
void zrkprepro_canny_pooled(ZRKTHREAD_HANDLE pool, int32_t threads, const uint8_t* src,
                            int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                            int32_t high, int32_t low, void* scratch);
// Magnitude, thresholds (automatic when both are 0), labelling, hysteresis
// and output, in the core area.
void zrkprepro_canny_from_gradients(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                                    int32_t gy_pitch, uint8_t* dst, int32_t dst_pitch,
                                    ZRK_SIZE size, int32_t low, int32_t high, void* core);
// Labels, hysteresis and the 0 / 255 output; labels is a dense w h plane.
void zrkprepro_canny_track(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                           int32_t gy_pitch, uint8_t* dst, int32_t dst_pitch,
                           const uint16_t* magnitude, ZRK_SIZE size, int32_t low, int32_t high,
                           int32_t* labels);
// Labels (0 none, 1 weak, 2 strong) of the non-maximum suppression; returns
// the weak count.
int32_t zrkprepro_canny_nms(const int16_t* gx, int32_t gx_pitch, const int16_t* gy,
                            int32_t gy_pitch, const uint16_t* magnitude, int32_t* labels,
                            ZRK_SIZE size, int32_t high, int32_t low);

}  // namespace zrkprepro
