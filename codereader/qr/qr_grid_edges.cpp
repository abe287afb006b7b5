#include "codereader/qr/qr_grid_edges.h"

#include <limits.h>
#include <math.h>

#include <cstdlib>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/code2d/code2d_segment.h"
#include "codereader/qr/qr_finder_types.h"
#include "codereader/qr/qr_grid_family2.h"
#include "codereader/qr/qr_grid_map.h"

namespace {

struct Traces {
  uint32_t entry, end;
};

int32_t bits64(int64_t v) {
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  int32_t n = 0;
  while (m != 0) {
    ++n;
    m >>= 1;
  }
  return n;
}

int64_t side(const QrLine& l, int32_t x, int32_t y) {
  return int64_t{l.a} * x + int64_t{l.b} * y + l.c;
}

void orient(QrLine* l, int32_t x, int32_t y) {
  if (side(*l, x, y) < 0) {
    l->a = -l->a;
    l->b = -l->b;
    l->c = -l->c;
  }
}

void fit(QrLine* line, const int32_t* pts, int32_t n, int32_t res) {
  int32_t l[3];
  code2d_fit_line_points(pts, n, res, l, nullptr);
  *line = {l[0], l[1], l[2]};
}

// Appends f's class-e inliers (or one point a module off its origin) to pts.
void add_finder_points(int32_t* pts, int32_t* n, int32_t cap, const QrAffine* frame,
                       const QrFinder* f, int32_t e) {
  if (f->ninliers[e] > 0) {
    for (int32_t i = 0; i < f->ninliers[e] && *n < cap; ++i) {
      pts[2 * *n] = f->edge_pts[e][i].x;
      pts[2 * *n + 1] = f->edge_pts[e][i].y;
      ++*n;
    }
    return;
  }
  if (*n >= cap) return;
  int32_t o[2] = {f->o[0], f->o[1]};
  o[e >> 1] += f->size[e >> 1] * (2 * (e & 1) - 1);
  const Code2dPoint p = qr_affine_forward(frame, o[0], o[1]);
  pts[2 * *n] = p.x;
  pts[2 * *n + 1] = p.y;
  ++*n;
}

void fit_pair(QrLine* line, const QrAffine* frame, const QrFinder* f0, const QrFinder* f1,
              int32_t e, QrLocateWork* work, const Traces& tr, CodeRecgTraceWord* trace) {
  code2d_trace(trace, tr.entry);
  int32_t* pts = reinterpret_cast<int32_t*>(work->buffer[2]);
  int32_t n = 0;
  add_finder_points(pts, &n, work->points, frame, f0, e);
  add_finder_points(pts, &n, work->points, frame, f1, e);
  fit(line, pts, n, frame->res);
  orient(line, f0->center->x, f0->center->y);
  code2d_trace(trace, tr.end);
}

void fit_edge(QrLine* line, const QrFinder* f, int32_t e, int32_t res, QrLocateWork* work,
              int32_t* status, const Traces& tr, CodeRecgTraceWord* trace) {
  code2d_trace(trace, tr.entry);
  const int32_t n = f->ninliers[e] < work->points ? f->ninliers[e] : work->points;
  if (n < 2) {
    *status = -1;
    code2d_trace(trace, tr.end);
    return;
  }
  int32_t* pts = reinterpret_cast<int32_t*>(work->buffer[3]);
  for (int32_t i = 0; i < n; ++i) {
    pts[2 * i] = f->edge_pts[e][i].x;
    pts[2 * i + 1] = f->edge_pts[e][i].y;
  }
  fit(line, pts, n, res);
  orient(line, f->center->x, f->center->y);
  *status = 0;
  code2d_trace(trace, tr.end);
}

void line_step(const QrAffine* f, const QrLine* l, int32_t k, int32_t s, int32_t* result,
               int32_t* status, const Traces& tr, CodeRecgTraceWord* trace) {
  code2d_trace(trace, tr.entry);
  *status = -1;
  int64_t n = int64_t{f->fwd[0][k]} * l->a + int64_t{f->fwd[1][k]} * l->b;
  int64_t d = int64_t{f->fwd[0][1 - k]} * l->a + int64_t{f->fwd[1][1 - k]} * l->b;
  if (d < 0) {
    n = -n;
    d = -d;
  }
  const int32_t shift = bits64(s) + bits64(n) - 29 > 0 ? bits64(s) + bits64(n) - 29 : 0;
  const int64_t half = (int64_t{1} << shift) >> 1;
  n = (n + half) >> shift;
  d = (d + half) >> shift;
  if ((n < 0 ? -n : n) >= d) {
    code2d_trace(trace, tr.end);
    return;
  }
  const int64_t r = code2d_round_div64(-(int64_t{s} * n), d);
  if ((r < 0 ? -r : r) >= s) {
    code2d_trace(trace, tr.end);
    return;
  }
  *result = static_cast<int32_t>(r);
  *status = 0;
  code2d_trace(trace, tr.end);
}

int32_t iabs_max(int32_t a, int32_t b) {
  const int64_t x = a < 0 ? -int64_t{a} : a, y = b < 0 ? -int64_t{b} : b;
  const int64_t m = x > y ? x : y;
  return m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m);
}

bool corner_ok(Code2dPoint p, int32_t w, int32_t h) {
  return int64_t{p.x} >= -4 * int64_t{w} && int64_t{p.x} < 8 * int64_t{w} &&
         int64_t{p.y} >= -4 * int64_t{h} && int64_t{p.y} < 8 * int64_t{h};
}

