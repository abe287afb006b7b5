// The five process types: record and image checks, the ROI, the stage
// handlers that feed the runtime, and the clearing outside the ROI or mask.
#include <string.h>

#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"
#include "support/zrk_status.h"
#include "zrkcnn/flaw/runtime/flaw_dispatch.h"
#include "zrkcnn/flaw/runtime/flaw_process.h"
#include "zrkcnn/flaw/runtime/runtime_internal.h"

using namespace zrkcnn_flaw;

namespace {

// Validates the records of the five process types, settles the region to report, runs the runtime
// where needed and writes the result into the caller's buffer. Four entries lead through mask_type
// or class_type to a handler chosen by pixel format, and from there to run_stage; the plane type
// only copies one plane and uses neither handle nor runtime. The runtime is given the full image,
// and the ROI or mask is applied to the output afterwards. Colour planes, resize scratch and
// reduced buffers belong to the handle and are reused from one call to the next.
enum { ERR_EMPTY_ROI = 0x1000002D };

int32_t check_image(const ZRK_IMAGE* img) {
  return ZRKCNN_FLAW_ErrorFromInternal(zrkutil_check_image(img));
}

// A null handle skips the upper size limit; ZRKCNN_FLAW_ProcessPlane relies on this because it has
// no handle. The minimum size holds either way.
int32_t check_sized(const ZRK_IMAGE* img, const ZRKCNN_FLAW_HANDLE* h) {
  const int32_t r = check_image(img);
  if (r != 0) return r;
  if (img->width < ZRKCNN_FLAW_MIN_SIZE || img->height < ZRKCNN_FLAW_MIN_SIZE)
    return ZRK_ERR_IMG_SIZE;
  if (h && (img->width > h->max_width || img->height > h->max_height)) return ZRK_ERR_IMG_SIZE;
  return 0;
}

// The mask must match the image exactly in size, since later steps index both with the same
// coordinates.
int32_t check_mask(const ZRK_IMAGE* mask, const ZRK_IMAGE* img) {
  const int32_t r = check_image(mask);
  if (r != 0) return r;
  if (mask->format != ZRK_IMG_MONO8) return ZRK_ERR_IMG_FORMAT;
  if (mask->width != img->width || mask->height != img->height) return ZRK_ERR_IMG_SIZE;
  return 0;
}

// The mask's box, or the record's ROI clipped when the mask has none.
void mask_roi(const ZRK_IMAGE* mask, const ZRKCNN_FLAW_ROI& roi, ZRKCNN_FLAW_ROI* out) {
  ZRK_RECT box = {};
  int32_t found = 0;
  zrkutil_mask_bounding_box(mask->plane[0], mask->pitch[0], {mask->width, mask->height}, &box,
                            &found);
  // A mask without set pixels is therefore not rejected as an empty region as long as the record's
  // ROI overlaps the image; clearing by that mask then blanks the output.
  if (found)
    *out = {box.x, box.y, box.width, box.height};
  else
    ZRKCNN_FLAW_ClipRoi(&roi, mask->width, mask->height, out);
}

// Expects a tightly packed buffer (pitch w) and an ROI already clipped to w x h, because r.x is
// used directly as a byte count. With w = 100, x = 10 and width = 30, each ROI row loses columns
// 0..9 and 40..99.
void clear_outside(uint8_t* dst, int32_t w, int32_t h, const ZRKCNN_FLAW_ROI& r) {
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = dst + (int64_t)y * w;
    if (y < r.y || y >= r.y + r.height) {
      memset(row, 0, (size_t)w);
      continue;
    }
    memset(row, 0, (size_t)r.x);
    const int32_t right = r.x + r.width;
    if (right < w) memset(row + right, 0, (size_t)(w - right));
  }
}

void clear_unmasked(uint8_t* dst, int32_t w, int32_t h, const ZRK_IMAGE* mask) {
  zrkutil_fill_unmasked_u8(dst, w, mask->plane[0], mask->pitch[0], {w, h}, 0);
}

