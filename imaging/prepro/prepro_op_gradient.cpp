// Float gradient pipeline: scratch layout, 3 x 3 Sobel passes, the magnitude
// combine and the driver that runs them.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_op_point.h"
#include "support/zrk_memtab.h"

namespace {

bool r128(uint64_t v, uint64_t* out) {
  if (v > UINT64_MAX - 127) return false;
  *out = (v + 127) & ~(uint64_t)127;
  return true;
}

}  // namespace

extern "C" {

void zrkprepro_gradient_scratch_layout(void** work, void** work2, float** smoothed, float** gx,
                                       float** gy, ZRK_SIZE size, ZRK_SIZE ksize, void* base,
                                       uint64_t* total) {
  const uint64_t w = size.width > 0 ? (uint64_t)size.width : 0;
  const uint64_t h = size.height > 0 ? (uint64_t)size.height : 0;
  const int32_t km = ksize.width > ksize.height ? ksize.width : ksize.height;
  const uint64_t k = km > 0 ? (uint64_t)km : 0;
  uint64_t a = 0, b = 0, c = 0, t = 0, last = 0, m = 0;
  zrkprepro_max_filter_f32_mem_size(size, ksize, &m);
  bool ok = zrk_mul_u64(w, h, &t) && zrk_mul_u64(t, 4, &t) && r128(t, &a) && r128(4 * k, &b) &&
            zrk_mul_u64(a > b ? a : b, 2, &c) && m != UINT64_MAX;
  last = a > m ? a : m;  // the last region also holds the maximum filter's lines
  uint64_t sum = 0, a2 = 0;
  ok = ok && zrk_mul_u64(a, 2, &a2) && zrk_add_u64(c, a2, &sum) && zrk_add_u64(sum, last, &sum);
  *total = ok ? sum : UINT64_MAX;
  uint8_t* p = static_cast<uint8_t*>(base);
  const bool lay = ok && p != nullptr;
  *work = lay ? p : nullptr;
  *work2 = lay ? p : nullptr;
  *gx = lay ? reinterpret_cast<float*>(p + c) : nullptr;
  *gy = lay ? reinterpret_cast<float*>(p + c + a) : nullptr;
  *smoothed = lay ? reinterpret_cast<float*>(p + c + 2 * a) : nullptr;
}

void zrkprepro_sobel_x_f32(const float* src, int32_t sp, float* gx, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  for (int32_t y = 0; y < h; ++y) {
    float* o = gx + (ptrdiff_t)y * w;
    if (y == 0 || y == h - 1) {
      for (int32_t x = 0; x < w; ++x) o[x] = 0.0f;
      continue;
    }
    const float* u = src + (ptrdiff_t)(y - 1) * sp;
    const float* c = u + sp;
    const float* l = c + sp;
    o[0] = 0.0f;
    for (int32_t x = 1; x < w - 1; ++x)
      o[x] = (u[x + 1] - u[x - 1]) + 2.0f * (c[x + 1] - c[x - 1]) + (l[x + 1] - l[x - 1]);
    if (w > 1) o[w - 1] = 0.0f;
  }
}

void zrkprepro_sobel_y_f32(const float* src, int32_t sp, float* gy, ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  for (int32_t y = 0; y < h; ++y) {
    float* o = gy + (ptrdiff_t)y * w;
    if (y == 0 || y == h - 1) {
      for (int32_t x = 0; x < w; ++x) o[x] = 0.0f;
      continue;
    }
    const float* u = src + (ptrdiff_t)(y - 1) * sp;
    const float* l = u + 2 * (ptrdiff_t)sp;
    o[0] = 0.0f;
    for (int32_t x = 1; x < w - 1; ++x)
      o[x] = (l[x - 1] - u[x - 1]) + 2.0f * (l[x] - u[x]) + (l[x + 1] - u[x + 1]);
    if (w > 1) o[w - 1] = 0.0f;
  }
}

void zrkprepro_gradient_combine(const float* gx, const float* gy, float* out, int32_t out_pitch,
                                ZRK_SIZE size, int32_t mode, void* work, float* smoothed) {
  (void)work;
  (void)smoothed;
  if (mode != 0) return;
  for (int32_t y = 0; y < size.height; ++y) {
    const float* a = gx + (ptrdiff_t)y * size.width;
    const float* b = gy + (ptrdiff_t)y * size.width;
    float* o = out + (ptrdiff_t)y * out_pitch;
    for (int32_t x = 0; x < size.width; ++x) o[x] = sqrtf(a[x] * a[x] + b[x] * b[x]) * 0.25f;
  }
}

int32_t zrkprepro_f32_pipeline(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                               ZRK_SIZE size, ZRK_SIZE ksize, int32_t mode, void* scratch) {
  if (size.width < 1 || size.height < 1) return ZRK_OK;
  void *work = nullptr, *work2 = nullptr;
  float *smoothed = nullptr, *gx = nullptr, *gy = nullptr;
  uint64_t total = 0;
  zrkprepro_gradient_scratch_layout(&work, &work2, &smoothed, &gx, &gy, size, ksize, scratch,
                                    &total);
  if (total == UINT64_MAX || work == nullptr) return ZRK_ERR_PARAM;
  // The kernel at the work area's start, the row-pass plane behind it.
  uint64_t b = 0;
  const int32_t km = ksize.width > ksize.height ? ksize.width : ksize.height;
  r128(4 * (uint64_t)(km > 0 ? km : 0), &b);
  ZRKPREPRO_SMOOTH_WORK sw = {static_cast<float*>(work),
                              reinterpret_cast<float*>(static_cast<uint8_t*>(work) + b)};
  const int32_t s = zrkprepro_f32_smooth(src, src_pitch, smoothed, size, ksize, &sw);
  if (s != ZRK_OK) return s;
  zrkprepro_sobel_x_f32(smoothed, size.width, gx, size);
  zrkprepro_sobel_y_f32(smoothed, size.width, gy, size);
  zrkprepro_gradient_combine(gx, gy, dst, dst_pitch, size, mode, work2, smoothed);
  return ZRK_OK;
}

}  // extern "C"
