// 8-connected labelling of the candidate map by breadth-first fills, and the
// merging of regions whose margin-expanded boxes overlap enough.
#include <algorithm>
#include <cstring>

#include "zrkcnn/flaw/regions/flaw_regions.h"

namespace {

// Scans the candidate map row by row and floods each unlabelled candidate with the next label,
// gathering its bounds, pixel count and score sum on the way. The label map doubles as the visited
// marker, with 0 for untouched, which is why labels start at 1. MergeRegions then folds
// overlapping regions into later ones, rewriting their labels in the map. Absorbed records stay in
// the table with label 0xFFFFFFFF, and readers must skip them.
const int kStep[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, 1}, {1, -1}};

}  // namespace

// The seed must be an unlabelled candidate inside the map, and the pointers are used unchecked.
// The return value is the number of queue entries used, which equals the region's pixel count.
extern "C" int32_t ZRKCNN_FLAW_FloodFillRegion(const uint8_t* candidates, ZRK_SIZE size,
                                               const uint8_t* coarse_map, uint16_t* label_map,
                                               ZRK_POINT seed, uint16_t label,
                                               ZRKCNN_FLAW_REGION* region,
                                               ZRKCNN_FLAW_PT16* queue) {
  const int32_t w = size.width, h = size.height;
  int64_t tail = 0;
  queue[tail++] = ZRKCNN_FLAW_PT16{int16_t(seed.x), int16_t(seed.y)};
  label_map[int64_t(seed.y) * w + seed.x] = label;
  ZRKCNN_FLAW_REGION r{seed.x, seed.y, seed.x, seed.y, label, 1,
                       int32_t(coarse_map[int64_t(seed.y) * w + seed.x])};
  // tail grows while the loop runs; the fill is finished once head catches up with it.
  for (int64_t head = 0; head < tail; ++head) {
    const int32_t px = queue[head].x, py = queue[head].y;
    for (const auto& d : kStep) {
      const int32_t x = px + d[0], y = py + d[1];
      if (x < 0 || y < 0 || x >= w || y >= h) continue;
      const int64_t at = int64_t(y) * w + x;
      if (candidates[at] != 1 || label_map[at] != 0) continue;
      // Labelling on entry to the queue, not on removal, keeps a pixel from being queued twice by
      // different neighbours.
      label_map[at] = label;
      queue[tail++] = ZRKCNN_FLAW_PT16{int16_t(x), int16_t(y)};
      r.x_min = std::min(r.x_min, x);
      r.x_max = std::max(r.x_max, x);
      r.y_min = std::min(r.y_min, y);
      r.y_max = std::max(r.y_max, y);
      r.pixel_count += 1;
      r.score_sum += coarse_map[at];
    }
  }
  *region = r;
  return int32_t(tail);
}

extern "C" int32_t ZRKCNN_FLAW_LabelRegions(const uint8_t* candidates, ZRK_SIZE size,
                                            const uint8_t* coarse_map, uint16_t* label_map,
                                            int32_t* region_count, ZRKCNN_FLAW_REGION* regions,
                                            ZRKCNN_FLAW_PT16* point_queue) {
  // Cleared before the other checks so that an early return reports no regions.
  if (region_count != nullptr) *region_count = 0;
  if (candidates == nullptr || coarse_map == nullptr || label_map == nullptr ||
      region_count == nullptr || regions == nullptr || point_queue == nullptr ||
      size.width <= 0 || size.height <= 0)
    return 0;
  const int32_t w = size.width, h = size.height;
  std::memset(label_map, 0, size_t(int64_t(w) * h) * sizeof(uint16_t));
  int32_t count = 0;
  ZRKCNN_FLAW_PT16* queue = point_queue;
  // Once the table is full both loops stop, and the candidates not yet reached keep label 0.
  for (int32_t y = 0; y < h && count < ZRKCNN_FLAW_MAX_REGIONS; ++y) {
    for (int32_t x = 0; x < w && count < ZRKCNN_FLAW_MAX_REGIONS; ++x) {
      const int64_t at = int64_t(y) * w + x;
      if (candidates[at] != 1 || label_map[at] != 0) continue;
      // Each fill continues where the previous one ended in the queue. A pixel is queued at most
      // once, so width * height entries are enough for the whole scan.
      queue += ZRKCNN_FLAW_FloodFillRegion(candidates, size, coarse_map, label_map,
                                           ZRK_POINT{x, y}, uint16_t(count + 1),
                                           &regions[count], queue);
      ++count;
    }
  }
  *region_count = count;
  return 0;
}