ZRKCNN_FLAW_PLANES planes_of(const ZRK_IMAGE* img) {
  ZRKCNN_FLAW_PLANES p = {};
  for (int i = 0; i < 3; ++i) {
    p.plane[i] = img->plane[i];
    p.pitch[i] = img->pitch[i];
  }
  return p;
}

// The stage input of a handler: gray, planar, or packed split into the
// handle's colour planes.
void stage_input(const ZRKCNN_FLAW_PLANES* in, int32_t format, ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                 ZRKCNN_FLAW_STAGE_IN* s) {
  memset(s, 0, sizeof(*s));
  s->image.width = size.width;
  s->image.height = size.height;
  s->img_pad_type = h->img_pad_type;
  if (format == ZRK_IMG_MONO8) {
    s->image.format = ZRK_IMG_MONO8;
    // Gray and planar input is passed on by pointer, without a copy, so the caller's pixels must
    // stay valid while the stage runs.
    s->image.plane[0] = (uint8_t*)in->plane[0];
    s->image.pitch[0] = in->pitch[0];
    return;
  }
  s->image.format = ZRK_IMG_RGB_PLANAR;
  if (format == ZRK_IMG_RGB_PACKED) {
    // Packed pixels are the one case that needs a copy, because the stage takes separate planes.
    // The copies are written without row padding, which is why the pitch becomes size.width
    // instead of the caller's.
    const ZRK_PLANES3 dst = {{h->colour[0], h->colour[1], h->colour[2]}};
    zrkutil_split_c3_u8(in->plane[0], in->pitch[0], &dst, size.width, size);
    for (int i = 0; i < 3; ++i) {
      s->image.plane[i] = h->colour[i];
      s->image.pitch[i] = size.width;
    }
    return;
  }
  for (int i = 0; i < 3; ++i) {
    s->image.plane[i] = (uint8_t*)in->plane[i];
    s->image.pitch[i] = in->pitch[i];
  }
}

int32_t run_stage(const ZRKCNN_FLAW_PLANES* in, int32_t format, ZRK_SIZE size,
                  ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace, ZRKCNN_FLAW_STAGE_OUT* res,
                  int32_t* scale) {
  // The key push has to come before the stage, and the scale it returns describes the result of
  // this very run; the callers need it to bring that result back to image size.
  int32_t r = ZRKCNN_FLAW_PrepareStage(h, trace, scale);
  if (r != 0) return r;
  ZRKCNN_FLAW_STAGE_IN s;
  stage_input(in, format, size, h, &s);
  memset(res, 0, sizeof(*res));
  r = ZRKCNN_FLAW_RunStage((ZRKCNN_FLAW_RUNTIME*)h->runtime, 0, &s, sizeof(s), res, sizeof(*res),
                           trace);
  return r != 0 ? ZRKCNN_FLAW_ErrorFromRuntime(r) : 0;
}

int32_t segment(const ZRKCNN_FLAW_PLANES* in, int32_t format, uint8_t* out, int32_t out_pitch,
                ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace) {
  ZRKCNN_FLAW_STAGE_OUT res;
  int32_t scale = 1;
  const int32_t r = run_stage(in, format, size, h, trace, &res, &scale);
  if (r != 0) return r;
  // A single mask can only be made from a single score plane. The count is known only from the
  // result, so this test comes after the run.
  if (res.planes != 1) return ZRKCNN_FLAW_ERR_MODEL;
  ZRKCNN_FLAW_PutResult(&res, out, out_pitch, size, scale, h->resize_scratch, h->threads,
                        (ZRKTHREAD_HANDLE)h->pool);
  return 0;
}

