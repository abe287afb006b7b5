// Key 10: angle and translation carrying matched current lines onto the
// reference lines. Both sets are put into one canonical order and direction,
// the angle comes from the matched directions (one outlier may be rejected)
// and the translation from the corners of neighbouring lines.
//
// The key works on copies in the scratch block and writes the reordered
// arrays, the index fields and the output only when it succeeds, so that a
// failed call leaves the caller's data as it was.
#include <float.h>
#include <math.h>
#include <string.h>

#include "imaging/align/align_internal.h"
#include "support/zrk_status.h"

using namespace zrkalign;

namespace {

constexpr double kEps = 1.1920929e-7;     // single-precision epsilon, used in double
constexpr double kOneDeg = 0.0174533;     // one degree in radians
constexpr double kHalfCentiDeg = 0.000174533;
constexpr double kTwoPiD = 6.283185307179586;
constexpr double kPiD = 3.141592653589793;

struct Vec {
  double x, y;
};

struct DLine {
  double x0, y0, x1, y1;
};

Vec sub(Vec a, Vec b) { return Vec{a.x - b.x, a.y - b.y}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double clamp1(double v) { return v > 1.0 ? 1.0 : v < -1.0 ? -1.0 : v; }

// A zero vector stays zero rather than turning into NaN.
Vec unit(Vec v) {
  const double l = sqrt(v.x * v.x + v.y * v.y);
  return l > 0.0 ? Vec{v.x / l, v.y / l} : Vec{0.0, 0.0};
}

DLine to_d(const ZRKALIGN_LINE& l) { return DLine{l.x0, l.y0, l.x1, l.y1}; }
Vec p0(const DLine& l) { return Vec{l.x0, l.y0}; }
Vec p1(const DLine& l) { return Vec{l.x1, l.y1}; }
Vec mid(const DLine& l) { return Vec{(l.x0 + l.x1) / 2.0, (l.y0 + l.y1) / 2.0}; }
Vec raw_dir(const DLine& l) { return Vec{l.x1 - l.x0, l.y1 - l.y0}; }

void swap_ends(ZRKALIGN_LINE* l) {
  float t = l->x0;
  l->x0 = l->x1;
  l->x1 = t;
  t = l->y0;
  l->y0 = l->y1;
  l->y1 = t;
}

int32_t zero_based(int32_t v) { return (int32_t)((uint32_t)v - 1u); }

// Carved from the scratch block within the size the memory plan gives key 10.
struct Work {
  ZRKALIGN_LINE* ref;  // copies of the caller's records, reordered in place
  ZRKALIGN_LINE* cur;
  DLine* lr;
  DLine* lc;
  DLine* lt;  // current lines turned by the angle
  Vec* u;
  Vec* dr;
  Vec* dq;
  double* theta;
  double* key;
  double* spread;
  int32_t* orig;
};

Work carve(void* scratch, uint64_t count) {
  uint8_t* p = static_cast<uint8_t*>(scratch);
  auto take = [&](uint64_t bytes) {
    uint8_t* q = p;
    p += zrk_round128_u(bytes * count);
    return q;
  };
  Work w;
  w.ref = reinterpret_cast<ZRKALIGN_LINE*>(take(20));
  w.cur = reinterpret_cast<ZRKALIGN_LINE*>(take(20));
  w.lr = reinterpret_cast<DLine*>(take(32));
  w.lc = reinterpret_cast<DLine*>(take(32));
  w.lt = reinterpret_cast<DLine*>(take(32));
  w.u = reinterpret_cast<Vec*>(take(16));
  w.dr = reinterpret_cast<Vec*>(take(16));
  w.dq = reinterpret_cast<Vec*>(take(16));
  w.spread = reinterpret_cast<double*>(take(16));
  w.orig = reinterpret_cast<int32_t*>(take(16));
  w.theta = reinterpret_cast<double*>(take(8));
  w.key = reinterpret_cast<double*>(take(8));
  return w;
}

// Intersection of the lines through a's and b's end points; false when the
// slopes agree within the double epsilon.
bool zrkalign_line_intersect(const DLine* a, const DLine* b, Vec* out) {
  const double e = DBL_EPSILON;
  double da = a->x1 - a->x0, db = b->x1 - b->x0;
  if (fabs(da) < e) da = e;
  if (fabs(db) < e) db = e;
  const double ka = (a->y1 - a->y0) / da, kb = (b->y1 - b->y0) / db;
  if (fabs(ka - kb) < e) return false;
  if (fabs(ka) > 5000.0) {
    out->x = a->x1;
    out->y = b->y1 + kb * (a->x1 - b->x1);
  } else if (fabs(kb) > 5000.0) {
    out->x = b->x1;
    out->y = a->y1 + ka * (b->x1 - a->x1);
  } else {
    out->x = ((b->y1 - kb * b->x1) - (a->y1 - ka * a->x1)) / (ka - kb);
    out->y = ka * out->x + (a->y1 - ka * a->x1);
  }
  return true;
}

// Canonical order and direction of one set (records in place). pos_a, pos_b
// and pos_c receive the new positions of lines a, b (anchor mode 1) or c
// (anchor mode 2) of a closed polygon; otherwise they are left alone.
void zrkalign_order_lines(ZRKALIGN_LINE* lines, int32_t n, int32_t kind, uint32_t anchor_mode,
                          int32_t* pos_a, int32_t* pos_b, int32_t* pos_c, Work* w) {
  if (kind != 1 && n == 2) return;
  Vec c{0.0, 0.0};
  for (int32_t i = 0; i < n; ++i) {
    c.x += (double)lines[i].x0 + (double)lines[i].x1;
    c.y += (double)lines[i].y0 + (double)lines[i].y1;
  }
  c.x /= 2.0 * n;
  c.y /= 2.0 * n;
  for (int32_t i = 0; i < n; ++i) w->u[i] = unit(sub(mid(to_d(lines[i])), c));

  if (kind != 1) {
    // Three lines: the pair enclosing the widest angle become the ends.
    static const int32_t pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    double best = -1.0;
    int32_t pe = 0, qe = 1;
    for (const auto& pr : pairs) {
      const double ang = acos(clamp1(dot(w->u[pr[0]], w->u[pr[1]])));
      if (ang >= best - kEps) {
        best = ang;
        pe = pr[0];
        qe = pr[1];
      }
    }
    const int32_t m = 3 - pe - qe;
    const ZRKALIGN_LINE lp = lines[pe], lm = lines[m], lq = lines[qe];
    const bool low_first = cross(w->u[pe], w->u[m]) < kEps;
    lines[0] = low_first ? lp : lq;
    lines[1] = lm;
    lines[2] = low_first ? lq : lp;
    for (int32_t i = 0; i < 3; ++i) {
      const DLine d = to_d(lines[i]);
      if (cross(sub(p0(d), c), sub(p1(d), c)) > kEps) swap_ends(&lines[i]);
    }
    return;
  }

  // Closed polygon: sort by the angle from line 0's direction, in [0, 2π).
  const Vec u0 = w->u[0];
  for (int32_t i = 0; i < n; ++i) {
    const Vec ui = w->u[i];
    double ang = acos(clamp1(dot(u0, ui)));
    if (ui.x * u0.y - ui.y * u0.x > 0.0) ang = -ang;
    if (ang < kEps) ang = fabs(ang) > kOneDeg ? kTwoPiD - fabs(ang) : fabs(ang);
    w->key[i] = ang;
    w->orig[i] = i;
  }
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t j = k + 1; j < n; ++j) {
      if (w->key[j] < w->key[k]) {
        const double tk = w->key[k];
        w->key[k] = w->key[j];
        w->key[j] = tk;
        const int32_t to = w->orig[k];
        w->orig[k] = w->orig[j];
        w->orig[j] = to;
        const ZRKALIGN_LINE tl = lines[k];
        lines[k] = lines[j];
        lines[j] = tl;
      }
    }
  }
  auto new_position = [&](int32_t* idx) {
    for (int32_t k = 0; k < n; ++k)
      if (w->orig[k] == *idx) {
        *idx = k;
        return;
      }
  };
  if (anchor_mode == 1) {
    new_position(pos_a);
    new_position(pos_b);
  } else if (anchor_mode == 2) {
    new_position(pos_c);
  }
  for (int32_t i = 0; i < n; ++i) {
    const DLine d = to_d(lines[i]);
    const Vec ui = unit(sub(mid(d), c));
    if (!(cross(sub(p0(d), c), ui) < kEps)) swap_ends(&lines[i]);
  }
}

