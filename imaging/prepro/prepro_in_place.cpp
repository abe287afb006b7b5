// Images that share memory: which input and output images a call names,
// whether their planes meet, and the overlap test of two views.
#include "imaging/prepro/prepro_internal.h"

namespace zrkprepro {

namespace {

// The bytes of one plane: a source's rows as its format lays them, an
// output's whole room (pitch x height: operations that size their output may
// write every row of it in full).
struct Span {
  uintptr_t begin, end;
  const uint8_t* plane;
  int32_t pitch;
};

struct ImageSpans {
  Span span[3];
  int n = 0;
};

// Planes, rows and row bytes of the formats the operations take; false for
// any other format, which the operations refuse themselves.
bool plane_shape(const ZRK_IMAGE* im, int k, int* planes, int64_t* rows, int64_t* row_bytes) {
  *planes = 1;
  *rows = im->height;
  *row_bytes = im->width;
  switch (im->format) {
    case ZRK_IMG_MONO8:
      return true;
    case ZRK_IMG_NV12:  // luma, then half-height rows of chroma pairs
      *planes = 2;
      if (k == 1) *rows = im->height / 2;
      return true;
    case ZRKPREPRO_IMG_PACKED422:
      *row_bytes = 2 * (int64_t)im->width;
      return true;
    case ZRK_IMG_RGB_PLANAR:
      *planes = 3;
      return true;
    case ZRK_IMG_RGB_PACKED:
      *row_bytes = 3 * (int64_t)im->width;
      return true;
    default:
      return false;
  }
}

// False when the record is not a usable image: the wrapper reports that.
bool spans_of(const ZRK_IMAGE* im, bool output, ImageSpans* out) {
  if (im == nullptr || check_image(im) != ZRK_OK) return false;
  int planes = 1;
  for (int k = 0; k < planes; ++k) {
    int64_t rows = 0, row_bytes = 0;
    if (!plane_shape(im, k, &planes, &rows, &row_bytes)) return false;
    if (rows < 1) rows = 1;
    const uintptr_t b = (uintptr_t)im->plane[k];
    const uint64_t last = (uint64_t)(rows - 1) * (uint64_t)im->pitch[k];
    out->span[k] = {b, b + (output ? last + (uint64_t)im->pitch[k] : last + (uint64_t)row_bytes),
                    im->plane[k], im->pitch[k]};
  }
  out->n = planes;
  return true;
}

bool spans_meet(const ImageSpans& a, const ImageSpans& b) {
  for (int i = 0; i < a.n; ++i)
    for (int j = 0; j < b.n; ++j)
      if (a.span[i].begin < b.span[j].end && b.span[j].begin < a.span[i].end) return true;
  return false;
}

// Every plane of the source is the output's plane with the same pitch.
bool same_planes(const ImageSpans& src, const ImageSpans& out) {
  if (src.n != out.n) return false;
  for (int k = 0; k < src.n; ++k)
    if (src.span[k].plane != out.span[k].plane || src.span[k].pitch != out.span[k].pitch)
      return false;
  return true;
}

struct CallImages {
  const ZRK_IMAGE* src[2] = {nullptr, nullptr};
  const ZRK_IMAGE* mask = nullptr;
  const ZRK_IMAGE* out[3] = {nullptr, nullptr, nullptr};
};

CallImages call_images(OpRecords r, const void* in, const void* out) {
  CallImages c;
  switch (r) {
    case OpRecords::None:
      break;
    case OpRecords::Masked: {
      const ZRKPREPRO_OP_IN_MASKED* m = static_cast<const ZRKPREPRO_OP_IN_MASKED*>(in);
      if (m->use_mask == 1) c.mask = m->mask;
    }
      // fall through
    case OpRecords::Plain:
      // Every record of this layout starts with its source image.
      c.src[0] = *static_cast<ZRK_IMAGE* const*>(in);
      c.out[0] = static_cast<const ZRKPREPRO_OP_OUT*>(out)->dst;
      break;
    case OpRecords::Arith: {
      const ZRKPREPRO_ARITH_IN* a = static_cast<const ZRKPREPRO_ARITH_IN*>(in);
      c.src[0] = a->src_a;
      c.src[1] = a->src_b;
      c.out[0] = static_cast<const ZRKPREPRO_OP_OUT*>(out)->dst;
      break;
    }
    case OpRecords::Template: {
      const ZRKPREPRO_TEMPLATE_IN* t = static_cast<const ZRKPREPRO_TEMPLATE_IN*>(in);
      const ZRKPREPRO_TEMPLATE_OUT* o = static_cast<const ZRKPREPRO_TEMPLATE_OUT*>(out);
      c.src[0] = t->src;
      if (t->use_mask == 1) c.mask = t->mask;
      if (t->want_mean == 1) c.out[0] = o->mean;
      if (t->want_limits == 1) {
        c.out[1] = o->lower;
        c.out[2] = o->upper;
      }
      break;
    }
  }
  return c;
}

// The size rules every operation applies to these images before it writes,
// refusing with ZRK_ERR_IMG_SIZE (or an earlier check of its own).
bool refused_for_size(const ZRKPREPRO_HANDLE* h, const CallImages& c, bool own_out_size) {
  const ZRK_IMAGE* src = c.src[0];
  if (src == nullptr || check_image(src) != ZRK_OK) return false;
  const ZRK_IMAGE* read[3] = {src, c.src[1], c.mask};
  for (const ZRK_IMAGE* im : read) {
    if (im == nullptr || check_image(im) != ZRK_OK) continue;
    if (im->width < 8 || im->height < 8 || im->width > h->max_w || im->height > h->max_h)
      return true;
  }
  if (own_out_size) return false;
  for (const ZRK_IMAGE* o : c.out) {
    if (o == nullptr || check_image(o) != ZRK_OK) continue;
    if (o->width != src->width || o->height != src->height) return true;
  }
  return false;
}

}  // namespace

bool views_overlap(const void* a, int32_t a_pitch, const void* b, int32_t b_pitch,
                   ZRK_SIZE size) {
  if (size.width < 1 || size.height < 1) return false;
  const uintptr_t a0 = (uintptr_t)a, b0 = (uintptr_t)b;
  const uintptr_t a1 = a0 + (uintptr_t)(size.height - 1) * (uintptr_t)a_pitch + size.width;
  const uintptr_t b1 = b0 + (uintptr_t)(size.height - 1) * (uintptr_t)b_pitch + size.width;
  return a0 < b1 && b0 < a1;
}

int32_t check_in_place(const ZRKPREPRO_HANDLE* h, OpRecords records, InPlace rule,
                       bool own_out_size, const void* in, const void* out) {
  if (records == OpRecords::None) return ZRK_OK;
  const CallImages c = call_images(records, in, out);
  if (refused_for_size(h, c, own_out_size)) return ZRK_OK;
  for (const ZRK_IMAGE* o : c.out) {
    ImageSpans os;
    if (!spans_of(o, true, &os)) continue;
    ImageSpans ms;
    if (spans_of(c.mask, false, &ms) && spans_meet(ms, os)) return ZRK_ERR_PARAM;
    for (const ZRK_IMAGE* i : c.src) {
      ImageSpans is;
      if (!spans_of(i, false, &is) || !spans_meet(is, os)) continue;
      if (rule == InPlace::Exact && same_planes(is, os)) continue;
      return ZRK_ERR_PARAM;
    }
  }
  return ZRK_OK;
}

}  // namespace zrkprepro
