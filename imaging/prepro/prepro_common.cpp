// Shared routines of the operation wrappers: the image check, the common
// checks of the plain and masked wrappers, the bands outside the ROI and the
// mask merge.
#include "imaging/prepro/prepro_internal.h"
#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

// Packed 4:2:2 (one plane of luma / chroma byte pairs) is a format of this
// library only: the system's record check does not know it.
int32_t check_image(const ZRK_IMAGE* image) {
  if (image != nullptr && image->format == ZRKPREPRO_IMG_PACKED422) {
    // The width must be even because two neighbouring pixels share one chroma pair, so a row
    // always holds whole pairs.
    if (image->width < 1 || image->height < 1 || image->width % 2 != 0) return ZRK_ERR_IMG_SIZE;
    // A row takes two bytes per pixel; the product is 64-bit because a width of 1073741824 would
    // already overflow 32 bits when doubled.
    if ((int64_t)image->pitch[0] < 2 * (int64_t)image->width) return ZRK_ERR_IMG_PITCH;
    if (image->plane[0] == nullptr) return ZRK_ERR_IMG_PLANE;
    return ZRK_OK;
  }
  // A null image also ends up here, so its status comes from the general check.
  return zrk_internal_to_status(zrkutil_check_image(image));
}

namespace {

// An origin equal to the image size passes the first comparison but fails on the sum: in a
// 640-wide image, x = 640 with width 1 gives 641.
bool roi_inside(const ZRK_RECT& r, ZRK_SIZE image) {
  // y before x, each as 64-bit sums.
  if (r.y < 0 || r.y > image.height || r.height < 1 || (int64_t)r.y + r.height > image.height)
    return false;
  if (r.x < 0 || r.x > image.width || r.width < 1 || (int64_t)r.x + r.width > image.width)
    return false;
  return true;
}

}  // namespace

int32_t check_op(const ZRKPREPRO_HANDLE* h, const void* in, uint64_t in_size, uint64_t in_expected,
                 const void* out, uint64_t out_size, uint64_t out_expected, bool has_dst,
                 OpViews* v) {
  if (in_size != in_expected || out_size != out_expected) return ZRK_ERR_IO_SIZE;
  // The caller's expected size selects the record layout, and the size test above ensures that
  // use_mask lies within the record before it is read.
  const bool masked = in_expected == sizeof(ZRKPREPRO_OP_IN_MASKED);
  const ZRKPREPRO_OP_IN_MASKED* m = static_cast<const ZRKPREPRO_OP_IN_MASKED*>(in);
  if (masked && m->use_mask > 1) return ZRK_ERR_PARAM;
  // Masked records are read through this type too, so both layouts must begin with the same source
  // and ROI fields.
  const ZRKPREPRO_OP_IN* plain = static_cast<const ZRKPREPRO_OP_IN*>(in);

  *v = OpViews{};
  v->src = plain->src;
  v->dst = has_dst ? static_cast<const ZRKPREPRO_OP_OUT*>(out)->dst : nullptr;
  int32_t s = check_image(v->src);
  if (s == ZRK_OK && has_dst) s = check_image(v->dst);
  if (s != ZRK_OK) return s;
  if (v->src->format != ZRK_IMG_MONO8 || (has_dst && v->dst->format != ZRK_IMG_MONO8))
    return ZRK_ERR_IMG_FORMAT;
  const int32_t w = v->src->width, hh = v->src->height;
  // The handle's limits are inclusive, and 8 pixels is the smallest side accepted.
  if (w < 8 || hh < 8 || w > h->max_w || hh > h->max_h) return ZRK_ERR_IMG_SIZE;
  if (has_dst && (v->dst->width != w || v->dst->height != hh)) return ZRK_ERR_IMG_SIZE;
  v->image = ZRK_SIZE{w, hh};

  // With a mask in use, this rectangle is handed to the bounding box search, and the checks below
  // judge what the search leaves in it.
  ZRK_RECT roi = {plain->roi_x, plain->roi_y, plain->roi_w, plain->roi_h};
  if (masked && m->use_mask == 1) {
    v->mask = m->mask;
    if ((s = check_image(v->mask)) != ZRK_OK) return s;
    if (v->mask->format != ZRK_IMG_MONO8) return ZRK_ERR_IMG_FORMAT;
    if (v->mask->width != w || v->mask->height != hh) return ZRK_ERR_IMG_SIZE;
    int32_t found = 0;
    zrkutil_mask_bounding_box(v->mask->plane[0], v->mask->pitch[0], v->image, &roi, &found);
    // A mask in which no box is found is an error, not an empty operation.
    if (!found) return ZRK_ERR_PARAM;
  }
  if (!roi_inside(roi, v->image)) return ZRK_ERR_PARAM;
  if (h->roi_limit_on == 1 && (roi.height > h->roi_limit_h || roi.width > h->roi_limit_w))
    return ZRK_ERR_PARAM;

  v->roi = roi;
  v->size = ZRK_SIZE{roi.width, roi.height};
  v->src_pitch = v->src->pitch[0];
  // The row offset is widened before multiplying: row 32768 at a pitch of 65536 is 2^31, too large
  // for int32_t. Adding roi.x directly relies on the one-byte pixels checked above.
  v->src_roi = v->src->plane[0] + (ptrdiff_t)roi.y * v->src_pitch + roi.x;
  if (has_dst) {
    v->dst_pitch = v->dst->pitch[0];
    v->dst_roi = v->dst->plane[0] + (ptrdiff_t)roi.y * v->dst_pitch + roi.x;
  }
  if (v->mask) {
    v->mask_pitch = v->mask->pitch[0];
    v->mask_roi = v->mask->plane[0] + (ptrdiff_t)roi.y * v->mask_pitch + roi.x;
  }
  return ZRK_OK;
}

