// Work block of the measuring stage: one plan serves the carving and the
// size query.
#include "grading/datamatrix/symverify_measure_layout.h"

#include <algorithm>

#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_worksize.h"
#include "support/zrk_status.h"

namespace {

using symverify_plan::Carver;
using symverify_plan::count;

// The decode stage's own query sets the size. If it refuses the region, the fixed fallback
// replaces whatever it left in s, so planning still gives a total and no error reaches the caller.
uint64_t decode_work(ZRK_SIZE size) {
  uint64_t s = 0;
  if (symverify_dm_decode_mem_size(size, &s) != 0) s = ZRKSYMBOLVERIFY_MEASURE_DECODE_FALLBACK;
  return s;
}

// Depends only on the 4 x 4 system being inverted, so this block is the same size for every
// region.
uint64_t pivot_bytes() {
  uint64_t p = 0;
  symverify_invert_work_size(ZRK_SIZE{4, 4}, &p);
  return zrk_round128_sat(p);
}

// The order of the takes fixes every block's address, and the sizing call runs the same takes, so
// a new block has to be taken here, before the total is read.
uint64_t plan(Carver& c, ZRK_SIZE size, ZRKSYMBOLVERIFY_MEASURE_LAYOUT* out) {
  const uint64_t w = count(size.width), h = count(size.height);
  const uint64_t m = std::max(w, h);
  // Saturating arithmetic keeps an oversized region from wrapping round to a small total.
  const uint64_t wh = zrk_mul_sat(w, h), sum = zrk_add_sat(w, h);
  // One byte per pixel: a 300 x 200 region has M = 300, so each turned plane takes 600 x 600 =
  // 360000 bytes.
  const uint64_t side2 = zrk_mul_sat(4, zrk_mul_sat(m, m));  // 2M x 2M
  const uint64_t point_bytes = 8, segment_bytes = sizeof(ZRKSYMBOLVERIFY_SEGMENT);
  const uint64_t track = ZRKSYMBOLVERIFY_MEASURE_TRACK_POINTS * point_bytes;
  const uint64_t grid =
      (uint64_t)ZRKSYMBOLVERIFY_MEASURE_GRID_SIDE * ZRKSYMBOLVERIFY_MEASURE_GRID_SIDE * 8;

  ZRKSYMBOLVERIFY_MEASURE_LAYOUT l;
  l.boundary = c.take(wh);
  // The argument of take is in bytes, whatever the element type: w + h = 500 gives 8000 bytes, the
  // 1000 points the L search passes as its capacity.
  l.points = c.take<ZRK_POINT>(zrk_mul_sat(2 * point_bytes, sum));
  l.row_segments = c.take<ZRKSYMBOLVERIFY_SEGMENT>(zrk_mul_sat(segment_bytes, sum));
  l.column_segments = c.take<ZRKSYMBOLVERIFY_SEGMENT>(zrk_mul_sat(segment_bytes, sum));
  l.merged_segments = c.take<ZRKSYMBOLVERIFY_SEGMENT>(zrk_mul_sat(segment_bytes, sum));
  l.grid_fixed = c.take(3712);
  l.segment_flags = c.take<uint32_t>(zrk_mul_sat(4, sum));
  l.marker_a = c.take(wh);
  l.marker_b = c.take(wh);
  l.rates_1 = c.take<float>(zrk_mul_sat(4, sum));
  l.distances_1 = c.take<float>(zrk_mul_sat(4, h));
  l.rates_2 = c.take<float>(zrk_mul_sat(4, sum));
  l.distances_2 = c.take<float>(zrk_mul_sat(4, h));
  l.rotated_1 = c.take(side2);
  l.rotated_2 = c.take(side2);
  l.centred = c.take(side2);
  // The robust fit counts 50 bins, more than 4 h bytes hold for small h.
  l.fit_histogram = c.take<uint32_t>(zrk_mul_sat(4, std::max<uint64_t>(h, 50)));
  l.pivots = c.take<ZRKSYMBOLVERIFY_PIVOT>(pivot_bytes());
  l.track_edges_h = c.take<ZRK_POINT>(zrk_mul_sat(point_bytes, h));
  l.track_edges_v = c.take<ZRK_POINT>(zrk_mul_sat(point_bytes, h));
  l.nominal = c.take<ZRK_POINT>(zrk_mul_sat(point_bytes, h));
  l.centres_h = c.take<ZRK_POINT_F>(track);
  l.shifted_h = c.take<ZRK_POINT_F>(track);
  l.centres_v = c.take<ZRK_POINT_F>(track);
  l.shifted_v = c.take<ZRK_POINT_F>(track);
  l.fit_distances_fixed = c.take<float>(256);
  // 1792 bytes hold 149 lines of 12 bytes, with 4 left over.
  l.row_lines = c.take<ZRKSYMBOLVERIFY_LINE>(1792);
  l.column_lines = c.take<ZRKSYMBOLVERIFY_LINE>(1792);
  l.grid_reserved = c.take(grid);
  l.grid = c.take<ZRK_POINT_F>(grid);
  l.decode_work = c.take(decode_work(size));
  l.run_colours = c.take(h);
  // 8 M bytes are 2 M floats, the same limit to_grey_border sets on its step count.
  l.edge_distances = c.take<float>(zrk_mul_sat(8, m));
  if (out != nullptr) *out = l;
  return c.used();
}

}  // namespace

extern "C" {

int32_t symverify_measure_layout(ZRK_SIZE size, ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout,
                                 void* work, uint64_t* total) {
  // Without a layout to receive the pointers the base is dropped, and the pass only measures.
  Carver c(layout != nullptr ? work : nullptr);
  const uint64_t t = plan(c, size, layout);
  if (total != nullptr) *total = t;
  return ZRK_OK;
}

int32_t symverify_proc2_mem_b(ZRK_SIZE size, uint64_t* total) {
  if (total == nullptr) return ZRK_ERR_NULL;
  Carver c(nullptr);
  *total = plan(c, size, nullptr);
  return ZRK_OK;
}

}  // extern "C"
