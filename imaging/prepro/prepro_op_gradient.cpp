// Float gradient pipeline: scratch layout, 3 x 3 Sobel passes, the combining
// modes and the driver that runs them.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_op_point.h"
#include "support/zrk_memtab.h"

namespace {

// The combining modes 2 and 3 dilate with a 3 x 3 window: the line buffers are
// sized for at least that, whatever smoothing kernel the caller names.
constexpr int32_t kCombineWindow = 3;

inline int32_t at_least(int32_t v, int32_t lo) { return v < lo ? lo : v; }

// Dilated x in `work` (pitch w), dilated y in `out`; the absolute planes in gx
// and gy. Each absolute value survives only where it is its own 3 x 3 maximum.
void combine_peaks(const float* gx, const float* gy, float* out, int32_t out_pitch, ZRK_SIZE size,
                   bool sum, const float* work) {
  // Each o[x] is read as dilated y before it is overwritten, and no neighbour is looked at, which
  // lets out serve as input and result. With absolute values 1 5 3 under a dilated row 5 5 5, only
  // the 5 survives; if ky is 0 there, the pixel becomes 1.25.
  for (int32_t y = 0; y < size.height; ++y) {
    const float* ax = gx + (ptrdiff_t)y * size.width;
    const float* ay = gy + (ptrdiff_t)y * size.width;
    const float* dx = work + (ptrdiff_t)y * size.width;
    float* o = out + (ptrdiff_t)y * out_pitch;
    for (int32_t x = 0; x < size.width; ++x) {
      // Exact comparison works because a maximum is one of its own inputs, unrounded. Equal
      // neighbours that share the maximum both survive.
      const float kx = ax[x] == dx[x] ? ax[x] : 0.0f;
      const float ky = ay[x] == o[x] ? ay[x] : 0.0f;
      o[x] = (sum ? kx + ky : (kx > ky ? kx : ky)) * 0.25f;
    }
  }
}

}  // namespace