// Angle of the matched directions; *rejected gets the outlier line or -1.
double zrkalign_lines_angle(const Work* w, int32_t n, uint32_t anchor_mode, int32_t a, int32_t b,
                            int32_t c, double tolerance, int32_t* rejected, double* deviation) {
  *rejected = -1;
  *deviation = 0.0;
  double* th = w->theta;
  for (int32_t i = 0; i < n; ++i) {
    const Vec r = w->dr[i], q = w->dq[i];
    double t = acos(clamp1(dot(r, q)));
    if (r.x * q.y - q.x * r.y > 0.0) t = -t;
    if (fabs(fabs(t) - kPiD) < kHalfCentiDeg) t = fabs(t);
    th[i] = t;
  }
  if (anchor_mode == 2) return th[c];
  if (anchor_mode == 1) return (th[a] + th[b]) / 2.0;
  int32_t m = 0;
  double total = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (int32_t j = 0; j < n; ++j) s += fabs(th[i] - th[j]);
    w->spread[i] = s;
    if (s > w->spread[m]) m = i;
    total += th[i];
  }
  double others = 0.0;
  for (int32_t i = 0; i < n; ++i)
    if (i != m) others += th[i];
  const double mu = others / (n - 1);
  if (fabs(th[m] - mu) > tolerance) {
    *rejected = m;
    *deviation = th[m] - mu;
    return mu;
  }
  return total / n;
}

