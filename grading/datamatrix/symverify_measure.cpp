// Locating and measuring stage of procedure 2: L search, timing borders, far
// edges, timing-track grid, grid mapping and decoding.
#include "grading/datamatrix/symverify_measure.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "grading/analysis/symverify_sort.h"
#include "grading/datamatrix/symverify_edge_trace.h"
#include "grading/datamatrix/symverify_far_edge.h"
#include "grading/datamatrix/symverify_grid_region.h"
#include "grading/datamatrix/symverify_grid_runlength.h"
#include "grading/datamatrix/symverify_measure_layout.h"
#include "grading/datamatrix/symverify_module_grid.h"
#include "grading/datamatrix/symverify_segment_merge.h"
#include "grading/datamatrix/symverify_timing_border.h"
#include "grading/proc2/symverify_geom.h"
#include "support/zrk_status.h"

namespace {

constexpr float kEps = 1.1920929e-07f;

float distance(ZRK_POINT_F a, ZRK_POINT_F b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return sqrtf(dx * dx + dy * dy);
}

ZRK_POINT_F to_float(ZRK_POINT p) { return ZRK_POINT_F{(float)p.x, (float)p.y}; }

bool inside(ZRK_POINT_F p, int32_t w, int32_t h) {
  return p.x >= 0.0f && p.y >= 0.0f && p.x < (float)w && p.y < (float)h;
}

ZRK_POINT_F segment_corner(const ZRKSYMBOLVERIFY_SEGMENT& s, const ZRKSYMBOLVERIFY_SEGMENT& t) {
  const float l1[3] = {s.a, s.b, s.c}, l2[3] = {t.a, t.b, t.c};
  return symverify_cross_lines(l1, l2);
}

// p (region) into a frame: m (p - origin) + (centre, centre).
ZRK_POINT_F into_frame(const float m[4], ZRK_POINT_F origin, float centre, ZRK_POINT_F p) {
  const float x = p.x - origin.x, y = p.y - origin.y;
  return ZRK_POINT_F{m[0] * x + m[1] * y + centre, m[2] * x + m[3] * y + centre};
}

// The inverse of a 2 x 2 matrix; false when it has none.
bool invert(const float m[4], float out[4]) {
  const float det = m[0] * m[3] - m[1] * m[2];
  if (!(fabsf(det) > 1e-6f)) return false;
  out[0] = m[3] / det;
  out[1] = -m[1] / det;
  out[2] = -m[2] / det;
  out[3] = m[0] / det;
  return true;
}

// Everything one call works with; it lives in the stage's frame.
struct Call {
  const ZRKSYMBOLVERIFY_MEASURE_CONTEXT* context;
  const uint8_t* region;
  const uint8_t* clean;  // the grey region the bilevel one was thresholded from
  int32_t clean_pitch;
  int32_t w, h;
  ZRK_SIZE size;
  ZRKSYMBOLVERIFY_MEASURE_LAYOUT l;
  int32_t capacity;  // records of each segment array (w + h)
  float aperture;
  float u;           // length unit, 1.25 apertures
  ZRK_POINT_F c0;    // the decoder's corner 0
};

// Search position and phase of the outward walk.
struct Walk {
  double half_w, half_h, step;  // step: U3
  int32_t r, c;
  int64_t kc = 0, kr = 0, ph = 0, k = 0;