extern "C" {

// Splits one block into area A (work) and the planes p1, p2 and p3, at offsets that are multiples
// of 128 bytes. For 100 x 50 floats and a 3 x 3 kernel a plane takes 20000 bytes, rounded to
// 20096: A is 40192 long, p1 starts there, p2 at 60288 and p3 at 80384. Negative sides count as 0.
void zrkprepro_f32_pipeline_layout(ZRKPREPRO_F32_LAYOUT* layout, ZRK_SIZE size, ZRK_SIZE ksize,
                                   void* base, uint64_t* total) {
  const uint64_t w = size.width > 0 ? (uint64_t)size.width : 0;
  const uint64_t h = size.height > 0 ? (uint64_t)size.height : 0;
  const int32_t km = ksize.width > ksize.height ? ksize.width : ksize.height;
  const uint64_t k = km > 0 ? (uint64_t)km : 0;
  const ZRK_SIZE lines = {at_least(ksize.width, kCombineWindow),
                          at_least(ksize.height, kCombineWindow)};
  uint64_t p = 0, kk = 0, a = 0, m = 0, t = 0;
  zrkprepro_max_filter_f32_mem_size(size, lines, &m);
  // One failed step leaves ok false and the total at UINT64_MAX, which a caller must test for
  // before using it as a size.
  bool ok = m != UINT64_MAX && zrk_mul_u64(w, h, &t) && zrk_mul_u64(t, 4, &t) &&
            zrk_round128(t, &p) && zrk_round128(4 * k, &kk) && zrk_mul_u64(p > kk ? p : kk, 2, &a);
  uint64_t sum = 0, p2 = 0;
  // The last area takes the larger of a plane and the max filter's need, since it holds the
  // smoothed plane first and the filter's work later.
  ok = ok && zrk_mul_u64(p, 2, &p2) && zrk_add_u64(a, p2, &sum) &&
       zrk_add_u64(sum, m > p ? m : p, &sum);
  *total = ok ? sum : UINT64_MAX;
  uint8_t* b = static_cast<uint8_t*>(base);
  const bool lay = ok && b != nullptr;
  layout->work = lay ? b : nullptr;
  layout->p1 = lay ? reinterpret_cast<float*>(b + a) : nullptr;
  layout->p2 = lay ? reinterpret_cast<float*>(b + a + p) : nullptr;
  layout->p3 = lay ? reinterpret_cast<float*>(b + a + 2 * p) : nullptr;
}

// work and work2 are the same address, so their contents cannot be needed at the same time.
void zrkprepro_gradient_scratch_layout(void** work, void** work2, float** smoothed, float** gx,
                                       float** gy, ZRK_SIZE size, ZRK_SIZE ksize, void* base,
                                       uint64_t* total) {
  ZRKPREPRO_F32_LAYOUT l;
  zrkprepro_f32_pipeline_layout(&l, size, ksize, base, total);
  *work = l.work;
  *work2 = l.work;
  *smoothed = l.p3;
  *gx = l.p1;
  *gy = l.p2;
}

// A null base leaves the pointers null but still yields the total, so the size reported and the
// layout used later come from one computation.
void zrkprepro_f32_pipeline_mem_size(ZRK_SIZE size, ZRK_SIZE ksize, uint64_t* bytes) {
  ZRKPREPRO_F32_LAYOUT l;
  zrkprepro_f32_pipeline_layout(&l, size, ksize, nullptr, bytes);
}

// Pitches count floats, not bytes. dst must not overlap src, because the rows above and below are
// still read while a row is written. A ramp rising by 1 per pixel gives 4 * 2 = 8.
void zrkprepro_sobel_x_f32(const float* src, int32_t sp, float* dst, int32_t dp, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  for (int32_t y = 0; y < h; ++y) {
    float* o = dst + (ptrdiff_t)y * dp;
    // Border pixels lack a full 3 x 3 neighbourhood and are set to 0, so an image with a side
    // under 3 comes out as zeros.
    if (y == 0 || y == h - 1) {
      for (int32_t x = 0; x < w; ++x) o[x] = 0.0f;
      continue;
    }
    const float* u = src + (ptrdiff_t)(y - 1) * sp;
    const float* c = u + sp;
    const float* l = c + sp;
    o[0] = 0.0f;
    for (int32_t x = 1; x < w - 1; ++x)
      o[x] = (u[x + 1] + 2.0f * c[x + 1] + l[x + 1]) - (u[x - 1] + 2.0f * c[x - 1] + l[x - 1]);
    if (w > 1) o[w - 1] = 0.0f;
  }
}

void zrkprepro_sobel_y_f32(const float* src, int32_t sp, float* dst, int32_t dp, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  for (int32_t y = 0; y < h; ++y) {
    float* o = dst + (ptrdiff_t)y * dp;
    if (y == 0 || y == h - 1) {
      for (int32_t x = 0; x < w; ++x) o[x] = 0.0f;
      continue;
    }
    const float* u = src + (ptrdiff_t)(y - 1) * sp;
    // The centre row has weight 0 in this direction, so the pointer goes two rows down from the
    // upper one.
    const float* l = u + 2 * (ptrdiff_t)sp;
    o[0] = 0.0f;
    for (int32_t x = 1; x < w - 1; ++x)
      o[x] = (l[x - 1] + 2.0f * l[x] + l[x + 1]) - (u[x - 1] + 2.0f * u[x] + u[x + 1]);
    if (w > 1) o[w - 1] = 0.0f;
  }
}

// gx and gy are packed with a pitch of w. The factor 0.25 takes out the Sobel weights' sum of 4:
// the 8 of a unit ramp becomes 2, the difference between its two neighbours.
void zrkprepro_f32_combine(float* gx, float* gy, float* out, int32_t out_pitch, ZRK_SIZE size,
                           int32_t mode, void* work, float* work_plane) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  switch (mode) {
    case 1:
      for (int32_t y = 0; y < h; ++y) {
        const float* a = gx + (ptrdiff_t)y * w;
        const float* b = gy + (ptrdiff_t)y * w;
        float* o = out + (ptrdiff_t)y * out_pitch;
        for (int32_t x = 0; x < w; ++x) o[x] = (fabsf(a[x]) + fabsf(b[x])) * 0.25f;
      }
      return;
    case 2:
    // The absolute values replace gx and gy, and work must hold a whole w x h plane for dilated x.
    // Dilated y goes straight to out, which saves a further plane.
    case 3: {
      const ZRK_SIZE k = {kCombineWindow, kCombineWindow};
      float* dx = static_cast<float*>(work);
      zrkprepro_abs_f32(gx, w, size);
      zrkprepro_abs_f32(gy, w, size);
      zrkprepro_max_filter_f32(gx, w, dx, w, size, k, work_plane);
      zrkprepro_max_filter_f32(gy, w, out, out_pitch, size, k, work_plane);
      combine_peaks(gx, gy, out, out_pitch, size, mode == 2, dx);
      return;
    }
    // Modes 4 and 5 keep the sign, so a falling edge comes out negative.
    case 4:
      zrkprepro_scale_f32(0.25f, gx, w, out, out_pitch, size);
      return;
    case 5:
      zrkprepro_scale_f32(0.25f, gy, w, out, out_pitch, size);
      return;
    // Mode 0, and for a direct caller also a value outside 1 to 5: the gradient's magnitude.
    default:
      for (int32_t y = 0; y < h; ++y) {
        const float* a = gx + (ptrdiff_t)y * w;
        const float* b = gy + (ptrdiff_t)y * w;
        float* o = out + (ptrdiff_t)y * out_pitch;
        for (int32_t x = 0; x < w; ++x) o[x] = sqrtf(a[x] * a[x] + b[x] * b[x]) * 0.25f;
      }
  }
}