DLine turn(const DLine& l, double cs, double sn, Vec o) {
  auto rot = [&](double x, double y, double* ox, double* oy) {
    const double dx = x - o.x, dy = y - o.y;
    *ox = cs * dx - sn * dy + o.x;
    *oy = sn * dx + cs * dy + o.y;
  };
  DLine r;
  rot(l.x0, l.y0, &r.x0, &r.y0);
  rot(l.x1, l.y1, &r.x1, &r.y1);
  return r;
}

// Step 6 checks of one set; 0 when it passes.
int32_t check_interior(const DLine* l, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const Vec d0 = unit(raw_dir(l[i])), d1 = unit(raw_dir(l[(i + 1) % n]));
    sum += acos(clamp1(-dot(d0, d1)));
  }
  return fabs(sum - (n - 2) * kPiD) <= kOneDeg ? (int32_t)ZRK_OK : (int32_t)ZRKALIGN_ERR_LINE_SET;
}

int32_t check_lengths(const DLine* l, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (fabs(l[i].x1 - l[i].x0) < 1.1754944e-38 && fabs(l[i].y1 - l[i].y0) < 1.1754944e-38)
      return ZRKALIGN_ERR_LINE_LENGTH;
  return ZRK_OK;
}

int32_t check_parallel(const DLine* l, int32_t n, int32_t kind) {
  const int32_t pairs = kind == 0 ? n - 1 : n;
  for (int32_t i = 0; i < pairs; ++i)
    if (fabs(cross(raw_dir(l[i]), raw_dir(l[(i + 1) % n]))) < kOneDeg)
      return ZRKALIGN_ERR_LINES_PARALLEL;
  return ZRK_OK;
}

// Mean of the corners X(l[i], l[j]) over the listed pairs; false when one
// is missing.
bool corner_mean(const DLine* l, const int32_t (*pairs)[2], int32_t count, Vec* out) {
  Vec s{0.0, 0.0};
  for (int32_t k = 0; k < count; ++k) {
    Vec x;
    if (!zrkalign_line_intersect(&l[pairs[k][0]], &l[pairs[k][1]], &x)) return false;
    s.x += x.x;
    s.y += x.y;
  }
  *out = Vec{s.x / count, s.y / count};
  return true;
}

}  // namespace