struct Walk {
  int64_t x, y;       // frame arithmetic position (res + 2 fraction bits over pixels)
  int64_t dxi, dyi;   // per step
  int64_t dxj, dyj;   // half crossing segment
};

// One crossing attempt; 0 with the point written, else the quick check's result.
int32_t crossing(const QrPlane* pl, const Walk& w, int32_t shift, Code2dPoint* out) {
  QrCrossingSegment seg{static_cast<int32_t>((w.x + w.dxj) >> shift),
                        static_cast<int32_t>((w.y + w.dyj) >> shift),
                        static_cast<int32_t>((w.x - w.dxj) >> shift),
                        static_cast<int32_t>((w.y - w.dyj) >> shift), 0};
  int32_t ret = qr_crossing_quick_check(pl, &seg, 1);
  if (ret == 0) {
    const QrAlignImage img{pl->pixels, pl->width, pl->height, pl->stride};
    qr_locate_crossing(&img, &seg, out, &ret);
  }
  return ret;
}

void set_walk(Walk* w, const QrAffine* f, int64_t u, int64_t v) {
  const int64_t ox = (int64_t{f->x0} << f->res) + (int64_t{1} << (f->res - 1));
  const int64_t oy = (int64_t{f->y0} << f->res) + (int64_t{1} << (f->res - 1));
  w->x = f->fwd[0][0] * u + f->fwd[0][1] * v + ox;
  w->y = f->fwd[1][0] * u + f->fwd[1][1] * v + oy;
}

