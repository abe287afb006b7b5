// Filter operation: the wrappers of operations 2 and 11, the parameter
// checks, the road choice, inversion and the scratch sizes.
#include "imaging/prepro/prepro_cpu.h"
#include "support/zrk_memtab.h"
#include "imaging/prepro/prepro_op_filter.h"

#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_filter.h"

namespace zrkprepro {

namespace {


// Asked by filter_call_scratch and by the dispatch alike, so the scratch that is checked belongs
// to the road that then runs.
bool sse_road() { return cpu_levels().sse >= 6; }

// Sums of windows above this many pixels reach 2^31.
constexpr uint64_t kBoxMaxArea = 8421504;

// On the SSE road these three square kernels are planned with no scratch at all; see
// filter_call_scratch.
bool is_median_leaf_kernel(ZRK_SIZE k) {
  return (k.width == 3 && k.height == 3) || (k.width == 5 && k.height == 5) ||
         (k.width == 7 && k.height == 7);
}

// Bands the scratch block holds for the banded Gaussian: the handle's thread
// count, else one; 0 sends the call to the strip road, whose need is smaller.
int32_t gauss_pool_slots(ZRK_SIZE size, const ZRKPREPRO_FILTER_PARAM* p) {
  // Several bands need both a pool and more than one thread.
  const int32_t t = p->pool && p->thread_num > 1 ? p->thread_num : 1;
  // Tries the full count and then one, nothing in between: with 4 threads and room for 3 bands the
  // answer is 1.
  for (int32_t s : {t, 1})
    if (zrkprepro_gauss_box_sse_pool_scratch_size(size, p->smooth_size, s) <= p->scratch_bytes)
      return s;
  return 0;
}

// Gathers the stored settings, the pool and the real scratch capacity into one record.
// zrkprepro_filter_plane later holds the need of the call against that capacity.
void param_from_handle(const ZRKPREPRO_HANDLE* h, ZRKPREPRO_FILTER_PARAM* p) {
  const ZRKPREPRO_FILTER_BLOCK& b = h->params.filter;
  p->kernel_w = b.kernel_w;
  p->kernel_h = b.kernel_h;
  p->smooth_size = b.smooth_size;
  p->high = b.high;
  p->low = b.low;
  p->mode = b.mode;
  p->thread_num = (int32_t)h->threads;
  p->pool = h->pool;
  p->scratch_bytes = scratch_capacity(h);
}

int32_t run_filter(const OpViews& v, ZRKPREPRO_HANDLE* h) {
  ZRKPREPRO_FILTER_PARAM p;
  param_from_handle(h, &p);
  const int32_t s =
      zrkprepro_filter_plane(v.src_roi, v.src_pitch, v.dst_roi, v.dst_pitch, v.size, &p, h->scratch);
  // On failure the pixels outside the ROI are not copied either.
  if (s != ZRK_OK) return s;
  // A whole-image ROI leaves no band, and in place nothing to copy.
  if (v.dst->plane[0] != v.src->plane[0])
    zrkprepro_copy_outside_roi(v.src->plane[0], v.src_pitch, v.dst->plane[0], v.dst_pitch, v.image,
                               v.roi);
  return ZRK_OK;
}

}  // namespace

// ---- sizes ---------------------------------------------------------------------------

uint64_t zrkprepro_box_scratch_size(ZRK_SIZE size) {
  // Four bytes per pixel, computed with saturation: 640 x 480 needs 1228800 bytes before rounding.
  // An empty size needs nothing.
  if (size.width < 1 || size.height < 1) return 0;
  return zrk_round128_sat(zrk_mul_sat(4, zrk_mul_sat((uint64_t)size.width, (uint64_t)size.height)));
}

// The same rule with two bytes per pixel, so 640 x 480 gives 614400 before rounding.
uint64_t zrkprepro_plane16_scratch_size(ZRK_SIZE size) {
  if (size.width < 1 || size.height < 1) return 0;
  return zrk_round128_sat(zrk_mul_sat(2, zrk_mul_sat((uint64_t)size.width, (uint64_t)size.height)));
}

uint64_t zrkprepro_filter_scratch_size(ZRK_SIZE max_size, ZRK_SIZE limits, uint32_t threads) {
  // An empty maximum yields a need that cannot be met, unlike the two sizes above, which return 0.
  if (max_size.width < 1 || max_size.height < 1) return UINT64_MAX;
  // Zero threads count as one, and the upper clamp keeps the conversion to int32_t from turning
  // negative.
  const int32_t t = (int32_t)std::min<uint32_t>(std::max<uint32_t>(threads, 1), INT32_MAX);
  // Every road's share is kept: a later call may run on another road than
  // the query saw. Planes the 16-bit-bin median cannot take do not fail the
  // plan; their calls with such kernels are refused.
  uint64_t need = 0;
  zrkprepro_median_sse_scratch_size(max_size, t, &need);
  // UINT64_MAX is the first query's refusal. It must be replaced here, since the maxima below
  // would otherwise carry it into the result.
  if (need == UINT64_MAX) zrkprepro_median_hist_mem_size(max_size, &need, t);
  // The largest smoothing size to plan for: the longer side of the limits, capped by the shorter
  // image side, as zrkprepro_filter_plane refuses more. Limits of 31 x 15 on a 640 x 20 image give
  // 20.
  const int32_t k = std::min(std::max(limits.width, limits.height),
                             std::min(max_size.width, max_size.height));
  need = std::max(need, zrkprepro_gauss_box_scratch_size(max_size.width, std::max(k, 1)));
  need = std::max(need, zrkprepro_gauss_box_sse_scratch_size(max_size.width, std::max(k, 1)));
  need = std::max(need, zrkprepro_box_scratch_size(max_size));
  need = std::max(need, canny_filter_scratch_size(max_size));
  // One row of column sums per worker for the pooled box mean, for any
  // kernel width the image allows.
  uint64_t pooled = 0;
  zrkprepro_box_mean_sse_mem_size(max_size, max_size, t, &pooled);
  // A call runs a single mode, so the shares are combined by maximum and not added up.
  return std::max(need, zrk_round128_sat(pooled));
}

// Must follow the same branches as zrkprepro_filter_dispatch. A mode or road changed there needs
// its size changed here, or the check before the dispatch no longer covers what runs.
uint64_t filter_call_scratch(ZRK_SIZE size, const ZRKPREPRO_FILTER_PARAM* p) {
  const ZRK_SIZE k = {p->kernel_w, p->kernel_h};
  uint64_t b = 0;
  switch (p->mode) {
    case kFilterGauss:
      // Only the strip road's need is demanded. The banded road is taken when gauss_pool_slots
      // finds room for it, so lack of that room does not refuse the call.
      return sse_road() ? zrkprepro_gauss_box_sse_scratch_size(size.width, p->smooth_size)
                        : zrkprepro_gauss_box_scratch_size(size.width, p->smooth_size);
    case kFilterMedian:
      // The portable medians are called without scratch, so they need none.
      if (!sse_road() || is_median_leaf_kernel(k)) return 0;
      // One long side is enough: 15 x 15 uses the second size function, 16 x 3 the first.
      if (k.width >= 16 || k.height >= 16)
        zrkprepro_median_hist16_mem_size(size, &b, p->thread_num);
      else
        zrkprepro_median_hist_mem_size(size, &b, p->thread_num);
      return b;
    case kFilterBoxMean:
      if (sse_road() && zrkprepro_box_mean_pooled(size, k, p->thread_num, p->pool))
        zrkprepro_box_mean_sse_mem_size(size, k, p->thread_num, &b);
      else
        zrkprepro_box_mean_mem_size(size, k, &b);
      return b;
    case kFilterCanny:
      return canny_filter_scratch_size(size);
    default:
      return 0;
  }
}

// ---- plane routines --------------------------------------------------------------------

void zrkprepro_invert(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                      ZRK_SIZE size) {
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * src_pitch;
    uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
    // Each byte depends only on the byte at the same place, so inverting in place with equal
    // pitches works.
    for (int32_t x = 0; x < size.width; ++x) d[x] = (uint8_t)(255 - s[x]);
  }
}