int32_t classify(const ZRKCNN_FLAW_PLANES* in, int32_t format, const ZRKCNN_FLAW_CLASS_REQ* q,
                 ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace) {
  ZRKCNN_FLAW_STAGE_OUT res;
  int32_t scale = 1;
  const int32_t r = run_stage(in, format, size, h, trace, &res, &scale);
  if (r != 0) return r;
  ZRKCNN_FLAW_CLASS_OUT* out = q->out;
  uint8_t* map = out->class_map.plane[0];
  // With one plane the map receives the scores themselves, resized if needed; the class table,
  // min_score and the histogram are not touched. With several planes the map holds table labels
  // and the histogram is filled.
  if (res.planes == 1)
    ZRKCNN_FLAW_PutResult(&res, map, size.width, size, scale, h->resize_scratch, h->threads,
                          (ZRKTHREAD_HANDLE)h->pool);
  else if (q->mask)
    ZRKCNN_FLAW_BuildClassMapMasked(&res, q->table, map, size.width, size, &q->roi, out->histogram,
                                    scale, h->min_score, h, q->mask, q->mask_pitch);
  else
    ZRKCNN_FLAW_BuildClassMap(&res, q->table, map, size.width, size, &q->roi, out->histogram, scale,
                              h->min_score, h);
  out->class_map.format = ZRK_IMG_MONO8;
  out->class_map.width = size.width;
  out->class_map.height = size.height;
  out->class_map.pitch[0] = size.width;
  // The score image is a view into the runtime's host memory, not a copy, so the caller must not
  // free it and should use it before running the handle again. It keeps the result's own size and
  // pitch, which can differ from those of the class map.
  memset(&out->scores, 0, sizeof(out->scores));
  out->scores.format = ZRK_IMG_MONO8;
  out->scores.width = res.width;
  out->scores.height = res.height;
  out->scores.pitch[0] = res.pitch;
  out->scores.plane[0] = res.data;
  // Tells the caller how many score planes follow scores.plane[0], each height * pitch bytes after
  // the one before.
  out->planes = res.planes;
  return 0;
}

// Format dispatch shared by the mask and class types.
int32_t format_ok(int32_t format, const ZRKCNN_FLAW_HANDLE* h) {
  // Gray passes for any channel count, while both colour layouts need a handle with 3 channels.
  if (format == ZRK_IMG_MONO8) return 0;
  if ((format == ZRK_IMG_RGB_PLANAR || format == ZRK_IMG_RGB_PACKED) && h->channels == 3) return 0;
  return ZRK_ERR_IMG_FORMAT;
}

// Every format other than gray and planar ends in the packed handler, so format_ok must have
// accepted the image first. The output pitch is the image width, which the clearing helpers also
// assume.
int32_t run_segment(const ZRK_IMAGE* img, uint8_t* out, ZRKCNN_FLAW_HANDLE* h,
                    const ZRKCNN_FLAW_TRACE* trace) {
  const ZRKCNN_FLAW_PLANES p = planes_of(img);
  const ZRK_SIZE size = {img->width, img->height};
  if (img->format == ZRK_IMG_MONO8)
    return ZRKCNN_FLAW_SegmentGray(&p, out, img->width, size, h, trace);
  if (img->format == ZRK_IMG_RGB_PLANAR)
    return ZRKCNN_FLAW_SegmentPlanar(&p, out, img->width, size, h, trace);
  return ZRKCNN_FLAW_SegmentPacked(&p, out, img->width, size, h, trace);
}

int32_t run_classify(const ZRK_IMAGE* img, const ZRKCNN_FLAW_CLASS_REQ* q, ZRKCNN_FLAW_HANDLE* h,
                     const ZRKCNN_FLAW_TRACE* trace) {
  const ZRKCNN_FLAW_PLANES p = planes_of(img);
  const ZRK_SIZE size = {img->width, img->height};
  if (img->format == ZRK_IMG_MONO8) return ZRKCNN_FLAW_ClassifyGray(&p, q, size, h, trace);
  if (img->format == ZRK_IMG_RGB_PLANAR) return ZRKCNN_FLAW_ClassifyPlanar(&p, q, size, h, trace);
  return ZRKCNN_FLAW_ClassifyPacked(&p, q, size, h, trace);
}

