#pragma once
// Small helpers shared by the two paths of procedure 2 (C++ only).
#include <math.h>
#include <stdint.h>

#include "grading/proc2/symverify_proc2.h"
#include "support/image/zrk_image.h"
#include "support/zrk_status.h"

namespace proc2_util {

// Half away from zero; false for NaN and values beyond +-9e15.
inline bool round_half(double v, int64_t* out) {
  if (!(v > -9.0e15 && v < 9.0e15)) return false;
  *out = (int64_t)(v >= 0.0 ? v + 0.5 : v - 0.5);
  return true;
}

inline float distance(ZRK_POINT a, ZRK_POINT b) {
  const float dx = (float)a.x - (float)b.x, dy = (float)a.y - (float)b.y;
  return sqrtf(dx * dx + dy * dy);
}

inline float distance(ZRK_POINT_F a, ZRK_POINT_F b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return sqrtf(dx * dx + dy * dy);
}

// The code's corners relative to the box; false when one lies outside it
// (the entry grows the box around them, so only a direct caller gets there,
// and the stages rely on corners inside their planes).
inline bool relative_corners(const ZRKSYMBOLVERIFY_CODE_2D* code, ZRKSYMBOLVERIFY_BOUNDS box,
                             ZRK_POINT out[4]) {
  for (int i = 0; i < 4; ++i) {
    const int64_t x = (int64_t)code->region.shape.corner[i].x - box.x0;
    const int64_t y = (int64_t)code->region.shape.corner[i].y - box.y0;
    if (x < 0 || x > (int64_t)box.x1 - box.x0 || y < 0 || y > (int64_t)box.y1 - box.y0) return false;
    out[i] = ZRK_POINT{(int32_t)x, (int32_t)y};
  }
  return true;
}

inline void float_corners(const ZRK_POINT c[4], float out[8]) {
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = (float)c[i].x;
    out[2 * i + 1] = (float)c[i].y;
  }
}

// The checks both paths make before any work: the plane, the records (the
// extra block on the Data Matrix path), the parameters, the box inside the
// image and the region's plan inside the work.
inline int32_t check_call(const uint8_t* plane, int32_t pitch, ZRK_SIZE image,
                          ZRKSYMBOLVERIFY_BOUNDS box, const ZRKSYMBOLVERIFY_CODE_2D* code,
                          const ZRKSYMBOLVERIFY_GRADE_2D* grade,
                          const ZRKSYMBOLVERIFY_PARAM_2D* param, const void* work,
                          uint64_t work_size, const void* extra, int32_t data_matrix) {
  if (int32_t st = zrkutil_check_plane_u8(plane, pitch, image)) return st;
  if (code == nullptr || grade == nullptr || param == nullptr || work == nullptr ||
      (data_matrix && extra == nullptr))
    return ZRK_ERR_NULL;
  if (int32_t st = symverify_proc2_check_params(param, image, data_matrix)) return st;
  if (box.x0 < 0 || box.y0 < 0 || box.x1 < box.x0 || box.y1 < box.y0 || box.x1 >= image.width ||
      box.y1 >= image.height)
    return ZRK_ERR_PARAM;
  const ZRK_SIZE size{box.x1 - box.x0 + 1, box.y1 - box.y0 + 1};
  return symverify_proc2_layout(nullptr, size, nullptr, work_size, nullptr);
}

}  // namespace proc2_util
