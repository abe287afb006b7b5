// Filter operation: the wrappers of operations 2 and 11, the parameter
// checks, the road choice, inversion, the box mean and the median routes.
#include "imaging/prepro/prepro_op_filter.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "imaging/prepro/prepro_op_point.h"
#include "support/cpu/zrk_cpu.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

inline uint64_t add_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t mul_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t r128(uint64_t v) {
  return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) & ~(uint64_t)127;
}

bool sse_road() {
  int32_t level = 0;
  zrkutil_sse_level(&level);
  return level >= 6;
}

// Sums of windows above this many pixels reach 2^31.
constexpr uint64_t kBoxMaxArea = 8421504;

inline int32_t reflect(int32_t i, int32_t n) { return i < 0 ? -1 - i : i >= n ? 2 * n - 1 - i : i; }

// Box mean of a plane narrower than 8 columns, which the leaf routine does
// not take: running column sums down the rows, direct row windows.
void box_mean_narrow(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size, ZRK_SIZE k) {
  const int32_t w = size.width, h = size.height;
  const int32_t r = k.width / 2, s = k.height / 2;
  const uint32_t area = (uint32_t)k.width * (uint32_t)k.height;
  uint32_t col[8] = {0};
  for (int32_t i = 0; i < k.height; ++i) {
    const uint8_t* row = src + (ptrdiff_t)reflect(i - s, h) * src_pitch;
    for (int32_t x = 0; x < w; ++x) col[x] += row[x];
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
    for (int32_t x = 0; x < w; ++x) {
      uint32_t sum = 0;
      for (int32_t j = 0; j < k.width; ++j) sum += col[reflect(x - r + j, w)];
      d[x] = (uint8_t)(sum / area);
    }
    if (y + 1 == h) break;
    const uint8_t* in = src + (ptrdiff_t)reflect(y + 1 - s + k.height - 1, h) * src_pitch;
    const uint8_t* out = src + (ptrdiff_t)reflect(y - s, h) * src_pitch;
    for (int32_t x = 0; x < w; ++x) col[x] += (uint32_t)in[x] - (uint32_t)out[x];
  }
}

// Row chunks of the box mean on the pool: each worker keeps one row of
// 32-bit column sums with the reflected borders around it.
struct BoxJob {
  const uint8_t* src;
  int32_t src_pitch;
  uint8_t* dst;
  int32_t dst_pitch;
  ZRK_SIZE size;
  ZRK_SIZE k;
  int32_t area;
  int32_t slots;
  uint64_t stride;  // entries per worker row
  uint32_t* scratch;
};

uint64_t box_row_entries(int32_t w, int32_t kw) {
  return ((uint64_t)w + 8 + 2 * (uint64_t)(kw >> 1) + 31) & ~(uint64_t)31;
}

void box_mean_rows(void* ctx, int32_t first, int32_t count, int32_t worker) {
  const BoxJob& j = *static_cast<const BoxJob*>(ctx);
  if (worker < 0 || worker >= j.slots) return;
  const int32_t w = j.size.width, h = j.size.height, kh = j.k.height;
  const int32_t r = j.k.width / 2, s = kh / 2;
  uint32_t* sums = j.scratch + (uint64_t)worker * j.stride + r;
  for (int32_t x = 0; x < w; ++x) sums[x] = 0;
  for (int32_t i = 0; i < kh; ++i) {
    const uint8_t* row = j.src + (ptrdiff_t)reflect(first - s + i, h) * j.src_pitch;
    for (int32_t x = 0; x < w; ++x) sums[x] += row[x];
  }
  for (int32_t y = first; y < first + count; ++y) {
    for (int32_t i = 1; i <= r; ++i) sums[-i] = sums[i - 1];
    for (int32_t i = 0; i < j.k.width - 1 - r; ++i) sums[w + i] = sums[w - 1 - i];
    uint8_t* d = j.dst + (ptrdiff_t)y * j.dst_pitch;
    if (j.k.width <= 5)
      zrkprepro_box_row_narrow(sums - r, d, w, j.k.width, j.area);
    else
      zrkprepro_box_row_wide(sums - r, d, w, j.k.width, j.area);
    if (y + 1 == first + count) break;
    const uint8_t* in = j.src + (ptrdiff_t)reflect(y + 1 - s + kh - 1, h) * j.src_pitch;
    const uint8_t* out = j.src + (ptrdiff_t)reflect(y - s, h) * j.src_pitch;
    for (int32_t x = 0; x < w; ++x) sums[x] += (uint32_t)in[x] - (uint32_t)out[x];
  }
}

