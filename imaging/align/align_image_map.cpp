// Key 6: an 8-bit image resampled so that the content at the current pose
// comes to the reference pose (bilinear, 0 outside the source).
#include <math.h>
#include <string.h>

#include "imaging/align/align_internal.h"
#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"
#include "support/zrk_status.h"

using namespace zrkalign;

namespace {

int32_t check_mono(const ZRK_IMAGE* img) {
  const int32_t s = zrk_internal_to_status(zrkutil_check_image(img));
  if (s != ZRK_OK) return s;
  return img->format == ZRK_IMG_MONO8 ? ZRK_OK : ZRK_ERR_IMG_FORMAT;
}

// Bytes that the descriptor promises in its first plane: full rows up to the
// last, which needs only its width.
int64_t plane0_bytes(const ZRK_IMAGE& img) {
  return (int64_t)(img.height - 1) * img.pitch[0] + img.width;
}

void resample(const Motion& m, const uint8_t* src, int32_t w, int32_t h, uint8_t* dst) {
  const float fw = (float)w, fh = (float)h;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = dst + (ptrdiff_t)y * w;
    for (int32_t x = 0; x < w; ++x) {
      float sx, sy;
      zrkalign_map_xy(&m, (float)x, (float)y, &sx, &sy);
      // Written so that NaN positions count as outside.
      if (!(sx >= 0.0f && sx < fw && sy >= 0.0f && sy < fh)) {
        row[x] = 0;
        continue;
      }
      const int32_t x0 = (int32_t)sx, y0 = (int32_t)sy;
      const int32_t x1 = x0 + 1 < w ? x0 + 1 : w - 1;
      const int32_t y1 = y0 + 1 < h ? y0 + 1 : h - 1;
      const float wx0 = (float)x1 - sx, wx1 = 1.0f - wx0, fy = sy - (float)y0;
      const uint8_t* r0 = src + (ptrdiff_t)y0 * w;
      const uint8_t* r1 = src + (ptrdiff_t)y1 * w;
      const float top = (float)r0[x0] * wx0 + (float)r0[x1] * wx1;
      const float bot = (float)r1[x0] * wx0 + (float)r1[x1] * wx1;
      const float v = top * (1.0f - fy) + bot * fy + 0.5f;
      row[x] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : (uint8_t)(int32_t)v;
    }
  }
}

}  // namespace

extern "C" int32_t zrkalign_map_image(ZRKALIGN_HANDLE*, void* in, uint64_t in_size, void* out,
                                      uint64_t out_size) {
  if (in_size != sizeof(ZRKALIGN_MAP_IN_IMAGE) || out_size != sizeof(ZRKALIGN_MAP_OUT_IMAGE))
    return ZRK_ERR_IO_SIZE;
  ZRKALIGN_MAP_IN_IMAGE r;
  memcpy(&r, in, sizeof(r));
  auto* o = static_cast<ZRKALIGN_MAP_OUT_IMAGE*>(out);
  int32_t s = check_mono(&r.source);
  if (s != ZRK_OK) return s;
  s = check_mono(&o->destination);
  if (s != ZRK_OK) return s;
  const int32_t w = r.source.width, h = r.source.height;
  if (w < 32 || h < 32) return ZRK_ERR_IMG_SIZE;
  if (r.source.pitch[0] != w) return ZRK_ERR_PARAM;
  // The result is w x h bytes at pitch w: the destination must hold them.
  if (plane0_bytes(o->destination) < (int64_t)w * h) return ZRK_ERR_IMG_SIZE;

  o->done = 0;
  const uint32_t mode = prepare_poses(&r.reference, &r.current, r.mode);
  if (!mode_and_scales_ok(r.reference, r.current, mode)) return ZRK_ERR_PARAM;

  uint8_t* dst = o->destination.plane[0];
  const ZRK_SIZE size{w, h};
  if (fabsf(r.reference.x - r.current.x) < 0.0001f && fabsf(r.reference.y - r.current.y) < 0.0001f &&
      fabsf(r.reference.angle - r.current.angle) < 0.0001f) {
    zrkutil_copy_u8(r.source.plane[0], w, dst, w, size);
  } else {
    Motion m;
    motion_init(&m, r.reference, r.current, mode);
    resample(m, r.source.plane[0], w, h, dst);
  }
  o->destination.format = ZRK_IMG_MONO8;
  o->destination.width = w;
  o->destination.height = h;
  o->destination.pitch[0] = w;
  o->done = 1;
  return ZRK_OK;
}
