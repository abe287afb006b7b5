// Boxes of the live regions: axis-aligned for dense regions, otherwise the
// smallest of 18 rotations (5-degree steps) over the region's boundary; then
// the stable sort by mean score.
#include <algorithm>

#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/regions/flaw_trig.h"

using zrkcnn_flaw::kCos16;
using zrkcnn_flaw::kSin16;

namespace {

// Gives each live region a box with corners, centre and mean score, packed in region order until
// SortBoxes reorders them. A region filling more than 70 percent of its rectangle takes that
// rectangle directly. For the others collect_boundary gathers edge pixels into the caller's buffer
// and fit_rotated searches for the tightest angle. Both kinds list the corners in the same order,
// starting at the low corner and going along the width first.
void set_axis_box(ZRKCNN_FLAW_BOX& b, int32_t x_lo, int32_t y_lo, int32_t x_hi, int32_t y_hi) {
  b.width = x_hi - x_lo + 1;
  b.height = y_hi - y_lo + 1;
  b.angle = 0;
  b.x0 = x_lo, b.y0 = y_lo, b.x1 = x_hi, b.y1 = y_lo;
  b.x2 = x_hi, b.y2 = y_hi, b.x3 = x_lo, b.y3 = y_hi;
}

// Keeps coordinates one pixel away from the map's rim so that neighbour reads stay inside. It
// needs a side of at least 3.
int32_t clamp_inner(int32_t v, int32_t side) { return std::min(std::max(v, 1), side - 2); }

int32_t collect_boundary(const uint16_t* labels, int32_t w, int32_t h,
                         const ZRKCNN_FLAW_REGION& r, ZRKCNN_FLAW_PT16* points) {
  const uint16_t own = uint16_t(r.label);
  int32_t count = 0;
  const int32_t y0 = clamp_inner(r.y_min, h), y1 = clamp_inner(r.y_max, h);
  const int32_t x0 = clamp_inner(r.x_min, w), x1 = clamp_inner(r.x_max, w);
  for (int32_t y = y0; y <= y1; ++y) {
    const uint16_t* row = labels + int64_t(y) * w;
    for (int32_t x = x0; x <= x1; ++x) {
      if (row[x] != own) continue;
      // A pixel is on the boundary when one of its four direct neighbours has another label.
      if (row[x - 1] != own || row[x + 1] != own || row[x - w] != own || row[x + w] != own) {
        points[count++] = ZRKCNN_FLAW_PT16{int16_t(x), int16_t(y)};
        // A full buffer ends the scan, so lower rows of a very long outline do not affect the fit.
        if (count == ZRKCNN_FLAW_MAX_BOUNDARY) return count;
      }
    }
  }
  return count;
}

void fit_rotated(ZRKCNN_FLAW_BOX& b, const ZRKCNN_FLAW_PT16* pts, int32_t count, int32_t w,
                 int32_t h) {
  // The points stay off the rim, so angle 0 already beats the full map area and the bounds are
  // set.
  int64_t best = int64_t(w) * h;
  int32_t best_a = 0;
  int64_t bu0 = 0, bu1 = 0, bs0 = 0, bs1 = 0;
  for (int32_t a = 0; a < 90; a += 5) {
    const int64_t c = kCos16[a], s = kSin16[a];
    int64_t s_min = INT64_MAX, s_max = INT64_MIN, u_min = INT64_MAX, u_max = INT64_MIN;
    for (int32_t i = 0; i < count; ++i) {
      const int64_t x = pts[i].x, y = pts[i].y;
      // uv runs along the box width and sv along its height. Extremes keep their 16 fraction bits
      // until the points are done, so rounding happens once.
      const int64_t sv = s * x + c * y, uv = c * x - s * y;
      s_min = std::min(s_min, sv), s_max = std::max(s_max, sv);
      u_min = std::min(u_min, uv), u_max = std::max(u_max, uv);
    }
    s_min >>= 16, s_max >>= 16, u_min >>= 16, u_max >>= 16;
    const int64_t area = (s_max - s_min + 1) * (u_max - u_min + 1);
    // On equal areas the smaller angle stays.
    if (area < best) {
      best = area, best_a = a;
      bu0 = u_min, bu1 = u_max, bs0 = s_min, bs1 = s_max;
    }
  }
  const int64_t c = kCos16[best_a], s = kSin16[best_a];
  // Inverse of the projection above, bringing the corners back to map coordinates.
  auto turn_x = [&](int64_t u, int64_t v) { return int32_t((c * u + s * v) >> 16); };
  auto turn_y = [&](int64_t u, int64_t v) { return int32_t((c * v - s * u) >> 16); };
  b.width = int32_t(bu1 - bu0 + 1);
  b.height = int32_t(bs1 - bs0 + 1);
  b.angle = best_a;
  b.x0 = turn_x(bu0, bs0), b.y0 = turn_y(bu0, bs0);
  b.x1 = turn_x(bu1, bs0), b.y1 = turn_y(bu1, bs0);
  b.x2 = turn_x(bu1, bs1), b.y2 = turn_y(bu1, bs1);
  b.x3 = turn_x(bu0, bs1), b.y3 = turn_y(bu0, bs1);
  // Winners of 0, 5 and 85 degrees are replaced by the upright rectangle around their corners, so
  // a box that stays rotated has an angle from 10 to 80.
  if (best_a < 10 || best_a > 80) {
    const int32_t x_lo = std::min({b.x0, b.x1, b.x2, b.x3}), x_hi = std::max({b.x0, b.x1, b.x2, b.x3});
    const int32_t y_lo = std::min({b.y0, b.y1, b.y2, b.y3}), y_hi = std::max({b.y0, b.y1, b.y2, b.y3});
    set_axis_box(b, x_lo, y_lo, x_hi, y_hi);
  }
  b.cx = (((b.x3 + b.x2) >> 1) + ((b.x1 + b.x0) >> 1)) >> 1;
  b.cy = (((b.y3 + b.y2) >> 1) + ((b.y1 + b.y0) >> 1)) >> 1;
}

}  // namespace

