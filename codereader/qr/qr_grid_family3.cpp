/*
 * Finds a symbol around a seed pixel and fills the sampling grid, with qr_locate_grid_c driving
 * the steps in order. The grey image becomes a 0/1 plane that the later steps read, and walks from
 * the seed give rough sides that angled scans refine into four corner pixels. Edge counts along
 * lines inside those corners give the version; the corners then become quarter pixels and define a
 * map from a module space 2^14 units wide. That map places the probes that turn the corners and
 * the finder centres used to read the format. Scratch memory comes from one caller block cut up by
 * qr_get_mem_size_c, and several steps reuse the same buffers, so they must run one after another.
 */
#include "codereader/qr/qr_grid_family3.h"

#include <math.h>
#include <string.h>

#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_intmath.h"
#include "codereader/code2d/code2d_segment.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_format.h"
#include "codereader/qr/qr_grid_edges.h"
#include "codereader/qr/qr_grid_map.h"
#include "codereader/qr/qr_sampling_grid.h"

namespace {

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }

bool inside(const QrPlane* p, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < p->width && y < p->height;
}
bool light(const QrPlane* p, int32_t x, int32_t y) {
  // In the binarised plane 0 is light and 1 is dark. The row offset is formed in 64 bits, and
  // callers must check inside() first.
  return p->pixels[int64_t{y} * p->stride + x] == 0;
}

// Light share of the table line of angle a (mod 180) over [k0, k1) around p: light and
// counted samples inside the image.
void line_light(const QrPlane* pl, Code2dPoint p, int32_t a, int32_t k0, int32_t k1,
                int32_t* nlight, int32_t* ninside) {
  const Code2dDirectionTables* t = code2d_direction_tables();
  // Brings negative angles into table range: -10 becomes 170, the same undirected line.
  const int32_t am = ((a % 180) + 180) % 180;
  // Both counters are added to, not reset, so a caller can gather several parallel lines into one
  // ratio. Samples outside the image are skipped and count in neither.
  for (int32_t k = imax(k0, 0); k < imin(k1, 1000); ++k) {
    const int32_t x = p.x + t->dx[am][k], y = p.y + t->dy[am][k];
    if (!inside(pl, x, y)) continue;
    ++*ninside;
    if (light(pl, x, y)) ++*nlight;
  }
}

int32_t dist(Code2dPoint a, Code2dPoint b) {
  const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
  return static_cast<int32_t>(sqrt(dx * dx + dy * dy));
}

Code2dPoint fwd(const QrHomography* map, int32_t u, int32_t v) {
  Code2dPoint p;
  qr_map_forward(&p, map, u, v);
  return p;
}

// q[i] + (fu * su, fv * sv) with the factors in halves, through the map.
Code2dPoint at(const QrHomography* map, Code2dPoint q, int32_t hu, int32_t hv, int32_t su,
               int32_t sv) {
  // Multiplying before halving keeps the half module: with hu = 13 and su = 780 the offset is
  // 5070, which is 6.5 modules.
  return fwd(map, q.x + static_cast<int32_t>(hu * int64_t{su} / 2),
             q.y + static_cast<int32_t>(hv * int64_t{sv} / 2));
}

// Fails as soon as one corner has a zero divisor in the inverse map; entries of q before that one
// are already overwritten.
bool unproject(const QrHomography* map, const Code2dPoint c[4], Code2dPoint q[4]) {
  for (int i = 0; i < 4; ++i) {
    int32_t st = 0;
    qr_map_point(&q[i], map, c[i].x, c[i].y, &st, nullptr);
    if (st < 0) return false;
  }
  return true;
}

int32_t transitions(const QrPlane* pl, Code2dPoint a, Code2dPoint b, uint8_t* s, int32_t cap) {
  const int32_t n = code2d_sample_segment_c(pl->pixels, pl->stride, {pl->width, pl->height},
                                            {a.x >> 2, a.y >> 2}, {b.x >> 2, b.y >> 2}, s, cap);
  int32_t c = 0;
  for (int32_t i = 1; i < n; ++i) c += s[i] != s[i - 1] ? 1 : 0;
  return c;
}

}  // namespace

// Pointers are tested before anything is read through them, and trace before the first trace call.
// Null cells are gathered into one flag so that they give the same error as the other null
// arguments.
int32_t qr_check_locate_args_c(const QrLocateImageB* image, const QrSeedRequest* request,
                               const QrSamplingGrid* grid, const QrLocateOutputC* out,
                               const void* work, CodeRecgTraceWord* trace) {
  bool cells = grid != nullptr && grid->function_mask != nullptr;
  if (grid != nullptr)
    for (const QrRegionTransform* c : grid->cells) cells = cells && c != nullptr;
  if (image == nullptr || image->plane == nullptr || request == nullptr || out == nullptr ||
      out->inset == nullptr || out->binary == nullptr || out->corners == nullptr || !cells ||
      work == nullptr || trace == nullptr || trace->word == nullptr)
    return CR_ERR_NULL;
  code2d_trace(trace, 138000);
  if (image->stride < image->width) return CR_ERR_STRIDE;
  code2d_trace(trace, 138001);
  if (request->given > 0 && request->points == nullptr) return CR_ERR_NULL;
  code2d_trace(trace, 138003);
  if (image->mode > 2 || image->mode < 0) return CR_ERR_PARAM;
  code2d_trace(trace, 138010);
  return 0;
}