// smoothed is handed over as filter scratch, so after modes 2 and 3 its contents cannot be relied
// on.
void zrkprepro_gradient_combine(float* gx, float* gy, float* out, int32_t out_pitch, ZRK_SIZE size,
                                int32_t mode, void* work, float* smoothed) {
  zrkprepro_f32_combine(gx, gy, out, out_pitch, size, mode, work, smoothed);
}

int32_t zrkprepro_f32_pipeline(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                               ZRK_SIZE size, ZRK_SIZE ksize, int32_t mode, void* scratch) {
  if (src == nullptr || dst == nullptr || scratch == nullptr) return ZRK_ERR_NULL;
  if (mode < 0 || mode > 5) return ZRK_ERR_PARAM;
  // An empty image succeeds with dst untouched, but only after the null and mode checks.
  if (size.width < 1 || size.height < 1) return ZRK_OK;
  ZRKPREPRO_F32_LAYOUT l;
  uint64_t total = 0;
  zrkprepro_f32_pipeline_layout(&l, size, ksize, scratch, &total);
  if (total == UINT64_MAX) return ZRK_ERR_PARAM;
  // The kernel taps at the start of area A; P2 carries the row pass.
  const ZRKPREPRO_SMOOTH_WORK sw = {static_cast<float*>(l.work), l.p2};
  const int32_t s = zrkprepro_f32_smooth(src, src_pitch, l.p3, size, ksize, &sw);
  if (s != ZRK_OK) return s;
  // Both passes must be done with p3 before the combining step, which may use it as scratch. The
  // row pass left in p2 is no longer needed and is overwritten here.
  zrkprepro_sobel_y_f32(l.p3, size.width, l.p2, size.width, size);
  zrkprepro_sobel_x_f32(l.p3, size.width, l.p1, size.width, size);
  zrkprepro_f32_combine(l.p1, l.p2, dst, dst_pitch, size, mode, l.work, l.p3);
  return ZRK_OK;
}

}  // extern "C"
