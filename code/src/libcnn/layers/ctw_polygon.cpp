// Polygon construction of the curved-text layer.
#include "libcnn/layers/ctw_polygon.h"

#include <algorithm>
#include <cmath>

namespace {

int64_t plane(const ctw_geometry& g) { return (int64_t)g.W1 * g.H1; }

// Image row of a text edge seen from a cell: the cell's own row minus the offset, counted in units
// of 8 cells. With sy 4, row 10 and offset 0.25 this is 40 - 8 = 32. p is the plane to read; this
// file uses 1 for the upper edge and 3 for the lower.
float edge_y(const ctw_geometry& g, int32_t x, int32_t y, int32_t p) {
  const float v = g.edge[p * plane(g) + (int64_t)y * g.W1 + x];
  return (float)((double)((float)y * g.sy) - 8.0 * (double)g.sy * (double)v);
}

// lower is 0 for the upper corner, planes 0 and 1, or 1 for the lower corner, planes 2 and 3. The
// offset is scaled as in edge_y().
ctw_pt corner(const ctw_geometry& g, int32_t x, int32_t y, int32_t lower) {
  const int64_t c = (int64_t)y * g.W1 + x;
  const float vx = g.corner[(2 * lower) * plane(g) + c];
  const float vy = g.corner[(2 * lower + 1) * plane(g) + c];
  return ctw_pt{(float)((double)((float)x * g.sx) - 8.0 * (double)g.sx * (double)vx),
                (float)((double)((float)y * g.sy) - 8.0 * (double)g.sy * (double)vy)};
}

// Offsets that are not finite give a cell no position: it takes no part.
bool finite(ctw_pt p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool on_grid(const ctw_geometry& g, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < g.W1 && y < g.H1;
}

int32_t saved_at(const ctw_geometry& g, int32_t x, int32_t y) {
  return g.saved[(int64_t)y * g.W1 + x];
}

bool same_first(const ctw_points& a, const ctw_points& b) {
  return a.count == b.count && a.count > 0 && a.xy[0] == b.xy[0] && a.xy[1] == b.xy[1];
}

bool near_x(float cell_x, float sx, float ref) {
  // The cast cuts towards zero, so a distance of 5.9 pixels still counts as near and 6 does not.
  const int32_t d = (int32_t)(cell_x * sx - ref);
  return d >= -5 && d <= 5;
}

// The sign tells on which side of the line from a to b the point c lies; 0 means on the line.
float cross(ctw_pt a, ctw_pt b, ctw_pt c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

}  // namespace

// Averages the corner predictions of the end cells into one upper and one lower corner, using only
// cells whose predicted edge agrees with the text nearby. On false, the two outputs are not
// written.
bool ctw_select_corner_cells(const ctw_geometry& g, const ctw_points& text, const ctw_points& ends,
                             int32_t side, ctw_pt* upper, ctw_pt* lower) {
  if (ends.count < 1) return false;
  // Becomes the column of the end that faces the text: the rightmost end cell for the head (side
  // 0), the leftmost for the tail. The start values lie outside the range of scaled columns.
  float ref = side == 0 ? -1.0f : 2147483648.0f;
  for (int32_t i = 0; i < ends.count; ++i) {
    const float v = ends.xy[2 * i] * g.sx;
    ref = side == 0 ? std::max(ref, v) : std::min(ref, v);
  }
  // The text cells at the region's end give its edge there.
  float sum_x = 0.0f, sum_up = 0.0f, sum_low = 0.0f;
  int32_t n = 0;
  for (int32_t i = 0; i < text.count; ++i) {
    const int32_t x = (int32_t)text.xy[2 * i], y = (int32_t)text.xy[2 * i + 1];
    const int32_t d = (int32_t)((float)x * g.sx - ref);
    if (d < -5 || d > 5) continue;
    const float up = edge_y(g, x, y, 1), low = edge_y(g, x, y, 3);
    if (!std::isfinite(up) || !std::isfinite(low)) continue;  // offsets of no position
    sum_x += (float)x * g.sx;
    sum_up += up;
    sum_low += low;
    ++n;
  }
  if (n == 0) return false;
  const int32_t G = (int32_t)(sum_x / (float)n), H = (int32_t)(sum_up / (float)n);
  const int32_t I = (int32_t)(sum_low / (float)n);
  ctw_pt su{0, 0}, sl{0, 0};
  int32_t selected = 0, steep = 0;
  for (int32_t i = 0; i < ends.count; ++i) {
    const int32_t x = (int32_t)ends.xy[2 * i], y = (int32_t)ends.xy[2 * i + 1];
    const ctw_pt cu = corner(g, x, y, 0), cl = corner(g, x, y, 1);
    if (!finite(cu) || !finite(cl)) continue;
    const int32_t J = (int32_t)cu.x, U = (int32_t)cl.x - J, A = (int32_t)cu.y, B = (int32_t)cl.y;
    const int32_t D = B - A;
    if (D < std::abs(U)) ++steep;
    const float Q = (float)U * (float)U + (float)D * (float)D;
    if (Q == 0.0f) continue;  // a zero-length pair has no line to project on
    const float base = (float)(J - G) * (float)U;
    // E and F are the rows where the points (G, H) and (G, I) land when projected at a right angle
    // onto the cell's corner line. For a vertical line from row 10 to 50 with H 14 and I 50, they
    // are 14 and 50.
    const int32_t E = (int32_t)((float)A - (base + (float)(A - H) * (float)D) / Q * (float)D);
    const int32_t F = (int32_t)((float)A - (base + (float)(A - I) * (float)D) / Q * (float)D);
    // Shared rows divided by the rows covered by both spans; the example above gives 36 / 40 = 0.9
    // and is kept. A level corner line gives 0 / 0, and the negated test drops that NaN too.
    const float overlap = (float)(std::min(B, F) - std::max(A, E)) /
                          (float)(std::max(B, F) - std::min(A, E));
    if (!(overlap > 0.5f)) continue;
    su.x += cu.x, su.y += cu.y, sl.x += cl.x, sl.y += cl.y;
    ++selected;
  }
  // Mostly flat corner pairs: the whole list stands for the end.
  if ((float)steep / (float)ends.count > 0.5f) {
    su = sl = ctw_pt{0, 0};
    selected = 0;
    for (int32_t i = 0; i < ends.count; ++i) {
      const int32_t x = (int32_t)ends.xy[2 * i], y = (int32_t)ends.xy[2 * i + 1];
      const ctw_pt cu = corner(g, x, y, 0), cl = corner(g, x, y, 1);
      if (!finite(cu) || !finite(cl)) continue;
      su.x += cu.x, su.y += cu.y, sl.x += cl.x, sl.y += cl.y;
      ++selected;
    }
  }
  if (selected == 0) return false;
  *upper = ctw_pt{su.x / (float)selected, su.y / (float)selected};
  *lower = ctw_pt{sl.x / (float)selected, sl.y / (float)selected};
  return true;
}

// Needs the four corners 0, 6, 7 and 13 in place. Points 1 to 5 run along the top and 12 to 8
// along the bottom, at even steps in x; y is the mean edge of the text cells near that column.
// With corners at x 100 and 220, point 1 is at 120.
void ctw_fill_side_points(const ctw_geometry& g, const ctw_points& text, ctw_pt* poly) {
  for (int32_t i = 1; i <= 5; ++i) {
    const float ux = poly[0].x + (poly[6].x - poly[0].x) * (float)i / 6.0f;
    const float lx = poly[13].x + (poly[7].x - poly[13].x) * (float)i / 6.0f;
    float su = 0.0f, sl = 0.0f;
    int32_t nu = 0, nl = 0;
    for (int32_t k = 0; k < text.count; ++k) {
      const int32_t x = (int32_t)text.xy[2 * k], y = (int32_t)text.xy[2 * k + 1];
      const float up = edge_y(g, x, y, 1), low = edge_y(g, x, y, 3);
      if (near_x((float)x, g.sx, ux) && std::isfinite(up)) su += up, ++nu;
      if (near_x((float)x, g.sx, lx) && std::isfinite(low)) sl += low, ++nl;
    }
    // A pair is set or dropped as a whole, so that top and bottom keep matching points when the
    // builder closes the gaps.
    if (nu > 0 && nl > 0) {
      poly[i] = ctw_pt{ux, su / (float)nu};
      poly[13 - i] = ctw_pt{lx, sl / (float)nl};
    } else {
      poly[i] = poly[13 - i] = ctw_pt{-1.0f, -1.0f};
    }
  }
}

// Both segments must separate the other's end points strictly; segments that only touch or lie on
// one line give a zero product and do not count.
bool ctw_segments_cross(ctw_pt p1, ctw_pt p2, ctw_pt p3, ctw_pt p4) {
  return cross(p1, p2, p3) * cross(p1, p2, p4) < 0.0f && cross(p3, p4, p1) * cross(p3, p4, p2) < 0.0f;
}

// The right and lower bounds are one past the last cell. An empty list leaves the box inverted, so
// loops over its rows do not run.
void ctw_points_bbox(const ctw_points& text, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  *x0 = *y0 = 100000;
  *x1 = *y1 = 0;
  for (int32_t i = 0; i < text.count; ++i) {
    const int32_t x = (int32_t)text.xy[2 * i], y = (int32_t)text.xy[2 * i + 1];
    *x0 = std::min(*x0, x), *y0 = std::min(*y0, y);
    *x1 = std::max(*x1, x + 1), *y1 = std::max(*y1, y + 1);
  }
}

void ctw_enlarge_end(const ctw_geometry& g, const ctw_points& text, int32_t side, ctw_points* ends) {
  int32_t x0, y0, x1, y1;
  ctw_points_bbox(text, &x0, &y0, &x1, &y1);
  const int32_t step = side == 0 ? -1 : 1;
  // The two outermost columns of the box on the chosen side. Text in columns 20 to 49 gives x0 20
  // and x1 50, so the tail takes 48 and 49.
  const int32_t outer[2] = {side == 0 ? x0 : x1 - 2, side == 0 ? x0 + 1 : x1 - 1};
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x : outer)
      if (on_grid(g, x, y) && saved_at(g, x, y) == 1) ctw_push(ends, (float)x, (float)y);
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      // Looks at text near either side of the box, whichever end is being extended: in columns 20
      // to 49 these are 20 to 29 and 41 to 49. Inner cells add nothing, since their next cell
      // outwards is text and ends the walk.
      if (!on_grid(g, x, y) || saved_at(g, x, y) != 1 || !(x < x0 + 10 || x > x1 - 10)) continue;
      int32_t cur = x;
      for (int32_t k = 0; k < g.expand_head_num; ++k) {
        // Steps over a single end cell in each round, so that background beyond a thin end region
        // can be reached; two in a row stop the walk.
        if (on_grid(g, cur + step, y) && saved_at(g, cur + step, y) == 2) cur += step;
        const int32_t next = cur + step;
        if (!on_grid(g, next, y) || saved_at(g, next, y) != 0) break;
        ctw_push(ends, (float)next, (float)y);
        cur = next;
      }
    }
  }
}