namespace {

struct Span {
  int32_t x_lo, y_lo, x_hi, y_hi;
};

Span expand(const ZRKCNN_FLAW_REGION& r, int32_t m, int32_t w, int32_t h) {
  return Span{std::max(r.x_min - m, 0), std::max(r.y_min - m, 0), std::min(r.x_max + m, w),
              std::min(r.y_max + m, h)};
}

// Bounds are inclusive, so a single pixel has area 1.
int64_t box_area(const ZRKCNN_FLAW_REGION& r) {
  return int64_t(r.x_max - r.x_min + 1) * (r.y_max - r.y_min + 1);
}

}  // namespace

extern "C" int32_t ZRKCNN_FLAW_MergeRegions(uint16_t* label_map, ZRK_SIZE size,
                                            int32_t* region_count, int32_t margin,
                                            ZRKCNN_FLAW_REGION* regions) {
  if (label_map == nullptr || region_count == nullptr || regions == nullptr) return 0;
  const int32_t n = std::min<int32_t>(*region_count, ZRKCNN_FLAW_MAX_REGIONS);
  const int32_t w = size.width, h = size.height;
  // The count handed back is that of live records, not the length of the table, which keeps its
  // gaps.
  int32_t live = n;
  for (int32_t i = 0; i < n; ++i) {
    ZRKCNN_FLAW_REGION& r = regions[i];
    if (r.label == 0xFFFFFFFFu) continue;
    const Span a = expand(r, margin, w, h);
    for (int32_t k = i + 1; k < n; ++k) {
      ZRKCNN_FLAW_REGION& q = regions[k];
      if (q.label == 0xFFFFFFFFu) continue;
      const Span b = expand(q, margin, w, h);
      const int32_t x_lo = std::max(a.x_lo, b.x_lo), x_hi = std::min(a.x_hi, b.x_hi);
      const int32_t y_lo = std::max(a.y_lo, b.y_lo), y_hi = std::min(a.y_hi, b.y_hi);
      // Sharing a single row or column of the expanded boxes is not enough.
      if (!(x_hi > x_lo && y_hi > y_lo)) continue;
      // Doubling the shared area asks for more than half of the smaller unexpanded box. If that
      // box has 100 cells, a 6 by 9 overlap gives 108 and merges, while 50 shared cells give 100
      // and do not.
      const int64_t overlap = 2 * int64_t(x_hi - x_lo + 1) * (y_hi - y_lo + 1);
      if (overlap <= std::min(box_area(r), box_area(q))) continue;
      // The later record absorbs the earlier one, so the outer loop meets it again with its grown
      // box and chains can continue.
      q.score_sum += r.score_sum;
      q.pixel_count += r.pixel_count;
      const int32_t ox0 = r.x_min, oy0 = r.y_min, ox1 = r.x_max, oy1 = r.y_max;
      q.x_min = std::min(q.x_min, r.x_min);
      q.y_min = std::min(q.y_min, r.y_min);
      q.x_max = std::max(q.x_max, r.x_max);
      q.y_max = std::max(q.y_max, r.y_max);
      // The region's own bounds cover its pixels, including those taken over in earlier merges, so
      // scanning that rectangle is enough.
      for (int32_t y = oy0; y <= oy1; ++y) {
        uint16_t* row = label_map + int64_t(y) * w;
        for (int32_t x = ox0; x <= ox1; ++x)
          if (row[x] == r.label) row[x] = uint16_t(q.label);
      }
      // Retired only after the relabelling, which still compares against the old label.
      r.label = 0xFFFFFFFFu;
      --live;
      break;
    }
  }
  *region_count = live;
  return 0;
}
