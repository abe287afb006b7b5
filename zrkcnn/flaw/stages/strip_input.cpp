// The stage input check, the strips' row ranges and the row copy into the
// image buffer.
#include <string.h>

#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"
#include "zrkcnn/flaw/stages/stage_trace.h"

using namespace zrkcnn_flaw;

// The first check that fails decides the code, so the order is part of the result: pointers,
// record sizes, format, image size, the image's own check, then kind and pad type. A step mark
// goes before nearly every test, so a check that is moved must take its mark along. Nothing is
// dereferenced before the null test on rt, in and out.
extern "C" int32_t ZRKCNN_FLAW_CheckStageInput(const ZRKCNN_FLAW_RUNTIME* rt, int32_t kind,
                                               const ZRKCNN_FLAW_STAGE_IN* in, int32_t in_size,
                                               const ZRKCNN_FLAW_STAGE_OUT* out, int32_t out_size,
                                               const ZRKCNN_FLAW_TRACE* trace) {
  int32_t** step = stage_cell(trace);
  if (step == nullptr) return FLAW_NULL;
  step_mark(step, 450);
  if (rt == nullptr || in == nullptr || out == nullptr) return FLAW_NULL;
  step_mark(step, 452);
  if (in_size != int32_t(sizeof(ZRKCNN_FLAW_STAGE_IN)) ||
      out_size != int32_t(sizeof(ZRKCNN_FLAW_STAGE_OUT)))
    return FLAW_IO_SIZE;
  step_mark(step, 453);
  const ZRK_IMAGE& im = in->image;
  if (im.format != ZRK_IMG_MONO8 && im.format != ZRK_IMG_RGB_PLANAR) return FLAW_FORMAT;
  step_mark(step, 454);
  if (im.height < 32) return FLAW_IMAGE_SIZE;
  step_mark(step, 455);
  if (im.width < 32) return FLAW_IMAGE_SIZE;
  step_mark(step, 456);
  // Unless tm is 3, the image plus ps must fit the working size: with ps 32 and a work_width of
  // 800, a width of 768 passes and 769 is refused. The sums are 64-bit so that a huge height or
  // width cannot wrap round and pass.
  if (rt->tm != 3) {
    if (int64_t(rt->work_height) < int64_t(im.height) + rt->ps) return FLAW_IMAGE_SIZE;
    step_mark(step, 457);
    if (int64_t(rt->work_width) < int64_t(im.width) + rt->ps) return FLAW_IMAGE_SIZE;
  }
  step_mark(step, 458);
  const int32_t rc = zrkutil_check_image(&im);
  if (rc != 0) return rc;
  step_mark(step, 459);
  if (kind != 0) return FLAW_PROCESS_TYPE;
  step_mark(step, 460);
  if (in->img_pad_type < 0 || in->img_pad_type > 1) return FLAW_PROCESS_TYPE;
  if (rt->image_buf == nullptr) return FLAW_NULL;
  return 0;
}

// Gives strip index the half-open row range [first, end). With total 1000, step 200, margin 16 and
// count 5, strip 0 is 0 to 232, strip 1 is 184 to 416 and strip 4 is 768 to 1000. The end strips
// have a neighbour on one side, so they take both margins there and keep the height of the inner
// ones. Nothing is clamped to total here; the row copy refuses a range outside the image.
extern "C" void ZRKCNN_FLAW_StripBounds(int32_t total, int32_t step, int32_t margin,
                                        int32_t count, int32_t index, int32_t* first,
                                        int32_t* end) {
  int64_t a, b;
  if (count == 1) {
    a = 0, b = total;
  } else if (count > 1 && index == 0) {
    a = 0, b = int64_t(step) + 2 * int64_t(margin);
  } else if (count > 1 && index == count - 1) {
    a = int64_t(step) * (count - 1) - 2 * int64_t(margin), b = total;
  } else {
    a = int64_t(step) * index - margin, b = int64_t(step) * (index + 1) + margin;
  }
  // Either output may be null when the caller wants one bound.
  if (first != nullptr) *first = int32_t(a);
  if (end != nullptr) *end = int32_t(b);
}

extern "C" int32_t ZRKCNN_FLAW_CopyStripRows(const ZRKCNN_FLAW_STAGE_IN* in, int32_t planes,
                                             ZRKCNN_FLAW_DIMS* dims, uint8_t* dst, int32_t first,
                                             int32_t end, const ZRKCNN_FLAW_TRACE* trace) {
  int32_t** step = stage_cell(trace);
  step_mark(step, 8001);
  if (in == nullptr || dims == nullptr || dst == nullptr) return FLAW_NULL;
  const ZRK_IMAGE& im = in->image;
  // Rows outside the image are never read.
  if (first < 0 || end > im.height) return FLAW_IMAGE_SIZE;
  const int32_t w = im.width, rows = end > first ? end - first : 0;
  const int64_t plane = int64_t(w) * rows;
  // Packs rows first to end of image plane k into w bytes per row, dropping the source pitch. An
  // empty range copies nothing.
  auto copy = [&](int32_t k, uint8_t* to) {
    if (rows > 0)
      zrkutil_copy_u8(im.plane[k] + int64_t(first) * im.pitch[k], im.pitch[k], to, w,
                      ZRK_SIZE{w, rows});
  };
  if (im.format == ZRK_IMG_MONO8) {
    step_mark(step, 8002);
    if (planes == 1 || planes == 3) {
      // A mono image wanted as three planes has its one plane repeated in each.
      for (int32_t k = 0; k < planes; ++k) copy(0, dst + k * plane);
      dims->planes = planes;
    }
  } else if (im.format == ZRK_IMG_RGB_PLANAR) {
    step_mark(step, 8003);
    if (planes == 3) {
      // The planes are stored in reverse: image plane 2 goes first and plane 0 last.
      for (int32_t k = 0; k < 3; ++k) copy(2 - k, dst + k * plane);
      dims->planes = 3;
    } else if (planes == 1) {
      // One plane wanted from a planar image means plane 2 alone, with no mixing of the three.
      copy(2, dst);
      dims->planes = 1;
    }
  } else {
    return FLAW_FORMAT;
  }
  step_mark(step, 8004);
  dims->width = w;
  dims->height = end - first;
  // The rows are packed, and the strip runners refuse a strip whose pitch differs from its width.
  dims->pitch = w;
  return 0;
}