  int32_t at(double half, int64_t sign) const {
    return symverify_rnd(half + (double)sign * (double)k * step) - 1;
  }
  void column_shift() {
    ++kc;
    ph = 0;
    k = (kc + 1) / 2;
    c = at(half_w, kc % 2 ? -1 : 1);
  }
  void row_shift() {
    ++kr;
    ph = 0;
    k = (kr + 1) / 2;
    r = at(half_h, kr % 2 ? -1 : 1);
  }
  void phase_move() {
    switch (ph % 4) {
      case 0:
        ++kc;
        ++kr;
        k = (kc + 1) / 2;
        r = at(half_h, -1);
        c = at(half_w, -1);
        break;
      case 1:
        r = at(half_h, -1);
        c = at(half_w, 1);
        break;
      case 2:
        r = at(half_h, 1);
        c = at(half_w, 1);
        break;
      default:
        r = at(half_h, 1);
        c = at(half_w, -1);
        break;
    }
    ++ph;
  }
};

// Searches outwards from the middle for an L whose corner lies within r0 of
// corner 0; true with the pair in the first records of blocks 2 and 3.
bool find_l(const Call& k, float r0) {
  const ZRKSYMBOLVERIFY_MEASURE_LAYOUT& l = k.l;
  const int32_t point_capacity = 2 * k.capacity;
  ZRKSYMBOLVERIFY_SEGMENT_LIST rows{0, k.capacity, l.row_segments};
  ZRKSYMBOLVERIFY_SEGMENT_LIST columns{0, k.capacity, l.column_segments};
  ZRKSYMBOLVERIFY_SEGMENT_LIST merged{0, k.capacity, l.merged_segments};
  ZRKSYMBOLVERIFY_SEGMENT_LIST first{0, k.capacity, l.row_segments};
  ZRKSYMBOLVERIFY_SEGMENT_LIST second{0, k.capacity, l.column_segments};

  Walk walk;
  walk.half_w = k.w / 2.0;
  walk.half_h = k.h / 2.0;
  // A step of 0 (apertures below 0.4 pixels) would never leave the middle.
  walk.step = 3.0 * symverify_rnd(1.25 * (double)k.aperture);
  if (walk.step == 0.0) walk.step = 1.0;
  walk.r = symverify_rnd(walk.half_h) - 1;
  walk.c = symverify_rnd(walk.half_w) - 1;
  const int32_t override_size = k.context->module_override;
  bool row_found = false, column_found = false;
  do {
    if (!row_found) rows.count = 0;
    if (!column_found) columns.count = 0;
    merged.count = 0;
    const ZRK_POINT seed{walk.c, walk.r};
    uint32_t found = 0;
    if (!row_found) {
      symverify_scan_row(l.boundary, k.region, l.marker_a, l.marker_b, k.w, k.size, k.u,
                         override_size, seed, l.points, point_capacity, &rows, &found);
      row_found = found != 0;
    }
    if (!column_found) {
      symverify_scan_column(l.boundary, k.region, l.marker_a, l.marker_b, k.w, k.size, k.u,
                            override_size, seed, l.points, point_capacity, &columns, &found);
      column_found = found != 0;
    }
    if (row_found && column_found) {
      uint32_t ok = 0;
      int32_t pairs = 0;
      symverify_merge_segments(&columns, &rows, k.u, 7.5f * k.aperture, 7.5f * k.aperture,
                               l.segment_flags, &merged, &ok);
      if (ok != 0)
        symverify_pair_segments(&merged, 11.25f * k.aperture, l.segment_flags, &first, &second,
                                &pairs, &ok);
      if (ok != 0 && pairs > 0) {
        pairs = std::min(pairs, k.capacity);
        // Nearest corner, the lower index on ties; a corner that is not
        // finite never wins.
        int32_t best = 0;
        float best_d = INFINITY;
        for (int32_t i = 0; i < pairs; ++i) {
          const float d = distance(segment_corner(first.items[i], second.items[i]), k.c0);
          if (d < best_d) {
            best_d = d;
            best = i;
          }
        }
        if (best_d <= r0) {
          first.items[0] = first.items[best];
          second.items[0] = second.items[best];
          return true;
        }
      }
      row_found = false;
      column_found = false;
      walk.phase_move();
    } else if (row_found) {
      walk.column_shift();
    } else if (column_found) {
      walk.row_shift();
    } else {
      walk.phase_move();
    }
  } while (walk.c > 0 && walk.c < k.w && walk.r > 0 && walk.r < k.h);
  return false;
}

// The traced lines run through the centres of the outermost set pixels (the
// boundary plane marks set pixels beside clear ones). Those centres lie from
// 0 to |a| + |b| inside the border of the set area, (|a| + |b|) / 2 on
// average: half a pixel across an axis-parallel edge, 0.71 at 45 degrees.
// The L's body lies on the side of s where the other edge runs; s, its line
// and end points, moves that far away from it.
void to_outer_border(ZRKSYMBOLVERIFY_SEGMENT* s, const ZRKSYMBOLVERIFY_SEGMENT& other) {
  const float n = sqrtf(s->a * s->a + s->b * s->b);
  const float fp = s->a * other.p.x + s->b * other.p.y + s->c;
  const float fq = s->a * other.q.x + s->b * other.q.y + s->c;
  const float body = fabsf(fp) >= fabsf(fq) ? fp : fq;
  if (!(n > 0.0f) || !isfinite(n) || !isfinite(body) || body == 0.0f) return;
  const float ux = s->a / n, uy = s->b / n;
  const float inset = 0.5f * (fabsf(ux) + fabsf(uy));
  const float t = body > 0.0f ? -inset : inset;  // along (ux, uy)
  s->c -= t * n;
  s->p.x += t * ux;
  s->p.y += t * uy;
  s->q.x += t * ux;
  s->q.y += t * uy;
}

// Moves s, a finder edge at the outer border of the set pixels, to where
// the grey region steps across it: the median over the lines across it, a
// pixel apart, of the step's distance (at most a pixel). m: module size.
void to_grey_border(const Call& k, ZRKSYMBOLVERIFY_SEGMENT* s,
                    const ZRKSYMBOLVERIFY_SEGMENT& other, float m) {
  const float n = sqrtf(s->a * s->a + s->b * s->b);
  const float fp = s->a * other.p.x + s->b * other.p.y + s->c;
  const float fq = s->a * other.q.x + s->b * other.q.y + s->c;
  const float body = fabsf(fp) >= fabsf(fq) ? fp : fq;
  const float len = distance(s->p, s->q);
  if (!(n > 0.0f) || !isfinite(n) || !isfinite(body) || body == 0.0f || !(len >= 1.0f) ||
      !isfinite(len))
    return;
  const float sign = body > 0.0f ? -1.0f : 1.0f;  // outwards
  const float ox = sign * s->a / n, oy = sign * s->b / n;
  const float dx = (s->q.x - s->p.x) / len, dy = (s->q.y - s->p.y) / len;
  const SYMVERIFY_GREY_VIEW grey{k.clean, k.clean_pitch, k.size, {0.0f, 0.0f}, 0.0f,
                                 {1, 0, 0, 1}, {1, 0, 0, 1}};
  float* steps = k.l.edge_distances;
  const int32_t capacity = 2 * std::max(k.w, k.h);
  int32_t count = 0;
  for (int32_t j = 0; j <= (int32_t)len && count < capacity; ++j) {
    const ZRK_POINT_F base = {s->p.x + (float)j * dx - 0.5f * ox,
                              s->p.y + (float)j * dy - 0.5f * oy};
    const float t = symverify_grey_step(&grey, grey.to_region_1, base, ZRK_POINT_F{ox, oy}, m);
    if (isfinite(t)) steps[count++] = t - 0.5f;
  }
  if (count <= 10) return;
  symverify_sort_floats(steps, (uint32_t)count);
  const float d = steps[count / 2];
  if (!(fabsf(d) <= 1.0f)) return;
  s->c -= sign * d * n;
  s->p.x += d * ox;
  s->p.y += d * oy;
  s->q.x += d * ox;
  s->q.y += d * oy;
}

// The side from c0 towards cq as a segment record.
void corner_edge(ZRK_POINT c0, ZRK_POINT cq, uint8_t side, ZRKSYMBOLVERIFY_SEGMENT* s) {
  memset(s, 0, sizeof(*s));
  s->side = side;
  s->p = to_float(c0);
  s->q = to_float(cq);
  if (c0.x == cq.x) {
    s->a = 1.0f;
    s->b = 0.0f;
    s->c = -(float)c0.x;
  } else {
    const float g = ((float)c0.y - (float)cq.y) / (((float)c0.x - (float)cq.x) + kEps);
    s->a = g;
    s->b = -1.0f;
    s->c = (float)c0.y - g * (float)c0.x;
  }
}

// What the timing borders hand on to the candidate. The estimate makes both
// frames whenever the corner lies on the region, a border found or not (the
// far edges then measure from the corners); off the region nothing is
// measured, so the identity defaults only keep the record defined.
struct Frames {
  float m1[4] = {1, 0, 0, 1};
  float m2[4] = {1, 0, 0, 1};
  ZRK_POINT_F corner{0, 0};
  float line_1[3] = {0, 0, 0};
  float line_2[3] = {0, 0, 0};
  ZRKSYMBOLVERIFY_TIMING_ROW row_1{};
  ZRKSYMBOLVERIFY_TIMING_ROW row_2{};
  int32_t count = 0;
};

// Decodes the 0/1 copy in block 7 from the measured corners (or, in
// module-size mode, from the mapped centres); the driver's mirror 2 tries
// both orientations.
uint32_t decode(const Call& k, const ZRKSYMBOLVERIFY_MEASURE_INPUT& in,
                const ZRK_POINT_F corners[4], int32_t modules, uint32_t* codeword_map,
                ZRKSYMBOLVERIFY_MEASURE_OUTPUT* out) {
  const float block[8] = {corners[1].x, corners[1].y, corners[0].x, corners[0].y,
                          corners[3].x, corners[3].y, corners[2].x, corners[2].y};
  const int32_t size_index = (modules - 8) / 2;
  out->size_index = size_index;
  ZRKSYMBOLVERIFY_DM_RESULT result;
  uint8_t* text = out->decode.text;
  auto run = [&](uint32_t mirror) {
    memset(&result, 0, sizeof(result));
    result.text = text;
    ZRKSYMBOLVERIFY_DM_PARAM param{(uint32_t)size_index, mirror};
    uint8_t* work = static_cast<uint8_t*>(k.l.decode_work);
    if (in.module_size_mode != 0)
      return symverify_dm_decode_grid(k.l.marker_a, k.size, block, &out->centres[0].x, &result,
                                      codeword_map, &param, work);
    return symverify_dm_decode(k.l.marker_a, k.size, block, &result, codeword_map, &param, work);
  };
  uint32_t used = in.mirror == 2 ? 0u : (uint32_t)in.mirror;
  uint32_t status = run(used);
  if (in.mirror == 2 && !(result.decoded > 0)) status = run(used = 1);
  if (status != ZRK_OK) {
    out->decode.decoded = 0;
    out->status = ZRKSYMBOLVERIFY_MEASURE_LOCATED;
    out->mirror_used = -1;
    return status;
  }
  out->decode = result;
  if (result.decoded > 0) {
    out->status = ZRKSYMBOLVERIFY_MEASURE_DECODED;
    out->mirror_used = (int32_t)used;
  } else {
    out->status = ZRKSYMBOLVERIFY_MEASURE_LOCATED;
    out->mirror_used = -1;
  }
  return status;
}

// Far edges, grid, mapping and decoding of the one candidate; the corners
// are left in corners. Returns the decode stage's status (0 when it did not
// run); out->status stays NOT_LOCATED when the candidate fails before it.
uint32_t measure_candidate(const Call& k, ZRKSYMBOLVERIFY_MEASURE_INPUT* in, const Frames& f,
                           const ZRKSYMBOLVERIFY_REGION_SET* regions, uint8_t* valid,
                           uint32_t* codeword_map, ZRKSYMBOLVERIFY_MEASURE_OUTPUT* out,
                           ZRK_POINT_F corners[4]) {
  const ZRKSYMBOLVERIFY_MEASURE_LAYOUT& l = k.l;
  const int32_t n = in->modules;
  const int32_t m = std::max(k.w, k.h);
  const float mf = (float)m;
  const ZRK_SIZE planes{2 * m, 2 * m};
  const ZRK_POINT centre{m, m};
  const ZRK_POINT* p = in->corners;
  const int32_t valid_rows = f.count > 0 ? 1 : 0;

  in->candidate_index = 0;
  float far_1[3] = {0, 0, 0}, far_2[3] = {0, 0, 0};
  float t12[4] = {1, 0, 0, 1}, t21[4] = {1, 0, 0, 1};
  int32_t success = 0, shift_1 = 0, shift_2 = 0;
  corners[0] = f.corner;
  // The planes hold the region turned about the corner rounded to the
  // pixel, so their grid maps back about that point.
  const ZRK_POINT_F rounded = {(float)symverify_rnd(f.corner.x), (float)symverify_rnd(f.corner.y)};
  SYMVERIFY_GREY_VIEW grey{k.clean, k.clean_pitch, k.size, rounded, mf, {}, {}};
  const bool use_grey = in->module_size_mode == 0 && k.clean_pitch >= k.w &&
                        invert(f.m1, grey.to_region_1) && invert(f.m2, grey.to_region_2);
  symverify_measure_far_edges(
      l.rotated_1, l.rotated_2, planes.width, planes, centre, f.corner, n,
      distance(to_float(p[2]), to_float(p[1])), distance(to_float(p[2]), to_float(p[3])), p, f.m1,
      f.m2, f.line_1, f.line_2, in->module_size_mode, &f.row_1, &f.row_2, valid_rows, far_1, far_2,
      t12, t21, &success, corners, &l, use_grey ? &grey : nullptr, &shift_2, &shift_1);
  if (success == 0) return ZRK_OK;

  const ZRK_POINT_F track[4] = {
      into_frame(f.m2, f.corner, mf, corners[2]), into_frame(f.m2, f.corner, mf, corners[3]),
      into_frame(f.m1, f.corner, mf, corners[2]), into_frame(f.m1, f.corner, mf, corners[1])};
  const float length_1 = distance(corners[2], corners[3]);
  const float length_2 = distance(corners[2], corners[1]);
  int32_t found = 0, result = 0;
  ZRK_POINT_F origin = f.corner;
  if (in->module_size_mode == 0) {
    // The finder corner itself lies where each turn carries the corner's
    // fraction of a pixel.
    origin = rounded;
    const float dx = f.corner.x - origin.x, dy = f.corner.y - origin.y;
    const ZRK_POINT_F at_1 = {f.m1[0] * dx + f.m1[1] * dy + mf, f.m1[2] * dx + f.m1[3] * dy + mf};
    const ZRK_POINT_F at_2 = {f.m2[0] * dx + f.m2[1] * dy + mf, f.m2[2] * dx + f.m2[3] * dy + mf};
    symverify_timing_grid_runs(l.rotated_1, l.rotated_2, planes.width, planes, centre, at_1, at_2,
                               length_1, length_2, n, f.line_1, f.line_2, far_1, far_2, t12, t21,
                               track, &l, k.size, use_grey ? &grey : nullptr, &found, &result);
  } else {
    float t1[3] = {far_1[0], far_1[1], far_1[2]}, t2[3] = {far_2[0], far_2[1], far_2[2]};
    float mean_pitch = 0.0f;
    symverify_timing_grid_regions(l.rotated_1, l.rotated_2, planes.width, planes, centre,
                                  length_1, length_2, n, in->candidate_index, f.m2, f.m1,
                                  f.corner, f.line_1, f.line_2, t1, t2, shift_2, shift_1, t12,
                                  t21, track, regions, &l, k.size, &found, &mean_pitch, &result);
  }
  // The caller's centre and validity arrays are sized for N.
  if (result < 1 || found < 2 || found > n) return ZRK_OK;

  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t x = symverify_rnd(corners[i].x), y = symverify_rnd(corners[i].y);
    x0 = i == 0 ? x : std::min(x0, x);
    x1 = i == 0 ? x : std::max(x1, x);
    y0 = i == 0 ? y : std::min(y0, y);
    y1 = i == 0 ? y : std::max(y1, y);
  }
  if (!(1 <= x0 && x0 < x1 && x1 < k.w && 1 <= y0 && y0 < y1 && y1 < k.h)) return ZRK_OK;

