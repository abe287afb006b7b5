// The coarse stage: the coarse map enlarged into the strip's mask, its
// regions and boxes, and the patch plan for the fine passes.
#include <cstring>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/flaw_strip_ops.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"

using namespace zrkcnn_flaw;

// Runs the coarse network over a strip and turns its map into two results: a mask in the caller's
// buffer and a list of patches for the fine passes. The mask is the enlarged map, while the
// regions are found on the coarse map itself, in its own cells. Threshold, labels, merging, boxes
// and sorting each work on what the step before left in the buffers carved from the host work
// area, so their order is fixed.
extern "C" int32_t ZRKCNN_FLAW_CoarseStage(const ZRKCNN_FLAW_IMG* strip,
                                           const ZRKCNN_FLAW_STAGE_PARAM* param,
                                           const ZRKCNN_FLAW_BLOCK* work,
                                           ZRKCNN_FLAW_PATCHES* patches, ZRKCNN_FLAW_IMG* result,
                                           void* coarse, int32_t** step) {
  int32_t rc = ZRKCNN_FLAW_CheckRegionArgs(strip, param, work, patches, coarse, step);
  if (rc != 0) return rc;
  // CheckRegionArgs is not given the result, so it is tested here.
  if (result == nullptr || result->data == nullptr) return FLAW_NULL;
  step_mark(step, 1601);
  step_mark(step, 1602);
  uint64_t inst = 0, block = 0, device = 0;
  ZRKCNN_FLAW_REGION_BUFS bufs = {};
  rc = ZRKCNN_FLAW_RegionLayout(work->host, &strip->dims, param, &inst, &block, &bufs, step);
  if (rc != 0) return rc;
  step_mark(step, 1604);
  rc = ZRKCNN_FLAW_CoarseDeviceSize(&strip->dims, param, &device, step);
  if (rc != 0) return rc;
  step_mark(step, 1605);
  int32_t scale = 0;
  rc = ZRKCNN_FLAW_CoarseNetScale(param->stride, &scale);
  if (rc != 0) return rc;
  step_mark(step, 1606);
  patches->scale = uint32_t(scale);
  const int32_t b = param->border, s = param->stride;
  step_mark(step, 1607);
  const ZRKCNN_FLAW_GRID_REQ req = {0, scale, b, coarse};
  ZRKCNN_FLAW_IMG map = {bufs.coarse_map, {}};
  rc = ZRKCNN_FLAW_RunGridNet(strip, &req, &map, step);
  if (rc != 0) return rc;
  const ZRK_SIZE cs = {map.dims.width, map.dims.height};
  step_mark(step, 1608);
  // The mask: the coarse map enlarged by 8/s at the mask's pitch. Bytes the
  // enlargement does not reach are cleared, so no earlier strip shows through.
  const int32_t cols = result->dims.width, rows = result->dims.height;
  // Stays 0 x 0 for an empty coarse map; the row loop then does nothing and the clearing after it
  // blanks the whole mask.
  ZRK_SIZE es = {0, 0};
  if (cs.width > 0 && cs.height > 0) {
    rc = ZRKCNN_FLAW_UpsampleMap(bufs.coarse_map, cs, scale / s, result->data, &es, step);
    if (rc != 0) return rc;
    // From here on the enlarged map fits the mask, so the differences cast to size_t below cannot
    // be negative.
    if (es.width > cols || es.height > rows) return FLAW_IMAGE_SIZE;
  }
  // The enlarged rows lie packed at es.width and are spread in place to cols. Going from the last
  // row up keeps unread rows intact: with widths 60 and 64, moving row 1 first would fill bytes 64
  // to 127 and destroy the start of row 2 at 120. A row can overlap its own target, hence memmove.
  for (int32_t y = es.height - 1; y >= 0; --y) {
    uint8_t* to = result->data + int64_t(y) * cols;
    std::memmove(to, result->data + int64_t(y) * es.width, size_t(es.width));
    std::memset(to + es.width, 0, size_t(cols - es.width));
  }
  if (rows > es.height)
    std::memset(result->data + int64_t(es.height) * cols, 0,
                size_t(int64_t(rows - es.height) * cols));
  ZRKCNN_FLAW_Binarize(bufs.coarse_map, cs.width, cs.height, 128, bufs.candidate_map);
  step_mark(step, 1610);
  int32_t count = 0;
  ZRKCNN_FLAW_LabelRegions(bufs.candidate_map, cs, bufs.coarse_map, bufs.label_map, &count,
                           bufs.regions, bufs.point_queue);
  step_mark(step, 1611);
  // Merging may change the count, so boxes are fitted and sorted with the new one. A border of 64
  // passes 10 here.
  ZRKCNN_FLAW_MergeRegions(bufs.label_map, cs, &count, b / 8 + 2, bufs.regions);
  step_mark(step, 1612);
  ZRKCNN_FLAW_FitRegionBoxes(bufs.label_map, cs, count, bufs.regions, bufs.boxes, bufs.boundary);
  step_mark(step, 1613);
  ZRKCNN_FLAW_SortBoxes(bufs.boxes, count);
  step_mark(step, 1614);
  const ZRKCNN_FLAW_DIMS cdims = {cs.width, cs.height, cs.width, 1};
  // Set before the early return, so a strip without regions leaves an empty plan and not the count
  // of an earlier strip.
  patches->count = 0;
  patches->mode = 1;
  if (count <= 0) return 0;
  return ZRKCNN_FLAW_PlanPatches(strip->data, &cdims, &strip->dims, count, &bufs, scale, b,
                                 patches);
}