// Checks nothing and reports nothing. zrkprepro_filter_plane must have accepted the same arguments
// first.
void zrkprepro_filter_dispatch(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, const ZRKPREPRO_FILTER_PARAM* p,
                               void* scratch) {
  const bool sse = sse_road();
  const ZRK_SIZE k = {p->kernel_w, p->kernel_h};
  switch (p->mode) {
    case kFilterGauss:
      // The count is worked out twice from the same inputs, so the value tested is the value
      // passed on.
      if (sse && gauss_pool_slots(size, p) > 0)
        zrkprepro_gauss_box_sse_pool(p->pool, gauss_pool_slots(size, p), src, src_pitch, dst,
                                     dst_pitch, size, p->smooth_size, scratch);
      else if (sse)
        zrkprepro_gauss_box_sse(src, src_pitch, dst, dst_pitch, size, p->smooth_size, scratch);
      else
        zrkprepro_gauss_box(src, src_pitch, dst, dst_pitch, size, p->smooth_size, scratch);
      break;
    case kFilterMedian:
      if (sse)
        zrkprepro_median_sse(p->pool, src, src_pitch, dst, dst_pitch, size, k, p->thread_num,
                             scratch);
      else if (k.width == 3 && k.height == 3)
        zrkprepro_median3(src, src_pitch, dst, dst_pitch, size);
      else
        zrkprepro_median_filter(src, src_pitch, dst, dst_pitch, size, k);
      break;
    case kFilterBoxMean:
      // Exact quotients on every road and route, so they give the same bytes.
      if (sse)
        zrkprepro_box_mean_sse(src, src_pitch, dst, dst_pitch, size, k, scratch, p->thread_num,
                               p->pool);
      else
        zrkprepro_box_mean(src, src_pitch, dst, dst_pitch, size, k, scratch);
      break;
    case kFilterInvert:
      zrkprepro_invert(src, src_pitch, dst, dst_pitch, size);
      break;
    case kFilterCanny:
      zrkprepro_canny_pooled(p->pool, p->thread_num, src, src_pitch, dst, dst_pitch, size, p->high,
                             p->low, scratch);
      break;
    // An unknown mode leaves the destination unwritten; zrkprepro_filter_plane refuses such modes
    // beforehand.
    default:
      break;
  }
}

