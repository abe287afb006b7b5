#include "codereader/qr/qr_align.h"

#include <string.h>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/qr/qr_grid_map.h"
#include "codereader/qr/qr_map.h"

namespace {

constexpr uint32_t kTemplate = 0x1F8D63Fu;

bool inside(const QrAlignImage* img, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < img->width && y < img->height;
}

int32_t state(const QrAlignImage* img, int32_t x, int32_t y) {
  return img->pixels[static_cast<int64_t>(y) * img->stride + x] != 0 ? 1 : 0;
}

// Point i of n + 1 on the digital line from (x0, y0) to (x1, y1).
void line_point(const QrCrossingSegment* s, int32_t n, int32_t i, int32_t* x, int32_t* y) {
  if (n == 0) {
    *x = s->x0;
    *y = s->y0;
    return;
  }
  *x = s->x0 + static_cast<int32_t>(code2d_round_div64(int64_t{i} * (s->x1 - s->x0), n));
  *y = s->y0 + static_cast<int32_t>(code2d_round_div64(int64_t{i} * (s->y1 - s->y0), n));
}

Code2dPoint map_qm(const QrRegionTransform* cell, Code2dPoint qm) {
  Code2dPoint p{};
  qr_map_and_divide(qm, &p, cell, 2, nullptr);
  return p;
}

int32_t distance(uint32_t bits, int32_t limit) {
  return static_cast<int32_t>(code2d_hamming_bounded(bits, kTemplate, limit));
}

// Line k joins module kLines[k][0..1] with its mirror kLines[k][2..3]; usable when the
// sampled bits under kMask equal kValue.
constexpr int32_t kLines[8][4] = {{0, 0, 4, 4}, {1, 1, 3, 3}, {4, 0, 0, 4}, {3, 1, 1, 3},
                                  {2, 0, 2, 4}, {2, 1, 2, 3}, {0, 2, 4, 2}, {1, 2, 3, 2}};
constexpr uint32_t kMask[8] = {0x1040041, 0x41040, 0x110110, 0x11100,
                               0x420084,  0x21080, 0x6C00,   0x3800};
constexpr uint32_t kValue[8] = {0x1000001, 0x1000, 0x100010, 0x1000,
                                0x400004,  0x1000, 0x4400,   0x1000};

// Two directions' offset sums into one, with its weight.
void combine(int32_t s0, int32_t w0, int32_t s1, int32_t w1, int32_t* sum, int32_t* weight) {
  if (w0 > 0 && w1 > 0) {
    const int32_t mx = w0 > w1 ? w0 : w1;
    *sum = static_cast<int32_t>(
        code2d_round_div64((int64_t{s1} * w0 + int64_t{s0} * w1) * mx, int64_t{w0} * w1));
    *weight = 2 * mx;
  } else {
    *sum = s0 + s1;
    *weight = w0 + w1;
  }
}

}  // namespace

void qr_locate_crossing(const QrAlignImage* img, const QrCrossingSegment* s, Code2dPoint* out,
                        int32_t* status) {
  *status = -1;
  if (!inside(img, s->x0, s->y0) || !inside(img, s->x1, s->y1)) return;
  const int32_t dx = s->x1 - s->x0, dy = s->y1 - s->y0;
  const int32_t n = (dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy) ? (dx < 0 ? -dx : dx)
                                                              : (dy < 0 ? -dy : dy);
  int32_t xa = 0, ya = 0, xb = 0, yb = 0, i = 0, j = n;
  for (; i <= n; ++i) {
    line_point(s, n, i, &xa, &ya);
    if (state(img, xa, ya) != s->colour) break;
  }
  if (i > n) return;
  for (; j >= 0; --j) {
    line_point(s, n, j, &xb, &yb);
    if (state(img, xb, yb) != s->colour) break;
  }
  if (j < 0) return;
  out->x = ((xa + xb) * 4 + 4) >> 1;
  out->y = ((ya + yb) * 4 + 4) >> 1;
  *status = 0;
}

