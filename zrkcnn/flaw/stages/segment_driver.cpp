// The segmentation driver (kinds 0 and 1): the fine network over the whole
// strip, or in FastMode the coarse pass followed by fine passes on the
// regions it flags and enlargements of the coarse map elsewhere.
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/flaw_strip_ops.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"
#include "zrkcnn/flaw/stages/stage_check.h"

using namespace zrkcnn_flaw;

// Checks the arguments, carves the host block and then picks one of two routes by run_mode and
// stride. Both write their map to result->data and share the same network work area.
extern "C" int32_t ZRKCNN_FLAW_SegmentDriver(const ZRKCNN_FLAW_IMG* strip,
                                             const ZRKCNN_FLAW_STAGE_PARAM* param,
                                             const ZRKCNN_FLAW_BLOCK* work,
                                             ZRKCNN_FLAW_STAGE_RESULT* result,
                                             const ZRKCNN_FLAW_INSTANCES* nets, int32_t** step) {
  int32_t rc = driver_check(strip, param, work, result, nets, step);
  if (rc != 0) return rc;
  if (param->tm != 0 && param->tm != 1) return FLAW_GENERIC;
  step_mark(step, 1301);
  ZRKCNN_FLAW_STRIP_LAYOUT layout;
  uint64_t host[4];
  rc = ZRKCNN_FLAW_StripStageLayout(work->host, &strip->dims, param, &layout, host, step);
  if (rc != 0) return rc;
  step_mark(step, 1302);
  const ZRKCNN_FLAW_BLOCK net_work = {layout.net_work, work->device};
  step_mark(step, 1303);
  // The copy lets run_mode be corrected below without touching the caller's parameters.
  ZRKCNN_FLAW_STAGE_PARAM p = *param;
  const bool coarse_stride = p.stride >= 2 && p.stride <= 4;
  // FastMode needs a stride of 2, 3 or 4. With a stride of 1 or 5, for example, the strip takes
  // the fine route and run_mode is reset to 0 to match.
  if (p.run_mode == 0 || (p.run_mode == 1 && !coarse_stride)) {
    step_mark(step, 1304);
    p.run_mode = 0;
    return ZRKCNN_FLAW_FineOnlyStage(strip, &layout, &p, result, nets->a, &net_work, step);
  }
  if (p.run_mode == 1) {
    step_mark(step, 1306);
    return ZRKCNN_FLAW_CoarseFineStage(strip, &layout, &p, result, nets, &net_work, step);
  }
  return 0;
}

// Treats the whole strip as a single crop with angle and centre zero, so FineStage serves both
// this route and the rotated regions of CoarseFineStage.
extern "C" int32_t ZRKCNN_FLAW_FineOnlyStage(const ZRKCNN_FLAW_IMG* strip,
                                             const ZRKCNN_FLAW_STRIP_LAYOUT* layout,
                                             const ZRKCNN_FLAW_STAGE_PARAM* param,
                                             ZRKCNN_FLAW_STAGE_RESULT* result, void* fine,
                                             const ZRKCNN_FLAW_BLOCK* work, int32_t** step) {
  step_mark(step, 1500);
  if (strip == nullptr || layout == nullptr || result == nullptr) return FLAW_NULL;
  const ZRKCNN_FLAW_STAGE_CROP crop = {strip->dims, 0, 0, 0, strip->data};
  step_mark(step, 1501);
  ZRKCNN_FLAW_IMG out = {result->data, {}};
  const int32_t rc =
      ZRKCNN_FLAW_FineStage(&crop, ZRK_SIZE{strip->dims.width, strip->dims.height},
                            layout->fine_map, param, fine, work, &out, step);
  if (rc != 0) return rc;
  step_mark(step, 1503);
  result->dims = ZRKCNN_FLAW_DIMS{out.dims.width, out.dims.height, out.dims.width, 1};
  return 0;
}