int32_t zrkprepro_filter_plane(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, const ZRKPREPRO_FILTER_PARAM* p,
                               void* scratch) {
  if (src == nullptr || dst == nullptr || p == nullptr || scratch == nullptr) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PARAM;
  // A pitch below the width is refused, and with it every negative pitch.
  if (src_pitch < size.width || dst_pitch < size.width) return ZRK_ERR_PLANE_PITCH;
  // A plain range test, which relies on the mode values running without gaps from kFilterGauss to
  // kFilterCanny.
  if (p->mode < kFilterGauss || p->mode > kFilterCanny) return ZRK_ERR_PARAM;
  if (p->mode == kFilterMedian || p->mode == kFilterBoxMean) {
    if (p->kernel_h < 1 || p->kernel_h > size.height || p->kernel_w < 1 ||
        p->kernel_w > size.width)
      return ZRK_ERR_PARAM;
    // Both read windows around pixels that the same pass has already written.
    if (views_overlap(src, src_pitch, dst, dst_pitch, size)) return ZRK_ERR_PARAM;
  }
  // With all pixels at 255, an area of 8421504 sums to 2147483520, just under 2^31, while one
  // pixel more gives 2147483775. The product is taken in 64 bits so that it cannot overflow before
  // the test.
  if (p->mode == kFilterBoxMean && (uint64_t)p->kernel_w * (uint64_t)p->kernel_h > kBoxMaxArea)
    return ZRK_ERR_PARAM;
  if (p->mode == kFilterGauss) {
    if (p->smooth_size < 1 || p->smooth_size > std::min(size.width, size.height))
      return ZRK_ERR_PARAM;
    // Size 1 skips the box limit, which applies to larger smoothing sizes only.
    if (p->smooth_size > 1 && gauss_box_n(p->smooth_size) + 1 > kGaussMaxBox) return ZRK_ERR_PARAM;
  }
  if (p->mode == kFilterCanny) {
    // Ensures 0 <= low <= high <= 255; equal thresholds are allowed.
    if (p->low < 0 || p->low > p->high || p->high > 255) return ZRK_ERR_PARAM;
    if (size.width < 3 || size.height < 3) return ZRK_ERR_PLANE_SIZE;
  }
  // Comes last because the size functions are given kernel and smoothing values that the tests
  // above have already bounded.
  if (filter_call_scratch(size, p) > p->scratch_bytes) return ZRK_ERR_PARAM;
  zrkprepro_filter_dispatch(src, src_pitch, dst, dst_pitch, size, p, scratch);
  return ZRK_OK;
}

// ---- operations ------------------------------------------------------------------------

int32_t zrkprepro_filter(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                         ZRKPREPRO_HANDLE* h) {
  // These tests come first because the handle is read further down.
  if (in == nullptr || out == nullptr || h == nullptr) return ZRK_ERR_NULL;
  OpViews v;
  const int32_t s = check_op(h, in, in_size, sizeof(ZRKPREPRO_OP_IN), out, out_size,
                             sizeof(ZRKPREPRO_OP_OUT), true, &v);
  if (s != ZRK_OK) return s;
  return run_filter(v, h);
}

int32_t zrkprepro_filter_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                ZRKPREPRO_HANDLE* h) {
  if (in == nullptr || out == nullptr || h == nullptr) return ZRK_ERR_NULL;
  OpViews v;
  // The masked operation differs in its input record, whose size is checked here, and in the merge
  // after the filter.
  int32_t s = check_op(h, in, in_size, sizeof(ZRKPREPRO_OP_IN_MASKED), out, out_size,
                       sizeof(ZRKPREPRO_OP_OUT), true, &v);
  if (s != ZRK_OK) return s;
  if ((s = run_filter(v, h)) != ZRK_OK) return s;
  // Runs after the filter and the copy outside the ROI, so it finds the destination complete. A
  // failed filter returns before it.
  merge_mask(v);
  return ZRK_OK;
}

}  // namespace zrkprepro
