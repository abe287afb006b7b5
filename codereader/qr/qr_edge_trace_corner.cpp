// Curves through the edge traces, their crossing, and the fourth corner.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/code2d/code2d_lines.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_edge_trace.h"

namespace {

// The matrix buffer of 64 floats holds 16 rows of 3 for the design matrix, then 16 right-hand
// values from index 48, so raising this limit needs a larger buffer.
constexpr int32_t kMaxCurveRows = 16;

// Rows [1, t, t^2] of every k-th point, right-hand side the other coordinate.
void fit_parabola(const Code2dPoint* trace, int32_t n, bool x_of_y, float coef[3], int32_t* ok,
                  const QrCurveSolver* s, CodeRecgTraceWord* tw, uint32_t t0, uint32_t fail) {
  code2d_trace(tw, t0);
  *ok = -1;
  if (n < 1 || s == nullptr || s->matrix == nullptr) return;
  // Thins long traces evenly, so the fit still spans the whole trace: 29 points give k = 2 and 15
  // rows, 30 points give k = 3 and 10 rows. The row count stays at 15 or less, so the loop ends on
  // n and the tail is not cut off.
  const int32_t k = n / 15 + 1;
  float* a = s->matrix;
  float* b = s->matrix + 3 * kMaxCurveRows;
  int32_t rows = 0;
  for (int32_t i = 0; i < n && rows < kMaxCurveRows; i += k, ++rows) {
    const int32_t t = x_of_y ? trace[i].y : trace[i].x;
    a[3 * rows] = 1.0f;
    a[3 * rows + 1] = (float)t;
    a[3 * rows + 2] = (float)(t * t);
    b[rows] = (float)(x_of_y ? trace[i].x : trace[i].y);
  }
  code2d_trace(tw, t0 + 1);
  float x[3];
  int32_t flag = 0;
  const int32_t rc = code2d_lsq_solve_f32(a, b, rows, x, 3, &flag, s->lsq, tw);
  // A failed solve leaves coef untouched and *ok at -1, so callers must test *ok before they use
  // the curve.
  if (rc != 0 || flag != 1) {
    code2d_trace(tw, fail);
    return;
  }
  std::copy(x, x + 3, coef);
  *ok = 1;
  code2d_trace(tw, t0 + 3);
}

// Tells on which side of the curve p lies, as -1 or 1, or 0 for an unknown kind. The curve value
// is truncated to an integer first, so a point on the curve counts as 1: with kind 2 and a curve
// height of 10.7, p.y = 10 gives 1 and p.y = 11 gives -1.
int32_t side_of(int32_t kind, const float c[3], Code2dPoint p) {
  const float x = (float)p.x, y = (float)p.y;
  switch (kind) {
    case 1:
      return (int32_t)(c[0] * x + c[1] * y + c[2]) < 0 ? -1 : 1;
    case 2:
      return (int32_t)(c[2] * x * x + c[1] * x + c[0]) < p.y ? -1 : 1;
    case 3:
      return (int32_t)(c[2] * y * y + c[1] * y + c[0]) < p.x ? -1 : 1;
    default:
      return 0;
  }
}

// The result is the distance to the line scaled by the length of its normal, so magnitudes may be
// compared between points for one line but not between two lines. The products are widened to 64
// bits before they are added.
int64_t line_value(const int32_t l[3], Code2dPoint p) {
  return (int64_t)l[0] * p.x + (int64_t)l[1] * p.y + l[2];
}

}  // namespace

void qr_fit_parabola_x_of_y(const Code2dPoint* trace, int32_t count, float coef[3], int32_t* ok,
                            const QrCurveSolver* solver, CodeRecgTraceWord* tw) {
  fit_parabola(trace, count, true, coef, ok, solver, tw, 133195, 133510);
  code2d_trace(tw, 133200);
}

void qr_fit_parabola_y_of_x(const Code2dPoint* trace, int32_t count, float coef[3], int32_t* ok,
                            const QrCurveSolver* solver, CodeRecgTraceWord* tw) {
  fit_parabola(trace, count, false, coef, ok, solver, tw, 133190, 133500);
  code2d_trace(tw, 133193);
}