// Steps 1 to 12: edge lines, walks, corners. Returns 0 or -1.
int32_t fit_edges(QrFinder* const fs[3], Code2dPoint p[4], const QrAffine* f, QrRandomState* rng,
                  const QrPlane* pl, QrLocateWork* work, int32_t* nr_out, int32_t* nb_out,
                  bool second) {
  QrFinder* ul = fs[0];
  QrFinder* ur = fs[1];
  QrFinder* dl = fs[2];
  const Traces cons = second ? Traces{137130, 137168} : Traces{136205, 136276};
  const Traces pair = second ? Traces{137174, 137214} : Traces{136291, 136330};
  const Traces edge = second ? Traces{137240, 137260} : Traces{136378, 136390};
  const Traces step = second ? Traces{137270, 137280} : Traces{136420, 136440};
  auto consensus = [&](QrFinder* x, int32_t e) {
    if (second) qr_edge_consensus_b(x, f, rng, e, nullptr);
    else qr_edge_consensus(x, f, rng, e, nullptr);
  };
  (void)cons;
  QrLine L[4];
  consensus(ul, 0);
  consensus(dl, 0);
  fit_pair(&L[0], f, ul, dl, 0, work, pair, nullptr);
  if (side(L[0], dl->center->x, dl->center->y) < 0 || side(L[0], ur->center->x, ur->center->y) < 0)
    return -1;
  consensus(ul, 2);
  consensus(ur, 2);
  fit_pair(&L[2], f, ul, ur, 2, work, pair, nullptr);
  if (side(L[2], dl->center->x, dl->center->y) < 0 || side(L[2], ur->center->x, ur->center->y) < 0)
    return -1;

  int32_t drv = ur->size[1] >> 1, dru = 0, st = 0;
  consensus(ur, 1);
  fit_edge(&L[1], ur, 1, f->res, work, &st, edge, nullptr);
  if (st == 0) {
    if (side(L[1], ul->center->x, ul->center->y) < 0 || side(L[1], dl->center->x, dl->center->y) < 0)
      return -1;
    line_step(f, &L[1], 1, drv, &dru, &st, step, nullptr);
    if (st != 0) return -1;
  }
  int64_t ru = int64_t{ur->o[0]} + 3 * int64_t{ur->size[0]} - 2 * int64_t{dru};
  int64_t rv = int64_t{ur->o[1]} - 2 * int64_t{drv};

  int32_t dbu = dl->size[0] >> 1, dbv = 0;
  consensus(dl, 3);
  fit_edge(&L[3], dl, 3, f->res, work, &st, edge, nullptr);
  if (st == 0) {
    if (side(L[3], ul->center->x, ul->center->y) < 0 || side(L[3], ur->center->x, ur->center->y) < 0)
      return -1;
    line_step(f, &L[3], 0, dbu, &dbv, &st, step, nullptr);
    if (st != 0) return -1;
  }
  int64_t bu = int64_t{dl->o[0]} - 2 * int64_t{dbu};
  int64_t bv = int64_t{dl->o[1]} + 3 * int64_t{dl->size[1]} - 2 * int64_t{dbv};

  const int32_t cap = work->points;
  int32_t* R = reinterpret_cast<int32_t*>(work->buffer[0]);
  int32_t* B = reinterpret_cast<int32_t*>(work->buffer[1]);
  int32_t nr = 0, nb = 0;
  for (int32_t i = 0; i < ur->ninliers[1] && nr < cap; ++i, ++nr) {
    R[2 * nr] = ur->edge_pts[1][i].x;
    R[2 * nr + 1] = ur->edge_pts[1][i].y;
  }
  for (int32_t i = 0; i < dl->ninliers[3] && nb < cap; ++i, ++nb) {
    B[2 * nb] = dl->edge_pts[3][i].x;
    B[2 * nb + 1] = dl->edge_pts[3][i].y;
  }
  int32_t rlastfit = nr, blastfit = nb;

  Walk rw, bw;
  const int32_t shift = f->res + 2;
  auto right_steps = [&]() {
    rw.dxi = int64_t{f->fwd[0][0]} * dru + int64_t{f->fwd[0][1]} * drv;
    rw.dyi = int64_t{f->fwd[1][0]} * dru + int64_t{f->fwd[1][1]} * drv;
  };
  auto bottom_steps = [&]() {
    bw.dxi = int64_t{f->fwd[0][0]} * dbu + int64_t{f->fwd[0][1]} * dbv;
    bw.dyi = int64_t{f->fwd[1][0]} * dbu + int64_t{f->fwd[1][1]} * dbv;
  };
  set_walk(&rw, f, ru, rv);
  right_steps();
  rw.dxj = int64_t{f->fwd[0][0]} * ur->size[0];
  rw.dyj = int64_t{f->fwd[1][0]} * ur->size[0];
  set_walk(&bw, f, bu, bv);
  bottom_steps();
  bw.dxj = int64_t{f->fwd[0][1]} * dl->size[1];
  bw.dyj = int64_t{f->fwd[1][1]} * dl->size[1];
  int64_t nrempty = 0, nbempty = 0;
  for (;;) {
    const int64_t rlimit = bv < ((dl->o[1] + bv) >> 1) ? bv : ((dl->o[1] + bv) >> 1);
    const int64_t blimit = ru < ((ur->o[0] + ru) >> 1) ? ru : ((ur->o[0] + ru) >> 1);
    // A full point list ends its walk; so does a step that cannot advance.
    const bool rdone = rv >= rlimit || nrempty > 14 || nr >= cap || drv <= 0;
    const bool bdone = bu >= blimit || nbempty > 14 || nb >= cap || dbu <= 0;
    if (!rdone && (bdone || rv < bu)) {
      Code2dPoint q{};
      const int32_t ret = crossing(pl, rw, shift, &q);
      if (ret < 0) nrempty += 1;
      if (ret > 0) nrempty = 0;
      if (ret == 0) {
        R[2 * nr] = q.x;
        R[2 * nr + 1] = q.y;
        Code2dPoint fq;
        code2d_affine_point(&fq, f, q.x, q.y);
        ru = (ru + fq.x) >> 1;
        if (fq.y + int64_t{drv} > rv) rv = (rv + fq.y) >> 1;
        set_walk(&rw, f, ru, rv);
        ++nr;
        if (nr > (rlastfit + (rlastfit >> 2) > 1 ? rlastfit + (rlastfit >> 2) : 1)) {
          fit(&L[1], R, nr, f->res);
          orient(&L[1], ul->center->x, ul->center->y);
          int32_t r = 0;
          line_step(f, &L[1], 1, drv, &r, &st, step, nullptr);
          if (st == 0) {
            dru = r;
            right_steps();
          }
          rlastfit = nr;
        }
      }
      ru += dru;
      if (rv > INT32_MAX - drv) nrempty = INT32_MAX;
      else rv += drv;
      rw.x += rw.dxi;
      rw.y += rw.dyi;
    } else if (!bdone) {
      Code2dPoint q{};
      const int32_t ret = crossing(pl, bw, shift, &q);
      if (ret < 0) nbempty += 1;
      else nbempty = 0;
      if (ret == 0) {
        B[2 * nb] = q.x;
        B[2 * nb + 1] = q.y;
        Code2dPoint fq;
        code2d_affine_point(&fq, f, q.x, q.y);
        if (fq.x + int64_t{dbu} > bu) bu = (bu + fq.x) >> 1;
        bv = (bv + fq.y) >> 1;
        set_walk(&bw, f, bu, bv);
        ++nb;
        if (nb > (blastfit + (blastfit >> 2) > 1 ? blastfit + (blastfit >> 2) : 1)) {
          fit(&L[3], B, nb, f->res);
          orient(&L[3], ul->center->x, ul->center->y);
          int32_t r = 0;
          line_step(f, &L[3], 0, dbu, &r, &st, step, nullptr);
          if (st == 0) {
            dbv = r;
            bottom_steps();
          }
          blastfit = nb;
        }
      }
      if (bu > INT32_MAX - dbu) nbempty = INT32_MAX;
      else bu += dbu;
      bv += dbv;
      bw.x += bw.dxi;
      bw.y += bw.dyi;
    } else {
      break;
    }
  }
  // Without two crossings the line runs parallel to the frame axis through the edge.
  auto axis_line = [&](QrLine* l, Code2dPoint q, int32_t da, int32_t db) {
    const uint32_t m = static_cast<uint32_t>(iabs_max(f->fwd[0][1], f->fwd[1][1]));
    const int32_t s = static_cast<int32_t>(code2d_bit_length(m)) - ((f->res + 1) >> 1);
    const int32_t sh = s > 0 ? s : 0;
    const int32_t half = (1 << sh) >> 1;
    l->a = (da + half) >> sh;
    l->b = (half - db) >> sh;
    l->c = static_cast<int32_t>(-(int64_t{l->a} * q.x + int64_t{l->b} * q.y));
  };
  if (nr >= 2) {
    fit(&L[1], R, nr, f->res);
  } else {
    axis_line(&L[1], qr_affine_forward(f, ur->o[0] + 3 * ur->size[0], ur->o[1]), f->fwd[1][1],
              f->fwd[0][1]);
  }
  if (nb >= 2) {
    fit(&L[3], B, nb, f->res);
  } else {
    axis_line(&L[3], qr_affine_forward(f, dl->o[0], dl->o[1] + 3 * dl->size[1]), f->fwd[1][0],
              f->fwd[0][0]);
  }
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t l1[3] = {L[i & 1].a, L[i & 1].b, L[i & 1].c};
    const int32_t l2[3] = {L[2 + (i >> 1)].a, L[2 + (i >> 1)].b, L[2 + (i >> 1)].c};
    int32_t s = 0;
    code2d_line_intersection(l1, l2, &p[i], &s);
    if (s != 0 || !corner_ok(p[i], pl->width, pl->height)) return -1;
  }
  *nr_out = nr;
  *nb_out = nb;
  return 0;
}

