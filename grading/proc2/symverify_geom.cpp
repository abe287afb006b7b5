/*
 * Pixel and grid helpers that can be called separately and keep no state between calls. Bridging
 * measures the run of 255 through two blob centroids, takes the stretch where the runs overlap and
 * fills the quadrilateral between them. The other helpers enlarge a grey region with linear ramps,
 * erode it, average small crosses at grid points and map grid points through an inverted 2 x 2
 * matrix. Mapping writes points with valid flags in the form that the cross sampler reads.
 * Unusable input ends a call early, and points or samples outside the image are skipped or marked
 * invalid.
 */
#include "grading/proc2/symverify_geom.h"

#include <math.h>
#include <stddef.h>

#include "grading/analysis/symverify_minmax.h"

namespace {

struct Vec {
  float x, y;
};
inline Vec operator+(Vec a, Vec b) { return Vec{a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return Vec{a.x - b.x, a.y - b.y}; }
inline Vec operator*(float s, Vec a) { return Vec{s * a.x, s * a.y}; }
inline float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

// 64-bit, because two vertices at the clamp limits differ by 2^31, too much for 32 bits.
struct IPt {
  int64_t x, y;
};

inline bool finite2(float x, float y) { return isfinite(x) && isfinite(y); }

// Vertex coordinates are bounded so that the fill arithmetic cannot
// overflow; the fill itself is clipped to the plane.
inline int64_t round_vertex(float v) {
  // fmaxf returns its other argument for NaN, so NaN also ends up as a defined value, the lower
  // limit.
  const float c = fminf(fmaxf(v, -1073741824.0f), 1073741824.0f);
  return (int64_t)roundf(c);
}

struct RunPlane {
  const uint8_t* data;
  ptrdiff_t pitch;
  int32_t w, h;
  // A position off the plane reads as not 255.
  bool on(Vec p) const {
    // Tested before the casts, in a form that NaN fails. Values between -1 and 0 pass and truncate
    // to 0, so x = -0.5 reads column 0.
    if (!(p.x > -1.0f && p.x < (float)w && p.y > -1.0f && p.y < (float)h)) return false;
    const int64_t x = (int64_t)p.x, y = (int64_t)p.y;
    if (x < 0 || x >= w || y < 0 || y >= h) return false;
    return data[y * pitch + x] == 255;
  }
};

// Ends of the run of 255 through c along d: e1 forward, e2 backward.
void run_ends(const RunPlane& pl, Vec c, Vec d, Vec* e1, Vec* e2) {
  // Off a run the ends come out swapped, e1 behind and e2 ahead, one step from c.
  // symverify_bridge_runs recognises this by the order of the projections.
  if (!pl.on(c)) {
    *e1 = c - d;
    *e2 = c + d;
    return;
  }
  // A unit step leaves the plane within w + h steps; the cap only keeps a
  // degenerate direction from walking forever.
  const int64_t cap = 2 * ((int64_t)pl.w + pl.h) + 2;
  Vec p = c, f = c + d;
  for (int64_t s = 0; s < cap && pl.on(f); ++s) {
    p = f;
    f = p + d;
  }
  *e1 = f - d;
  p = c;
  Vec g = c - d;
  for (int64_t s = 0; s < cap && pl.on(g); ++s) {
    p = g;
    g = p - d;
  }
  *e2 = g + d;
}

// Scan fill of the quadrilateral v[0..3], rows from the least to the
// greatest vertex y, clipped to the plane.
void fill_quad(const IPt* v, uint8_t* target, ptrdiff_t pitch, int32_t w, int32_t h) {
  int64_t y_lo = v[0].y, y_hi = v[0].y;
  for (int i = 1; i < 4; ++i) {
    if (v[i].y < y_lo) y_lo = v[i].y;
    if (v[i].y > y_hi) y_hi = v[i].y;
  }
  if (y_lo < 0) y_lo = 0;
  if (y_hi > h - 1) y_hi = h - 1;
  for (int64_t y = y_lo; y <= y_hi; ++y) {
    int crossings = 0;
    int64_t x_first = 0;
    for (int e = 0; e < 4; ++e) {
      const IPt& a = v[(e + 3) & 3];
      const IPt& b = v[e];
      // An edge takes in its larger y but not its smaller one, so a shared vertex counts once and
      // horizontal edges never do. The least row is therefore not filled: vertices at y 2 and 5
      // fill rows 3 .. 5.
      if (!((a.y < y && y <= b.y) || (b.y < y && y <= a.y))) continue;
      // The test above rules out equal y, so the division is defined. The offset is truncated
      // towards zero.
      const int64_t x =
          b.x == a.x ? a.x
                     : a.x + (int64_t)((float)(b.x - a.x) / (float)(b.y - a.y) * (float)(y - a.y));
      if (crossings++ == 0) {
        x_first = x;
        continue;
      }
      // The second crossing closes the span and ends the row, which suits a convex outline.
      int64_t x0 = x_first < x ? x_first : x;
      int64_t x1 = x_first < x ? x : x_first;
      if (x0 < 0) x0 = 0;
      if (x1 > w - 1) x1 = w - 1;
      uint8_t* row = target + y * pitch;
      for (int64_t i = x0; i <= x1; ++i) row[i] = 255;
      break;
    }
  }
}

}  // namespace

extern "C" {

// dir must have unit length, because dot products with it are used directly as distances along the
// run.
int32_t symverify_bridge_runs(const ZRKSYMBOLVERIFY_BLOB* blob_a, const ZRKSYMBOLVERIFY_BLOB* blob_b,
                              ZRK_POINT_F dir, const uint8_t* walk, uint8_t* target,
                              int32_t pitch, ZRK_SIZE size, int32_t max_gap) {
  if (blob_a == nullptr || blob_b == nullptr || walk == nullptr || target == nullptr ||
      size.width < 1 || size.height < 1)
    return -1;
  if (!finite2(blob_a->centroid_x, blob_a->centroid_y) ||
      !finite2(blob_b->centroid_x, blob_b->centroid_y) || !finite2(dir.x, dir.y))
    return -1;
  const Vec a{blob_a->centroid_x, blob_a->centroid_y};
  const Vec b{blob_b->centroid_x, blob_b->centroid_y};
  const Vec d{dir.x, dir.y};
  const RunPlane pl{walk, pitch, size.width, size.height};
  Vec a1, a2, b1, b2;
  run_ends(pl, a, d, &a1, &a2);
  run_ends(pl, b, d, &b1, &b2);

  // Positions of the run ends along d, measured from a, so both runs share one scale.
  const float ta1 = dot(a1 - a, d), ta2 = dot(a2 - a, d);
  const float tb1 = dot(b1 - a, d), tb2 = dot(b2 - a, d);
  // q1 and q2 carry the ends of a's run to the line through b; r1 and r2 carry b's to the line
  // through a.
  const Vec q1 = b + dot(a1 - b, d) * d, q2 = b + dot(a2 - b, d) * d;
  const Vec r1 = a + tb1 * d, r2 = a + tb2 * d;
  // The runs do not overlap along d, so there is nothing to bridge.
  if (fmaxf(ta1, ta2) < fminf(tb1, tb2) || fmaxf(tb1, tb2) < fminf(ta1, ta2)) return -1;

  Vec p1, p2, p3, p4;
  // Chooses the common stretch: p1 and p3 on a's line, p2 and p4 facing them on b's. If a spans -5
  // .. 5 and b -2 .. 8, the strip runs from -2 to 5. The else branch makes the same choice when
  // a's ends are swapped.
  if (ta2 <= ta1) {
    if (tb2 <= ta2) { p1 = a2; p2 = q2; } else { p1 = r2; p2 = b2; }
    if (tb1 < ta1) { p3 = r1; p4 = b1; } else { p3 = a1; p4 = q1; }
  } else {
    if (tb2 <= ta2) { p1 = r2; p2 = b2; } else { p1 = a2; p2 = q2; }
    if (ta1 <= tb1) { p3 = r1; p4 = b1; } else { p3 = a1; p4 = q1; }
  }
  // Goes round the outline as p1, p3, p4, p2; in numeric order the sides would cross.
  const IPt quad[4] = {{round_vertex(p1.x), round_vertex(p1.y)},
                       {round_vertex(p3.x), round_vertex(p3.y)},
                       {round_vertex(p4.x), round_vertex(p4.y)},
                       {round_vertex(p2.x), round_vertex(p2.y)}};
  const float gx = (float)(quad[0].x - quad[3].x), gy = (float)(quad[0].y - quad[3].y);
  const int64_t gap = (int64_t)roundf(sqrtf(gx * gx + gy * gy));
  // The width across the strip decides: max_gap 5 fills widths 1 to 7. The result is 0 even when
  // nothing is filled.
  if (gap > 0 && gap < (int64_t)max_gap + 3) fill_quad(quad, target, pitch, size.width, size.height);
  return 0;
}

// dst must hold w * k by h * k pixels.
void symverify_upscale_region(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size, uint8_t* dst,
                              int32_t dst_pitch, int32_t k) {
  const int32_t w = size.width, h = size.height;
  if (src == nullptr || dst == nullptr || w < 1 || h < 1 || k < 1) return;
  const float den = (float)k + 1.1920929e-07f;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = src + (ptrdiff_t)y * src_pitch;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t p = row[x];
      uint8_t* block = dst + (ptrdiff_t)y * k * dst_pitch + (ptrdiff_t)x * k;
      // The last row and column lack a neighbour to slope towards, so their blocks are flat.
      if (y == h - 1 || x == w - 1) {
        for (int32_t i = 0; i < k; ++i)
          for (int32_t j = 0; j < k; ++j) block[(ptrdiff_t)i * dst_pitch + j] = p;
        continue;
      }
      const float pf = (float)p;
      const float dx = ((float)row[x + 1] - pf) / den;
      const float dy = ((float)row[x + src_pitch] - pf) / den;
      for (int32_t i = 0; i < k; ++i)
        for (int32_t j = 0; j < k; ++j) {
          // Mean of a ramp to the right and a ramp downward; the diagonal neighbour is not used.
          // With k = 2, p = 100, right 120 and below 140, the sample at i = j = 1 is (110 + 120) /
          // 2 = 115.
          const float v = (((float)j * dx + pf) + ((float)i * dy + pf)) * 0.5f;
          int32_t t = (int32_t)v;
          t = t < 0 ? 0 : (t > 255 ? 255 : t);
          block[(ptrdiff_t)i * dst_pitch + j] = (uint8_t)t;
        }
    }
  }
}