void qr_fit_edge_curve(Code2dPoint first, Code2dPoint last, const Code2dPoint* trace,
                       int32_t count, float curve[3], int32_t* kind, const QrCurveSolver* solver,
                       int32_t* ok, CodeRecgTraceWord* tw) {
  code2d_trace(tw, 133270);
  *ok = -1;
  const int32_t dx = std::abs(first.x - last.x), dy = std::abs(first.y - last.y);
  // The longer axis becomes the free variable, so that the curve has one value for each step along
  // the trace. A parabola also needs 12 points and a drift of 6 pixels across: from (100, 20) to
  // (108, 90) the drift is 8 and kind 3 is fitted, while a drift of 3 falls through to the
  // straight line.
  if (dy > dx && dx >= 6 && count >= 12) {
    *kind = 3;
    code2d_trace(tw, 133277);
    qr_fit_parabola_x_of_y(trace, count, curve, ok, solver, tw);
    code2d_trace(tw, 133278);
  } else if (dy <= dx && dy >= 6 && count >= 12) {
    *kind = 2;
    code2d_trace(tw, 133273);
    qr_fit_parabola_y_of_x(trace, count, curve, ok, solver, tw);
    code2d_trace(tw, 133274);
  } else {
    *kind = 1;
    // With an empty trace *kind is still set to 1 but *ok stays -1, and the curve is not written.
    if (count >= 1) {
      int32_t line[3];
      code2d_fit_line_tls(&trace[0].x, count, 12, line);
      // Only the direction of the fitted line is used. The constant term is worked out anew so
      // that the line passes through the second trace point, or through the first if there is no
      // other.
      const Code2dPoint p = trace[count > 1 ? 1 : 0];
      curve[0] = (float)line[0];
      curve[1] = (float)line[1];
      curve[2] = (float)-((int64_t)line[0] * p.x + (int64_t)line[1] * p.y);
      *ok = 1;
    }
  }
  code2d_trace(tw, 133279);
}

void qr_cut_trace_at_curve(int32_t kind, const Code2dPoint* trace, int32_t* count,
                           const float curve[3]) {
  if (kind < 1 || kind > 3 || *count < 1) return;
  // The first point defines the good side. The trace is cut just before the first point on another
  // side, so a trace that is not empty keeps at least one point, and later points that return to
  // the good side are dropped too.
  const int32_t s0 = side_of(kind, curve, trace[0]);
  for (int32_t i = 1; i < *count; ++i)
    if (side_of(kind, curve, trace[i]) != s0) {
      *count = i;
      return;
    }
}