int64_t qr_align_work_size(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return 0;
  const int64_t px = int64_t{width} * height;
  return ((px + 7) & ~int64_t{7}) + 8 * px;
}

void qr_align_layout(QrAlignWork* work, void* block, int32_t width, int32_t height) {
  const int64_t px = width < 1 || height < 1 ? 0 : int64_t{width} * height;
  work->copy = static_cast<uint8_t*>(block);
  work->stack = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(block) + ((px + 7) & ~int64_t{7}));
  work->stack_points = px;
}

uint32_t qr_sample_alignment(const QrAlignImage* img, const QrRegionTransform* cell,
                             Code2dPoint c, Code2dPoint shift) {
  uint32_t bits = 0;
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const Code2dPoint p = map_qm(cell, {c.x + (x - 2) * 4, c.y + (y - 2) * 4});
      const int32_t px = qr_clamp(qr_wrap_add(p.x, shift.x) >> 2, 0, img->width - 1);
      const int32_t py = qr_clamp(qr_wrap_add(p.y, shift.y) >> 2, 0, img->height - 1);
      if (state(img, px, py) != 0) bits |= 1u << (x + 5 * y);
    }
  return bits;
}

int32_t qr_refine_alignment_center(const QrAlignImage* img, const QrRegionTransform* cell,
                                   Code2dPoint c, Code2dPoint* shift, int32_t best,
                                   QrAlignRefine* refine) {
  const uint32_t bits = qr_sample_alignment(img, cell, c, *shift);
  const Code2dPoint centre = map_qm(cell, c);
  const int64_t cx = int64_t{centre.x} + shift->x, cy = int64_t{centre.y} + shift->y;
  int32_t sx[4] = {0, 0, 0, 0}, sy[4] = {0, 0, 0, 0}, w[4] = {0, 0, 0, 0}, used = 0;
  for (int32_t k = 0; k < 8; ++k) {
    if ((bits & kMask[k]) != kValue[k]) continue;
    const Code2dPoint a = map_qm(cell, {c.x + (kLines[k][0] - 2) * 4, c.y + (kLines[k][1] - 2) * 4});
    const Code2dPoint b = map_qm(cell, {c.x + (kLines[k][2] - 2) * 4, c.y + (kLines[k][3] - 2) * 4});
    QrCrossingSegment seg{qr_wrap_add(a.x, shift->x) >> 2, qr_wrap_add(a.y, shift->y) >> 2,
                          qr_wrap_add(b.x, shift->x) >> 2, qr_wrap_add(b.y, shift->y) >> 2,
                          (k & 1) ? 0 : 1};
    Code2dPoint mid;
    int32_t status = -1;
    qr_locate_crossing(img, &seg, &mid, &status);
    if (status != 0) continue;
    const int32_t weight = (k & 1) ? 3 : 1;
    sx[k / 2] += static_cast<int32_t>((mid.x - cx) * weight);
    sy[k / 2] += static_cast<int32_t>((mid.y - cy) * weight);
    w[k / 2] += weight;
    ++used;
  }
  if (refine != nullptr) refine->lines = used;
  int32_t ax, aw, bx, bw, ay, by, dummy;
  combine(sx[0], w[0], sx[1], w[1], &ax, &aw);
  combine(sx[2], w[2], sx[3], w[3], &bx, &bw);
  combine(sy[0], w[0], sy[1], w[1], &ay, &dummy);
  combine(sy[2], w[2], sy[3], w[3], &by, &dummy);
  if (aw + bw == 0) return 0;
  const Code2dPoint moved{shift->x + code2d_round_div(ax + bx, aw + bw),
                          shift->y + code2d_round_div(ay + by, aw + bw)};
  const int32_t d = distance(qr_sample_alignment(img, cell, c, moved), 25);
  if (d > best) return 0;
  *shift = moved;
  if (refine != nullptr) refine->distance = d;
  return 1;
}

