#pragma once
// Scenes for the timing-border and far-edge tests: a rendered L-finder
// symbol and its true corners, the finder edges the stages receive, the
// measuring blocks in exact-size guard buffers, and hostile values.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "grading/datamatrix/symverify_measure_layout.h"
#include "grading/datamatrix/symverify_timing_border.h"
#include "testkit/guard_buffer.h"

namespace measure_rig {

// Renders an nb x na module symbol (module sizes mb along the bottom edge,
// ma up the left edge) with dark (0) modules on light (255): the solid L on
// the left and bottom, alternating tracks on the top and right, hashed data
// inside. The bottom edge runs at angle_deg (image y downwards). With
// size.width > 0 the region has that size and the L's outer corner lies at
// `at`; otherwise both are chosen with `margin` pixels around the symbol.
// truth: corner 0 (the L's corner), 1 (end of the bottom edge), 2, 3 (end of
// the left edge).
inline ZRK_SIZE RenderSymbol(int nb, int na, float mb, float ma, float angle_deg, float margin,
                             ZRK_SIZE size, ZRK_POINT_F at, std::vector<uint8_t>* region,
                             ZRK_POINT_F truth[4]) {
  const double phi = angle_deg * M_PI / 180.0;
  const double bx = cos(phi), by = sin(phi);  // along the bottom edge
  const double ax = sin(phi), ay = -cos(phi);  // up the left edge
  const double sb = nb * (double)mb, sa = na * (double)ma;
  if (size.width <= 0) {
    const double xs[4] = {0, sb * bx, sb * bx + sa * ax, sa * ax};
    const double ys[4] = {0, sb * by, sb * by + sa * ay, sa * ay};
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int i = 0; i < 4; ++i) {
      x0 = std::min(x0, xs[i]);
      x1 = std::max(x1, xs[i]);
      y0 = std::min(y0, ys[i]);
      y1 = std::max(y1, ys[i]);
    }
    size = ZRK_SIZE{(int32_t)ceil(x1 - x0 + 2 * margin), (int32_t)ceil(y1 - y0 + 2 * margin)};
    at = ZRK_POINT_F{(float)(margin - x0 + 0.37), (float)(margin - y0 + 0.21)};
  }
  region->assign((size_t)size.width * size.height, 255);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const double rx = x - at.x, ry = y - at.y;
      const double along = rx * bx + ry * by, up = rx * ax + ry * ay;
      if (along < 0 || up < 0 || along >= sb || up >= sa) continue;
      const int c = (int)(along / mb), r = (int)(up / ma);  // r counted from the bottom
      bool dark;
      if (c == 0 || r == 0)
        dark = true;
      else if (r == na - 1)
        dark = c % 2 == 0;
      else if (c == nb - 1)
        dark = r % 2 == 0;
      else
        dark = ((((uint32_t)r * 73856093u) ^ ((uint32_t)c * 19349663u)) >> 7) & 1u;
      if (dark) (*region)[(size_t)y * size.width + x] = 0;
    }
  truth[0] = at;
  truth[1] = ZRK_POINT_F{(float)(at.x + sb * bx), (float)(at.y + sb * by)};
  truth[2] = ZRK_POINT_F{(float)(at.x + sb * bx + sa * ax), (float)(at.y + sb * by + sa * ay)};
  truth[3] = ZRK_POINT_F{(float)(at.x + sa * ax), (float)(at.y + sa * ay)};
  return size;
}

// Edge A runs from the corner towards corner 3, edge B towards corner 1; the
// lines are unit-normal, the end points a little inside the true ends.
inline void FinderEdges(const ZRK_POINT_F truth[4], ZRKSYMBOLVERIFY_SEGMENT* a,
                        ZRKSYMBOLVERIFY_SEGMENT* b) {
  auto edge = [&](ZRK_POINT_F far, ZRKSYMBOLVERIFY_SEGMENT* s) {
    const ZRK_POINT_F c = truth[0];
    const float dx = far.x - c.x, dy = far.y - c.y, n = sqrtf(dx * dx + dy * dy);
    memset(s, 0, sizeof(*s));
    s->p = ZRK_POINT_F{c.x + 0.05f * dx, c.y + 0.05f * dy};
    s->q = ZRK_POINT_F{c.x + 0.9f * dx, c.y + 0.9f * dy};
    s->a = -dy / n;
    s->b = dx / n;
    s->c = -(s->a * c.x + s->b * c.y);
  };
  edge(truth[3], a);
  edge(truth[1], b);
}

struct Blocks {
  std::vector<zrk_test::GuardBuffer> buffers;
};

// The blocks the timing, far-edge and fit routines use, each in a guard
// buffer of exactly the entries the layout promises (unrounded).
inline std::shared_ptr<void> MakeLayout(ZRK_SIZE size, ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout) {
  auto blocks = std::make_shared<Blocks>();
  const size_t w = (size_t)size.width, h = (size_t)size.height, m = std::max(w, h);
  auto take = [&](size_t bytes, size_t align) {
    blocks->buffers.emplace_back(bytes, align);
    return blocks->buffers.back().data();
  };
  memset(layout, 0, sizeof(*layout));
  layout->points = (ZRK_POINT*)take(16 * (w + h), 8);
  layout->rates_1 = (float*)take(4 * (w + h), 4);
  layout->distances_1 = (float*)take(4 * h, 4);
  layout->rates_2 = (float*)take(4 * (w + h), 4);
  layout->distances_2 = (float*)take(4 * h, 4);
  layout->rotated_1 = take(4 * m * m, 1);
  layout->rotated_2 = take(4 * m * m, 1);
  layout->centred = take(4 * m * m, 1);
  layout->fit_histogram = (uint32_t*)take(4 * std::max<size_t>(h, 50), 4);
  layout->pivots = (ZRKSYMBOLVERIFY_PIVOT*)take(128, 8);
  layout->edge_distances = (float*)take(8 * m, 4);
  return blocks;
}

// Rendered symbols both stages are run on: modules a side, pixels a module,
// turn in degrees.
struct SymbolCase {
  int n;
  float module;
  float angle;
};
inline constexpr SymbolCase kSymbolCases[] = {{10, 8, 0},     {10, 12, 40},   {12, 10, 15},
                                              {16, 9, 30},    {20, 8, 5},     {20, 11, 25},
                                              {24, 10, 40},   {14, 12, 10},   {18, 8.6f, 33},
                                              {26, 9.3f, 20}};

// A value in [lo, hi), or now and then one no caller should pass.
inline float Hostile(std::mt19937& rng, float lo, float hi) {
  switch (rng() % 12) {
    case 0: return NAN;
    case 1: return INFINITY;
    case 2: return -INFINITY;
    case 3: return 1e30f;
    case 4: return -1e30f;
    default: return std::uniform_real_distribution<float>(lo, hi)(rng);
  }
}

}  // namespace measure_rig