// Either output may be left out: bytes alone sizes the block, while work with base also lays it
// out. Only addresses are computed and nothing is written to the block, so the caller can still
// compare the size afterwards.
int32_t qr_get_mem_size_c(Code2dSize size, QrLocateWorkC* work, uint8_t* base, int64_t* bytes) {
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  // A line never has more than 1000 samples, and the area is capped at 1000000 pixels, so the size
  // stops growing beyond that.
  const int64_t M = imin(imax(size.width, size.height), 1000);
  const int64_t wh = int64_t{size.width} * size.height;
  const int64_t P = wh < 1000000 ? wh : 1000000;
  const int64_t A = code2d_align128(4 * M), S = code2d_align128(P), H = code2d_align128(P >> 1), E = code2d_align128(8 * P);
  // The constant is the two 512-byte buffers (1024), ten 8-byte slots (80) and 8 bytes at end. It
  // must change together with len below.
  if (bytes != nullptr) *bytes = 1112 + 3 * A + 4 * S + H + E;
  if (work != nullptr && base != nullptr) {
    // Buffers 0, 7 and 8 are used as int32_t arrays, so base needs at least 4-byte alignment.
    const int64_t len[10] = {2 * A, S, H, 512, 512, S, S, A, E, S};
    int64_t off = 0;
    for (int k = 0; k < 10; ++k) {
      work->slot[k] = base + off;
      work->buffer[k] = base + off + 8;
      off += 8 + len[k];
    }
    work->end = base + off;
  }
  return 0;
}

// Compares each pixel with the mean of a power-of-two window using running sums: col holds one
// vertical sum per column and m slides across them. The cost per pixel therefore does not depend
// on the window size.
void qr_binarize_local_mean(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds,
                            Code2dSize size, int32_t* col) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  // The window is the smallest power of two from 16 to 256 that reaches about an eighth of the
  // extent. For w = 1000 the target is 125, so kw ends at 7 and the window is 128 wide.
  int32_t kw = 4, kh = 4;
  while (kw < 8 && (1 << kw) < ((w + 7) >> 3)) ++kw;
  while (kh < 8 && (1 << kh) < ((h + 7) >> 3)) ++kh;
  const int32_t hw = 1 << (kw - 1), hh = 1 << (kh - 1);
  auto g = [&](int32_t y, int32_t x) { return int32_t{src[int64_t{y} * ss + x]}; };
  for (int32_t x = 0; x < w; ++x) {
    // The window covers rows y - hh to y + hh - 1. At y = 0 the hh rows above the image repeat row
    // 0, which with row 0 itself makes hh + 1 copies.
    col[x] = g(0, x) * (hh + 1);
    for (int32_t y = 1; y < hh; ++y) col[x] += g(imin(y, h - 1), x);
  }
  for (int32_t y = 0; y < h; ++y) {
    int32_t m = col[0] * (hw + 1);
    for (int32_t x = 1; x < hw; ++x) m += col[imin(x, w - 1)];
    for (int32_t x = 0; x < w; ++x) {
      // Scaling the pixel by the window area avoids a division. The largest sum, 255 * 65536, fits
      // easily in 32 bits.
      dst[int64_t{y} * ds + x] = (g(y, x) + 3) * (1 << (kw + kh)) < m ? 1 : 0;
      // Moves the window one column: x + hw enters and x - hw leaves, both clamped to the border
      // columns so that the number of terms stays constant.
      if (x + 1 < w) m += col[imin(x + hw, w - 1)] - col[imax(x - hw, 0)];
    }
    if (y + 1 < h)
      for (int32_t x = 0; x < w; ++x) col[x] += g(imin(y + hh, h - 1), x) - g(imax(y - hh, 0), x);
  }
}

// Steps outward along d, three pixels at a time, looking for a light line across the path. If the
// walk leaves the image, the last band start found stands with status 1, or status stays -1 if
// there was none. d must not be zero, since leaving the image is what guarantees an end.
void qr_walk_to_quiet_zone(const QrPlane* half, int32_t s, int32_t angle, Code2dPoint p,
                           Code2dPoint d, Code2dPoint* out, int32_t* status) {
  *status = -1;
  bool last_passed = false;
  for (;;) {
    p.x += 3 * d.x;
    p.y += 3 * d.y;
    if (!inside(half, p.x, p.y) || !inside(half, p.x + d.x, p.y + d.y)) return;
    // A cheap test of two neighbouring pixels that spares most steps inside the symbol the 21 line
    // scans below.
    if (!light(half, p.x, p.y) || !light(half, p.x + d.x, p.y + d.y)) continue;
    bool passed = false;
    for (int32_t a = angle - 10; a <= angle + 10 && !passed; ++a) {
      int32_t nl = 0, ni = 0;
      line_light(half, p, a, 475, 525, &nl, &ni);
      // More than 90 percent of the up to 50 samples must be light; a line wholly outside the
      // image does not count. Trying ten degrees to either side admits a tilted symbol.
      if (ni == 0 || nl * 10 <= ni * 9) continue;
      passed = true;
      // Only the first passing step of a run is recorded, so out stays at the inner side of the
      // band rather than drifting outward with the walk.
      if (!last_passed) {
        *out = p;
        *status = 1;
      }
      // The band ends the walk when the zone beyond it is light as well.
      int32_t fl = 0, fi = 0;
      // Tests 2 * s parallel lines beyond the band, pooled in one ratio that must exceed 85
      // percent. This keeps a thin light gap inside the symbol from ending the walk; with s = 5
      // the lines at 6 to 15 pixels are read.
      for (int32_t k = s + 1; k <= 3 * s; ++k)
        line_light(half, {p.x + k * d.x, p.y + k * d.y}, angle, 475, 525, &fl, &fi);
      if (fi > 0 && fl * 100 > fi * 85) return;
    }
    last_passed = passed;
  }
}

