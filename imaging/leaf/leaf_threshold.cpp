// Global thresholds, the label-plane threshold and the local thresholds
// against a mean plane.
#include "imaging/leaf/leaf_cpu.h"
#include "imaging/leaf/leaf_pixelops_body.h"  // road table only (guarded part)
#include "imaging/leaf/zrkprepro_leaf_point.h"

namespace {

// Writes 255 where keep(s, m) holds, else 0; s and m widened to int.
template <class Keep>
void local_thr(const uint8_t* src, int32_t sp, const uint8_t* mean, int32_t mp, uint8_t* dst,
               int32_t dp, ZRK_SIZE size, Keep keep) {
  // Both source pixels are read before the output pixel is written, so dst may be the same plane
  // as src or mean if it also has the same pitch. An empty size writes nothing.
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  for (int32_t y = 0; y < h; ++y) {
    // The row offset is formed in ptrdiff_t, because y * sp can pass 32 bits on large planes.
    const uint8_t* rs = src + (ptrdiff_t)y * sp;
    const uint8_t* rm = mean + (ptrdiff_t)y * mp;
    uint8_t* rd = dst + (ptrdiff_t)y * dp;
    for (int32_t x = 0; x < w; ++x) rd[x] = keep((int32_t)rs[x], (int32_t)rm[x]) ? 255 : 0;
  }
}

}  // namespace

extern "C" {

// Takes the portable road whatever the CPU level is.
void zrkprepro_threshold_gt(const uint8_t* src, int32_t sp, uint8_t t, uint8_t* dst, int32_t dp,
                            ZRK_SIZE size) {
  zrk_point_road_plain()->threshold_gt(src, sp, t, dst, dp, size);
}

void zrkprepro_threshold_gt_sse(const uint8_t* src, int32_t sp, uint8_t t, uint8_t* dst,
                                int32_t dp, ZRK_SIZE size) {
  // Callers pick this form at the SSE4.2 level; below it the portable road
  // gives the same bytes instead of faulting.
  (zrk_leaf_levels().sse >= 6 ? zrk_point_road_sse() : zrk_point_road_plain())
      ->threshold_gt(src, sp, t, dst, dp, size);
}

// The comparison is signed and strict: with t = 0, label 1 gives 255, while 0 and negative labels
// give 0.
void zrkprepro_threshold_i32(const int32_t* labels, int32_t lp, int32_t t, uint8_t* dst,
                             int32_t dp, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  for (int32_t y = 0; y < h; ++y) {
    // lp counts int32_t elements, not bytes, since it is added to an int32_t pointer; dp steps in
    // bytes.
    const int32_t* rl = labels + (ptrdiff_t)y * lp;
    uint8_t* rd = dst + (ptrdiff_t)y * dp;
    for (int32_t x = 0; x < w; ++x) rd[x] = rl[x] > t ? 255 : 0;
  }
}

// The offset is checked to -255..255 by the operation; the sums stay in int.
void zrkprepro_local_thr_method0(const uint8_t* src, int32_t sp, const uint8_t* mean, int32_t mp,
                                 uint8_t* dst, int32_t dp, ZRK_SIZE size, int32_t c) {
  // With a 64-bit offset the comparison is done in 64 bits, so no value of c can overflow it. For
  // c = 5 and a mean of 100, pixel 105 gives 255 and 104 gives 0.
  const int64_t cc = c;
  local_thr(src, sp, mean, mp, dst, dp, size, [cc](int32_t s, int32_t m) { return s >= m + cc; });
}
// Keeps pixels at least c below the mean: for c = 5 and a mean of 100, 95 gives 255 and 96 gives
// 0.
void zrkprepro_local_thr_method1(const uint8_t* src, int32_t sp, const uint8_t* mean, int32_t mp,
                                 uint8_t* dst, int32_t dp, ZRK_SIZE size, int32_t c) {
  const int64_t cc = c;
  local_thr(src, sp, mean, mp, dst, dp, size, [cc](int32_t s, int32_t m) { return s <= m - cc; });
}
// Keeps only exact matches. A target outside 0..255 matches no pixel: a mean of 3 with c = 5 asks
// for -2, so the output is 0.
void zrkprepro_local_thr_method2(const uint8_t* src, int32_t sp, const uint8_t* mean, int32_t mp,
                                 uint8_t* dst, int32_t dp, ZRK_SIZE size, int32_t c) {
  const int64_t cc = c;
  local_thr(src, sp, mean, mp, dst, dp, size, [cc](int32_t s, int32_t m) { return s == m - cc; });
}
// Exact complement of method 2, so a target no pixel can reach gives 255.
void zrkprepro_local_thr_method3(const uint8_t* src, int32_t sp, const uint8_t* mean, int32_t mp,
                                 uint8_t* dst, int32_t dp, ZRK_SIZE size, int32_t c) {
  const int64_t cc = c;
  local_thr(src, sp, mean, mp, dst, dp, size, [cc](int32_t s, int32_t m) { return s != m - cc; });
}

void zrkprepro_local_threshold(const uint8_t* src, int32_t sp, const uint8_t* mean, int32_t mp,
                               uint8_t* dst, int32_t dp, ZRK_SIZE size, int32_t c,
                               uint32_t method) {
  switch (method) {
    case 1: zrkprepro_local_thr_method1(src, sp, mean, mp, dst, dp, size, c); break;
    case 2: zrkprepro_local_thr_method2(src, sp, mean, mp, dst, dp, size, c); break;
    case 3: zrkprepro_local_thr_method3(src, sp, mean, mp, dst, dp, size, c); break;
    // Method 0 and any number above 3 end up here, so an unknown method still fills dst.
    default: zrkprepro_local_thr_method0(src, sp, mean, mp, dst, dp, size, c); break;
  }
}

}  // extern "C"