bool qr_blob_centroid(const QrAlignImage* img, QrAlignWork* work, Code2dPoint point,
                      Code2dPoint* centroid) {
  const int32_t x0 = point.x >> 2, y0 = point.y >> 2;
  if (!inside(img, x0, y0) || state(img, x0, y0) == 0) return false;
  const int64_t px = int64_t{img->width} * img->height;
  if (work == nullptr || work->copy == nullptr || work->stack == nullptr || work->stack_points < px)
    return false;
  for (int32_t y = 0; y < img->height; ++y)
    memcpy(work->copy + int64_t{y} * img->width, img->pixels + int64_t{y} * img->stride,
           static_cast<size_t>(img->width));
  uint8_t* m = work->copy;
  int64_t top = 0, count = 0, sum_x = 0, sum_y = 0;
  auto push = [&](int32_t x, int32_t y) {
    uint8_t& v = m[int64_t{y} * img->width + x];
    if (v == 0) return;
    v = 0;  // visited: now light
    work->stack[2 * top] = x;
    work->stack[2 * top + 1] = y;
    ++top;
  };
  push(x0, y0);
  while (top > 0) {
    --top;
    const int32_t x = work->stack[2 * top], y = work->stack[2 * top + 1];
    ++count;
    sum_x += x;
    sum_y += y;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx)
        if ((dx | dy) != 0 && inside(img, x + dx, y + dy)) push(x + dx, y + dy);
  }
  centroid->x = static_cast<int32_t>(code2d_round_div64(4 * sum_x + 2 * count, count));
  centroid->y = static_cast<int32_t>(code2d_round_div64(4 * sum_y + 2 * count, count));
  return true;
}

void qr_find_alignment_pattern(const QrAlignImage* img, Code2dPoint predicted, int32_t radius,
                               const QrRegionTransform* cell, Code2dPoint* out,
                               QrAlignRefine* refine, QrAlignWork* work, int32_t* found,
                               CodeRecgTraceWord*) {
  *found = -1;
  const Code2dPoint base{predicted.x * 4, predicted.y * 4};
  *out = map_qm(cell, base);
  if (refine != nullptr) *refine = {25, 0};
  if (img == nullptr || img->pixels == nullptr || img->width < 1 || img->height < 1 ||
      img->stride < img->width)
    return;
  const Code2dPoint none{0, 0};
  Code2dPoint best_at = base;
  int32_t best = distance(qr_sample_alignment(img, cell, base, none), 25);
  const int32_t rings = 4 * (radius < 0 ? 0 : radius > 64 ? 64 : radius) - 1;
  for (int32_t k = 1; k <= rings && best != 0; ++k) {
    // Ring k: the square at Chebyshev distance k without its four corners.
    for (int32_t side = 0; side < 4 && best != 0; ++side)
      for (int32_t t = -k + 1; t <= k - 1 && best != 0; ++t) {
        const int32_t a = side == 0 ? k : side == 1 ? -t : side == 2 ? -k : t;
        const int32_t b = side == 0 ? t : side == 1 ? k : side == 2 ? -t : -k;
        const Code2dPoint at{base.x + a, base.y + b};
        const int32_t d = distance(qr_sample_alignment(img, cell, at, none), best + 1);
        if (d < best) {
          best = d;
          best_at = at;
        }
      }
  }
  if (best >= 7) return;
  *found = 0;
  Code2dPoint shift{0, 0};
  if (refine != nullptr) *refine = {best, 0};
  if (qr_refine_alignment_center(img, cell, best_at, &shift, best, refine) == 1) *found = 1;
  const Code2dPoint centre = map_qm(cell, best_at);
  Code2dPoint at{centre.x + shift.x, centre.y + shift.y};
  Code2dPoint blob;
  if (qr_blob_centroid(img, work, at, &blob)) {
    const Code2dPoint moved{blob.x - centre.x, blob.y - centre.y};
    const int32_t d = distance(qr_sample_alignment(img, cell, best_at, moved), 25);
    if (d <= best) {
      at = blob;
      *found = 1;
      if (refine != nullptr) refine->distance = d;
    }
  }
  *out = at;
}