// The pooled route when the road, the pool, the rows and the scratch allow;
// false leaves the work to the single-thread routine.
bool box_mean_pooled(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size, ZRK_SIZE k, const FILTER_PARAM* p, void* scratch,
                     uint64_t scratch_bytes) {
  const int32_t t = p->thread_num;
  if (t < 2 || p->pool == nullptr || size.width < 9 || (int64_t)k.height * t > size.height)
    return false;
  int32_t workers = 0;
  if (ZRKTHREAD_GetThreadNum(p->pool, &workers) != ZRK_OK || workers < 1 || workers > t)
    return false;
  BoxJob j = {src, src_pitch, dst, dst_pitch, size, k, k.width * k.height, t,
              box_row_entries(size.width, k.width), static_cast<uint32_t*>(scratch)};
  if (mul_sat(mul_sat(j.stride, 4), (uint64_t)t) > scratch_bytes) return false;
  const int32_t chunk = (int32_t)ceilf((float)size.height / (float)t);
  return ZRKTHREAD_ParallelFor(p->pool, box_mean_rows, &j, size.height, chunk) == ZRK_OK;
}

bool overlaps(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
              ZRK_SIZE size) {
  const uint8_t* a_end = a + (ptrdiff_t)(size.height - 1) * a_pitch + size.width;
  const uint8_t* b_end = b + (ptrdiff_t)(size.height - 1) * b_pitch + size.width;
  return a < b_end && b < a_end;
}

void filter_dispatch(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size, const FILTER_PARAM* p, void* scratch, uint64_t scratch_bytes) {
  const bool sse = sse_road();
  const ZRK_SIZE k = {p->kernel_w, p->kernel_h};
  switch (p->mode) {
    case kFilterGauss:
      gauss_box(src, src_pitch, dst, dst_pitch, size, p->smooth_size, scratch);
      break;
    case kFilterMedian:
      if (sse)
        median_sse(p->pool, src, src_pitch, dst, dst_pitch, size, k, p->thread_num, scratch);
      else if (k.width == 3 && k.height == 3)
        zrkprepro_median3_single(src, src_pitch, dst, dst_pitch, size);
      else
        median_filter(src, src_pitch, dst, dst_pitch, size, k);
      break;
    case kFilterBoxMean:
      // Exact quotients on every road and route, so they give the same bytes.
      if (!sse || !box_mean_pooled(src, src_pitch, dst, dst_pitch, size, k, p, scratch,
                                   scratch_bytes))
        box_mean(src, src_pitch, dst, dst_pitch, size, k, scratch);
      break;
    case kFilterInvert:
      invert_plane(src, src_pitch, dst, dst_pitch, size);
      break;
    case kFilterCanny:
      canny(src, src_pitch, dst, dst_pitch, size, p->high, p->low, scratch);
      break;
    default:
      break;
  }
}

void param_from_handle(const ZRKPREPRO_HANDLE* h, FILTER_PARAM* p) {
  const ZRKPREPRO_FILTER_BLOCK& b = h->params.filter;
  p->kernel_w = b.kernel_w;
  p->kernel_h = b.kernel_h;
  p->smooth_size = b.smooth_size;
  p->high = b.high;
  p->low = b.low;
  p->mode = b.mode;
  p->thread_num = (int32_t)h->threads;
  p->pool = h->pool;
}

int32_t run_filter(const OpViews& v, ZRKPREPRO_HANDLE* h) {
  FILTER_PARAM p;
  param_from_handle(h, &p);
  const int32_t s = filter_plane(v.src_roi, v.src_pitch, v.dst_roi, v.dst_pitch, v.size, &p,
                                 h->scratch, scratch_capacity(h));
  if (s != ZRK_OK) return s;
  copy_bands(v);
  return ZRK_OK;
}

}  // namespace

// ---- sizes ---------------------------------------------------------------------------

uint64_t box_mean_scratch_size(ZRK_SIZE size, ZRK_SIZE ksize) {
  uint64_t b = 0;
  zrkprepro_box_mean_mem_size(size, ksize, &b);
  return r128(b);
}

