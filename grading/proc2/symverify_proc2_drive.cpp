// Row 2 of the procedure table: the entry's request into the two paths.
#include <string.h>

#include "grading/proc2/symverify_proc2.h"
#include "support/geometry/zrk_geometry.h"
#include "support/zrk_status.h"

namespace {

constexpr float kDegToRad = 0.017453292f;

int32_t round_coord(float v) {
  if (!(v > -2147483520.0f && v < 2147483520.0f)) return 0;
  return (int32_t)(v >= 0.0f ? v + 0.5f : v - 0.5f);
}

// The paths read four integer corners; a record given as a rotated box gets
// the corners of that box (as the entry's region box was made from them).
const ZRKSYMBOLVERIFY_CODE_2D* with_corners(const ZRKSYMBOLVERIFY_CODE_2D* code,
                                            ZRKSYMBOLVERIFY_CODE_2D* copy) {
  if (code == nullptr || code->region.form == 1) return code;
  memcpy(copy, code, sizeof(*copy));
  const ZRK_ROTATED_RECT box{code->region.shape.box.center_x, code->region.shape.box.center_y,
                             code->region.shape.box.width, code->region.shape.box.height,
                             (180.0f - code->region.shape.box.angle_deg) * kDegToRad};
  ZRK_POINT_F c[4];
  zrkutil_rotated_rect_corners(box, c);
  for (int i = 0; i < 4; ++i)
    copy->region.shape.corner[i] = ZRK_POINT{round_coord(c[i].x), round_coord(c[i].y)};
  copy->region.form = 1;
  return copy;
}

}  // namespace

extern "C" {

int32_t symverify_proc2_drive_dm(const ZRKSYMBOLVERIFY_DRIVE* r) {
  if (r == nullptr) return ZRK_ERR_NULL;
  ZRKSYMBOLVERIFY_CODE_2D copy;
  const ZRKSYMBOLVERIFY_CODE_2D* code = with_corners((const ZRKSYMBOLVERIFY_CODE_2D*)r->code, &copy);
  return symverify_proc2_prepare(r->plane, r->pitch, r->image, r->roi, r->standard, r->label_type,
                                 code, (ZRKSYMBOLVERIFY_GRADE_2D*)r->grade, r->param_2d, r->work,
                                 r->work_size, r->extra);
}

int32_t symverify_proc2_drive_qr(const ZRKSYMBOLVERIFY_DRIVE* r) {
  if (r == nullptr) return ZRK_ERR_NULL;
  ZRKSYMBOLVERIFY_CODE_2D copy;
  const ZRKSYMBOLVERIFY_CODE_2D* code = with_corners((const ZRKSYMBOLVERIFY_CODE_2D*)r->code, &copy);
  return symverify_proc2_run(r->plane, r->pitch, r->image, r->roi, r->standard, r->label_type,
                             code, (ZRKSYMBOLVERIFY_GRADE_2D*)r->grade, r->param_2d, r->work,
                             r->work_size);
}

}  // extern "C"