// The fourth corner from the bottom-right alignment pattern at (dim - 7, dim - 7).
bool corner_from_alignment(Code2dPoint p[5], int32_t dim, const QrPlane* pl, QrLocateWork* work,
                           Code2dPoint* out) {
  const Code2dPoint mq[4] = {{0, 0}, {dim - 1, 0}, {0, dim - 1}, {dim - 1, dim - 1}};
  QrRegionTransform cell;
  qr_mapping_from_points(&cell, mq, p);
  QrAlignWork aw;
  qr_locate_align_work(work, {pl->width, pl->height}, &aw);
  const QrAlignImage img{pl->pixels, pl->width, pl->height, pl->stride};
  Code2dPoint A{};
  int32_t found = -1;
  qr_find_alignment_pattern(&img, {dim - 7, dim - 7}, 4, &cell, &A, nullptr, &aw, &found, nullptr);
  if (found < 0) return false;
  p[4] = {A.x >> 2, A.y >> 2};
  const int64_t c21 = int64_t{p[2].x} * p[1].y - int64_t{p[2].y} * p[1].x;
  const int64_t dx21 = int64_t{p[2].x} - p[1].x, dy21 = int64_t{p[2].y} - p[1].y;
  // 64 bits: at 177 modules the 32-bit divisor would overflow.
  const int64_t w = (dim - 7) * c21 + (dim - 13) * (p[0].x * dy21 - p[0].y * dx21) +
                    6 * (A.x * dy21 - A.y * dx21);
  const int64_t tx = (dim - 7) * p[0].x * (A.x * dy21) + (dim - 13) * A.x * (c21 - p[0].y * dx21) +
                     6 * p[0].x * (c21 - A.y * dx21);
  const int64_t ty = (dim - 7) * p[0].y * (-A.y * dx21) + (dim - 13) * A.y * (c21 + p[0].x * dy21) +
                     6 * p[0].y * (c21 + A.x * dy21);
  const int64_t m = w < 0 ? -1 : 0;
  const int64_t aw64 = w < 0 ? -w : w;
  out->x = static_cast<int32_t>(code2d_round_div64((tx + m) ^ m, aw64));
  out->y = static_cast<int32_t>(code2d_round_div64((ty + m) ^ m, aw64));
  return true;
}

// Light-line scan of the first plane through the frame.
bool scan(const QrPlane* pl, const QrAffine* f, int32_t angle, int32_t length, Code2dPoint start,
          int32_t du, int32_t dv, QrLocateWork* work, int32_t* hit_angle, Code2dPoint* hit) {
  const Code2dScanRecord rec{angle, length, start, du, dv};
  int32_t* counts = reinterpret_cast<int32_t*>(work->buffer[9]);
  return code2d_scan_light_line(pl->pixels, pl->stride, {pl->width, pl->height}, &rec, f, counts,
                                hit_angle, hit, nullptr) == 1;
}

Code2dPoint mid(Code2dPoint a, Code2dPoint b) { return {(a.x + b.x) >> 1, (a.y + b.y) >> 1}; }

int32_t edge_angle(Code2dPoint a, Code2dPoint b) {
  if (b.x == a.x) return 90;
  const float t = static_cast<float>(b.y - a.y) / static_cast<float>(b.x - a.x);
  return static_cast<int32_t>(atanf(t) * 57.29577951308232f);
}

int32_t scan_length(Code2dPoint a, Code2dPoint b) {
  const int64_t dx = int64_t{a.x} - b.x, dy = int64_t{a.y} - b.y;
  const int32_t l = static_cast<int32_t>(0.9 * sqrt(static_cast<double>((dx * dx + dy * dy) >> 4)));
  return l < 50 ? 50 : l > 400 ? 400 : l;
}

void angle_line(int32_t angle, Code2dPoint p, int32_t l[3]) {
  const float t = static_cast<float>(angle) * 3.14159265358979323846f / 180.0f;
  l[0] = static_cast<int32_t>(-sinf(t) * 1024.0f);
  l[1] = static_cast<int32_t>(cosf(t) * 1024.0f);
  l[2] = static_cast<int32_t>(-(int64_t{l[0]} * p.x + int64_t{l[1]} * p.y));
}

Code2dPoint frame_shift(const QrAffine* f, Code2dPoint p, int32_t du, int32_t dv) {
  Code2dPoint q;
  code2d_affine_point(&q, f, p.x, p.y);
  return qr_affine_forward(f, q.x + du, q.y + dv);
}

// Writes the last trace value of a routine on every way out.
struct TraceEnd {
  CodeRecgTraceWord* trace;
  uint32_t value;
  ~TraceEnd() { code2d_trace(trace, value); }
};

