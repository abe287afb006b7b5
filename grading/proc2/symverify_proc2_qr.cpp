// Procedure 2, QR path: conditioning (up-scaling small modules), the grid
// stage, smoothing, grey levels and the grading stage.
#include <string.h>

#include "grading/analysis/symverify_mask.h"
#include "grading/proc2/symverify_geom.h"
#include "grading/proc2/symverify_grey_stats.h"
#include "grading/proc2/symverify_proc2.h"
#include "grading/proc2/symverify_proc2_common.h"
#include "grading/proc2/symverify_proc2_stage.h"
#include "grading/qr/symverify_qr_records.h"
#include "grading/qr/symverify_qr_stage.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"

namespace {

using proc2_util::distance;

constexpr float kEps = 1.1920929e-07f;
constexpr int32_t kMaxPlane = ZRKSYMBOLVERIFY_PROC2_MIN_PLANE;

}  // namespace

// Turns the module pitch into a whole factor, then lowers it until both scaled sides fit. With the
// 690 limit, a pitch of 3 asks for 10/3, cut to 3; a side of 300 pixels allows 690/300 = 2, so the
// result is 2.
extern "C" int32_t symverify_proc2_scale_factor(float module, ZRK_SIZE size) {
  // About 10 pixels a module, the scaled region at most 690 a side.
  const float t = 10.0f / module;
  // The negated comparison sends NaN and negative pitches to 1. The upper test comes before the
  // cast because a pitch of zero makes t infinite, and converting that to an integer is undefined.
  int32_t k = !(t >= 1.0f) ? 1 : t < (float)kMaxPlane ? (int32_t)t : kMaxPlane;
  if (size.width < 1 || size.height < 1) return 1;
  // Integer division keeps side times k within the limit. A side already over it gives 0, which
  // the last line lifts back to 1.
  if (kMaxPlane / size.width < k) k = kMaxPlane / size.width;
  if (kMaxPlane / size.height < k) k = kMaxPlane / size.height;
  return k < 1 ? 1 : k;
}

