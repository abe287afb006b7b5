// Box mean entries: argument guard and road choice.
#include "support/cpu/zrk_cpu.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "imaging/leaf/leaf_filter_simd.h"

int zrk_leaf_filter_road() {
  int32_t avx = 0, sse = 0;
  zrkutil_avx_level(&avx);
  if (avx == 2) return 2;
  zrkutil_sse_level(&sse);
  return sse == 6 ? 1 : 0;
}

namespace {
// Window sums stay below 2^31: at most this many pixels of 255.
constexpr int64_t kBoxMaxArea = INT32_MAX / 255;
}  // namespace

extern "C" {

void zrkprepro_box_mean_mem_size(ZRK_SIZE size, ZRK_SIZE ksize, uint64_t* bytes) {
  if (!bytes) return;
  const int64_t w = size.width > 0 ? size.width : 0;
  const int64_t rw = ksize.width > 0 ? (ksize.width >> 1) : 0;
  *bytes = (uint64_t)(8 + 2 * rw + w) * 4u;
}

int32_t zrkprepro_box_mean_core(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE ksize, int32_t area,
                                void* scratch) {
  const int32_t w = size.width, h = size.height, kw = ksize.width, kh = ksize.height;
  // Larger kernels would read past the reflected border; a zero side or area
  // would divide by zero; a larger window could overflow its 31-bit sum.
  if (!scratch || w < 8 || h < 1 || kw < 1 || kh < 1 || kw > w || kh > h || area < 1)
    return ZRK_ERR_PARAM;
  if ((int64_t)kw * kh > kBoxMaxArea) return ZRK_ERR_PARAM;
  uint32_t* s = static_cast<uint32_t*>(scratch);
  switch (zrk_leaf_filter_road()) {
    case 2:
      zrk_leaf_box_core_avx2(src, src_pitch, dst, dst_pitch, size.width, size.height,
                             ksize.width, ksize.height, area, s);
      break;
    case 1:
      zrk_leaf_box_core_sse(src, src_pitch, dst, dst_pitch, size.width, size.height,
                            ksize.width, ksize.height, area, s);
      break;
    default:
      zrk_leaf_box_core_c(src, src_pitch, dst, dst_pitch, size.width, size.height, ksize.width,
                          ksize.height, area, s);
  }
  return ZRK_OK;
}

int32_t zrkprepro_box_mean(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size, ZRK_SIZE ksize, void* scratch) {
  const int64_t area = (int64_t)ksize.width * ksize.height;
  if (ksize.width < 1 || ksize.height < 1 || area > kBoxMaxArea) return ZRK_ERR_PARAM;
  return zrkprepro_box_mean_core(src, src_pitch, dst, dst_pitch, size, ksize, (int32_t)area,
                                 scratch);
}

void zrkprepro_box_row_narrow(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw,
                              int32_t area) {
  if (area < 1) return;
  switch (zrk_leaf_filter_road()) {
    case 2: zrk_leaf_box_row_avx2(sums, dst, w, kw, area, 1); break;
    case 1: zrk_leaf_box_row_sse(sums, dst, w, kw, area, 1); break;
    default: zrk_leaf_box_row_c(sums, dst, w, kw, area, 1);
  }
}

void zrkprepro_box_row_wide(const uint32_t* sums, uint8_t* dst, int32_t w, int32_t kw,
                            int32_t area) {
  if (area < 1) return;
  switch (zrk_leaf_filter_road()) {
    case 2: zrk_leaf_box_row_avx2(sums, dst, w, kw, area, 0); break;
    case 1: zrk_leaf_box_row_sse(sums, dst, w, kw, area, 0); break;
    default: zrk_leaf_box_row_c(sums, dst, w, kw, area, 0);
  }
}

}  // extern "C"