  float inverse[4] = {f.m2[0], f.m2[1], f.m2[2], f.m2[3]};
  symverify_map_grid_points(found + 2, centre, origin, k.size, inverse, l.grid, out->centres,
                            valid, l.pivots);
  return decode(k, *in, corners, found, codeword_map, out);
}

}  // namespace

extern "C" int32_t symverify_proc2_measure(const uint8_t* clean, uint32_t clean_pitch,
                                           const uint8_t* region, uint32_t stride, ZRK_SIZE size,
                                           const ZRKSYMBOLVERIFY_REGION_SET* regions,
                                           uint8_t* valid, uint32_t* codeword_map,
                                           ZRKSYMBOLVERIFY_MEASURE_OUTPUT* out,
                                           ZRKSYMBOLVERIFY_MEASURE_INPUT* in, uint8_t* work,
                                           const void* extra) {
  (void)extra;
  if (clean == nullptr || region == nullptr || valid == nullptr || codeword_map == nullptr ||
      out == nullptr || out->centres == nullptr || in == nullptr || work == nullptr)
    return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  // Every work plane has row stride w.
  if ((int64_t)stride != size.width) return ZRK_ERR_PLANE_PITCH;
  if (in->modules < 2 || in->modules > SYMVERIFY_GRID_MAX_MODULES) return ZRK_ERR_PARAM;

  Call k;
  symverify_measure_layout(size, &k.l, work, nullptr);
  out->status = ZRKSYMBOLVERIFY_MEASURE_NOT_LOCATED;
  out->mirror_used = -1;
  out->decode.decoded = 0;
  out->modules = in->modules;
  out->size_index = in->size_index;
  const ZRKSYMBOLVERIFY_MEASURE_CONTEXT context{in->module_size_mode == 1 ? in->module_size : 0,
                                                1.0f};
  k.context = &context;
  k.region = region;
  k.clean = clean;
  k.clean_pitch = (int32_t)std::min<uint32_t>(clean_pitch, INT32_MAX);
  k.w = size.width;
  k.h = size.height;
  k.size = size;
  const int64_t records = (int64_t)size.width + size.height;
  k.capacity = (int32_t)std::min<int64_t>(records, INT32_MAX / 2);
  k.aperture = in->aperture_factor * in->aperture_scale;
  k.u = 1.25f * k.aperture;
  const ZRK_POINT* c = in->corners;
  k.c0 = to_float(c[0]);
  symverify_mark_boundary(region, k.l.boundary, k.w, size);

  float perimeter = 0.0f;
  for (int32_t i = 0; i < 4; ++i) perimeter += distance(to_float(c[i]), to_float(c[(i + 1) % 4]));
  const bool located = find_l(k, perimeter / 16.0f) &&
                       inside(segment_corner(k.l.row_segments[0], k.l.column_segments[0]), k.w,
                              k.h);
  if (located) {
    const ZRKSYMBOLVERIFY_SEGMENT row = k.l.row_segments[0];
    to_outer_border(&k.l.row_segments[0], k.l.column_segments[0]);
    to_outer_border(&k.l.column_segments[0], row);
    if (in->module_size_mode == 0 && k.clean_pitch >= k.w) {
      const float m = perimeter / (4.0f * (float)in->modules);
      const ZRKSYMBOLVERIFY_SEGMENT column = k.l.column_segments[0];
      to_grey_border(k, &k.l.row_segments[0], column, m);
      to_grey_border(k, &k.l.column_segments[0], row, m);
    }
  } else {
    corner_edge(c[0], c[3], 0x00, &k.l.row_segments[0]);
    corner_edge(c[0], c[1], 0xFF, &k.l.column_segments[0]);
  }

  Frames f;
  f.corner = segment_corner(k.l.row_segments[0], k.l.column_segments[0]);
  symverify_find_timing_borders(
      region, k.w, size, distance(to_float(c[2]), to_float(c[1])),
      distance(to_float(c[2]), to_float(c[3])), in->modules,
      (float)symverify_rnd(7.5 * (double)k.aperture), context.module_override,
      &k.l.row_segments[0], &k.l.column_segments[0], f.m1, f.m2, &f.corner, f.line_1, f.line_2,
      &f.row_1, &f.row_2, &f.count, &k.l);

  const size_t pixels = (size_t)size.width * (size_t)size.height;
  for (size_t i = 0; i < pixels; ++i) k.l.marker_a[i] = region[i] == 255 ? 1 : 0;

  uint32_t status = ZRK_OK;
  ZRK_POINT_F corners[4];
  // A corner off the region leaves the turned planes unmade: nothing to measure.
  if (inside(f.corner, k.w, k.h))
    status = measure_candidate(k, in, f, regions, valid, codeword_map, out, corners);
  if (out->status < ZRKSYMBOLVERIFY_MEASURE_LOCATED)
    out->decode.decoded = 0;
  else
    for (int32_t i = 0; i < 4; ++i) out->corners[i] = corners[i];
  out->modules = in->modules;
  return (int32_t)status;
}