void symverify_erode_square(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                            int32_t dst_pitch, ZRK_SIZE size, ZRK_SIZE window, void* scratch) {
  if (src == nullptr || dst == nullptr || scratch == nullptr || size.width < 1 ||
      size.height < 1 || window.width < 1 || window.height < 1)
    return;
  // Reached only with non-null buffers and positive sizes; otherwise dst stays as it was.
  symverify_grey_erode(src, src_pitch, dst, dst_pitch, size, window, scratch);
}

void symverify_sample_cross(const ZRK_POINT_F* grid, const uint8_t* valid, const uint8_t* grey,
                            const uint8_t* binary, int32_t pitch, ZRK_SIZE size, int32_t side,
                            int32_t kind, float* grey_out, uint8_t* binary_out) {
  if (grid == nullptr || valid == nullptr || grey == nullptr || binary == nullptr ||
      grey_out == nullptr || binary_out == nullptr)
    return;
  // The grid is n x n with a margin round the symbol: side + 2 for kind 1, else side + 8.
  const int64_t n = (int64_t)side + (kind == 1 ? 2 : 8);
  if (n < 1) return;
  for (int64_t i = 0; i < n * n; ++i) {
    // Skipped points leave both outputs untouched, so the caller has to preset them.
    if (valid[i] == 0) continue;
    const ZRK_POINT_F p = grid[i];
    if (!(p.x > -1e9f && p.x < 1e9f && p.y > -1e9f && p.y < 1e9f)) continue;
    const int64_t x = (int64_t)roundf(p.x), y = (int64_t)roundf(p.y);
    // Keeps the four neighbours of the cross inside the image.
    if (x < 2 || x + 1 >= size.width || y < 2 || y + 1 >= size.height) continue;
    const ptrdiff_t at = (ptrdiff_t)y * pitch + x;
    const uint8_t* g = grey + at;
    const uint8_t* b = binary + at;
    const int32_t gs = g[0] + g[-1] + g[1] + g[-pitch] + g[pitch];
    const int32_t bs = b[0] + b[-1] + b[1] + b[-pitch] + b[pitch];
    grey_out[i] = (float)gs * 0.2f;
    // On a 0/255 image this is a majority vote: three of five give 153 and pass 150, two give 102
    // and do not.
    binary_out[i] = roundf((float)bs * 0.2f) > 150.0f ? 255 : 0;
  }
}

