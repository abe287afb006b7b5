/*
 * Prepares a text line in stages that share one scratch object: grey view, rotated crop, resize,
 * then replication into three planes. Cropping validates the image and ROI before any buffer is
 * sized, and records the crop's dimensions for the resize that follows. Allocation failures are
 * not caught here and reach the caller as exceptions.
 */
#include "src/Algorithms/ocr/ocr_line.h"

#include <math.h>
#include <string.h>

#include "src/Algorithms/include/tql_algo_status.h"
#include "support/image/zrk_image.h"
#include "support/resize/zrk_resize.h"
#include "support/crop/crop_rotated.h"

namespace {

constexpr double kMaxCropPixels = 67108864.0;  // 2^26
constexpr double kPi = 3.14159265358979323846;

// The plane the crop reads: plane 0 of a grey image, else a grey copy.
const uint8_t* grey_view(const ZRK_IMAGE* image, ZrkOcrLineScratch* s, int32_t* pitch) {
  if (image->format == ZRK_IMG_MONO8) {
    *pitch = image->pitch[0];
    return image->plane[0];
  }
  const int32_t w = image->width, h = image->height;
  // The copy is packed without padding, so its pitch equals the width. The returned pointer leads
  // into the scratch and holds until the buffer is next resized.
  s->grey.resize((size_t)w * (size_t)h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = s->grey.data() + (size_t)y * (size_t)w;
    if (image->format == ZRK_IMG_RGB_PLANAR) {
      const uint8_t* r = image->plane[0] + (size_t)y * (size_t)image->pitch[0];
      const uint8_t* g = image->plane[1] + (size_t)y * (size_t)image->pitch[1];
      const uint8_t* b = image->plane[2] + (size_t)y * (size_t)image->pitch[2];
      for (int32_t x = 0; x < w; ++x) d[x] = zrk_ocr_grey(r[x], g[x], b[x]);
    } else {
      const uint8_t* p = image->plane[0] + (size_t)y * (size_t)image->pitch[0];
      for (int32_t x = 0; x < w; ++x) d[x] = zrk_ocr_grey(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
    }
  }
  *pitch = w;
  return s->grey.data();
}

}  // namespace

int32_t zrk_ocr_crop_line(const ZRK_IMAGE* image, const float roi[5], ZrkOcrLineScratch* s) {
  if (!image || !roi || !s) return TQL_ALGO_ST_NULL;
  if (image->format != ZRK_IMG_MONO8 && image->format != ZRK_IMG_RGB_PLANAR &&
      image->format != ZRK_IMG_RGB_PACKED) {
    return TQL_ALGO_ST_FORMAT;
  }
  const int32_t check = zrkutil_image_status(zrkutil_check_image(image));
  if (check != 0) return check;
  // This must precede the size test, since comparisons with NaN are false and would let such an
  // ROI pass.
  for (int i = 0; i < 5; ++i) {
    if (!isfinite(roi[i])) return TQL_ALGO_ST_ROI;
  }
  // Sizes round to the nearest pixel: 99.5 becomes 100, while 0.4 becomes 0 and is refused. The
  // product is taken in double, so huge sides cannot overflow before the limit is tested.
  const double ow = trunc((double)roi[2] + 0.5), oh = trunc((double)roi[3] + 0.5);
  if (ow < 1.0 || oh < 1.0 || ow * oh > kMaxCropPixels) return TQL_ALGO_ST_ROI;

  int32_t pitch = 0;
  const uint8_t* src = grey_view(image, s, &pitch);
  const ZRK_SIZE src_size{image->width, image->height};
  uint64_t scratch_bytes = 0;
  zrkcnn_crop_rotated_mem_size(src_size, &scratch_bytes);
  s->crop_work.resize((size_t)scratch_bytes);
  // The crop has to fit in this rounded width times height, one byte per pixel.
  s->crop.resize((size_t)(ow * oh));
  const ZRK_ROTATED_RECT rect{roi[0], roi[1], roi[2], roi[3], (float)(roi[4] * kPi / 180.0)};
  ZRKCNN_CROP_SIZE size{0, 0};
  int32_t border = 0;
  zrkcnn_crop_rotated_checked(src, pitch, src_size, s->crop.data(), &size, rect,
                              ZRKCNN_CROP_BILINEAR, ZRKCNN_CROP_BORDER_REPLICATE, 0, &border,
                              s->crop_work.data());
  if (size.width < 1 || size.height < 1) return TQL_ALGO_ST_ROI;
  // The size reported by the crop is kept, not the requested one, because the resize uses its
  // width as the row pitch.
  s->crop_size = ZRK_SIZE{(int32_t)size.width, (int32_t)size.height};
  return 0;
}

int32_t zrk_ocr_prepare_line(const ZRK_IMAGE* image, const float roi[5], ZrkOcrLineScratch* s,
                             uint8_t* line) {
  if (!line) return TQL_ALGO_ST_NULL;
  const int32_t st = zrk_ocr_crop_line(image, roi, s);
  if (st != 0) return st;
  const ZRK_SIZE dst{ZRK_OCR_LINE_W, ZRK_OCR_LINE_H};
  uint64_t bytes = 0;
  zrkutil_resize_mem_size_u8(s->crop_size, dst, &bytes);
  s->resize_work.resize((size_t)bytes);
  zrkutil_resize_u8(s->crop.data(), s->crop_size.width, s->crop_size, line, ZRK_OCR_LINE_W, dst,
                    ZRK_RESIZE_LINEAR, s->resize_work.data());
  const size_t plane = (size_t)ZRK_OCR_LINE_W * ZRK_OCR_LINE_H;
  // One plane is 256 * 32 = 8192 bytes, so the copies start at 8192 and 16384 and the line must
  // hold 24576 bytes.
  memcpy(line + plane, line, plane);
  memcpy(line + 2 * plane, line, plane);
  return 0;
}