// The coarse pass writes its map to result->data and fills the patch list. Each listed region is
// then refined in that same map, in list order, so later regions are applied on top of earlier
// ones.
extern "C" int32_t ZRKCNN_FLAW_CoarseFineStage(const ZRKCNN_FLAW_IMG* strip,
                                               const ZRKCNN_FLAW_STRIP_LAYOUT* layout,
                                               const ZRKCNN_FLAW_STAGE_PARAM* param,
                                               ZRKCNN_FLAW_STAGE_RESULT* result,
                                               const ZRKCNN_FLAW_INSTANCES* nets,
                                               const ZRKCNN_FLAW_BLOCK* work, int32_t** step) {
  step_mark(step, 1400);
  if (strip == nullptr || layout == nullptr || param == nullptr || result == nullptr ||
      nets == nullptr || work == nullptr)
    return FLAW_NULL;
  const int32_t s = param->stride, b = param->border;
  // Besides bounding the divisor, this range keeps the factor 8 / s at 2 or more.
  if (s < 2 || s > 4) return FLAW_PARAM;
  const int32_t W = strip->dims.width, H = strip->dims.height, L = strip->dims.planes;
  // One map pixel stands for s strip pixels once the border is taken off: width 1024, border 32
  // and stride 4 give 248 columns.
  const int32_t cols = (W - b) / s, rows = (H - b) / s;
  ZRKCNN_FLAW_IMG mask = {result->data, {cols, rows, cols, 1}};
  // The list owns no memory. Its arrays point into the host block, each with room for
  // ZRKCNN_FLAW_MAX_PATCHES entries.
  ZRKCNN_FLAW_PATCHES list = {};
  list.flags = layout->flags;
  list.widths = layout->widths;
  list.heights = layout->heights;
  list.angles = layout->angles;
  list.centres = layout->centres;
  list.pixels = layout->pixels;
  list.capacity = ZRKCNN_FLAW_MAX_PATCHES;
  list.pixel_bytes = layout->pixel_bytes;
  step_mark(step, 1401);
  int32_t rc = ZRKCNN_FLAW_CoarseStage(strip, param, work, &list, &mask, nets->b, step);
  if (rc != 0) return rc;
  result->dims = ZRKCNN_FLAW_DIMS{cols, rows, cols, 1};
  // With no regions listed, or with mode 0, the coarse map is already the result.
  if (list.count == 0 || list.mode == 0) return 0;
  step_mark(step, 1408);
  step_mark(step, 1409);
  step_mark(step, 1410);
  // Integer division gives 4 for stride 2, and 2 for both stride 3 and stride 4.
  const int32_t f = 8 / s;
  ZRKCNN_FLAW_STAGE_PARAM fine = *param;
  fine.run_mode = 1;
  // Region pixels lie back to back in list order with no stored offsets, so the cursor must
  // advance by exactly each region's size to find the next one.
  const uint8_t* end = layout->pixels + layout->pixel_bytes;
  uint8_t* cursor = layout->pixels;
  const int32_t count = list.count < ZRKCNN_FLAW_MAX_PATCHES ? list.count : ZRKCNN_FLAW_MAX_PATCHES;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t w = list.widths[i], h = list.heights[i];
    if (list.flags[i] == 1) {
      step_mark(step, 1411);
      // A region for the fine network holds all L planes: 64 x 48 with three planes takes 9216
      // bytes. A region to be enlarged holds one plane, 3072 bytes.
      const int64_t bytes = int64_t(L) * w * h;
      // A size that is not positive or does not fit makes every later position unknown, so the
      // loop ends here. The remaining regions keep their coarse values and the call still returns
      // 0.
      if (w <= 0 || h <= 0 || bytes > end - cursor) break;
      const ZRKCNN_FLAW_STAGE_CROP crop = {{w, h, w, L}, list.angles[i], list.centres[i].x,
                                           list.centres[i].y, cursor};
      // Each region starts from a fresh copy of the mask description, so fields set by FineStage
      // do not carry over to the next.
      ZRKCNN_FLAW_IMG out = mask;
      rc = ZRKCNN_FLAW_FineStage(&crop, ZRK_SIZE{W, H}, layout->fine_map, &fine, nets->a, work,
                                 &out, step);
      if (rc != 0) return rc;
      cursor += bytes;
    } else if (list.flags[i] == 0) {
      step_mark(step, 1413);
      const int64_t bytes = int64_t(w) * h;
      if (w <= 0 || h <= 0 || bytes > end - cursor) break;
      ZRK_SIZE es;
      rc = ZRKCNN_FLAW_UpsampleMap(cursor, ZRK_SIZE{w, h}, f, layout->enlarge, &es, step);
      if (rc != 0) return rc;
      step_mark(step, 1415);
      // Height comes before width here, then the middle of the enlarged piece: a 40 x 24 region
      // with f = 2 gives 48, 80, 40, 24.
      const ZRKCNN_FLAW_PLACEMENT geom = {list.angles[i], f * h, f * w, f * w / 2, f * h / 2};
      // Centres are listed in strip pixels, while the blend works on the coarse map: with stride
      // 4, (400, 200) becomes (100, 50).
      const ZRK_POINT centre = {list.centres[i].x / s, list.centres[i].y / s};
      ZRKCNN_FLAW_BlendRotated(layout->enlarge, &geom, result->data, centre, ZRK_SIZE{cols, rows},
                               step);
      cursor += bytes;
    }
  }
  return 0;
}