void symverify_map_grid_points(int32_t n, ZRK_POINT origin, ZRK_POINT_F offset, ZRK_SIZE bounds,
                               float matrix[4], const ZRK_POINT_F* in, ZRK_POINT_F* out,
                               uint8_t* valid, ZRKSYMBOLVERIFY_PIVOT* pivots) {
  if (matrix == nullptr || pivots == nullptr) return;
  // Done before the other arguments are checked, so matrix may change even when no point is
  // mapped.
  const uint32_t inverted = symverify_invert_matrix(matrix, 2, ZRK_SIZE{2, 2}, pivots);
  if (n < 1 || in == nullptr || out == nullptr || valid == nullptr) return;
  const float ox = (float)origin.x, oy = (float)origin.y;
  const float w = (float)bounds.width, h = (float)bounds.height;
  for (int64_t i = 0; i < (int64_t)n * n; ++i) {
    ZRK_POINT_F q{0.0f, 0.0f};
    uint8_t ok = 0;
    if (inverted) {
      // The point is read in full before out is written, so in and out may be the same array. With
      // an identity matrix, origin (10, 10) and offset (5, 5), (12, 11) maps to (7, 6).
      const float ux = in[i].x - ox, uy = in[i].y - oy;
      q.x = matrix[0] * ux + matrix[1] * uy + offset.x;
      q.y = matrix[2] * ux + matrix[3] * uy + offset.y;
      // Strict on all sides, so a coordinate of exactly 0 is rejected, as is NaN. Rejected points
      // are stored as (0, 0).
      ok = q.x > 0.0f && q.x < w && q.y > 0.0f && q.y < h;
      if (!ok) q = ZRK_POINT_F{0.0f, 0.0f};
    }
    out[i] = q;
    valid[i] = ok;
  }
}

}  // extern "C"
