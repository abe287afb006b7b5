// Smoothing step of the float gradient pipeline: a Gaussian of k - 2 taps per
// direction, sigma ((k - 3) >> 1) * 0.3333, or a plain copy where a kernel
// side is 3 or less.
#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "support/plane/zrk_plane.h"
#include "support/zrk_status.h"

namespace {

// Taps and sigma for one kernel side; false when that side is only copied.
bool side(int32_t k, int32_t* taps, float* sigma) {
  if (k <= 3) return false;
  *taps = k - 2;
  *sigma = (float)((k - 3) >> 1) * 0.3333f;
  return true;
}

}  // namespace

extern "C" {

int32_t zrkprepro_f32_smooth(const float* src, int32_t src_pitch, float* dst, ZRK_SIZE size,
                             ZRK_SIZE ksize, const ZRKPREPRO_SMOOTH_WORK* work) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return 0;
  int32_t nr = 0, nc = 0;
  float sr = 0.0f, sc = 0.0f;
  // Rows take their taps from kw and columns from kh.
  const bool rows = side(ksize.width, &nr, &sr);
  const bool cols = side(ksize.height, &nc, &sc);
  // A pass reads n samples of its line; a kernel longer than the line, or
  // k = 4 (sigma 0, no Gaussian), is refused before anything is written.
  if ((rows && (nr > w || !(sr > 0.0f))) || (cols && (nc > h || !(sc > 0.0f))))
    return ZRK_ERR_PARAM;
  if (!rows && !cols) {
    zrkutil_copy_f32(src, src_pitch, dst, w, size);
    return 0;
  }
  if (rows && cols) {
    if (zrkprepro_gauss_kernel_f32(work->kernel, nr, sr) != 0) return ZRK_ERR_PARAM;
    zrkprepro_conv_rows_f32(src, src_pitch, work->plane, w, size, work->kernel, nr);
    if (zrkprepro_gauss_kernel_f32(work->kernel, nc, sc) != 0) return ZRK_ERR_PARAM;
    zrkprepro_conv_cols_f32(work->plane, w, dst, w, size, work->kernel, nc);
  } else if (rows) {
    if (zrkprepro_gauss_kernel_f32(work->kernel, nr, sr) != 0) return ZRK_ERR_PARAM;
    zrkprepro_conv_rows_f32(src, src_pitch, dst, w, size, work->kernel, nr);
  } else {
    if (zrkprepro_gauss_kernel_f32(work->kernel, nc, sc) != 0) return ZRK_ERR_PARAM;
    zrkprepro_conv_cols_f32(src, src_pitch, dst, w, size, work->kernel, nc);
  }
  return 0;
}

}  // extern "C"