extern "C" int32_t symverify_proc2_run(const uint8_t* plane, int32_t pitch, ZRK_SIZE image,
                                       ZRKSYMBOLVERIFY_BOUNDS box, uint32_t standard,
                                       uint32_t label_type, const ZRKSYMBOLVERIFY_CODE_2D* code,
                                       ZRKSYMBOLVERIFY_GRADE_2D* grade,
                                       const ZRKSYMBOLVERIFY_PARAM_2D* param, void* work,
                                       uint64_t work_size) {
  const int32_t st = proc2_util::check_call(plane, pitch, image, box, code, grade, param, work,
                                            work_size, nullptr, 0);
  if (st != ZRK_OK) return st;
  ZRKSYMBOLVERIFY_QR_GRID qr;
  ZRKSYMBOLVERIFY_DECODE_INFO info;
  ZRKSYMBOLVERIFY_STAGE_GRADE stage;
  memset(&qr, 0, sizeof(qr));
  memset(&info, 0, sizeof(info));
  memset(&stage, 0, sizeof(stage));
  const ZRK_SIZE size{box.x1 - box.x0 + 1, box.y1 - box.y0 + 1};
  ZRKSYMBOLVERIFY_PROC2_LAYOUT l;
  // Cleared before the returns with ZRK_OK below, so a symbol that cannot be graded leaves an
  // all-zero record, not an error status.
  memset(grade, 0, sizeof(*grade));
  if (symverify_proc2_layout(&l, size, work, work_size, nullptr) != ZRK_OK) return ZRK_OK;

  // The grid, table and map areas hold versions up to 10.
  const int32_t version = (int32_t)code->size;
  if (code->size < 1 || code->size > ZRKSYMBOLVERIFY_QR_MAX_VERSION) return ZRK_OK;
  // Version 1 gives 21 modules a side and version 10 gives 57, the range the grading stage
  // accepts.
  const int32_t n = 4 * version + 17;
  ZRK_POINT c[4];
  if (!proc2_util::relative_corners(code, box, c)) return ZRK_OK;
  const float span = 2.0f * (float)n + kEps;
  // Mean module pitch over the four sides. With n = 21 and sides of 84 pixels each bracket is
  // 168/42 = 4, so m1 is 4 and the region is enlarged below, by 2 if the side limit allows.
  const float m1 = ((distance(c[0], c[3]) + distance(c[1], c[2])) / span +
                    (distance(c[0], c[1]) + distance(c[2], c[3])) / span) *
                   0.5f;

  const uint8_t* region = plane + (ptrdiff_t)box.y0 * pitch + box.x0;
  ZRK_SIZE scaled = size;
  if (m1 >= 4.5f) {
    if (code->polarity == 1)
      symverify_check_two_images(region, pitch, l.clean, size.width, size);
    else
      symverify_suppress_highlights(region, pitch, size, 0.0002f, l.clean, 0, 0, nullptr, nullptr);
  } else {
    const int32_t k = symverify_proc2_scale_factor(m1, size);
    // A pitch under 4.5 asks for at least 2, so 1 means that the side limit left no room to
    // double.
    if (k == 1) {
      symverify_check_two_images(region, pitch, l.clean, size.width, size);
    } else {
      for (int i = 0; i < 4; ++i) {
        // The corners must move with the pixels, since later steps measure on the enlarged plane.
        // The product is formed in 64 bits and tested before it is narrowed.
        const int64_t x = (int64_t)c[i].x * k, y = (int64_t)c[i].y * k;
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return ZRK_OK;
        c[i] = ZRK_POINT{(int32_t)x, (int32_t)y};
      }
      scaled = ZRK_SIZE{size.width * k, size.height * k};
      symverify_upscale_region(region, pitch, size, l.clean, scaled.width, k);
    }
  }
  const int32_t w = scaled.width;
  const size_t pixels = (size_t)scaled.width * (size_t)scaled.height;

  ZRKSYMBOLVERIFY_QR_SYMBOL symbol;
  memset(&symbol, 0, sizeof(symbol));
  symbol.n = n;
  symbol.version = version;
  for (int i = 0; i < 4; ++i) symbol.corners[i] = c[i];
  symbol.polarity = param->polarity;
  qr.grid = l.grid;
  qr.text = l.text;
  qr.agreement = l.agreement;
  qr.block_orders = l.block_orders;
  qr.block_storage = l.block_storage;
  uint64_t need = 0;
  if (symverify_qr_stage_mem_size(scaled, &need) != ZRK_OK || need > l.scratch_bytes) return ZRK_OK;
  symverify_qr_grid_stage(l.clean, w, l.binary, w, scaled, l.stage_table, l.codeword_map, &qr,
                          &symbol, l.scratch, nullptr);

  // Pitch again, now from the scaled corners and one pair of opposite sides. Sides of 84 enlarged
  // by 2 give m2 = 168/21 = 8, and 0.32 * 8 = 2.56 rounds to a window of 3.
  const float m2 = (distance(c[0], c[1]) + distance(c[2], c[3])) / (2.0f * (float)n);
  bool smoothed = false;
  if (m2 > 4.0f) {
    int64_t k2 = 0;
    proc2_util::round_half(0.32 * m2, &k2);
    k2 = k2 < 1 ? 1 : k2 > 8 ? 8 : k2;
    const ZRK_SIZE window{(int32_t)k2, (int32_t)k2};
    smoothed = zrkprepro_box_mean(l.clean, w, l.smooth, w, scaled, window, l.scratch) == ZRK_OK;
  }
  // Covers both small modules and a failed filter, so the threshold and grading steps find a
  // filled plane.
  if (!smoothed) memcpy(l.smooth, l.clean, pixels);

  float fc[8];
  proc2_util::float_corners(c, fc);
  uint32_t light = 0, dark = 0, valid = 0;
  uint8_t threshold = 0;
  if (standard == 1)
    symverify_box_extremes(l.smooth, w, scaled, fc, &light, &dark, &valid, &threshold);
  else if (standard == 2)
    symverify_grid_threshold(l.smooth, w, scaled, fc, l.grid, n + 8, &light, &dark, &valid,
                             &threshold);
  // valid also stays 0 when standard is neither 1 nor 2, which ends the run with the cleared
  // grade.
  if (valid == 0) return ZRK_OK;

  // Decode and the grades that need a decoded symbol come from this decode
  // alone: the code record's decoder values are never graded.
  if (qr.decoded == 0) {
    // info.decoded stays 0 here, so the stage sets its decode grade, and with it the overall
    // grade, to 0 while still taking the other measurements.
    info.size_index = version;
  } else {
    info.errors = qr.corrected;
    info.located = qr.located;
    info.size_index = qr.version;
    info.decoded = qr.decoded;
    for (int i = 0; i < ZRKSYMBOLVERIFY_QR_ORDERS; ++i) info.error_list[i] = (int32_t)qr.orders[i];
  }
  info.standard_type = (int32_t)standard;
  info.label_type = (int32_t)label_type;
  info.agreement = qr.agreement;
  info.block_count = qr.block_count;
  info.block_lengths = qr.block_lengths;
  info.block_orders = qr.block_orders;
  info.block_storage = qr.block_storage;
  info.block_t = qr.block_t;
  info.block_ec = qr.block_ec;
  info.grid_deviation = qr.mean_distance;

  // Filled by position, so the values must follow the field order of the struct. The stage returns
  // at once unless b is 1, and takes its QR steps for symbology 2.
  const ZRKSYMBOLVERIFY_MODULE_GRID request{n, 0, 1, param->polarity, 0, 2, version};
  symverify_proc2_stage(l.codeword_map, l.grid, l.stage_table, l.smooth, l.binary, scaled,
                        (int32_t)light, (int32_t)dark, threshold, &info, &stage, &request,
                        l.scratch);
  symverify_proc2_copy_grade(&stage, grade);
  return ZRK_OK;
}