void qr_trim_crossing_traces(const Code2dPoint* right, int32_t* rc, const Code2dPoint* bottom,
                             int32_t* bc, const QrCurveSolver* solver, CodeRecgTraceWord* tw) {
  code2d_trace(tw, 133235);
  float cr[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
  int32_t kr = 0, kb = 0, okr = -1, okb = -1;
  // Both curves are fitted before either trace is cut, so the cut of one trace does not change the
  // curve that cuts the other.
  if (*rc > 0) qr_fit_edge_curve(right[0], right[*rc - 1], right, *rc, cr, &kr, solver, &okr, tw);
  code2d_trace(tw, 133237);
  if (*bc > 0) qr_fit_edge_curve(bottom[0], bottom[*bc - 1], bottom, *bc, cb, &kb, solver, &okb, tw);
  code2d_trace(tw, 133239);
  const int32_t bottom_before = *bc;
  if (okb == 1) qr_cut_trace_at_curve(kb, right, rc, cb);
  if (okr == 1) qr_cut_trace_at_curve(kr, bottom, bc, cr);
  code2d_trace(tw, 133242);
  // A bottom trace that lost more than 5 points had its curve fitted partly to points beyond the
  // crossing. It is fitted again on what remains, and the right trace is cut once more, which can
  // only shorten it: going from 40 to 34 points triggers this, from 40 to 35 does not.
  if (bottom_before - *bc > 5 && *bc > 0) {
    code2d_trace(tw, 133244);
    qr_fit_edge_curve(bottom[0], bottom[*bc - 1], bottom, *bc, cb, &kb, solver, &okb, tw);
    if (okb == 1) qr_cut_trace_at_curve(kb, right, rc, cb);
  }
  code2d_trace(tw, 133247);
}

// Prolongs a trace along the direction of its last points until it is 30 pixels past the target,
// or at the image border. A trace of fewer than 6 points is left alone, as is one whose span
// already covers the distance from p0 to the target plus 30.
void qr_extend_trace(Code2dPoint p0, Code2dPoint p1, Code2dPoint target, Code2dSize size,
                     Code2dPoint* trace, int32_t* count) {
  const int32_t n = *count;
  if (n < 6) return;
  const bool along_x = std::abs(p1.x - p0.x) > std::abs(p1.y - p0.y);
  auto a = [&](Code2dPoint p) { return along_x ? p.x : p.y; };
  const int32_t span = std::abs(a(trace[n - 1]) - a(trace[0]));
  if (span >= std::abs(a(p0) - a(target)) + 30) return;
  // Only the newest points, at most 10, set the direction, so a bend early in the trace does not
  // steer the extension.
  const int32_t k = std::min(n, 10);
  int32_t pts[20];
  for (int32_t i = 0; i < k; ++i) {
    pts[2 * i] = trace[n - 1 - i].x;
    pts[2 * i + 1] = trace[n - 1 - i].y;
  }
  int32_t line[3];
  code2d_fit_line_tls(pts, k, 12, line);
  const Code2dPoint last = trace[n - 1];
  Code2dPoint end;
  const bool forward = a(p1) >= a(p0);
  if (!along_x) {
    if (line[0] == 0) return;
    end.y = forward ? std::min(target.y + 30, size.height - 1) : std::max(target.y - 30, 0);
    // Solves a * dx + b * dy = 0 for dx, starting from the last point. With a = 4, b = -1 and dy =
    // 20 the end lies 5 pixels to the right. The zero test above guards this division.
    end.x = (int32_t)(last.x - (int64_t)line[1] * (end.y - last.y) / line[0]);
  } else {
    if (line[1] == 0) return;
    end.x = forward ? std::min(target.x + 30, size.width - 1) : std::max(target.x - 30, 0);
    end.y = (int32_t)(last.y - (int64_t)line[0] * (end.x - last.x) / line[1]);
  }
  code2d_append_line_pixels(size, last, end, trace, count);
}

void qr_meet_traces(const QrTracePair* pr, Code2dPoint* scratch, const int32_t d1[3],
                    const int32_t d2[3], Code2dPoint ref, Code2dPoint* point, int32_t* found) {
  *found = 0;
  int32_t nc = 0;
  // Right and bottom points match when they differ by less than lim on both axes. The tolerance
  // grows from 1 to 3 pixels, and only while nothing has matched: (50, 80) and (51, 79) match in
  // the first round and give (50, 79).
  for (int32_t lim = 2; lim <= 4 && nc == 0; ++lim)
    for (int32_t i = 0; i < pr->right_count; ++i)
      for (int32_t j = 0; j < pr->bottom_count; ++j) {
        const Code2dPoint r = pr->right[i], b = pr->bottom[j];
        if (std::abs(r.x - b.x) < lim && std::abs(r.y - b.y) < lim) {
          scratch[nc++] = {(r.x + b.x) >> 1, (r.y + b.y) >> 1};
          // One match per right point is enough. It also bounds nc by right_count, so scratch
          // needs no more room than a trace.
          break;
        }
      }
  int64_t best_p = 0, best_q = 0;
  int32_t ip = -1, iq = -1;
  for (int32_t i = 0; i < nc; ++i) {
    const int64_t vp = std::llabs(line_value(d2, scratch[i]));
    const int64_t vq = std::llabs(line_value(d1, scratch[i]));
    // Keeps the matches farthest from each of the two lines. The comparison is strict and starts
    // at 0, so a match lying exactly on a line is not picked for it, and if this holds for both
    // lines and all matches, *found stays 0.
    if (vp > best_p) best_p = vp, ip = i;
    if (vq > best_q) best_q = vq, iq = i;
  }
  if (ip < 0 && iq < 0) return;
  *found = 1;
  if (ip < 0 || iq < 0) {
    *point = scratch[ip >= 0 ? ip : iq];
    return;
  }
  const Code2dPoint p = scratch[ip], q = scratch[iq];
  // When the two picks differ by more than a pixel, the one farther from ref wins, and p wins a
  // tie. Otherwise they are taken as one corner and averaged.
  if (std::abs(p.x - q.x) > 1 || std::abs(p.y - q.y) > 1) {
    auto dist = [&](Code2dPoint a) {
      return ((int64_t)a.x - ref.x) * (a.x - ref.x) + ((int64_t)a.y - ref.y) * (a.y - ref.y);
    };
    *point = dist(p) < dist(q) ? q : p;
  } else {
    *point = {(p.x + q.x) >> 1, (p.y + q.y) >> 1};
  }
}

void qr_nudge_into_module(const uint8_t* img, int32_t stride, Code2dSize size, int32_t m,
                          Code2dPoint* pt) {
  const int32_t w = size.width, h = size.height;
  int32_t x = pt->x, y = pt->y;
  // The neighbour reads below have no bounds checks of their own, so a point on the outermost
  // pixel ring must leave here.
  if (x < 1 || y < 1 || x >= w - 1 || y >= h - 1) return;
  auto set = [&](int32_t xx, int32_t yy) { return img[(int64_t)yy * stride + xx] > 254; };
  if (!set(x, y)) return;
  // A set pixel with a clear right neighbour sits on the right rim of a dark area, so it moves
  // left by half a module, and the other way round for the left rim. With m = 6, x = 100 becomes
  // 97.
  if (set(x + 1, y) != set(x, y))
    x = std::max(x - m / 2, 0);
  else if (set(x - 1, y) != set(x, y))
    x = std::min(x + m / 2, w - 1);
  // The horizontal move may have landed on a clear pixel. The vertical step is then skipped, but
  // the new x is kept.
  if (set(x, y)) {
    if (set(x, y + 1) != set(x, y))
      y = std::max(y - m / 2, 0);
    else if (set(x, y - 1) != set(x, y))
      y = std::min(y + m / 2, h - 1);
  }
  *pt = {x, y};
}

namespace {

// Samples along the fitted parabola moved by `shift` across it; counting stops above 5.
int32_t curve_samples(const QrGeomImage* im, const float c[3], int32_t from, int32_t to,
                      int32_t shift, bool horizontal) {
  auto set = [&](int32_t x, int32_t y) { return im->pixels[(int64_t)y * im->stride + x] > 254; };
  int32_t n = 0;
  for (int32_t t = from; t < to && n <= 5; ++t) {
    const float ft = (float)t;
    const int32_t u = (int32_t)(c[0] + c[1] * ft + c[2] * ft * ft) + shift;
    const int32_t x = horizontal ? t : u, y = horizontal ? u : t;
    if (horizontal) {
      if (x < 0 || x >= im->width || y < 1 || y >= im->height - 1) continue;
      // A sample counts only if the pixels on both sides across the curve are set too, so lines
      // one or two pixels thick add nothing. Samples too near the border for this test are
      // skipped.
      if (set(x, y) && set(x, y - 1) && set(x, y + 1)) ++n;
    } else {
      if (y < 0 || y >= im->height || x < 1 || x >= im->width - 1) continue;
      if (set(x, y) && set(x - 1, y) && set(x + 1, y)) ++n;
    }
  }
  return n;
}

}  // namespace

// Sets *flag when a copy of the trace moved by d to one side meets fewer than 5 set samples, that
// is, when the trace borders a nearly clear strip. *samples then holds that low count. An empty
// trace or a failed parabola fit leaves both at 0, without falling back to the straight test.
void qr_check_trace_edge(const QrGeomImage* im, const Code2dPoint* trace, int32_t count,
                         int32_t d, int32_t* flag, int32_t* samples, const QrCurveSolver* solver,
                         CodeRecgTraceWord* tw) {
  code2d_trace(tw, 133250);
  *flag = 0;
  *samples = 0;
  if (count < 1) {
    code2d_trace(tw, 133268);
    return;
  }
  const Code2dPoint f = trace[0], l = trace[count - 1];
  const bool horizontal = std::abs(f.y - l.y) <= std::abs(f.x - l.x);
  const int32_t bend = horizontal ? std::abs(f.y - l.y) : std::abs(f.x - l.x);
  const Code2dSize size = {im->width, im->height};
  if (bend >= 6 && count >= 12) {
    float c[3];
    int32_t ok = -1;
    if (horizontal)
      qr_fit_parabola_y_of_x(trace, count, c, &ok, solver, tw);
    else
      qr_fit_parabola_x_of_y(trace, count, c, &ok, solver, tw);
    if (ok != 1) {
      code2d_trace(tw, 133268);
      return;
    }
    const int32_t from = horizontal ? std::min(f.x, l.x) : std::min(f.y, l.y);
    const int32_t to = horizontal ? std::max(f.x, l.x) : std::max(f.y, l.y);
    const int32_t a = curve_samples(im, c, from, to, -d, horizontal);
    if (a < 5) {
      *flag = 1;
      *samples = a;
    } else {
      const int32_t b = curve_samples(im, c, from, to, d, horizontal);
      if (b < 5) {
        *flag = 1;
        *samples = b;
      }
    }
    code2d_trace(tw, 133268);
    return;
  }
  for (int32_t dir = -1; dir <= 1 && *flag == 0; dir += 2) {
    int32_t low = 5;
    for (int32_t k = 0; k < 3; ++k) {
      // For a straight trace three parallel lines are tried on one side, and one with a low count
      // is enough. With d = 4 the offsets are -4, -6 and -8, and then 4, 6 and 8 only if the first
      // side gave no flag. The lowest count found is reported.
      const int32_t off = dir * (d + 2 * k);
      const Code2dPoint a = horizontal ? Code2dPoint{f.x, f.y + off} : Code2dPoint{f.x + off, f.y};
      const Code2dPoint b = horizontal ? Code2dPoint{l.x, l.y + off} : Code2dPoint{l.x + off, l.y};
      const int32_t n = code2d_count_set_pixels(im->pixels, im->stride, size, a, b, 5);
      if (n < 5) {
        *flag = 1;
        low = std::min(low, n);
      }
    }
    if (*flag) *samples = low;
  }
  code2d_trace(tw, 133268);
}

// Each of the two trace pairs proposes a corner where its extended traces meet. If both do, the
// choice rests on how clear the strips along their edges are, and then on trace length or distance
// from ref[12].
int32_t qr_find_fourth_corner(Code2dPoint ref[kQrReferencePoints], int32_t m,
                              const QrGeomImage* im, const int32_t ext[4], const int32_t trim[4],
                              int32_t* status, const QrCornerWork* work, CodeRecgTraceWord* tw) {
  if (ref == nullptr || im == nullptr || ext == nullptr || trim == nullptr || status == nullptr ||
      work == nullptr || im->pixels == nullptr || work->scratch == nullptr)
    return CR_ERR_NULL;
  for (int k = 0; k < 2; ++k)
    if (work->right[k] == nullptr || work->bottom[k] == nullptr) return CR_ERR_NULL;
  if (im->width < 1 || im->height < 1) return CR_ERR_SIZE;
  if (im->stride < im->width) return CR_ERR_STRIDE;
  if (m < 1) return CR_ERR_PARAM;
  const int32_t cap = qr_trace_capacity({im->width, im->height});
  for (int k = 0; k < 4; ++k)
    if (ext[k] < 0 || trim[k] < 0 || trim[k] > ext[k] || ext[k] > cap) return CR_ERR_PARAM;
  code2d_trace(tw, 133151);
  *status = -1;
  const Code2dSize size = {im->width, im->height};
  Code2dPoint tr{0, 0}, bl{0, 0};
  for (int k = 0; k < 4; ++k) {
    tr.x += ref[4 + k].x, tr.y += ref[4 + k].y;
    bl.x += ref[8 + k].x, bl.y += ref[8 + k].y;
  }
  tr = {tr.x >> 2, tr.y >> 2};
  bl = {bl.x >> 2, bl.y >> 2};
  const Code2dPoint mid = {(tr.x + bl.x) >> 1, (tr.y + bl.y) >> 1};
  int32_t d1[3], d2[3], l312[3];
  const int32_t centres[4] = {tr.x, tr.y, bl.x, bl.y};
  code2d_fit_line_points(centres, 2, 12, d1, tw);
  d1[2] = (int32_t)-((int64_t)d1[0] * mid.x + (int64_t)d1[1] * mid.y);
  code2d_trace(tw, 133152);
  const int32_t diag[4] = {ref[3].x, ref[3].y, ref[12].x, ref[12].y};
  code2d_fit_line_tls(diag, 2, 12, l312);
  d2[0] = l312[1];
  d2[1] = -l312[1];
  d2[2] = (int32_t)-((int64_t)l312[1] * ((int64_t)ref[12].x - ref[12].y));
  code2d_trace(tw, 133153);

  Code2dPoint cand[2] = {{0, 0}, {0, 0}};
  int32_t found[2] = {0, 0}, support[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const QrTracePair pr = {work->right[k], ext[k], work->bottom[k], ext[2 + k]};
    qr_meet_traces(&pr, work->scratch, d1, d2, ref[12], &cand[k], &found[k]);
    if (found[k]) {
      qr_nudge_into_module(im->pixels, im->stride, size, m, &cand[k]);
      // Support counts only the trimmed points, not the extension. A corner whose trimmed traces
      // are both empty therefore has none, and if neither pair has support the call returns 0 with
      // *status at -1 and ref[13] unchanged.
      support[k] = trim[k] + trim[2 + k];
    }
    code2d_trace(tw, 133156 + 3 * k);
  }
  code2d_trace(tw, 133161);
  if (support[0] == 0 && support[1] == 0) {
    code2d_trace(tw, 133172);
    return 0;
  }
  // If only one pair met, the other has support 0, so this already selects the right one. A tie
  // goes to the first pair.
  int32_t choice = support[1] > support[0] ? 1 : 0;
  if (found[0] && found[1]) {
    int32_t s[2] = {0, 0}, q[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      Code2dPoint* traces[2] = {work->right[k], work->bottom[k]};
      const int32_t counts[2] = {trim[k], trim[2 + k]};
      for (int e = 0; e < 2; ++e) {
        if (counts[e] < 1) continue;
        Code2dPoint& last = traces[e][counts[e] - 1];
        const Code2dPoint keep = last;
        // The candidate stands in for the last trimmed point during the check, so that the tested
        // edge runs up to the corner. The old point must go back afterwards, because the trace
        // belongs to the caller.
        last = cand[k];
        int32_t flag = 0, n = 0;
        qr_check_trace_edge(im, traces[e], counts[e], m + 1, &flag, &n, &work->solver, tw);
        last = keep;
        s[k] += flag;
        q[k] += n;
      }
      code2d_trace(tw, 133162 + 2 * k);
    }
    code2d_trace(tw, 133167);
    // s counts the flagged edges of a candidate. One with both edges flagged beats one with fewer,
    // whatever their support; if neither has both, the choice by support stands.
    if (s[0] == 2 && s[1] < 2) {
      choice = 0;
    } else if (s[1] == 2 && s[0] < 2) {
      choice = 1;
    } else if (s[0] == 2 && s[1] == 2) {
      code2d_trace(tw, 133169);
      // With both fully flagged, a candidate with no set samples at all beats one with some. If
      // that does not separate them, the one farther from ref[12] is taken, and the first on a
      // tie.
      if (q[0] == 0 && q[1] > 0) {
        choice = 0;
      } else if (q[0] >= 1 && q[1] == 0) {
        choice = 1;
      } else {
        auto dist = [&](Code2dPoint a) {
          return ((int64_t)a.x - ref[12].x) * (a.x - ref[12].x) +
                 ((int64_t)a.y - ref[12].y) * (a.y - ref[12].y);
        };
        choice = dist(cand[1]) > dist(cand[0]) ? 1 : 0;
      }
    }
    code2d_trace(tw, 133170);
  }
  ref[13] = cand[choice];
  *status = 1;
  code2d_trace(tw, 133171);
  return 0;
}