// Types 1 and 2: one flaw mask.
int32_t mask_type(const ZRK_IMAGE* img, const ZRKCNN_FLAW_ROI& roi_in, const ZRK_IMAGE* mask,
                  int32_t mode, ZRKCNN_FLAW_MASK_OUT* out, ZRKCNN_FLAW_HANDLE* h,
                  const ZRKCNN_FLAW_TRACE* trace) {
  int32_t r = check_sized(img, h);
  if (r != 0) return r;
  // The mask is looked at only in mode 1, so mode 0 may pass a null pointer.
  if (mode == 1 && (r = check_mask(mask, img)) != 0) return r;
  ZRKCNN_FLAW_ROI roi;
  ZRKCNN_FLAW_ClipRoi(&roi_in, img->width, img->height, &roi);
  if (roi.width < 1 || roi.height < 1) return ERR_EMPTY_ROI;
  uint8_t* dst = out->mask.plane[0];
  if (!dst) return ZRK_ERR_NULL;
  // Blanking the mask and resetting valid before the format check and the run means that a failure
  // in either leaves an empty, invalid result instead of an old one. ZRKCNN_FLAW_PutResult also
  // depends on the zeros when the result is smaller than the image.
  memset(dst, 0, (size_t)img->width * img->height);
  out->valid = 0;
  if ((r = format_ok(img->format, h)) != 0) return r;
  if ((r = run_segment(img, dst, h, trace)) != 0) return r;
  // In mode 1 the mask alone limits the output; the ROI only had to overlap the image.
  if (mode == 1)
    clear_unmasked(dst, img->width, img->height, mask);
  else
    clear_outside(dst, img->width, img->height, roi);
  out->mask.format = ZRK_IMG_MONO8;
  out->mask.width = img->width;
  out->mask.height = img->height;
  out->mask.pitch[0] = img->width;
  // Set last, so that valid is 1 only after the pixels and the image header are complete.
  out->valid = 1;
  return 0;
}

// Types 3 and 4: class map, score planes and histogram.
int32_t class_type(const ZRK_IMAGE* img, const ZRKCNN_FLAW_ROI& roi_in, const ZRK_IMAGE* mask,
                   int32_t mode, const uint8_t* table, ZRKCNN_FLAW_CLASS_OUT* out,
                   ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace) {
  int32_t r = check_sized(img, h);
  if (r != 0) return r;
  if (mode == 1 && (r = check_mask(mask, img)) != 0) return r;
  ZRKCNN_FLAW_ROI roi;
  // In mode 1 the mask's box narrows the area that gets labelled, so the record's ROI has no
  // effect while the mask has set pixels.
  if (mode == 1)
    mask_roi(mask, roi_in, &roi);
  else
    ZRKCNN_FLAW_ClipRoi(&roi_in, img->width, img->height, &roi);
  if (roi.width < 1 || roi.height < 1) return ERR_EMPTY_ROI;
  uint8_t* map = out->class_map.plane[0];
  if (!map) return ZRK_ERR_NULL;
  // Reset before the run, so a failed run reports no score planes.
  out->planes = 0;
  if ((r = format_ok(img->format, h)) != 0) return r;
  // The null mask of mode 0 is what makes classify choose the unmasked builder.
  const ZRKCNN_FLAW_CLASS_REQ q = {mode == 1 ? mask->plane[0] : nullptr,
                                   mode == 1 ? mask->pitch[0] : 0, roi, table, out};
  if ((r = run_classify(img, &q, h, trace)) != 0) return r;
  // Labelling works on whole result cells, so this step trims the map to exact image pixels. At
  // scale 4 an ROI covering columns 10..29 labels cells 2..7, which is columns 8..31, and columns
  // 8, 9, 30 and 31 are cleared here.
  if (mode == 1)
    clear_unmasked(map, img->width, img->height, mask);
  else
    clear_outside(map, img->width, img->height, roi);
  return 0;
}

}  // namespace

