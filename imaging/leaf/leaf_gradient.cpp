// Float blocks of the gradient pipeline: absolute value, scaling, fill, the
// separable float maximum filter (on the shared van Herk line) and the scratch
// sizes.
#define ZRK_GRAD_SCALE_FN zrk_grad_scale_plain
#include "imaging/leaf/leaf_cpu.h"
#include "imaging/leaf/leaf_gradient_body.h"
#include "imaging/leaf/vanherk_line.h"
#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "support/zrk_memtab.h"

namespace {

// Lowest finite float: positions outside the line never win.
const float kFill = -3.4028235e38f;

inline int32_t at_least_1(int32_t k) { return k < 1 ? 1 : k; }

// round128 in 64 bits; false when it does not fit.
bool r128(uint64_t v, uint64_t* out) { return zrk_round128(v, out); }

// Bytes for two equal buffers of n + 2k floats, each rounded to 128. With n = 100 and k = 5, 440
// bytes become 512, and the result is 1024. Returns false when a step does not fit 64 bits.
bool line_bytes(int64_t n, int64_t k, uint64_t* out) {
  if (n < 0) n = 0;
  if (k < 0) k = 0;
  uint64_t e, b;
  if (!zrk_mul_u64((uint64_t)k, 2, &e) || !zrk_add_u64(e, (uint64_t)n, &e) ||
      !zrk_mul_u64(e, 4, &e) || !r128(e, &b) || !zrk_mul_u64(b, 2, out))
    return false;
  return true;
}

// Offset of buffer H from G for a line of n and window k.
inline size_t h_offset(int32_t n, int32_t k) {
  // This is half of what line_bytes gives for the same n and k, so a change to the length or
  // rounding must be made in both.
  return (size_t)zrk_round128_u(4ull * ((uint64_t)n + 2ull * (uint64_t)k));
}

// One line into out (stride os); line may be out: everything is gathered first.
void max_line(const float* line, int32_t stride, float* out, int32_t os, int32_t n, int32_t k,
              int32_t r, void* scratch) {
  if (n < 1) return;
  // The window is at least 1 long and r is held within it, 0 to k - 1: k = 5 with r = 9 runs as r
  // = 4.
  k = at_least_1(k);
  if (r < 0) r = 0;
  if (r > k - 1) r = k - 1;
  float* g = (float*)scratch;
  float* hb = (float*)((uint8_t*)scratch + h_offset(n, k));
  zrkleaf::vh_line<float, zrkleaf::VhMax, zrkprepro_fill_f32>(line, stride, out, os, n, k, r,
                                                               kFill, g, hb);
}

}  // namespace

extern "C" {

void zrkprepro_fill_f32(float value, float* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = value;
}

void zrkprepro_abs_f32(float* plane, int32_t pitch, ZRK_SIZE size) {
  if (size.width < 1 || size.height < 1) return;
  for (int32_t y = 0; y < size.height; ++y) {
    float* r = plane + (ptrdiff_t)y * pitch;
    // The comparison is false for -0.0 and for NaN, so both stay as they are.
    for (int32_t x = 0; x < size.width; ++x)
      if (0.0f > r[x]) r[x] = -r[x];
  }
}

void zrkprepro_scale_f32(float factor, const float* src, int32_t sp, float* dst, int32_t dp,
                         ZRK_SIZE size) {
  if (zrk_leaf_levels().avx >= 2)
    zrk_grad_scale_avx2(factor, src, sp, dst, dp, size);
  else
    zrk_grad_scale_plain(factor, src, sp, dst, dp, size);
}

// A size that does not fit is reported as UINT64_MAX, since there is no status to return; callers
// have to check for it before allocating.
void zrkprepro_max_line_mem_size(int32_t n, int32_t k, uint64_t* bytes) {
  if (!line_bytes(n, k, bytes)) *bytes = UINT64_MAX;
}

// Row and column passes share one scratch block, one line at a time, so it is sized for the longer
// side together with the longer window. For a 640 x 480 image and a 3 x 9 window that means n =
// 640 and k = 9, which covers both passes.
void zrkprepro_max_filter_f32_mem_size(ZRK_SIZE size, ZRK_SIZE ksize, uint64_t* bytes) {
  const int32_t n = size.width > size.height ? size.width : size.height;
  const int32_t k = ksize.width > ksize.height ? ksize.width : ksize.height;
  zrkprepro_max_line_mem_size(n, k, bytes);
}

void zrkprepro_max_line_gather(const float* line, int32_t stride, int32_t n, float* buf, int32_t L,
                               int32_t r, float fill) {
  zrkleaf::vh_gather<float, zrkprepro_fill_f32>(line, stride, n, buf, L, r, fill);
}

// In van Herk's scheme the running maximum restarts at every block of k values. A window of k
// values touches at most two blocks, so its maximum is the larger of one suffix and one prefix
// value, whatever k is. With k = 3, the window over positions 1 to 3 takes the suffix at 1 and the
// prefix at 3. The merge therefore needs both passes done first.
void zrkprepro_max_prefix(float* buf, int32_t blocks, int32_t k) {
  zrkleaf::vh_prefix<float, zrkleaf::VhMax>(buf, blocks, k);
}

void zrkprepro_max_suffix(float* buf, int32_t blocks, int32_t k) {
  zrkleaf::vh_suffix<float, zrkleaf::VhMax>(buf, blocks, k);
}

void zrkprepro_max_line_merge(const float* prefix, const float* suffix, float* out,
                              int32_t out_stride, int32_t n, int32_t k) {
  zrkleaf::vh_merge<float, zrkleaf::VhMax>(prefix, suffix, out, out_stride, n, k);
}

void zrkprepro_max_filter_row(const float* line, int32_t stride, float* out, int32_t out_stride,
                              int32_t n, int32_t k, int32_t r, void* scratch) {
  max_line(line, stride, out, out_stride, n, k, r, scratch);
}

// Works in place, with the line as both input and output.
void zrkprepro_max_filter_col(float* line, int32_t stride, int32_t n, int32_t k, int32_t r,
                              void* scratch) {
  max_line(line, stride, line, stride, n, k, r, scratch);
}

void zrkprepro_max_filter_f32(const float* src, int32_t sp, float* dst, int32_t dp, ZRK_SIZE size,
                              ZRK_SIZE ksize, void* scratch) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  // The maximum over a rectangle is the column maximum of the row maxima, so the rows go to dst
  // first and the columns then rework dst in place. The offset (k - 1) >> 1 is 2 for a window of 5
  // and 1 for a window of 4.
  const int32_t kw = at_least_1(ksize.width), kh = at_least_1(ksize.height);
  for (int32_t y = 0; y < h; ++y)
    zrkprepro_max_filter_row(src + (ptrdiff_t)y * sp, 1, dst + (ptrdiff_t)y * dp, 1, w, kw,
                             (kw - 1) >> 1, scratch);
  for (int32_t x = 0; x < w; ++x)
    zrkprepro_max_filter_col(dst + x, dp, h, kh, (kh - 1) >> 1, scratch);
}

}  // extern "C"