QrPlane first_plane(const QrLocateImage* image) {
  return {image->plane, image->stride, image->width, image->height};
}

}  // namespace

void qr_corner_from_scans(const QrLocateImage* image, const QrFinder* ul, const QrFinder* ur,
                          const QrFinder* dl, Code2dPoint p[5], const QrAffine* f,
                          QrLocateWork* work, CodeRecgTraceWord* trace) {
  (void)ul;
  code2d_trace(trace, 136808);
  const TraceEnd end{trace, 136882};
  const QrPlane plane = first_plane(image);
  const QrPlane* pl = &plane;
  const Code2dPoint m13 = mid(p[1], p[3]), m23 = mid(p[2], p[3]);
  const int32_t tr = edge_angle(p[1], p[3]), tb = edge_angle(p[2], p[3]);
  const int32_t lr = scan_length(p[1], p[3]), lb = scan_length(p[2], p[3]);
  int32_t ar = 0, ab = 0, a1 = 0, a2 = 0;
  Code2dPoint hr{}, hb{}, h1{}, h2{};
  if (!scan(pl, f, tr, lr, m13, ur->size[0] >> 3, 0, work, &ar, &hr)) return;
  if (scan(pl, f, tr, lr >> 1, mid(p[1], m13), ur->size[0] >> 3, 0, work, &a1, &h1) &&
      scan(pl, f, tr, lr >> 1, mid(p[3], m13), ur->size[0] >> 3, 0, work, &a2, &h2))
    ar = code2d_angle_consensus3(ar, a1, a2);
  if (!scan(pl, f, tb, lb, m23, 0, dl->size[1] >> 3, work, &ab, &hb)) return;
  if (scan(pl, f, tb, lb >> 1, mid(p[2], m23), 0, dl->size[1] >> 3, work, &a1, &h1) &&
      scan(pl, f, tb, lb >> 1, mid(p[3], m23), 0, dl->size[1] >> 3, work, &a2, &h2))
    ab = code2d_angle_consensus3(ab, a1, a2);
  const Code2dPoint hr2 = frame_shift(f, hr, static_cast<int32_t>(-0.75 * ur->size[0]), 0);
  const Code2dPoint hb2 = frame_shift(f, hb, 0, static_cast<int32_t>(-0.75 * dl->size[1]));
  int32_t l1[3], l2[3], st = 0;
  angle_line(ar, hr2, l1);
  angle_line(ab, hb2, l2);
  Code2dPoint q{};
  code2d_line_intersection(l1, l2, &q, &st);
  if (st == 0) p[3] = q;
}

namespace {

constexpr int32_t kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                       {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

}  // namespace

void qr_refine_corner_scan(const QrLocateImage* image, const QrFinder* ul, const QrFinder* ur,
                           const QrFinder* dl, const Code2dPoint p[5], Code2dPoint* P,
                           const QrAffine* f, QrLocateWork* work, int32_t* flag,
                           CodeRecgTraceWord* trace) {
  (void)ul;
  code2d_trace(trace, 136936);
  const TraceEnd end{trace, 136966};
  *flag = -1;
  const QrPlane plane = first_plane(image);
  const QrPlane* pl = &plane;
  const int32_t px = P->x >> 2, py = P->y >> 2;
  auto in = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < pl->width && y < pl->height; };
  const int32_t g = in(px, py) ? pl->pixels[int64_t{py} * pl->stride + px] : 0;
  bool flat = true;
  for (const auto& d : kNeighbours) {
    const int32_t x = px + d[0], y = py + d[1];
    if (!in(x, y)) {
      flat = false;
      break;
    }
    const int32_t s = pl->pixels[int64_t{y} * pl->stride + x];
    if (s - g >= 25 || g - s >= 25) {
      flat = false;
      break;
    }
  }
  if (flat) return;
  const Code2dPoint m13 = mid(p[1], p[3]), m23 = mid(p[2], p[3]);
  int32_t a1 = 0, a2 = 0;
  Code2dPoint h1{}, h2{};
  if (!scan(pl, f, edge_angle(p[1], p[3]), scan_length(p[1], p[3]), m13, ur->size[0] >> 3, 0,
            work, &a1, &h1))
    return;
  if (!scan(pl, f, edge_angle(p[2], p[3]), scan_length(p[2], p[3]), m23, 0, dl->size[1] >> 3,
            work, &a2, &h2))
    return;
  int32_t l1[3], l2[3], st = 0;
  angle_line(a1, frame_shift(f, h1, -ur->size[0], 0), l1);
  angle_line(a2, frame_shift(f, h2, 0, -dl->size[1]), l2);
  Code2dPoint q{};
  code2d_line_intersection(l1, l2, &q, &st);
  if (st == 0 && corner_ok(q, pl->width, pl->height)) {
    *P = q;
    *flag = 1;
  }
}

namespace {

bool in_image(const QrPlane* pl, Code2dPoint p) {
  return p.x >= 0 && p.y >= 0 && p.x < pl->width && p.y < pl->height;
}

int32_t grey_edges(const QrPlane* pl, Code2dPoint a, Code2dPoint b, uint8_t* samples,
                   int32_t capacity) {
  const int32_t n = code2d_sample_segment(pl->pixels, pl->stride, {pl->width, pl->height}, a, b,
                                          samples, capacity, nullptr);
  return code2d_count_grey_edges(samples, n);
}

int32_t grey_edges(const QrPlane* pl, Code2dPoint a, Code2dPoint b, QrLocateWork* work) {
  return grey_edges(pl, a, b, work->buffer[6], work->points);
}

}  // namespace

