// The image record check of the whole system: later libraries wrap it, never copy it.
#include "support/image/zrk_image.h"
#include "support/zrk_status.h"

namespace {

struct Layout {
  int planes;
  bool even_width;
  bool even_height;
  // Row need of plane k in half bytes per pixel: 1 = w/2, 2 = w, 6 = 3w ...
  int half_bytes[4];
};

bool layout_of(int32_t format, Layout* out) {
  switch (format) {
    case 1:
    case 2:
    case 3:
    case 300:
    case 301:
    case 302:
    case 303:
    case 304:
    case 305:
    case 306:
    case 307: *out = {1, false, false, {2}}; return true;
    case 100:
    case 101: *out = {3, true, true, {2, 1, 1}}; return true;
    case 102: *out = {2, true, true, {2, 2}}; return true;
    case 103: *out = {3, true, false, {2, 1, 1}}; return true;
    case 104: *out = {1, false, false, {4}}; return true;
    case 105:
    case 200: *out = {3, false, false, {2, 2, 2}}; return true;
    case 201: *out = {1, false, false, {6}}; return true;
    case 202:
    case 204: *out = {4, false, false, {2, 2, 2, 2}}; return true;
    case 203:
    case 205: *out = {1, false, false, {8}}; return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

int32_t zrkutil_check_image(const ZRK_IMAGE* image) {
  if (!image) return ZRK_IMG_CHECK_NULL;
  Layout lay;
  if (!layout_of(image->format, &lay)) return ZRK_IMG_CHECK_FORMAT;
  const int32_t w = image->width, h = image->height;
  if (w <= 0 || h <= 0) return ZRK_IMG_CHECK_SIZE;
  if ((lay.even_width && (w & 1)) || (lay.even_height && (h & 1))) return ZRK_IMG_CHECK_SIZE;
  for (int k = 0; k < lay.planes; ++k) {
    // w is positive and even wherever a half is taken: the division is exact.
    const int64_t need = (int64_t)w * lay.half_bytes[k] / 2;
    if ((int64_t)image->pitch[k] < need) return ZRK_IMG_CHECK_PITCH;
  }
  for (int k = 0; k < lay.planes; ++k)
    if (!image->plane[k]) return ZRK_IMG_CHECK_PLANE;
  return 0;
}

int32_t zrkutil_image_status(int32_t internal) { return zrk_internal_to_status(internal); }

int32_t zrkutil_check_plane_u8(const uint8_t* plane, int32_t pitch, ZRK_SIZE size) {
  if (!plane) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (pitch < size.width) return ZRK_ERR_PLANE_PITCH;
  return 0;
}

}  // extern "C"