extern "C" int32_t zrkalign_fit_lines(ZRKALIGN_HANDLE* h, void* in, uint64_t in_size, void* out,
                                      uint64_t out_size) {
  if (h == nullptr || in == nullptr || out == nullptr) return ZRK_ERR_NULL;
  if (in_size != sizeof(ZRKALIGN_FIT_LINES_IN) || out_size != sizeof(ZRKALIGN_FIT_LINES_OUT))
    return ZRK_ERR_IO_SIZE;
  ZRKALIGN_FIT_LINES_IN r;
  memcpy(&r, in, sizeof(r));
  const int32_t n = r.count;
  if (n < 2 || n > h->count) return ZRK_ERR_PLANE_SIZE;
  if (r.reference == nullptr || r.current == nullptr || h->scratch == nullptr) return ZRK_ERR_NULL;

  const double tol = (double)(((float)h->angle_tolerance * 0.1f) * 0.0174533f);
  const uint32_t mode = h->anchor_mode;
  r.index_a = zero_based(r.index_a);
  r.index_b = zero_based(r.index_b);
  r.index_c = zero_based(r.index_c);
  const int32_t a = r.index_a, b = r.index_b, c = r.index_c;
  if (mode == 2 && (c < 0 || c > n - 1)) return ZRK_ERR_PARAM;
  if (mode == 1) {
    if (a < 0 || a > n - 1 || b < 0 || b > n - 1 || a == b) return ZRK_ERR_PARAM;
    if (a != b - 1 && a != b + 1 && a != (b + 1) % n && a != (b + n - 1) % n) return ZRK_ERR_PARAM;
  }
  if (r.kind != 1 && n > 3) return ZRKALIGN_ERR_LINE_SET;

  Work w = carve(h->scratch, (uint64_t)h->count);
  memcpy(w.ref, r.reference, sizeof(ZRKALIGN_LINE) * (size_t)n);
  memcpy(w.cur, r.current, sizeof(ZRKALIGN_LINE) * (size_t)n);
  // Positions found for the reference set are not kept: from here on both
  // sets are indexed by the current set's positions.
  int32_t ra = a, rb = b, rc = c;
  zrkalign_order_lines(w.ref, n, r.kind, mode, &ra, &rb, &rc, &w);
  int32_t ia = a, ib = b, ic = c;
  zrkalign_order_lines(w.cur, n, r.kind, mode, &ia, &ib, &ic, &w);
  for (int32_t i = 0; i < n; ++i) {
    w.lr[i] = to_d(w.ref[i]);
    w.lc[i] = to_d(w.cur[i]);
  }

  // Current set first in each check; the first failure wins.
  if (r.kind == 1) {
    if (n < 3) return ZRKALIGN_ERR_LINE_SET;
    int32_t s = check_interior(w.lc, n);
    if (s == ZRK_OK) s = check_interior(w.lr, n);
    if (s != ZRK_OK) return s;
  }
  int32_t s = check_lengths(w.lc, n);
  if (s == ZRK_OK) s = check_lengths(w.lr, n);
  if (s != ZRK_OK) return s;
  s = check_parallel(w.lc, n, r.kind);
  if (s == ZRK_OK) s = check_parallel(w.lr, n, r.kind);
  if (s != ZRK_OK) return s;

  for (int32_t i = 0; i < n; ++i) {
    w.dr[i] = unit(raw_dir(w.lr[i]));
    w.dq[i] = unit(raw_dir(w.lc[i]));
  }
  int32_t rejected;
  double deviation;
  const double theta = zrkalign_lines_angle(&w, n, mode, ia, ib, ic, tol, &rejected, &deviation);
  const Vec centre{r.center_x, r.center_y};
  const double cs = cos(theta), sn = sin(theta);
  for (int32_t i = 0; i < n; ++i) w.lt[i] = turn(w.lc[i], cs, sn, centre);

  Vec xr{0.0, 0.0}, xt{0.0, 0.0};
  bool ok = true;
  if (n == 2) {
    static const int32_t p[1][2] = {{0, 1}};
    ok = corner_mean(w.lr, p, 1, &xr) && corner_mean(w.lt, p, 1, &xt);
  } else if (n == 3 && r.kind == 0) {
    static const int32_t p[2][2] = {{0, 1}, {1, 2}};
    ok = corner_mean(w.lr, p, 2, &xr) && corner_mean(w.lt, p, 2, &xt);
  } else if (mode == 1) {
    const int32_t p[1][2] = {{ia, ib}};
    ok = corner_mean(w.lr, p, 1, &xr) && corner_mean(w.lt, p, 1, &xt);
  } else if (mode == 2) {
    const int32_t p[2][2] = {{ic, (ic + 1) % n}, {ic, (ic - 1 + n) % n}};
    ok = corner_mean(w.lr, p, 2, &xr) && corner_mean(w.lt, p, 2, &xt);
  } else {
    if (rejected >= 0) {
      // The rejected line, turned back about its own midpoint, still gives
      // its corners.
      w.lt[rejected] = turn(w.lt[rejected], cos(deviation), sin(deviation), mid(w.lt[rejected]));
    }
    Vec sr{0.0, 0.0}, st{0.0, 0.0};
    for (int32_t i = 0; i < n && ok; ++i) {
      const int32_t p[1][2] = {{i, (i + 1) % n}};
      Vec x{0.0, 0.0}, y{0.0, 0.0};
      ok = corner_mean(w.lr, p, 1, &x) && corner_mean(w.lt, p, 1, &y);
      sr = Vec{sr.x + x.x, sr.y + x.y};
      st = Vec{st.x + y.x, st.y + y.y};
    }
    xr = Vec{sr.x / n, sr.y / n};
    xt = Vec{st.x / n, st.y / n};
  }
  if (!ok) return ZRKALIGN_ERR_NO_INTERSECTION;
  const Vec tr = sub(xr, xt);

  ZRKALIGN_FIT_LINES_OUT o;
  o.angle = (float)theta;
  o.x = (float)tr.x;
  o.y = (float)tr.y;
  o.angle *= kRadToDeg;
  memcpy(r.reference, w.ref, sizeof(ZRKALIGN_LINE) * (size_t)n);
  memcpy(r.current, w.cur, sizeof(ZRKALIGN_LINE) * (size_t)n);
  auto* rec = static_cast<ZRKALIGN_FIT_LINES_IN*>(in);
  rec->index_a = ia;
  rec->index_b = ib;
  rec->index_c = ic;
  memcpy(out, &o, sizeof(o));
  return ZRK_OK;
}
