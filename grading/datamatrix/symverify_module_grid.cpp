// Module grid from the row and column lines of the two timing tracks.
#include "grading/datamatrix/symverify_module_grid.h"

#include <math.h>

#include <cmath>

namespace {

constexpr float kEps = 1.1920929e-07f;

struct Line {
  float v[3];
};

// The line through p with normal (n1, n2).
inline Line through(ZRK_POINT_F p, float n1, float n2) {
  return Line{{n1, n2, -(n1 * p.x + n2 * p.y)}};
}

struct Tables {
  ZRKSYMBOLVERIFY_LINE* rows;     // N - 2 inner row lines
  ZRKSYMBOLVERIFY_LINE* columns;  // N - 2 inner column lines
  ZRK_POINT_F* grid;
};

inline ZRKSYMBOLVERIFY_LINE stored(const Line& l) {
  return ZRKSYMBOLVERIFY_LINE{l.v[0], l.v[1], l.v[2]};
}
inline Line loaded(const ZRKSYMBOLVERIFY_LINE& l) { return Line{{l.a, l.b, l.c}}; }

// Unit normal of l turned to agree with `towards`; false when l has none.
inline bool unit_normal(const float l[3], float towards_x, float towards_y, float* nx,
                        float* ny) {
  const float len = sqrtf(l[0] * l[0] + l[1] * l[1]);
  if (!(len > 0.0f) || !std::isfinite(len)) return false;
  const float sign = l[0] * towards_x + l[1] * towards_y < 0.0f ? -1.0f : 1.0f;
  *nx = sign * l[0] / len;
  *ny = sign * l[1] / len;
  return true;
}

// Normal of an inner line a share t of the way from line `from` to line `to`;
// (fx, fy) when either has no normal. Under keystone the module columns (and
// rows) turn gradually from the finder edge's direction to the track's.
inline void blended(const float from[3], const float to[3], float t, float fx, float fy,
                    float* nx, float* ny) {
  float ax, ay, bx, by;
  if (!unit_normal(from, fx, fy, &ax, &ay) || !unit_normal(to, fx, fy, &bx, &by)) {
    *nx = fx;
    *ny = fy;
    return;
  }
  *nx = (1.0f - t) * ax + t * bx;
  *ny = (1.0f - t) * ay + t * by;
}

// Maps both horizontal track tables into frame 2 and writes the inner lines:
// columns through the shifted horizontal centres, rows through the vertical
// centres, each turned between the finder edge's line and the track's by its
// place in the symbol (square to the other track when the symbol is square).
bool prepare(ZRK_POINT_F* h, const ZRK_POINT_F* v, ZRK_POINT_F* hs, int32_t n, ZRK_POINT centre,
             const ZRKSYMBOLVERIFY_GRID_LINES* lines, const float t12[4],
             const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout, Tables* t) {
  if (h == nullptr || v == nullptr || hs == nullptr || lines == nullptr || t12 == nullptr ||
      layout == nullptr || n < 2 || n > SYMVERIFY_GRID_MAX_MODULES)
    return false;
  t->rows = layout->row_lines;
  t->columns = layout->column_lines;
  t->grid = layout->grid;
  if (t->rows == nullptr || t->columns == nullptr || t->grid == nullptr) return false;
  const ZRK_POINT_F c = {(float)centre.x, (float)centre.y};
  const float span = (float)(n - 1);
  for (int32_t i = 0; i < n - 2; ++i) {
    h[i] = symverify_map_about(t12, c, h[i]);
    hs[i] = symverify_map_about(t12, c, hs[i]);
    // Column N - 1 - i lies (N - 2 - i) / (N - 1) of the way from C1 to CN;
    // row i + 2 lies (i + 1) / (N - 1) of the way from R1 to RN.
    float nx, ny;
    blended(lines->c1, lines->cn, (float)(n - 2 - i) / span, lines->r1[1], -lines->r1[0], &nx,
            &ny);
    t->columns[i] = stored(through(h[i], nx, ny));
    blended(lines->r1, lines->rn, (float)(i + 1) / span, lines->cn[1], -lines->cn[0], &nx, &ny);
    t->rows[i] = stored(through(v[i], nx, ny));
  }
  return true;
}

inline ZRK_POINT_F cross(const Line& column, const Line& row) {
  return symverify_cross_lines(column.v, row.v);
}

inline Line outer(const float l[3]) { return Line{{l[0], l[1], l[2]}}; }

// Outer lines by grid index; inner ones come from the tables (columns are
// stored from the track corner, so they run reversed).
inline Line row_line(const ZRKSYMBOLVERIFY_GRID_LINES* l, const Tables& t, int32_t n, int32_t r) {
  if (r == 0) return outer(l->r0);
  if (r == 1) return outer(l->r1);
  if (r == n) return outer(l->rn);
  if (r == n + 1) return outer(l->rn1);
  return loaded(t.rows[r - 2]);
}

inline Line column_line(const ZRKSYMBOLVERIFY_GRID_LINES* l, const Tables& t, int32_t n,
                        int32_t c) {
  if (c == 0) return outer(l->c0);
  if (c == 1) return outer(l->c1);
  if (c == n) return outer(l->cn);
  if (c == n + 1) return outer(l->cn1);
  return loaded(t.columns[n - 1 - c]);
}

inline bool inner(int32_t n, int32_t i) { return i >= 2 && i <= n - 1; }

}  // namespace