// Slides a line from ten pixels along d to nine pixels behind b and records the first three
// positions where some angle in [lo, hi) has more than threshold light samples. With d pointing
// into the symbol, the innermost light positions come first.
int32_t qr_scan_edge_positions(const QrPlane* pl, Code2dPoint b, Code2dPoint d, int32_t lo,
                               int32_t hi, int32_t k0, int32_t k1, int32_t threshold,
                               QrEdgeScan rec[3]) {
  const Code2dDirectionTables* t = code2d_direction_tables();
  int32_t n = 0;
  for (int32_t o = 10; o >= -9 && n < 3; --o) {
    const Code2dPoint p{b.x + o * d.x, b.y + o * d.y};
    if (!inside(pl, p.x, p.y)) continue;
    int32_t best = -1, sum = 0, cnt = 0;
    for (int32_t a = lo; a < hi; ++a) {
      const int32_t am = ((a % 180) + 180) % 180;
      int32_t c = 0;
      for (int32_t k = imax(k0, 0); k < imin(k1, 1000); ++k) {
        const int32_t x = p.x + t->dx[am][k], y = p.y + t->dy[am][k];
        // Unlike in line_light, samples outside the image count as light, so a side close to the
        // image border can still reach the threshold.
        if (!inside(pl, x, y) || light(pl, x, y)) ++c;
      }
      if (c <= threshold) continue;
      if (c > best) {
        best = c;
        sum = a;
        cnt = 1;
      } else if (c == best) {
        sum += a;
        ++cnt;
      }
    }
    // Equally good angles are averaged and rounded: 88 and 89 give (2 + 2 * 177) / 4 = 89. The
    // formula rounds correctly only for sums that are not negative, which the caller's angle
    // ranges provide.
    if (best > threshold) rec[n++] = {(cnt + 2 * sum) / (2 * cnt), p.x, p.y};
  }
  return n;
}

// Settles one side from a full-length scan f and two half-length scans g and k. When neither rule
// below is met, angle and point are left untouched, so the caller must preset them.
void qr_edge_consensus3(const QrEdgeScan* f, int32_t nf, const QrEdgeScan* g, int32_t ng,
                        const QrEdgeScan* k, int32_t nk, int32_t* angle, Code2dPoint* point) {
  // The first full-length record within two degrees of any half-length record wins and is taken as
  // it is, without averaging.
  for (int32_t i = 0; i < nf; ++i) {
    bool agree = false;
    for (int32_t j = 0; j < ng; ++j) agree = agree || iabs(g[j].angle - f[i].angle) < 3;
    for (int32_t j = 0; j < nk; ++j) agree = agree || iabs(k[j].angle - f[i].angle) < 3;
    if (agree) {
      *angle = f[i].angle;
      *point = {f[i].x, f[i].y};
      return;
    }
  }
  for (int32_t i = 0; i < ng; ++i) {
    int32_t n = 1, sa = g[i].angle, sx = g[i].x, sy = g[i].y;
    for (int32_t j = 0; j < nk; ++j)
      if (iabs(k[j].angle - g[i].angle) < 4) {
        ++n;
        sa += k[j].angle;
        sx += k[j].x;
        sy += k[j].y;
      }
    // Without support for f, one g record needs at least two k records within three degrees; angle
    // and point are then the rounded means of the group.
    if (n >= 3) {
      *angle = (n + 2 * sa) / (2 * n);
      *point = {(n + 2 * sx) / (2 * n), (n + 2 * sy) / (2 * n)};
      return;
    }
  }
}