void qr_edge_inlier_centroid(const QrFinder* f, int32_t e, Code2dPoint* point, int32_t* status,
                             CodeRecgTraceWord* trace) {
  code2d_trace(trace, 136640);
  const int32_t n = f->ninliers[e];
  if (n < 1) {
    *status = -1;
    code2d_trace(trace, 136642);
    return;
  }
  int64_t sx = 0, sy = 0;
  for (int32_t i = 0; i < n; ++i) {
    sx += f->edge_pts[e][i].x;
    sy += f->edge_pts[e][i].y;
  }
  *point = {static_cast<int32_t>((n + 2 * sx) / (2 * n)),
            static_cast<int32_t>((n + 2 * sy) / (2 * n))};
  *status = 0;
  code2d_trace(trace, 136644);
}

void qr_walk_timing_end(const QrPlane* pl, const QrAffine* f, const QrTimingWalk* walk,
                        Code2dPoint* end, int32_t* last_count, uint8_t* s, int32_t* idx,
                        int32_t capacity, int32_t* status, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 136660);
  const TraceEnd done{trace, 136740};
  *status = -1;
  *last_count = 0;
  if (grey_edges(pl, walk->anchor, walk->target, s, capacity) < 5) return;
  *status = 0;
  Code2dPoint uv = walk->start;
  for (int32_t guard = 0; guard < 4 * capacity + 8; ++guard) {
    uv.x += walk->du;
    uv.y += walk->dv;
    const Code2dPoint X = qr_affine_forward(f, uv.x, uv.y);
    const Code2dPoint px{X.x >> 2, X.y >> 2};
    if (!in_image(pl, px)) return;
    const int32_t n = code2d_sample_segment(pl->pixels, pl->stride, {pl->width, pl->height},
                                            walk->anchor, px, s, capacity, nullptr);
    int32_t e = 0, ni = 0;
    bool rising_seen = false;
    for (int32_t i = 0; i + 1 < n; ++i) {
      const int32_t d = int32_t{s[i + 1]} - s[i];
      if (d >= 25 || d <= -25) {
        ++e;
        if (d >= 25) rising_seen = true;
        if (rising_seen && ni < capacity) idx[ni++] = i;
      }
    }
    if ((ni & 1) != 0 && ni < capacity) idx[ni++] = n - 1;
    bool narrow = true;
    for (int32_t k = 0; k + 1 < ni; k += 2) narrow = narrow && idx[k + 1] - idx[k] <= 13;
    *last_count = e;
    if (e < 6 && narrow) {
      *end = X;
      *status = 1;
      return;
    }
  }
}

namespace {

void line_through(Code2dPoint a, Code2dPoint b, int32_t res, Code2dPoint orient_by, QrLine* l) {
  const int32_t pts[4] = {a.x, a.y, b.x, b.y};
  fit(l, pts, 2, res);
  orient(l, orient_by.x, orient_by.y);
}

}  // namespace

void qr_fit_edge_toward(QrLine* line, const QrAffine* frame, const QrFinder* f, const QrFinder* g,
                        int32_t edge_class, QrLocateWork* work, int32_t* ok,
                        CodeRecgTraceWord* trace) {
  int32_t st = 0;
  fit_edge(line, f, edge_class, frame->res, work, &st, {136614, 136622}, trace);
  *ok = st == 0 ? 1 : 0;
  if (st == 0) orient(line, g->center->x, g->center->y);
}

