// Image arithmetic (operation 7) and the histograms (operations 8 and 15),
// with the view check and the scratch measure the point operations share.
#include <string.h>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_point.h"
#include "support/cpu/zrk_cpu.h"
#include "support/image/zrk_image.h"

namespace zrkprepro {

// Combines two MONO8 images pixel by pixel inside a rectangle, and counts grey levels inside one
// with or without a mask. Each entry point validates its request, moves the plane pointers to the
// rectangle's top left pixel and hands rows of pitch-separated bytes to a plane routine. Those
// routines test pointer, size and pitch through check_view before touching pixels, since the leaf
// functions they call return no status. Arithmetic ends by filling the area around the rectangle
// from the first source, after the pixel work has succeeded. Histograms write their counters
// straight into the caller's output buffer.
int32_t check_view(const void* view, int32_t pitch, ZRK_SIZE size) {
  if (view == nullptr) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (pitch < size.width) return ZRK_ERR_PLANE_PITCH;
  return ZRK_OK;
}

// Gives the destination the source pixels outside the ROI. It does nothing without a destination
// image, or when both share one plane, where those pixels are already in place.
void copy_bands(const OpViews& v) {
  if (v.dst == nullptr || v.dst->plane[0] == v.src->plane[0]) return;
  zrkprepro_copy_outside_roi(v.src->plane[0], v.src_pitch, v.dst->plane[0], v.dst_pitch, v.image,
                             v.roi);
}

int32_t zrkprepro_average2(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                           uint8_t* d, int32_t d_pitch, ZRK_SIZE size) {
  int32_t s;
  if ((s = check_view(a, a_pitch, size)) != ZRK_OK ||
      (s = check_view(b, b_pitch, size)) != ZRK_OK || (s = check_view(d, d_pitch, size)) != ZRK_OK)
    return s;
  for (int32_t y = 0; y < size.height; ++y) {
    // The row offset is widened before the multiplication, so a tall plane with a large pitch
    // cannot overflow 32 bits.
    const uint8_t* ra = a + (ptrdiff_t)y * a_pitch;
    const uint8_t* rb = b + (ptrdiff_t)y * b_pitch;
    uint8_t* rd = d + (ptrdiff_t)y * d_pitch;
    // The sum is formed in int, so 255 + 255 = 510 halves to 255 without wrapping. Halves round
    // down: 5 and 6 give 5. Both inputs are read before the write, so d may be the same view as a
    // or b.
    for (int32_t x = 0; x < size.width; ++x) rd[x] = (uint8_t)((ra[x] + rb[x]) >> 1);
  }
  return ZRK_OK;
}

// The counter pointer is tested after the view, so a call with both wrong reports the view's
// error.
int32_t zrkprepro_hist_plane(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint32_t* counts) {
  int32_t s = check_view(src, pitch, size);
  if (s != ZRK_OK) return s;
  if (counts == nullptr) return ZRK_ERR_NULL;
  zrkprepro_hist256(src, pitch, size, counts);
  return ZRK_OK;
}

// Source and mask share one size but keep separate pitches, so each is checked against the width
// on its own.
int32_t zrkprepro_hist_plane_masked(const uint8_t* src, int32_t pitch, const uint8_t* mask,
                                    int32_t mask_pitch, ZRK_SIZE size, uint32_t* counts) {
  int32_t s;
  if ((s = check_view(src, pitch, size)) != ZRK_OK ||
      (s = check_view(mask, mask_pitch, size)) != ZRK_OK)
    return s;
  if (counts == nullptr) return ZRK_ERR_NULL;
  zrkprepro_hist256_masked(src, pitch, mask, mask_pitch, size, counts);
  return ZRK_OK;
}

namespace {

// Common shape of the two-source leaves, which lets the mode number select one from a table.
typedef void (*LeafFn)(const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t,
                       ZRK_SIZE);

// Checks all three views and then calls the leaf. fn is not tested, so the caller must not pass an
// empty table slot.
int32_t run_leaf(LeafFn fn, const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                 uint8_t* d, int32_t d_pitch, ZRK_SIZE size) {
  int32_t s;
  if ((s = check_view(a, a_pitch, size)) != ZRK_OK ||
      (s = check_view(b, b_pitch, size)) != ZRK_OK || (s = check_view(d, d_pitch, size)) != ZRK_OK)
    return s;
  fn(a, a_pitch, b, b_pitch, d, d_pitch, size);
  return ZRK_OK;
}

// Accepts a rectangle of at least one pixel that lies wholly inside the image. The ends are added
// in 64 bits: y = 2147483000 with height 1000 would overflow int32_t and could slip past the
// comparison.
bool roi_ok(const ZRKPREPRO_HANDLE* h, const ZRK_RECT& r, ZRK_SIZE image) {
  if (r.y < 0 || r.height < 1 || (int64_t)r.y + r.height > image.height) return false;
  if (r.x < 0 || r.width < 1 || (int64_t)r.x + r.width > image.width) return false;
  // The handle's own size limit counts when its switch is exactly 1; a rectangle equal to the
  // limit still passes.
  if (h->roi_limit_on == 1 && (r.height > h->roi_limit_h || r.width > h->roi_limit_w)) return false;
  return true;
}

}  // namespace

int32_t zrkprepro_image_arith(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                              ZRKPREPRO_HANDLE* h) {
  // The sizes identify the records, so they are compared before either pointer is cast and read.
  if (in_size != sizeof(ZRKPREPRO_ARITH_IN) || out_size != sizeof(ZRKPREPRO_OP_OUT))
    return ZRK_ERR_IO_SIZE;
  if (in == nullptr || out == nullptr || h == nullptr) return ZRK_ERR_NULL;
  const ZRKPREPRO_ARITH_IN* r = static_cast<const ZRKPREPRO_ARITH_IN*>(in);
  // The output record is also an input here: the caller places the destination image in it before
  // the call.
  ZRK_IMAGE* dst = static_cast<ZRKPREPRO_OP_OUT*>(out)->dst;
  int32_t s;
  if ((s = check_image(r->src_a)) != ZRK_OK || (s = check_image(r->src_b)) != ZRK_OK ||
      (s = check_image(dst)) != ZRK_OK)
    return s;
  if (r->src_a->format != ZRK_IMG_MONO8 || r->src_b->format != ZRK_IMG_MONO8 ||
      dst->format != ZRK_IMG_MONO8)
    return ZRK_ERR_IMG_FORMAT;
  const ZRK_SIZE image = {r->src_a->width, r->src_a->height};
  // Both sides must be at least 8 pixels and within the maximum held in the handle.
  if (image.width < 8 || image.height < 8 || image.width > h->max_w || image.height > h->max_h)
    return ZRK_ERR_IMG_SIZE;
  // The single rectangle is applied to all three images, so their dimensions must match; pitches
  // may differ.
  if (r->src_b->width != image.width || r->src_b->height != image.height ||
      dst->width != image.width || dst->height != image.height)
    return ZRK_ERR_IMG_SIZE;
  const ZRK_RECT roi = {r->roi_x, r->roi_y, r->roi_w, r->roi_h};
  if (!roi_ok(h, roi, image)) return ZRK_ERR_PARAM;
  const int32_t mode = h->params.arith_mode;
  // Indexed directly by mode. Slots 0 and 6 are empty: 0 is refused below and 6 goes to the
  // average, which has its own checks. A new mode needs both a slot and a wider range test.
  static const LeafFn kModes[10] = {nullptr,        zrkprepro_add_sat, zrkprepro_sub_sat,
                                    zrkprepro_absdiff, zrkprepro_max2, zrkprepro_min2,
                                    nullptr,        zrkprepro_and_bin, zrkprepro_or_bin,
                                    zrkprepro_xor_bin};
  if (mode < 1 || mode > 9) return ZRK_ERR_PARAM;

  const int32_t pa = r->src_a->pitch[0], pb = r->src_b->pitch[0], pd = dst->pitch[0];
  // Address of the rectangle's first pixel: with y = 2, pitch 640 and x = 5 it is byte 2 * 640 + 5
  // = 1285.
  const uint8_t* a = r->src_a->plane[0] + (ptrdiff_t)roi.y * pa + roi.x;
  const uint8_t* b = r->src_b->plane[0] + (ptrdiff_t)roi.y * pb + roi.x;
  uint8_t* d = dst->plane[0] + (ptrdiff_t)roi.y * pd + roi.x;
  const ZRK_SIZE size = {roi.width, roi.height};
  // Mode 6 must be split off here, because run_leaf would call a null pointer for it. If dst
  // shares src_b's plane, the copy below still replaces the surroundings with those of src_a.
  s = mode == 6 ? zrkprepro_average2(a, pa, b, pb, d, pd, size)
                : run_leaf(kModes[mode], a, pa, b, pb, d, pd, size);
  if (s != ZRK_OK) return s;
  // When dst is src_a the bands already hold it.
  if (dst->plane[0] != r->src_a->plane[0])
    zrkprepro_copy_outside_roi(r->src_a->plane[0], pa, dst->plane[0], pd, image, roi);
  return ZRK_OK;
}

int32_t zrkprepro_histogram(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                            ZRKPREPRO_HANDLE* h) {
  OpViews v;
  // The output is the bare counter array, 256 values of 4 bytes, hence the exact size of 1024.
  int32_t s = check_op(h, in, in_size, sizeof(ZRKPREPRO_OP_IN), out, out_size, 1024, false, &v);
  if (s != ZRK_OK) return s;
  if (h->params.hist_kind != 1) return ZRK_ERR_PARAM;
  return zrkprepro_hist_plane(v.src_roi, v.src_pitch, v.size, static_cast<uint32_t*>(out));
}

// Takes the request record with a mask. The mask may be absent, in which case the whole rectangle
// is counted as in the plain operation.
int32_t zrkprepro_histogram_masked(const void* in, uint64_t in_size, void* out,
                                   uint64_t out_size, ZRKPREPRO_HANDLE* h) {
  OpViews v;
  int32_t s =
      check_op(h, in, in_size, sizeof(ZRKPREPRO_OP_IN_MASKED), out, out_size, 1024, false, &v);
  if (s != ZRK_OK) return s;
  if (h->params.hist_kind != 1) return ZRK_ERR_PARAM;
  uint32_t* counts = static_cast<uint32_t*>(out);
  if (v.mask == nullptr) return zrkprepro_hist_plane(v.src_roi, v.src_pitch, v.size, counts);
  return zrkprepro_hist_plane_masked(v.src_roi, v.src_pitch, v.mask_roi, v.mask_pitch, v.size,
                                     counts);
}

}  // namespace zrkprepro