uint64_t median_sse_scratch_size(ZRK_SIZE size, int32_t threads) {
  uint64_t a = 0, b = 0;
  zrkprepro_median_hist_mem_size(size, &a, threads);
  zrkprepro_median_hist16_mem_size(size, &b, threads);
  return std::max(a, b);
}

uint64_t canny_scratch_size(ZRK_SIZE size) {
  const uint64_t wh = mul_sat((uint64_t)size.width, (uint64_t)size.height);
  return add_sat(add_sat(mul_sat(3, r128(mul_sat(2, wh))), 256), r128(mul_sat(4, wh)));
}

uint64_t filter_scratch_size(ZRK_SIZE max_size, ZRK_SIZE limits, uint32_t threads) {
  if (max_size.width < 1 || max_size.height < 1) return UINT64_MAX;
  const uint64_t wh = mul_sat((uint64_t)max_size.width, (uint64_t)max_size.height);
  // The median's share is kept on every road: a later call may run on
  // another road than the query saw. Planes the 16-bit-bin median cannot
  // take do not fail the plan; their calls with such kernels are refused.
  uint64_t need = median_sse_scratch_size(max_size, (int32_t)threads);
  if (need == UINT64_MAX) zrkprepro_median_hist_mem_size(max_size, &need, (int32_t)threads);
  const int32_t k = std::min(std::max(limits.width, limits.height),
                             std::min(max_size.width, max_size.height));
  need = std::max(need, gauss_box_scratch_size(max_size.width, std::max(k, 1)));
  need = std::max(need, r128(mul_sat(4, wh)));
  need = std::max(need, canny_scratch_size(max_size));
  // One row of column sums per worker for the pooled box mean.
  const uint64_t row = box_row_entries(max_size.width, std::max(limits.width, 1));
  need = std::max(need, r128(mul_sat(mul_sat(row, 4), threads < 1 ? 1 : threads)));
  return need;
}

uint64_t filter_call_scratch(ZRK_SIZE size, const FILTER_PARAM* p) {
  switch (p->mode) {
    case kFilterGauss:
      return p->smooth_size <= 1 ? 0 : gauss_box_scratch_size(size.width, p->smooth_size);
    case kFilterMedian: {
      if (!sse_road()) return 0;
      const ZRK_SIZE k = {p->kernel_w, p->kernel_h};
      if ((k.width == 3 && k.height == 3) || (k.width == 5 && k.height == 5) ||
          (k.width == 7 && k.height == 7))
        return 0;
      uint64_t b = 0;
      if (k.width >= 16 || k.height >= 16)
        zrkprepro_median_hist16_mem_size(size, &b, p->thread_num);
      else
        zrkprepro_median_hist_mem_size(size, &b, p->thread_num);
      return b;
    }
    case kFilterBoxMean:
      return size.width < 8 ? 0 : box_mean_scratch_size(size, ZRK_SIZE{p->kernel_w, p->kernel_h});
    case kFilterCanny:
      return canny_scratch_size(size);
    default:
      return 0;
  }
}

// ---- plane routines --------------------------------------------------------------------

void invert_plane(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                  ZRK_SIZE size) {
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * src_pitch;
    uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
    for (int32_t x = 0; x < size.width; ++x) d[x] = (uint8_t)(255 - s[x]);
  }
}

void box_mean(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
              ZRK_SIZE size, ZRK_SIZE ksize, void* scratch) {
  if (size.width < 8)
    box_mean_narrow(src, src_pitch, dst, dst_pitch, size, ksize);
  else
    zrkprepro_box_mean(src, src_pitch, dst, dst_pitch, size, ksize, scratch);
}

void median_filter(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                   ZRK_SIZE size, ZRK_SIZE k) {
  const int32_t rx = (k.width - 1) / 2, ry = (k.height - 1) / 2;
  for (int32_t y = 0; y < size.height; ++y) {
    const int32_t y0 = std::max(0, y - ry), y1 = std::min(size.height - 1, y + k.height - 1 - ry);
    uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
    for (int32_t x = 0; x < size.width; ++x) {
      const int32_t x0 = std::max(0, x - rx), x1 = std::min(size.width - 1, x + k.width - 1 - rx);
      zrkprepro_median_window(src + (ptrdiff_t)y0 * src_pitch + x0, src_pitch,
                              ZRK_SIZE{x1 - x0 + 1, y1 - y0 + 1}, d + x);
    }
  }
}