void qr_corner_from_inner_edges(Code2dPoint p[5], const QrAffine* f, const QrFinder* ul,
                                const QrFinder* ur, const QrFinder* dl,
                                const QrInnerEdgePlanes* planes, QrLocateWork* work,
                                int32_t* status, CodeRecgTraceWord* trace) {
  (void)ul;
  code2d_trace(trace, 36612);
  const TraceEnd end{trace, 36798};
  *status = -1;
  const QrPlane plane{planes->plane, planes->stride, planes->width, planes->height};
  const QrPlane plane2{planes->plane2, planes->stride2, planes->width, planes->height};
  const QrPlane* pl = &plane;
  const QrPlane* pl2 = &plane2;
  if (ur->ninliers[0] < 2 || dl->ninliers[2] < 2 || ur->ninliers[1] < 1 || dl->ninliers[3] < 1)
    return;
  QrLine la, lb;
  int32_t st = 0, ok_a = 0, ok_b = 0;
  qr_fit_edge_toward(&la, f, ur, dl, 0, work, &ok_a, nullptr);
  qr_fit_edge_toward(&lb, f, dl, ur, 2, work, &ok_b, nullptr);
  if (ok_a == 0 || ok_b == 0) return;
  const int32_t a1[3] = {la.a, la.b, la.c}, b1[3] = {lb.a, lb.b, lb.c};
  Code2dPoint q{};
  code2d_line_intersection(a1, b1, &q, &st);
  if (st != 0 || !corner_ok(q, pl->width, pl->height)) return;
  Code2dPoint uq;
  code2d_affine_point(&uq, f, q.x, q.y);
  Code2dPoint c1{}, c3{}, fc1, fc3;
  int32_t s1 = 0, s3 = 0;
  qr_edge_inlier_centroid(ur, 1, &c1, &s1, nullptr);
  qr_edge_inlier_centroid(dl, 3, &c3, &s3, nullptr);
  if (s1 < 0 || s3 < 0) return;
  code2d_affine_point(&fc1, f, c1.x, c1.y);
  code2d_affine_point(&fc3, f, c3.x, c3.y);
  const Code2dPoint A = qr_affine_forward(f, static_cast<int32_t>(fc1.x + 1.5 * ur->size[0]), fc1.y);
  const Code2dPoint B = qr_affine_forward(f, fc3.x, static_cast<int32_t>(fc3.y + 1.5 * dl->size[1]));
  const Code2dPoint ap{A.x >> 2, A.y >> 2}, bp{B.x >> 2, B.y >> 2}, qp{q.x >> 2, q.y >> 2};
  if (!in_image(pl, ap) || !in_image(pl, qp)) return;
  Code2dPoint w1{}, w2{};
  uint8_t* samples = work->buffer[6];
  int32_t* idx = reinterpret_cast<int32_t*>(work->buffer[7]);
  int32_t found = 0, last = 0;
  const QrTimingWalk right{qp, uq, ap, ur->size[0] >> 2, 0};
  qr_walk_timing_end(pl, f, &right, &w1, &last, samples, idx, work->points, &found, nullptr);
  if (found != 1) return;
  if (!in_image(pl, {w1.x >> 2, w1.y >> 2}) || !in_image(pl, bp)) return;
  const QrTimingWalk bottom{qp, uq, bp, 0, dl->size[1] >> 2};
  qr_walk_timing_end(pl, f, &bottom, &w2, &last, samples, idx, work->points, &found, nullptr);
  if (found != 1) return;
  Code2dPoint fa, fb, fw1, fw2;
  code2d_affine_point(&fa, f, A.x, A.y);
  code2d_affine_point(&fb, f, B.x, B.y);
  code2d_affine_point(&fw1, f, w1.x, w1.y);
  code2d_affine_point(&fw2, f, w2.x, w2.y);
  QrLine lc, ld;
  line_through(qr_affine_forward(f, static_cast<int32_t>(fa.x - 1.5 * ur->size[0]), fa.y),
               qr_affine_forward(f, fw1.x - (ur->size[0] >> 1), fw1.y), f->res,
               {dl->center->x, dl->center->y}, &lc);
  line_through(qr_affine_forward(f, fb.x, static_cast<int32_t>(fb.y - 1.5 * dl->size[1])),
               qr_affine_forward(f, fw2.x, fw2.y - (dl->size[1] >> 1)), f->res,
               {ur->center->x, ur->center->y}, &ld);
  const int32_t c2[3] = {lc.a, lc.b, lc.c}, d2[3] = {ld.a, ld.b, ld.c};
  Code2dPoint alt{};
  code2d_line_intersection(c2, d2, &alt, &st);
  if (st != 0 || !corner_ok(alt, pl->width, pl->height)) return;
  Code2dPoint f3;
  code2d_affine_point(&f3, f, p[3].x, p[3].y);
  const Code2dPoint X = qr_affine_forward(f, static_cast<int32_t>(f3.x + 1.5 * ur->size[0]),
                                          static_cast<int32_t>(f3.y + 1.5 * dl->size[1]));
  const Code2dPoint xp{X.x >> 2, X.y >> 2};
  const int32_t ea1 = grey_edges(pl, ap, xp, work), ea2 = grey_edges(pl2, ap, xp, work);
  const int32_t eb1 = grey_edges(pl, bp, xp, work), eb2 = grey_edges(pl2, bp, xp, work);
  const int32_t m1 = ea1 < ea2 ? ea1 : ea2, m2 = eb1 < eb2 ? eb1 : eb2;
  if (m1 >= 10 || m2 >= 10) p[3] = alt;
  *status = 1;
}

void qr_affine_line_step(const QrAffine* frame, const QrLine* line, int32_t axis, int32_t step,
                         int32_t* result, int32_t* status, CodeRecgTraceWord* trace) {
  line_step(frame, line, axis, step, result, status, {136420, 136440}, trace);
}
void qr_affine_line_step_b(const QrAffine* frame, const QrLine* line, int32_t axis,
                           int32_t step, int32_t* result, int32_t* status,
                           CodeRecgTraceWord* trace) {
  line_step(frame, line, axis, step, result, status, {137270, 137280}, trace);
}

int32_t qr_crossing_quick_check(const QrPlane* pl, const QrCrossingSegment* s, int32_t light) {
  auto inside = [&](int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < pl->width && y < pl->height;
  };
  if (!inside(s->x0, s->y0) || !inside(s->x1, s->y1)) return -1;
  auto is_light = [&](int32_t x, int32_t y) {
    return pl->pixels[int64_t{y} * pl->stride + x] == 0 ? 1 : 0;
  };
  if (is_light(s->x0, s->y0) != light || is_light(s->x1, s->y1) != light) return 1;
  return is_light((s->x0 + s->x1) >> 1, (s->y0 + s->y1) >> 1) != light ? 0 : -1;
}

void qr_fit_finder_pair(QrLine* line, const QrAffine* frame, const QrFinder* f0,
                        const QrFinder* f1, int32_t e, QrLocateWork* work,
                        CodeRecgTraceWord* trace) {
  fit_pair(line, frame, f0, f1, e, work, {136291, 136330}, trace);
}
void qr_fit_finder_pair_b(QrLine* line, const QrAffine* frame, const QrFinder* f0,
                          const QrFinder* f1, int32_t e, QrLocateWork* work,
                          CodeRecgTraceWord* trace) {
  fit_pair(line, frame, f0, f1, e, work, {137174, 137214}, trace);
}