// Returns the number of points placed at the front of poly, or 0 when either end gives no corners;
// the remaining slots are -1. Order matters: the ends are extended first, then the corners are
// found, then the side points, which are interpolated between the corners.
int32_t ctw_build_polygon(const ctw_geometry& g, const ctw_points& text, ctw_points* head,
                          ctw_points* tail, bool enlarge, ctw_pt* poly) {
  for (int32_t i = 0; i < 14; ++i) poly[i] = ctw_pt{-1.0f, -1.0f};
  if (enlarge) {
    if (head->count < 10) ctw_enlarge_end(g, text, 0, head);
    if (tail->count < 10) ctw_enlarge_end(g, text, 1, tail);
    // Both lists still describe one component, which cannot stand for two ends, so both are
    // rebuilt from the sides of the text box.
    if (same_first(*head, *tail)) {
      head->count = tail->count = 0;
      ctw_enlarge_end(g, text, 0, head);
      ctw_enlarge_end(g, text, 1, tail);
    }
  }
  if (!ctw_select_corner_cells(g, text, *head, 0, &poly[0], &poly[13])) return 0;
  if (!ctw_select_corner_cells(g, text, *tail, 1, &poly[6], &poly[7])) return 0;
  ctw_fill_side_points(g, text, poly);
  int32_t m = 0;
  // Closes the gaps in place; m never runs ahead of i, so no unread point is overwritten.
  for (int32_t i = 0; i < 14; ++i)
    if (!(poly[i].x == -1.0f && poly[i].y == -1.0f)) poly[m++] = poly[i];
  for (int32_t i = m; i < 14; ++i) poly[i] = ctw_pt{-1.0f, -1.0f};
  // Crossed corners at the head, then in the middle.
  if (m >= 4) {
    // If the first top edge crosses the last bottom edge, the two head corners are swapped. At the
    // middle the tail corners are tested likewise: with 14 points k is 7, so edge 7-8 is tested
    // against 6-5, and points 7 and 6 change places.
    if (ctw_segments_cross(poly[0], poly[1], poly[m - 2], poly[m - 1])) std::swap(poly[0], poly[m - 1]);
    const int32_t k = m / 2;
    if (ctw_segments_cross(poly[k], poly[k + 1], poly[k - 1], poly[k - 2]))
      std::swap(poly[k], poly[k - 1]);
  }
  return m;
}