void median_sse(ZRKTHREAD_HANDLE pool, const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE k, int32_t threads, void* scratch) {
  const uint32_t t = threads < 1 ? 1u : (uint32_t)threads;
  if (k.width == 3 && k.height == 3)
    zrkprepro_median3_run(pool, src, src_pitch, dst, dst_pitch, size, t);
  else if (k.width == 5 && k.height == 5)
    zrkprepro_median5_run(pool, src, src_pitch, dst, dst_pitch, size, t);
  else if (k.width == 7 && k.height == 7)
    zrkprepro_median7_run(pool, src, src_pitch, dst, dst_pitch, size, t);
  else if (k.width >= 16 || k.height >= 16)
    zrkprepro_median_hist16_run(pool, src, src_pitch, dst, dst_pitch, size, k, t, scratch);
  else
    zrkprepro_median_large_run(pool, src, src_pitch, dst, dst_pitch, size, k, t, scratch);
}

int32_t filter_plane(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size, const FILTER_PARAM* p, void* scratch, uint64_t scratch_bytes) {
  if (src == nullptr || dst == nullptr || p == nullptr || scratch == nullptr) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PARAM;
  if (src_pitch < size.width || dst_pitch < size.width) return ZRK_ERR_PLANE_PITCH;
  if (p->mode < kFilterGauss || p->mode > kFilterCanny) return ZRK_ERR_PARAM;
  if (p->mode == kFilterMedian || p->mode == kFilterBoxMean) {
    if (p->kernel_h < 1 || p->kernel_h > size.height || p->kernel_w < 1 ||
        p->kernel_w > size.width)
      return ZRK_ERR_PARAM;
    // Both read windows around pixels that the same pass has already written.
    if (overlaps(src, src_pitch, dst, dst_pitch, size)) return ZRK_ERR_PARAM;
  }
  if (p->mode == kFilterBoxMean && (uint64_t)p->kernel_w * (uint64_t)p->kernel_h > kBoxMaxArea)
    return ZRK_ERR_PARAM;
  if (p->mode == kFilterGauss) {
    if (p->smooth_size < 1 || p->smooth_size > std::min(size.width, size.height))
      return ZRK_ERR_PARAM;
    if (p->smooth_size > 1 && gauss_box_n(p->smooth_size) + 1 > kGaussMaxBox) return ZRK_ERR_PARAM;
  }
  if (p->mode == kFilterCanny) {
    if (p->low < 0 || p->low > p->high || p->high > 255) return ZRK_ERR_PARAM;
    if (size.width < 3 || size.height < 3) return ZRK_ERR_PLANE_SIZE;
  }
  // Kernels beyond those the memory plan was made for.
  if (filter_call_scratch(size, p) > scratch_bytes) return ZRK_ERR_PARAM;
  filter_dispatch(src, src_pitch, dst, dst_pitch, size, p, scratch, scratch_bytes);
  return ZRK_OK;
}

// ---- operations ------------------------------------------------------------------------

int32_t filter_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                  ZRKPREPRO_HANDLE* h) {
  if (in == nullptr || out == nullptr || h == nullptr) return ZRK_ERR_NULL;
  OpViews v;
  const int32_t s = check_op(h, in, in_size, sizeof(ZRKPREPRO_OP_IN), out, out_size,
                             sizeof(ZRKPREPRO_OP_OUT), true, &v);
  if (s != ZRK_OK) return s;
  return run_filter(v, h);
}

int32_t filter_masked_op(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                         ZRKPREPRO_HANDLE* h) {
  if (in == nullptr || out == nullptr || h == nullptr) return ZRK_ERR_NULL;
  OpViews v;
  int32_t s = check_op(h, in, in_size, sizeof(ZRKPREPRO_OP_IN_MASKED), out, out_size,
                       sizeof(ZRKPREPRO_OP_OUT), true, &v);
  if (s != ZRK_OK) return s;
  if ((s = run_filter(v, h)) != ZRK_OK) return s;
  merge_mask(v);
  return ZRK_OK;
}

}  // namespace zrkprepro
