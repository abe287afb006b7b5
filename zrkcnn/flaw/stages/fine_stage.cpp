// The fine stage (the fine network on the whole strip or on one region's
// crop, its map copied, doubled or pasted back) and the rotated blend of an
// enlarged coarse window.
#include <cmath>
#include <cstring>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/flaw_strip_ops.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"

using namespace zrkcnn_flaw;

// Runs the fine network on a crop and places its map in the result, and separately blends a turned
// map into a larger one. In run mode 0 the map fills the result directly, doubled at stride 1 and
// copied otherwise. In the other modes it is pasted around the crop's centre, scaled down by the
// stride, so that several crops can share one result. BlendRotated walks the source pixels in
// 12-bit fixed point and drops those that land outside the target.
extern "C" int32_t ZRKCNN_FLAW_FineStage(const ZRKCNN_FLAW_STAGE_CROP* crop, ZRK_SIZE strip_size,
                                         uint8_t* scratch, const ZRKCNN_FLAW_STAGE_PARAM* param,
                                         void* fine, const ZRKCNN_FLAW_BLOCK* work,
                                         ZRKCNN_FLAW_IMG* result, int32_t** step) {
  if (crop == nullptr) return FLAW_NULL;
  const ZRKCNN_FLAW_IMG patch = {crop->data, crop->dims};
  const ZRKCNN_FLAW_DIMS strip = {strip_size.width, strip_size.height, strip_size.width,
                                  crop->dims.planes};
  int32_t rc = ZRKCNN_FLAW_CheckFineArgs(&patch, &strip, scratch, param, fine, work, result, step);
  if (rc != 0) return rc;
  step_mark(step, 1801);
  step_mark(step, 1802);
  uint64_t inst = 0, block = 0, device = 0;
  uint8_t* map = nullptr;
  // Sets the map pointer inside the host work area, so it has to come before the network run that
  // writes there.
  rc = ZRKCNN_FLAW_FineLayout(work->host, &crop->dims, &inst, &block, param, &map, step);
  if (rc != 0) return rc;
  step_mark(step, 1803);
  rc = ZRKCNN_FLAW_FineDeviceSize(&crop->dims, param, &device, step);
  if (rc != 0) return rc;
  step_mark(step, 1804);
  step_mark(step, 1805);
  const int32_t s = param->stride, b = param->border;
  const ZRKCNN_FLAW_GRID_REQ req = {0, s, b, fine};
  ZRKCNN_FLAW_IMG grid = {map, {}};
  rc = ZRKCNN_FLAW_RunGridNet(&patch, &req, &grid, step);
  if (rc != 0) return rc;
  const int32_t mh = grid.dims.height, mw = grid.dims.width;
  const int32_t H = strip_size.height, W = strip_size.width;
  if (param->run_mode == 0) {
    step_mark(step, 1808);
    if (s == 1) {
      step_mark(step, 1809);
      // At stride 1 the fine network works at scale 2, so its map is doubled to the strip size
      // less the border: 1064 rows with border 64 give 1000.
      rc = ZRKCNN_FLAW_Upsample2x(map, mh, mw, result->data, H - b, W - b);
      if (rc != 0) return rc;
      result->dims = ZRKCNN_FLAW_DIMS{W - b, H - b, W - b, 1};
      return 0;
    }
    step_mark(step, 1811);
    if (mh > 0 && mw > 0) std::memcpy(result->data, map, size_t(int64_t(mh) * mw));
    result->dims = ZRKCNN_FLAW_DIMS{mw, mh, mw, 1};
    step_mark(step, 1812);
    return 0;
  }
  step_mark(step, 1813);
  // The placement below divides by the stride.
  if (s <= 0) return FLAW_PARAM;
  const ZRKCNN_FLAW_PLACEMENT geom = {crop->angle, mh, mw, mw / 2, mh / 2};
  ZRK_POINT centre;
  if (crop->angle == 0) {
    step_mark(step, 1814);
    const double h = crop->dims.height, w = crop->dims.width;
    // Starts at the crop's left edge, moves in by half the border, scales, and adds half the map,
    // rounding up both parts. With cx 200, width 128, border 64, stride 2 and a map 32 wide this
    // is 84 + 16 = 100.
    centre.x = int32_t(std::ceil((crop->cx - w * 0.5 + b * 0.5) / s) + std::ceil(mw * 0.5));
    centre.y = int32_t(std::ceil((crop->cy - h * 0.5 + b * 0.5) / s) + std::ceil(mh * 0.5));
    step_mark(step, 1815);
  } else {
    step_mark(step, 1816);
    // Integer division drops the fraction: cx 201 at stride 2 gives 100.
    centre = ZRK_POINT{crop->cx / s, crop->cy / s};
    step_mark(step, 1817);
  }
  step_mark(step, 1818);
  const int32_t rows = (H - b) / s, cols = (W - b) / s;
  // Only the scratch plane is cleared for each crop. The result is left as it is, so what earlier
  // crops put there is still present when the paste receives it.
  if (rows > 0 && cols > 0) std::memset(scratch, 0, size_t(int64_t(rows) * cols));
  if (mh > 0 && mw > 0 && rows > 0 && cols > 0) {
    step_mark(step, 1819);
    ZRKCNN_FLAW_PasteRotated(map, &geom, scratch, centre, ZRK_SIZE{cols, rows}, result->data);
  }
  result->dims = ZRKCNN_FLAW_DIMS{cols, rows, cols, 1};
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_BlendRotated(const uint8_t* src, const ZRKCNN_FLAW_PLACEMENT* geom,
                                            uint8_t* dst, ZRK_POINT centre, ZRK_SIZE dst_size,
                                            int32_t** step) {
  step_mark(step, 7500);
  if (src == nullptr || geom == nullptr || dst == nullptr) return FLAW_NULL;
  // Degrees to radians.
  const float theta = float(geom->angle * 0.017453292519943295);
  const float s = std::sin(theta), c = std::cos(theta);
  const float hw = float(geom->col_offset), hh = float(geom->row_offset);
  const int32_t step_x = int32_t(c * 4096.0f), step_y = int32_t(-s * 4096.0f);
  // The step from row to row is the column step turned by a right angle; 4096 stands for one
  // pixel. At 90 degrees a source column step moves one pixel up and a row step one pixel right.
  const int32_t row_x = -int32_t(-s * 4096.0f), row_y = int32_t(c * 4096.0f);
  // Position of source pixel (0, 0) relative to the centre, found by turning the offset (-hw,
  // -hh).
  int32_t start_x = int32_t((-hw * c - hh * s) * 4096.0f);
  int32_t start_y = int32_t((hw * s - hh * c) * 4096.0f);
  step_mark(step, 7501);
  const int32_t cols = dst_size.width, rows = dst_size.height;
  for (int32_t i = 0; i < geom->rows; ++i) {
    int32_t fx = start_x, fy = start_y;
    const uint8_t* row = src + int64_t(i) * geom->cols;
    for (int32_t j = 0; j < geom->cols; ++j) {
      // The shift rounds towards minus infinity, so -0.5 becomes -1 and not 0, which keeps the
      // pixel spacing even across the centre. The sums are 64-bit so that a large centre cannot
      // overflow them.
      const int64_t x = int64_t(centre.x) + (fx >> 12), y = int64_t(centre.y) + (fy >> 12);
      if (x >= 0 && x < cols && y >= 0 && y < rows) {
        uint8_t& d = dst[y * cols + x];
        // Zero counts as empty: 0 and 80 give 80, while 100 and 50 give 75. A zero source pixel is
        // not skipped, so it halves what is there, and with repeated overlaps the latest value
        // weighs most.
        d = d == 0 ? row[j] : uint8_t((d + row[j]) >> 1);
      }
      fx += step_x, fy += step_y;
    }
    start_x += row_x, start_y += row_y;
  }
  step_mark(step, 7502);
  return 0;
}