extern "C" int32_t ZRKCNN_FLAW_FitRegionBoxes(const uint16_t* label_map, ZRK_SIZE size,
                                              int32_t live_count,
                                              const ZRKCNN_FLAW_REGION* regions,
                                              ZRKCNN_FLAW_BOX* boxes,
                                              ZRKCNN_FLAW_PT16* boundary) {
  if (label_map == nullptr || regions == nullptr || boxes == nullptr || boundary == nullptr)
    return 0;
  const int32_t w = size.width, h = size.height;
  const int32_t wanted = std::min<int32_t>(live_count, ZRKCNN_FLAW_MAX_REGIONS);
  int32_t made = 0;
  // Merged regions leave gaps in the table, so it is scanned beyond live_count until enough boxes
  // are made.
  for (int32_t j = 0; j < ZRKCNN_FLAW_MAX_REGIONS && made < wanted; ++j) {
    const ZRKCNN_FLAW_REGION& r = regions[j];
    if (r.label == 0xFFFFFFFFu) continue;
    ZRKCNN_FLAW_BOX& b = boxes[made++];
    const int64_t box_area = int64_t(r.x_max - r.x_min + 1) * (r.y_max - r.y_min + 1);
    // A 10 by 10 rectangle with 71 pixels is dense, since 700 < 710; with 70 pixels it is not.
    if (7 * box_area < 10 * int64_t(r.pixel_count)) {
      set_axis_box(b, r.x_min, r.y_min, r.x_max, r.y_max);
      b.cx = (r.x_min + r.x_max) >> 1;
      b.cy = (r.y_min + r.y_max) >> 1;
    } else {
      // The boundary test reads all four neighbours, so maps under 3 x 3 give none.
      const int32_t count = (h < 3 || w < 3) ? 0 : collect_boundary(label_map, w, h, r, boundary);
      // The slot is kept as a zeroed box of width 1, so box numbers still match the live count.
      // Its score stays 0.
      if (count == 0) {
        b = ZRKCNN_FLAW_BOX{};
        b.width = 1;
        continue;
      }
      fit_rotated(b, boundary, count, w, h);
    }
    b.mean_score = r.score_sum / std::max(r.pixel_count, 1);
  }
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_SortBoxes(ZRKCNN_FLAW_BOX* boxes, int32_t count) {
  if (boxes == nullptr) return 0;
  for (int32_t i = 1; i < count; ++i) {
    const ZRKCNN_FLAW_BOX key = boxes[i];
    int32_t j = i - 1;
    // The strict comparison stops at equal scores: 5, 9a, 9b becomes 9a, 9b, 5. PlanPatches spends
    // its budgets in list order, so high scores placed first are served first.
    while (j >= 0 && boxes[j].mean_score < key.mean_score) {
      boxes[j + 1] = boxes[j];
      --j;
    }
    boxes[j + 1] = key;
  }
  return 0;
}