void qr_fit_finder_edge(QrLine* line, const QrFinder* f, int32_t e, int32_t res,
                        QrLocateWork* work, int32_t* status, CodeRecgTraceWord* trace) {
  fit_edge(line, f, e, res, work, status, {136378, 136390}, trace);
}
void qr_fit_finder_edge_b(QrLine* line, const QrFinder* f, int32_t e, int32_t res,
                          QrLocateWork* work, int32_t* status, CodeRecgTraceWord* trace) {
  fit_edge(line, f, e, res, work, status, {137240, 137260}, trace);
}

void qr_locate_align_work(QrLocateWork* work, Code2dSize size, QrAlignWork* align) {
  align->copy = work->buffer[12];
  align->stack = reinterpret_cast<int32_t*>(work->buffer[11]);
  align->stack_points = int64_t{size.width} * size.height;
}

void qr_refine_grid(QrHomography* map, QrFinder* const fs[3], Code2dPoint p[5],
                    const QrAffine* frame, QrRandomState* rng, const QrLocateImage* image,
                    QrLocateWork* work, Code2dPoint* aux, int32_t* status,
                    CodeRecgTraceWord* trace) {
  code2d_trace(trace, 136203);
  *status = 0;
  const QrPlane pl{image->plane, image->stride, image->width, image->height};
  int32_t nr = 0, nb = 0;
  if (fit_edges(fs, p, frame, rng, &pl, work, &nr, &nb, false) != 0) {
    *status = -1;
    code2d_trace(trace, 136604);
    return;
  }
  if (aux != nullptr) *aux = p[3];
  const int32_t version4 =
      fs[1]->eversion[0] + fs[0]->eversion[1] + fs[0]->eversion[0] + fs[2]->eversion[1];
  if (version4 >= 8) {
    qr_edge_consensus(fs[1], frame, rng, 0, nullptr);
    qr_edge_consensus(fs[2], frame, rng, 2, nullptr);
    const QrInnerEdgePlanes planes{image->plane2, image->stride2, image->plane, image->stride,
                                   image->width, image->height};
    int32_t moved = 0;
    qr_corner_from_inner_edges(p, frame, fs[0], fs[1], fs[2], &planes, work, &moved, nullptr);
  }
  if (version4 < 8) {
    // Few crossings far from or near the finders: take the corner from the scanned edges.
    const int32_t* R = reinterpret_cast<const int32_t*>(work->buffer[0]);
    const int32_t* B = reinterpret_cast<const int32_t*>(work->buffer[1]);
    int32_t cr = 0, cb = 0;
    for (int32_t i = 0; i < nr; ++i) {
      Code2dPoint q;
      code2d_affine_point(&q, frame, R[2 * i], R[2 * i + 1]);
      if (std::abs(int64_t{q.y} - fs[1]->o[1]) >= 4 * int64_t{fs[1]->size[1]}) ++cr;
    }
    for (int32_t i = 0; i < nb; ++i) {
      Code2dPoint q;
      code2d_affine_point(&q, frame, B[2 * i], B[2 * i + 1]);
      if (std::abs(int64_t{q.x} - fs[2]->o[0]) >= 4 * int64_t{fs[2]->size[0]}) ++cb;
    }
    const int32_t near_r = nr - cr - fs[1]->ninliers[1], near_b = nb - cb - fs[2]->ninliers[3];
    if (cr < 3 || cb < 3 || near_r < 3 || near_b < 3)
      qr_corner_from_scans(image, fs[0], fs[1], fs[2], p, frame, work, nullptr);
  }
  Code2dPoint br = p[3];
  if (version4 > 5 && corner_from_alignment(p, version4 + 17, &pl, work, &br)) {
    int32_t moved = 0;
    qr_refine_corner_scan(image, fs[0], fs[1], fs[2], p, &br, frame, work, &moved, nullptr);
    code2d_trace(trace, 136968);
  }
  const Code2dPoint quad[4] = {p[0], p[1], p[2], br};
  qr_mapping_from_quad(map, quad, 14, nullptr);
  p[3] = br;
  code2d_trace(trace, 136974);
}

void qr_refine_grid_b(QrHomography* map, QrFinder* const fs[3], Code2dPoint p[4],
                      const QrAffine* frame, QrRandomState* rng, const QrPlane* pl,
                      QrLocateWork* work, int32_t* status, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 137122);
  *status = 0;
  Code2dPoint q[5] = {};
  int32_t nr = 0, nb = 0;
  if (fit_edges(fs, q, frame, rng, pl, work, &nr, &nb, true) != 0) {
    *status = -1;
    code2d_trace(trace, 137432);
    return;
  }
  const int32_t version4 =
      fs[1]->eversion[0] + fs[0]->eversion[1] + fs[0]->eversion[0] + fs[2]->eversion[1];
  Code2dPoint br = q[3];
  if (version4 > 5) corner_from_alignment(q, version4 + 17, pl, work, &br);
  q[3] = br;
  for (int i = 0; i < 4; ++i) p[i] = q[i];
  qr_mapping_from_quad(map, q, 14, nullptr);
  code2d_trace(trace, 137432);
}