extern "C" {

// The three segment and three classify handlers differ only in the format constant they pass on,
// which decides how stage_input builds the planes.
int32_t ZRKCNN_FLAW_SegmentGray(const ZRKCNN_FLAW_PLANES* in, uint8_t* out, int32_t out_pitch,
                                ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                const ZRKCNN_FLAW_TRACE* trace) {
  return segment(in, ZRK_IMG_MONO8, out, out_pitch, size, h, trace);
}

int32_t ZRKCNN_FLAW_SegmentPacked(const ZRKCNN_FLAW_PLANES* in, uint8_t* out, int32_t out_pitch,
                                  ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                  const ZRKCNN_FLAW_TRACE* trace) {
  return segment(in, ZRK_IMG_RGB_PACKED, out, out_pitch, size, h, trace);
}

int32_t ZRKCNN_FLAW_SegmentPlanar(const ZRKCNN_FLAW_PLANES* in, uint8_t* out, int32_t out_pitch,
                                  ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                  const ZRKCNN_FLAW_TRACE* trace) {
  return segment(in, ZRK_IMG_RGB_PLANAR, out, out_pitch, size, h, trace);
}

int32_t ZRKCNN_FLAW_ClassifyGray(const ZRKCNN_FLAW_PLANES* in, const ZRKCNN_FLAW_CLASS_REQ* req,
                                 ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                 const ZRKCNN_FLAW_TRACE* trace) {
  return classify(in, ZRK_IMG_MONO8, req, size, h, trace);
}

int32_t ZRKCNN_FLAW_ClassifyPacked(const ZRKCNN_FLAW_PLANES* in, const ZRKCNN_FLAW_CLASS_REQ* req,
                                   ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                   const ZRKCNN_FLAW_TRACE* trace) {
  return classify(in, ZRK_IMG_RGB_PACKED, req, size, h, trace);
}

int32_t ZRKCNN_FLAW_ClassifyPlanar(const ZRKCNN_FLAW_PLANES* in, const ZRKCNN_FLAW_CLASS_REQ* req,
                                   ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                   const ZRKCNN_FLAW_TRACE* trace) {
  return classify(in, ZRK_IMG_RGB_PLANAR, req, size, h, trace);
}

int32_t ZRKCNN_FLAW_ProcessImage(const void* in, int32_t in_size, void* out, int32_t out_size,
                                 ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace) {
  // Both sizes must match exactly and are tested before a field of either record is read, so a
  // record of another type is turned away here.
  if (in_size != (int32_t)sizeof(ZRKCNN_FLAW_IMAGE_IN) ||
      out_size != (int32_t)sizeof(ZRKCNN_FLAW_MASK_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKCNN_FLAW_IMAGE_IN* r = (const ZRKCNN_FLAW_IMAGE_IN*)in;
  return mask_type(&r->image, r->roi, nullptr, 0, (ZRKCNN_FLAW_MASK_OUT*)out, h, trace);
}

int32_t ZRKCNN_FLAW_ProcessMasked(const void* in, int32_t in_size, void* out, int32_t out_size,
                                  ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace) {
  if (in_size != (int32_t)sizeof(ZRKCNN_FLAW_MASKED_IN) ||
      out_size != (int32_t)sizeof(ZRKCNN_FLAW_MASK_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKCNN_FLAW_MASKED_IN* r = (const ZRKCNN_FLAW_MASKED_IN*)in;
  // The unsigned cast rejects negative modes in the same test: -1 becomes 4294967295, which is
  // above 1.
  if ((uint32_t)r->mask_mode > 1) return ZRK_ERR_PARAM;
  // This record holds pointers to its image and mask, whereas the one in ZRKCNN_FLAW_ProcessImage
  // embeds the image.
  return mask_type(r->image, r->roi, r->mask, r->mask_mode, (ZRKCNN_FLAW_MASK_OUT*)out, h, trace);
}

int32_t ZRKCNN_FLAW_ProcessClass(const void* in, int32_t in_size, void* out, int32_t out_size,
                                 ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace) {
  if (in_size != (int32_t)sizeof(ZRKCNN_FLAW_CLASS_IN) ||
      out_size != (int32_t)sizeof(ZRKCNN_FLAW_CLASS_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKCNN_FLAW_CLASS_IN* r = (const ZRKCNN_FLAW_CLASS_IN*)in;
  return class_type(&r->image, r->roi, nullptr, 0, r->class_table, (ZRKCNN_FLAW_CLASS_OUT*)out, h,
                    trace);
}

int32_t ZRKCNN_FLAW_ProcessMaskedClass(const void* in, int32_t in_size, void* out, int32_t out_size,
                                       ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace) {
  if (in_size != (int32_t)sizeof(ZRKCNN_FLAW_MASKED_CLASS_IN) ||
      out_size != (int32_t)sizeof(ZRKCNN_FLAW_CLASS_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKCNN_FLAW_MASKED_CLASS_IN* r = (const ZRKCNN_FLAW_MASKED_CLASS_IN*)in;
  ZRKCNN_FLAW_CLASS_OUT* o = (ZRKCNN_FLAW_CLASS_OUT*)out;
  // Tested ahead of the mode and the image, so a null map is the error reported when several
  // things are wrong.
  if (!o->class_map.plane[0]) return ZRK_ERR_NULL;
  if ((uint32_t)r->mask_mode > 1) return ZRK_ERR_PARAM;
  return class_type(r->image, r->roi, r->mask, r->mask_mode, r->class_table, o, h, trace);
}

int32_t ZRKCNN_FLAW_ProcessPlane(const void* in, int32_t in_size, void* out, int32_t out_size) {
  if (in_size != (int32_t)sizeof(ZRKCNN_FLAW_PLANE_IN) ||
      out_size != (int32_t)sizeof(ZRKCNN_FLAW_PLANE_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKCNN_FLAW_PLANE_IN* r = (const ZRKCNN_FLAW_PLANE_IN*)in;
  // Plane numbers start at 1, so 0 is refused and 256 is the last one accepted.
  if ((uint32_t)r->mask_mode > 1 || r->value < 1 || r->value > 255 || r->plane_number < 1 ||
      r->plane_number > 256)
    return ZRK_ERR_PARAM;
  const ZRK_IMAGE* v = &r->volume;
  // The width and height describe one plane of the volume, not the whole stack.
  int32_t s = check_sized(v, nullptr);
  if (s != 0) return s;
  ZRKCNN_FLAW_ROI roi;
  if (r->mask_mode == 1) {
    if ((s = check_mask(&r->mask, v)) != 0) return s;
    mask_roi(&r->mask, r->roi, &roi);
  } else {
    ZRKCNN_FLAW_ClipRoi(&r->roi, v->width, v->height, &roi);
  }
  if (roi.width < 1 || roi.height < 1) return ERR_EMPTY_ROI;
  uint8_t* dst = ((ZRKCNN_FLAW_PLANE_OUT*)out)->plane.plane[0];
  if (!dst) return ZRK_ERR_NULL;
  const int64_t area = (int64_t)v->width * v->height;
  // Planes must be stored back to back with rows exactly width bytes apart, and the caller's
  // volume must really contain the requested plane. For 640 x 480 planes, number 3 starts at 2 *
  // 307200 = 614400. The offset is computed in 64 bits because area is an int64_t.
  memcpy(dst, v->plane[0] + (r->plane_number - 1) * area, (size_t)area);
  // The whole plane was copied, so the region takes effect only here: by the mask in mode 1,
  // otherwise by the clipped ROI.
  if (r->mask_mode == 1)
    clear_unmasked(dst, v->width, v->height, &r->mask);
  else
    clear_outside(dst, v->width, v->height, roi);
  return 0;
}

}  // extern "C"