// Copies four bands that do not overlap. For a 100x80 image and a 30x40 ROI at (10, 20), they are
// 100x20 above, 10x40 left, 60x40 right and 100x20 below. The ROI must lie inside the image, or a
// band size turns negative; a ROI touching an edge gives a band of zero size.
void zrkprepro_copy_outside_roi(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE image, ZRK_RECT r) {
  const int32_t bottom = r.y + r.height, right = r.x + r.width;
  zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, ZRK_SIZE{image.width, r.y});
  const uint8_t* s = src + (ptrdiff_t)r.y * src_pitch;
  uint8_t* d = dst + (ptrdiff_t)r.y * dst_pitch;
  zrkutil_copy_u8(s, src_pitch, d, dst_pitch, ZRK_SIZE{r.x, r.height});
  zrkutil_copy_u8(s + right, src_pitch, d + right, dst_pitch, ZRK_SIZE{image.width - right, r.height});
  zrkutil_copy_u8(src + (ptrdiff_t)bottom * src_pitch, src_pitch, dst + (ptrdiff_t)bottom * dst_pitch,
                  dst_pitch, ZRK_SIZE{image.width, image.height - bottom});
}

// Uses the same four bands as the copy, with the same precondition on the ROI, and leaves the ROI
// itself untouched.
void zrkprepro_fill_outside_roi(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE image, ZRK_RECT r,
                                uint8_t value) {
  const int32_t bottom = r.y + r.height, right = r.x + r.width;
  zrkutil_set_u8(value, dst, dst_pitch, ZRK_SIZE{image.width, r.y});
  uint8_t* d = dst + (ptrdiff_t)r.y * dst_pitch;
  zrkutil_set_u8(value, d, dst_pitch, ZRK_SIZE{r.x, r.height});
  zrkutil_set_u8(value, d + right, dst_pitch, ZRK_SIZE{image.width - right, r.height});
  zrkutil_set_u8(value, dst + (ptrdiff_t)bottom * dst_pitch, dst_pitch,
                 ZRK_SIZE{image.width, image.height - bottom});
}

void merge_mask(const OpViews& v) {
  // The mask is null for plain calls and when use_mask is 0, and the destination is null for
  // operations without an output image; neither has anything to merge.
  if (v.mask == nullptr || v.dst == nullptr) return;
  zrkutil_merge_masked_u8(v.dst_roi, v.dst_pitch, v.src_roi, v.src_pitch, v.mask_roi, v.mask_pitch,
                          v.size);
}

}  // namespace zrkprepro