// Fits a line to each of the four sides and intersects neighbouring ones. The entries of e are
// left, right, top and bottom in full-resolution pixels. angles is filled even if the intersection
// then fails.
void qr_corners_from_edges(const QrPlane* pl, int32_t tol, const Code2dPoint e[4],
                           Code2dPoint corners[4], int32_t angles[4], int32_t* status) {
  *status = -1;
  const int32_t W = iabs(e[1].x - e[0].x), H = iabs(e[3].y - e[2].y), M = imax(W, H);
  const int32_t f0 = 500 - M / 2, f1 = 500 + M / 2, h0 = 500 - M / 4, h1 = 500 + M / 4;
  // Both thresholds ask for about 90 percent light over their range. For M = 200 the full scan
  // reads samples 400 to 599 and needs more than 180; the half scan reads 450 to 549 and needs
  // more than 90.
  const int32_t tf = static_cast<int32_t>(0.9 * M), th = static_cast<int32_t>(0.45 * M);
  static const int32_t base[4] = {90, 90, 0, 0};
  static const Code2dPoint in[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  const Code2dPoint left = e[0], right = e[1], top = e[2], bottom = e[3];
  int64_t L[4][3];
  for (int i = 0; i < 4; ++i) {
    // Top and bottom are scanned around 180 instead of 0, so that a range of 170 to 189 never
    // crosses the wrap. Averaging 179 and 181 then gives 180, where 179 and 1 would give 90.
    const int32_t lo = base[i] + (i >> 1) * 180 - tol, hi = base[i] + (i >> 1) * 180 + tol;
    Code2dPoint near_end, near_start;  // toward the bottom / right, toward the top / left
    if (i < 2) {
      // The half-length scans are centred a quarter of the way in from each end of the side.
      near_start = {e[i].x, (3 * top.y >> 2) + (bottom.y >> 2)};
      near_end = {e[i].x, (3 * bottom.y >> 2) + (top.y >> 2)};
    } else {
      near_start = {(3 * left.x >> 2) + (right.x >> 2), e[i].y};
      near_end = {(3 * right.x >> 2) + (left.x >> 2), e[i].y};
    }
    QrEdgeScan F[3], G[3], K[3];
    const int32_t nf = qr_scan_edge_positions(pl, e[i], in[i], lo, hi, f0, f1, tf, F);
    const int32_t ng = qr_scan_edge_positions(pl, near_end, in[i], lo, hi, h0, h1, th, G);
    const int32_t nk = qr_scan_edge_positions(pl, near_start, in[i], lo, hi, h0, h1, th, K);
    int32_t angle = 0;
    Code2dPoint pt = e[i];
    qr_edge_consensus3(F, nf, G, ng, K, nk, &angle, &pt);
    // The accepted line lies in the light band, so it is moved one pixel toward the symbol.
    pt.x += in[i].x;
    pt.y += in[i].y;
    angles[i] = ((angle % 180) + 180) % 180;
    const double r = angles[i] * 3.14159265358979323846 / 180.0;
    // Line as a * x + b * y + c = 0 with the normal scaled by 10000 and c carrying 8 more fraction
    // bits, which the intersection drops again.
    const int64_t a = static_cast<int64_t>(-sinf(static_cast<float>(r)) * 10000.0f);
    const int64_t b = static_cast<int64_t>(cosf(static_cast<float>(r)) * 10000.0f);
    L[i][0] = a;
    L[i][1] = b;
    L[i][2] = -(a * (int64_t{pt.x} * 256) + b * (int64_t{pt.y} * 256));
  }
  for (int i = 0; i < 4; ++i) {
    // Bit 0 of i picks left or right and bit 1 picks top or bottom, so the corners come out as top
    // left, top right, bottom left, bottom right. Later steps rely on this order.
    const int64_t* l1 = L[i & 1];
    const int64_t* l2 = L[2 + (i >> 1)];
    const int64_t d = l1[0] * l2[1] - l2[0] * l1[1];
    if (d == 0) return;
    // Cramer's rule in 1/256 pixel. A left line at x = 100 has a = -10000, b = 0, c = 256000000;
    // with a level top line d is -100000000, the quotient 25600 and x again 100.
    const int64_t x = code2d_round_div64(l1[1] * l2[2] - l2[1] * l1[2], d) >> 8;
    const int64_t y = code2d_round_div64(l2[0] * l1[2] - l1[0] * l2[2], d) >> 8;
    if (x < -pl->width || x >= pl->width || y < -pl->height || y >= pl->height) return;
    corners[i] = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
  }
  *status = 1;
}

// Walks in all four directions at half resolution, corrects one side if the proportions are off,
// then refines at full resolution. half must hold a quarter of the image's pixels, one byte each,
// packed without padding.
void qr_locate_from_seed(const QrPlane* bin, uint8_t* half, int32_t c, Code2dPoint seed,
                         Code2dPoint corners[4], int32_t angles[4], int32_t* status) {
  *status = -1;
  const int32_t hw = bin->width / 2, hh = bin->height / 2, s = c >> 1;
  for (int32_t y = 0; y < hh; ++y)
    for (int32_t x = 0; x < hw; ++x)
      half[int64_t{y} * hw + x] = bin->pixels[int64_t{2 * y + 1} * bin->stride + 2 * x + 1];
  const QrPlane hp{half, hw, hw, hh};
  const Code2dPoint sd{seed.x >> 1, seed.y >> 1};
  Code2dPoint top{}, left{}, bottom{}, right{};
  int32_t st = 0;
  qr_walk_to_quiet_zone(&hp, s, 0, sd, {0, -1}, &top, &st);
  if (st < 0) return;
  qr_walk_to_quiet_zone(&hp, s, 90, sd, {-1, 0}, &left, &st);
  if (st < 0) return;
  qr_walk_to_quiet_zone(&hp, s, 0, sd, {0, 1}, &bottom, &st);
  if (st < 0) return;
  qr_walk_to_quiet_zone(&hp, s, 90, sd, {1, 0}, &right, &st);
  if (st < 0) return;
  // Proportions of 3 to 2 or more are treated as a wrong stop. With dlr = 100 and dtb = 160, 320
  // >= 300 holds and a side edge is walked again.
  const int32_t dlr = iabs(left.x - right.x), dtb = iabs(top.y - bottom.y);
  if (2 * dlr < 3 * dtb && 2 * dtb >= 3 * dlr) {
    // Too tall: one side edge stopped short; walk it again from one step further out.
    const int32_t mx = (top.x + bottom.x) >> 1;
    // The vertical walks keep the seed's x, so mx is the seed column, and the side nearer to it is
    // taken as the one that stopped too soon. This is done once, and the new proportions are not
    // tested again.
    if (iabs(left.x - mx) < iabs(right.x - mx))
      qr_walk_to_quiet_zone(&hp, s, 90, {left.x - s, left.y}, {-1, 0}, &left, &st);
    else
      qr_walk_to_quiet_zone(&hp, s, 90, {right.x + s, right.y}, {1, 0}, &right, &st);
    if (st < 0) return;
  } else if (2 * dlr >= 3 * dtb) {
    const int32_t my = (left.y + right.y) >> 1;
    if (iabs(top.y - my) < iabs(bottom.y - my))
      qr_walk_to_quiet_zone(&hp, s, 0, {top.x, top.y - s}, {0, -1}, &top, &st);
    else
      qr_walk_to_quiet_zone(&hp, s, 0, {bottom.x, bottom.y + s}, {0, 1}, &bottom, &st);
    if (st < 0) return;
  }
  // Doubling returns to full resolution. The sum of two half-resolution coordinates is already the
  // full-resolution midpoint, so each point sits in the middle of its side.
  const Code2dPoint edges[4] = {{2 * left.x, top.y + bottom.y},
                                {2 * right.x, top.y + bottom.y},
                                {left.x + right.x, 2 * top.y},
                                {left.x + right.x, 2 * bottom.y}};
  qr_corners_from_edges(bin, 10, edges, corners, angles, &st);
  *status = st > 0 ? 1 : -1;
}

// Counts clean edges along a line and divides its length by them, so a line with many regular
// edges gives a small size. Fewer than two edges give the fixed value 100. edges receives the raw
// count, without the gap correction.
int32_t qr_timing_module_size(const QrPlane* pl, Code2dPoint p, int32_t angle, int32_t k0,
                              int32_t k1, int32_t* edges, QrLocateWorkC* work) {
  const Code2dDirectionTables* t = code2d_direction_tables();
  const int32_t a = ((angle % 180) + 180) % 180;
  // Leaves room for the two extra samples read at each end, keeping the index within 0 to 999.
  k0 = imax(k0, 2);
  k1 = imin(k1, 997);
  uint8_t* s = work->buffer[6];
  int32_t* gaps = reinterpret_cast<int32_t*>(work->buffer[7]);
  int32_t n = 0;
  for (int32_t k = k0 - 2; k <= k1 + 2; ++k) {
    const int32_t x = p.x + t->dx[a][k], y = p.y + t->dy[a][k];
    if (inside(pl, x, y)) s[n++] = light(pl, x, y) ? 0 : 1;
  }
  int32_t e = 0, ngaps = 0, last = -1, kind = -1;
  for (int32_t j = 2; j < n - 3; ++j) {
    // An edge needs three equal samples followed by three of the other kind, so specks of one or
    // two pixels are ignored and edges lie at least three samples apart.
    if (s[j - 2] != s[j] || s[j - 1] != s[j]) continue;
    if (s[j + 1] == s[j] || s[j + 2] != s[j + 1] || s[j + 3] != s[j + 1]) continue;
    if (kind >= 0 && s[j] == kind) continue;  // edges alternate in kind
    kind = s[j];
    if (last >= 0 && ngaps < 1000) gaps[ngaps++] = j - last;
    last = j;
    ++e;
  }
  *edges = e;
  const double dy = 16.0 * iabs(t->dy[a][k1] - t->dy[a][k0]);
  const double dx = 16.0 * iabs(t->dx[a][k1] - t->dx[a][k0]);
  // The factor 16 makes the result sixteenths of a pixel: 210 pixels with 21 edges give 3360 / 21
  // = 160, or 10 pixels.
  const int32_t L = static_cast<int32_t>(sqrt(dy * dy + dx * dx));
  if (e < 2) return 100;
  if (e == 2) return L / 2;
  int32_t ee = e;
  // A gap at least twice the one before it takes one edge out of the divisor, so uneven lines get
  // a larger size and lose against the evenly spaced timing pattern.
  for (int32_t i = 1; i < ngaps; ++i)
    if (gaps[i] >= 2 * gaps[i - 1]) --ee;
  return ee > 0 ? L / ee : 100;
}

// Moves one probe line per side inward pixel by pixel and keeps the depth at which two adjacent
// sides together show the smallest module size, which is where the timing patterns lie. dim is
// written only for versions 1 to 40.
int32_t qr_estimate_version_c(const QrPlane* pl, const Code2dPoint c[4], int32_t* orientation,
                              const int32_t angles[4], Code2dPoint* dim, QrLocateWorkC* work) {
  code2d_trace(nullptr, 38211);
  const int32_t len[4] = {dist(c[0], c[2]), dist(c[1], c[3]), dist(c[0], c[1]), dist(c[2], c[3])};
  const int32_t lmin = imin(imin(len[0], len[1]), imin(len[2], len[3]));
  // Probing goes to about a third of the shortest side: 210 pixels give 60 steps, 16 to 75 pixels
  // deep. Sides shorter than 33 pixels give no steps, and the result is -1.
  const int32_t iters = imax(lmin / 3 - 10, 0);
  Code2dPoint mid[4] = {{(c[0].x + c[2].x) / 2 + 15, (c[0].y + c[2].y) / 2},
                        {(c[1].x + c[3].x) / 2 - 15, (c[1].y + c[3].y) / 2},
                        {(c[0].x + c[1].x) / 2, (c[0].y + c[1].y) / 2 + 15},
                        {(c[2].x + c[3].x) / 2, (c[2].y + c[3].y) / 2 - 15}};
  static const Code2dPoint in[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  int32_t k0[4], k1[4];
  for (int i = 0; i < 4; ++i) {
    k0[i] = 500 - len[i] / 2 + 15;
    k1[i] = 500 + len[i] / 2 - 15;
  }
  int64_t best = INT64_MAX, sum = 0;
  int32_t count = 0;
  // Each pair holds two sides that meet in a corner, with sides numbered left, right, top, bottom.
  static const int32_t pairing[4][2] = {{0, 2}, {1, 2}, {0, 3}, {1, 3}};
  for (int32_t it = 0; it < iters; ++it) {
    int32_t size[4], edges[4];
    for (int i = 0; i < 4; ++i) {
      mid[i].x += in[i].x;
      mid[i].y += in[i].y;
      ++k0[i];
      --k1[i];
      int32_t e2 = 0, e3 = 0;
      // Three neighbouring lines are added up, so a depth wins only if the pattern also holds one
      // pixel to either side. The edge count is taken from the middle line alone.
      size[i] = qr_timing_module_size(pl, mid[i], angles[i], k0[i], k1[i], &edges[i], work) +
                qr_timing_module_size(pl, {mid[i].x + in[i].x, mid[i].y + in[i].y}, angles[i],
                                      k0[i], k1[i], &e2, work) +
                qr_timing_module_size(pl, {mid[i].x - in[i].x, mid[i].y - in[i].y}, angles[i],
                                      k0[i], k1[i], &e3, work);
    }
    int32_t win = 0;
    int64_t wsum = INT64_MAX;
    for (int k = 0; k < 4; ++k) {
      const int64_t s = int64_t{size[pairing[k][0]]} + size[pairing[k][1]];
      if (s < wsum) {
        wsum = s;
        win = k;
      }
    }
    // The larger count is used, since a side that missed edges would lower the version.
    const int32_t e = imax(edges[pairing[win][0]], edges[pairing[win][1]]);
    if (wsum < best) {
      best = wsum;
      sum = e;
      count = 1;
      *orientation = win;
    } else if (wsum == best) {
      sum += e;
      ++count;
    }
  }
  if (count == 0) return -1;
  // Rounded mean of the edge counts over all depths that share the best size.
  const int32_t E = static_cast<int32_t>((count + 2 * sum) / (2 * count));
  // A timing line crosses 4 * version + 4 edges, so counts from 4 * version + 2 to 4 * version + 5
  // give the same version: 8 edges give 1, and 28 give 6 with 41 modules.
  const int32_t version = (E - 2) >> 2;
  if (version >= 1 && version <= 40) *dim = {4 * version + 17, 4 * version + 17};
  return version;
}

void qr_mapping_from_corners(const Code2dPoint corners[4], QrHomography* map,
                             Code2dPoint copy[4]) {
  // The copy is made before the corners are turned in place, so it keeps their order in the image.
  for (int i = 0; i < 4; ++i) copy[i] = corners[i];
  qr_mapping_from_quad(map, corners, 14, nullptr);
}

void qr_orient_corners(Code2dPoint c[4], QrHomography* map, Code2dPoint q[4], int32_t su,
                       int32_t sv, const QrPlane* pl, uint8_t* s, int32_t cap, int32_t* status,
                       CodeRecgTraceWord* trace) {
  code2d_trace(trace, 38481);
  *status = 1;
  // The probes lie 6.5 modules in from both sides, in the middle of the timing row and column, so
  // the two sides that carry timing patterns show the most transitions.
  const Code2dPoint D[4] = {at(map, q[0], 13, 13, su, sv), at(map, q[1], -13, 13, su, sv),
                            at(map, q[2], 13, -13, su, sv), at(map, q[3], -13, -13, su, sv)};
  static const int32_t pairs[4][2] = {{0, 2}, {1, 3}, {0, 1}, {2, 3}};
  int32_t cnt[4];
  for (int k = 0; k < 4; ++k) cnt[k] = transitions(pl, D[pairs[k][0]], D[pairs[k][1]], s, cap);
  int32_t best = 0, second = -1;
  for (int k = 1; k < 4; ++k) {
    if (cnt[k] > cnt[best]) {
      second = best;
      best = k;
    } else if (second < 0 || cnt[k] > cnt[second]) {
      second = k;
    }
  }
  const Code2dPoint o[4] = {c[0], c[1], c[2], c[3]};
  int32_t r[4] = {0, 1, 2, 3};
  // The two busiest sides must meet in a corner, which becomes corner 0. The reverse ranking is
  // accepted only when the counts differ by at most one. Here right and top meet in old corner 1,
  // giving the order 1, 3, 0, 2. The three reorderings are pure rotations, so a mirrored symbol
  // stays mirrored.
  if ((best == 1 && second == 2) || (best == 2 && second == 1 && iabs(cnt[1] - cnt[2]) <= 1)) {
    r[0] = 1, r[1] = 3, r[2] = 0, r[3] = 2;
  } else if ((best == 3 && second == 1) || (best == 1 && second == 3 && iabs(cnt[1] - cnt[3]) <= 1)) {
    r[0] = 3, r[1] = 2, r[2] = 1, r[3] = 0;
  } else if ((best == 3 && second == 0) || (best == 0 && second == 3 && iabs(cnt[0] - cnt[3]) <= 1)) {
    r[0] = 2, r[1] = 0, r[2] = 3, r[3] = 1;
  } else {
    code2d_trace(trace, 38510);
    return;
  }
  for (int i = 0; i < 4; ++i) c[i] = o[r[i]];
  // The map's origin is corner 0, so after a turn both the map and the module-space corners must
  // be rebuilt before further use.
  qr_mapping_from_quad(map, c, 14, nullptr);
  if (!unproject(map, c, q)) *status = -1;
  code2d_trace(trace, 38510);
}

void qr_orient_corners_given(Code2dPoint c[4], QrHomography* map, Code2dPoint q[4], int32_t su,
                             int32_t sv, const Code2dPoint* given, int32_t* status,
                             CodeRecgTraceWord* trace) {
  code2d_trace(trace, 38440);
  *status = -1;
  // Expected finder centres, 3.5 modules in from each corner.
  const Code2dPoint C[4] = {at(map, q[0], 7, 7, su, sv), at(map, q[1], -7, 7, su, sv),
                            at(map, q[2], 7, -7, su, sv), at(map, q[3], -7, -7, su, sv)};
  Code2dPoint ordered[3];
  code2d_order_triple(given, &ordered[0], &ordered[1], &ordered[2]);
  int32_t match[3];
  for (int g = 0; g < 3; ++g) {
    match[g] = -1;
    // A match allows up to 40 quarter pixels, or 10 pixels, in x and in y; the lowest corner index
    // within reach is taken.
    for (int j = 0; j < 4 && match[g] < 0; ++j)
      if (iabs(C[j].x - ordered[g].x) < 41 && iabs(C[j].y - ordered[g].y) < 41) match[g] = j;
    if (match[g] < 0) {
      code2d_trace(trace, 38467);
      return;
    }
  }
  // The indices 0 to 3 add up to 6, so three distinct matches leave the fourth: 1, 3 and 0 leave
  // 2.
  const int32_t rest = 6 - match[0] - match[1] - match[2];
  if (rest < 0 || rest > 3) {
    code2d_trace(trace, 38467);
    return;
  }
  const Code2dPoint o[4] = {c[0], c[1], c[2], c[3]};
  c[0] = o[match[0]];
  c[1] = o[match[1]];
  c[2] = o[match[2]];
  c[3] = o[rest];
  qr_mapping_from_quad(map, c, 14, nullptr);
  *status = unproject(map, c, q) ? 1 : -1;
  code2d_trace(trace, 38467);
}

// Turns the corners, places the reference points and reads the format. c and map may be changed in
// place. The format pair is set to -1 first, so each early return reads as a failure.
void qr_finders_and_format_c(Code2dPoint c[4], QrHomography* map, const QrPlane* pl,
                             Code2dPoint dim, int32_t given, const Code2dPoint* points,
                             Code2dPoint rec[8], uint8_t* samples, int32_t cap, int32_t mode) {
  rec[7] = {-1, -1};
  Code2dPoint q[4];
  if (dim.x < 1 || dim.y < 1 || !unproject(map, c, q)) return;
  // Module size in a space 16384 units wide: 21 modules give 780. This matches the resolution of
  // 14 bits used when the map was built.
  const int32_t su = 16384 / dim.x, sv = 16384 / dim.y;
  int32_t st = -1;
  if (given >= 3 && points != nullptr) qr_orient_corners_given(c, map, q, su, sv, points, &st, nullptr);
  // Also serves when the given positions match no corners; that failure returns before c, map or q
  // are changed, so the transition count starts from the same state.
  if (st < 0) qr_orient_corners(c, map, q, su, sv, pl, samples, cap, &st, nullptr);
  if (st < 0) return;
  rec[4] = at(map, q[0], 7, 7, su, sv);
  rec[5] = at(map, q[1], -7, 7, su, sv);
  rec[6] = at(map, q[2], 7, -7, su, sv);
  // Half a module in from each corner, the centres of the four corner modules.
  rec[0] = at(map, q[0], 1, 1, su, sv);
  rec[1] = at(map, q[1], -1, 1, su, sv);
  rec[2] = at(map, q[2], 1, -1, su, sv);
  rec[3] = at(map, q[3], -1, -1, su, sv);
  QrFinder f[3];
  memset(f, 0, sizeof(f));
  // The finder centres again, but in module space, as the format reader receives the map alongside
  // them.
  const Code2dPoint o[3] = {{q[0].x + 7 * su / 2, q[0].y + 7 * sv / 2},
                            {q[1].x - 7 * su / 2, q[1].y + 7 * sv / 2},
                            {q[2].x + 7 * su / 2, q[2].y - 7 * sv / 2}};
  for (int k = 0; k < 3; ++k) {
    f[k].o[0] = o[k].x;
    f[k].o[1] = o[k].y;
    f[k].size[0] = su;
    f[k].size[1] = sv;
  }
  const QrFormatImage fi{pl->pixels, pl->width, pl->height, pl->stride};
  int32_t fa = -1, fb = -1;
  qr_read_format_info(&f[0], &f[1], &f[2], map, &fi, &fa, nullptr);
  fb = fa;
  // Only mode 2 reads the transposed layout; in the other modes the second word simply repeats the
  // first.
  if (mode == 2) qr_read_format_info_transposed(&f[0], &f[1], &f[2], map, &fi, &fb, nullptr);
  rec[7] = {fa, fb};
}

// Argument and memory errors are returned before any image work. Later failures return 0 and are
// reported through grid->status, so callers must check both.
int32_t qr_locate_grid_c(const QrLocateImageB* image, const QrSeedRequest* req,
                         QrSamplingGrid* grid, const QrLocateOutputC* out, uint8_t* work,
                         int64_t work_size, CodeRecgTraceWord* trace) {
  const int32_t check = qr_check_locate_args_c(image, req, grid, out, work, trace);
  if (check != 0) return check;
  const int32_t w = image->width, h = image->height;
  // The upper limit matches the 1000 samples of a direction line and the caps in
  // qr_get_mem_size_c; the lower one also keeps the sample buffer large enough for the capacity
  // passed further down.
  if (w < 64 || h < 64 || w > 1000 || h > 1000 || req->x < 0 || req->x >= w || req->y < 0 ||
      req->y >= h || req->given < 0 || req->given > 3 || req->module_hint < 0) {
    grid->status = -1;
    return 0;
  }
  QrLocateWorkC lw;
  int64_t bytes = 0;
  const int32_t mem = qr_get_mem_size_c({w, h}, &lw, work, &bytes);
  if (mem != 0) return mem;
  // Must come before the first write through lw, whose pointers may reach past the caller's block
  // until this test passes.
  if (bytes > work_size) return CR_ERR_PARAM;
  qr_binarize_local_mean(image->plane, image->stride, out->binary, image->stride, {w, h},
                         reinterpret_cast<int32_t*>(lw.buffer[0]));
  const QrPlane bin{out->binary, image->stride, w, h};
  // The hint goes from quarter pixels to whole pixels and is held within 3 to 15: 40 gives 10, and
  // 0 gives 3.
  const int32_t c = imin(imax(req->module_hint >> 2, 3), 15);
  Code2dPoint p[4];
  int32_t angles[4] = {0, 0, 0, 0}, st = -1;
  qr_locate_from_seed(&bin, lw.buffer[2], c, {req->x, req->y}, p, angles, &st);
  if (st < 0) {
    grid->status = -1;
    return 0;
  }
  for (const Code2dPoint& q : p)
    if (q.x < 1 || q.x > w - 1 || q.y < 1 || q.y > h - 1) {
      grid->status = -1;
      return 0;
    }
  // All four sides must span at least 64 pixels along their main axis, which rejects collapsed or
  // strongly skewed quads before the version is estimated.
  if (iabs(p[1].x - p[0].x) < 64 || iabs(p[3].x - p[2].x) < 64 || iabs(p[2].y - p[0].y) < 64 ||
      iabs(p[3].y - p[1].y) < 64) {
    grid->status = -1;
    return 0;
  }
  int32_t orientation = 0;
  Code2dPoint dim{0, 0};
  const int32_t version = qr_estimate_version_c(&bin, p, &orientation, angles, &dim, &lw);
  if (version < 1 || version > 40) {
    grid->status = -1;
    return 0;
  }
  Code2dPoint q[4];
  // From here on corners are in quarter pixels, the unit of the map's image side.
  for (int i = 0; i < 4; ++i) q[i] = {4 * p[i].x, 4 * p[i].y};
  QrHomography map{};
  qr_mapping_from_corners(q, &map, out->corners);
  Code2dPoint rec[8];
  qr_finders_and_format_c(q, &map, &bin, dim, req->given, req->points, rec, lw.buffer[6],
                          static_cast<int32_t>(imin(imax(w, h), 1000)) * 4, image->mode);
  grid->version = version;
  for (int i = 0; i < 7; ++i) out->inset[i] = {rec[i].x >> 2, rec[i].y >> 2};
  // One readable format word is enough to go on and build the grid.
  if (rec[7].x < 0 && rec[7].y < 0) {
    grid->status = -1;
    return 0;
  }
  grid->format_a = rec[7].x;
  grid->format_b = rec[7].y;
  QrGridBuildInput in{};
  in.plane = {out->binary, w, h, image->stride};
  in.version = version;
  in.ul = rec[4];
  in.ur = rec[5];
  in.dl = rec[6];
  for (int i = 0; i < 4; ++i) in.corner[i] = rec[i];
  QrGridBuildWork bw;
  bw.align.copy = lw.buffer[9];
  bw.align.stack = reinterpret_cast<int32_t*>(lw.buffer[8]);
  // One point per pixel, matching the 8 bytes per pixel reserved for buffer 8.
  bw.align.stack_points = int64_t{w} * h < 1000000 ? int64_t{w} * h : 1000000;
  qr_build_mapping_c(&in, grid, &bw, nullptr);
  // Set after the build, so a missing first format word decides the final status whatever the
  // build left there.
  if (rec[7].x < 0) grid->status = -1;
  return 0;
}

// Passes no work or base, so only the byte count is computed. It must be asked with the same width
// and height as the image given to qr_locate_grid_c.
int32_t qr_locate_grid_c_mem_size(Code2dSize size, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  return qr_get_mem_size_c(size, nullptr, nullptr, bytes);
}