extern "C" ZRK_POINT_F symverify_cross_lines(const float l1[3], const float l2[3]) {
  const float d = l1[1] * l2[0] - l2[1] * l1[0];
  return ZRK_POINT_F{(l1[1] * l2[2] - l2[1] * l1[2]) / (kEps - d),
                     (l1[0] * l2[2] - l2[0] * l1[2]) / (d + kEps)};
}

extern "C" ZRK_POINT_F symverify_map_about(const float t[4], ZRK_POINT_F centre, ZRK_POINT_F p) {
  const float x = p.x - centre.x, y = p.y - centre.y;
  return ZRK_POINT_F{t[0] * x + t[1] * y + centre.x, t[2] * x + t[3] * y + centre.y};
}

namespace {

void carry(ZRK_POINT_F p1, ZRK_POINT_F p2, const float t[4], ZRK_POINT_F centre, float out[3]) {
  const ZRK_POINT_F q1 = symverify_map_about(t, centre, p1);
  const ZRK_POINT_F q2 = symverify_map_about(t, centre, p2);
  const float s = (q1.y - q2.y) / (q1.x - q2.x + kEps);
  out[0] = s;
  out[1] = -1.0f;
  out[2] = q1.y - s * q1.x;
}

}  // namespace

extern "C" void symverify_carry_line_h(const float line[3], const float t[4], ZRK_POINT_F centre,
                                       float out[3]) {
  const float d = line[1] + kEps;
  carry(ZRK_POINT_F{400.0f, (-line[0] * 400.0f - line[2]) / d},
        ZRK_POINT_F{100.0f, (-line[0] * 100.0f - line[2]) / d}, t, centre, out);
}

extern "C" void symverify_carry_line_v(const float line[3], const float t[4], ZRK_POINT_F centre,
                                       float out[3]) {
  const float d = line[0] + kEps;
  carry(ZRK_POINT_F{(-line[1] * 400.0f - line[2]) / d, 400.0f},
        ZRK_POINT_F{(-line[1] * 100.0f - line[2]) / d, 100.0f}, t, centre, out);
}

extern "C" void symverify_grid_from_lines(ZRK_POINT_F* h, const ZRK_POINT_F* v,
                                          ZRK_POINT_F* h_shifted, int32_t n, ZRK_POINT centre,
                                          const ZRKSYMBOLVERIFY_GRID_LINES* lines,
                                          const float t12[4],
                                          const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout) {
  Tables t;
  if (!prepare(h, v, h_shifted, n, centre, lines, t12, layout, &t)) return;
  const int32_t side = n + 2;
  for (int32_t r = 0; r < side; ++r) {
    const Line row = row_line(lines, t, n, r);
    ZRK_POINT_F* out = t.grid + (ptrdiff_t)r * side;
    for (int32_t c = 0; c < side; ++c) {
      if (r == 0 && inner(n, c))
        out[c] = h_shifted[n - 1 - c];
      else if (r == 1 && inner(n, c))
        out[c] = h[n - 1 - c];
      else if (c == n && inner(n, r))
        out[c] = v[r - 2];
      else
        out[c] = cross(column_line(lines, t, n, c), row);
    }
  }
}

extern "C" void symverify_grid_from_lines_regions(ZRK_POINT_F* h, const ZRK_POINT_F* v,
                                                  ZRK_POINT_F* h_shifted, int32_t n,
                                                  ZRK_POINT centre,
                                                  const ZRKSYMBOLVERIFY_GRID_LINES* lines,
                                                  const float t12[4],
                                                  const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout) {
  Tables t;
  if (!prepare(h, v, h_shifted, n, centre, lines, t12, layout, &t)) return;
  const int32_t side = n + 2;
  for (int32_t r = 0; r < side; ++r) {
    // Inner rows follow the far row line's slope instead of standing square
    // to the vertical track.
    const Line row = inner(n, r) ? through(v[r - 2], lines->rn1[0], lines->rn1[1])
                                 : row_line(lines, t, n, r);
    ZRK_POINT_F* out = t.grid + (ptrdiff_t)r * side;
    for (int32_t c = 0; c < side; ++c) {
      if (r == 0 && inner(n, c)) {
        out[c] = h_shifted[n - 1 - c];
      } else if (r == 1 && inner(n, c)) {
        out[c] = h[n - 1 - c];
      } else if (c == n && inner(n, r)) {
        out[c] = v[r - 2];
      } else if (c == n + 1 && inner(n, r)) {
        out[c] = cross(outer(lines->cn1), loaded(t.rows[r - 2]));
      } else if (inner(n, c) && r <= n) {
        const Line upright = {{1.0f, 0.0f, -h_shifted[n - 1 - c].x}};
        out[c] = cross(upright, row);
      } else {
        out[c] = cross(column_line(lines, t, n, c), row);
      }
    }
  }
}
