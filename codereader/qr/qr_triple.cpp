/*
 * Chooses which three finder clusters form the corner of a symbol, and judges their polarity and
 * strength. Two searches share the geometry helpers: qr_best_triple scores the candidates and
 * keeps the lowest score, while qr_select_finder_triple returns the first triple that passes a
 * chain of checks. qr_pick_triple builds on the scored search and adds a polarity vote and a
 * module size. Cluster positions and mean_reach are in quarter pixels; some steps convert to whole
 * pixels, so units must be watched when a threshold is changed.
 */
#include "codereader/qr/qr_triple.h"

#include <algorithm>
#include <cstdlib>

#include "codereader/code2d/code2d_intmath.h"

namespace {

// Coordinates are widened before subtracting, so the difference and its square do not wrap at 32
// bits.
int64_t d2(Code2dPoint a, Code2dPoint b) {
  const int64_t dx = (int64_t)a.x - b.x, dy = (int64_t)a.y - b.y;
  return dx * dx + dy * dy;
}

// Clamps to the unsigned 32-bit range of the integer root: negative input gives 0, and lengths
// beyond about 65535 saturate instead of wrapping.
int32_t isqrt64(int64_t v) {
  return (int32_t)code2d_isqrt((uint32_t)std::min<int64_t>(std::max<int64_t>(v, 0), UINT32_MAX));
}

Code2dPoint centre(const QrFinderCluster& c) { return {c.x, c.y}; }

// After sorting, one neighbouring pair within a fifth is enough, so one odd cluster is tolerated:
// 50, 59, 90 passes because 9 * 5 <= 50.
bool sizes_agree(int32_t a, int32_t b, int32_t c) {
  int32_t s[3] = {a, b, c};
  std::sort(s, s + 3);
  return (int64_t)(s[2] - s[1]) * 5 <= s[1] || (int64_t)(s[1] - s[0]) * 5 <= s[0];
}

}  // namespace

namespace {

// Squared quarter-pixel leg floor of 132 (33 pixels), lowered for the triple's
// module size: a version-1 symbol's finders lie 14 modules apart, 28 pixels at
// 2 pixels per module. The floor follows 10 modules there (size words are
// about 1.5 modules, so 10 modules are 20 / 3 size words).
constexpr int64_t kLegFloor2 = 17424;

int64_t leg_floor2(int32_t a, int32_t b, int32_t c) {
  int32_t s[3] = {a, b, c};
  std::sort(s, s + 3);
  // Uses the median size, so one bad cluster cannot move the floor. A median of 12 gives 80
  // quarter pixels, squared 6400; from 20 upwards, 133 squared exceeds kLegFloor2 and the fixed
  // floor applies.
  const int64_t floor = (int64_t)std::max(s[1], 0) * 20 / 3;
  return std::min(kLegFloor2, floor * floor);
}

// Rates how close three points come to an upright right angle with equal legs; 0 is ideal and
// lower is better. The longest side is taken as the hypotenuse. The rejected outcome is written
// first, so the early returns need no further output.
void triangle_score(const Code2dPoint p[3], int64_t floor2, int32_t* reject, int32_t* score,
                    CodeRecgTraceWord* trace) {
  code2d_trace(trace, 134001);
  *reject = 1;
  *score = kQrTripleRejected;
  const int64_t s[3] = {d2(p[0], p[1]), d2(p[1], p[2]), d2(p[2], p[0])};
  int h = 0;
  for (int i = 1; i < 3; ++i)
    if (s[i] > s[h]) h = i;
  // Legs in the cyclic order after the hypotenuse; side i runs from p[i] to p[i + 1].
  const int ia = (h + 1) % 3, ib = (h + 2) % 3;
  const int64_t a2 = s[ia], b2 = s[ib], h2 = s[h];
  if (std::min(a2, b2) <= floor2) return;
  // Shifting by 4 turns squared quarter pixels into squared pixels, so a and b are leg lengths in
  // whole pixels.
  const int64_t a = isqrt64(a2 >> 4), b = isqrt64(b2 >> 4);
  // By the law of cosines d is 2ab times the cosine of the corner angle. |d| > ab therefore means
  // a cosine above one half, which rejects corners outside 60 to 120 degrees.
  const int64_t d = (b2 >> 4) - (h2 >> 4) + (a2 >> 4);
  if (std::llabs(d) > a * b) return;
  // The corner's share is 1000 times the cosine. The guard is needed because legs shorter than a
  // pixel become 0 after the shift.
  const int64_t c = a * b > 0 ? std::llabs(d * 500 / (a * b)) : 0;
  // Gives 1000 times the sine of the leg's angle to the nearer axis; the factor is 250 because dx
  // and dy are quarter pixels while len is in pixels. A leg of 400 by 40 has length 100 and scores
  // 250 * 40 / 100 = 100.
  auto tilt = [&](int side, int64_t len) -> int64_t {
    const Code2dPoint u = p[side], v = p[(side + 1) % 3];
    const int64_t dx = std::llabs((int64_t)v.x - u.x), dy = std::llabs((int64_t)v.y - u.y);
    return len > 0 ? std::llabs(250 * std::min(dx, dy) / len) : 0;
  };
  const int64_t top = std::max(a, b) < 2 ? 1 : std::max(a, b);
  // Upright, square legs of 100 and 90 pixels score 10 * 1000 / 100 = 100. The result is capped
  // one below kQrTripleRejected, so an accepted triple stays distinct from a rejected one.
  const int64_t total = std::llabs(a - b) * 1000 / top + tilt(ia, a) + tilt(ib, b) + c;
  *reject = 0;
  *score = (int32_t)std::min<int64_t>(total, kQrTripleRejected - 1);
  code2d_trace(trace, 134002);
}

}  // namespace

void qr_triangle_score(const Code2dPoint p[3], int32_t* reject, int32_t* score,
                       CodeRecgTraceWord* trace) {
  triangle_score(p, kLegFloor2, reject, score, trace);
}

// Tries each combination i < j < k, so the returned indices are ascending. The cost grows with the
// cube of count: 30 clusters make 4060 triples. With fewer than three clusters found stays 0.
void qr_best_triple(const QrFinderCluster* list, int32_t count, QrBestTriple* result,
                    CodeRecgTraceWord* trace) {
  code2d_trace(trace, 134010);
  *result = {0, {0, 0, 0}};
  int32_t best = kQrTripleRejected;
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = i + 1; j < count; ++j)
      for (int32_t k = j + 1; k < count; ++k) {
        const Code2dPoint p[3] = {centre(list[i]), centre(list[j]), centre(list[k])};
        int32_t reject = 0, score = 0;
        const int64_t floor2 =
            leg_floor2(list[i].mean_reach, list[j].mean_reach, list[k].mean_reach);
        // Passes no trace, which keeps marks for single triples out of the caller's trace.
        triangle_score(p, floor2, &reject, &score, nullptr);
        if (reject || !sizes_agree(list[i].mean_reach, list[j].mean_reach, list[k].mean_reach))
          continue;
        // Strictly lower scores win, so of equal triples the one met first, with the earlier
        // indices, is kept.
        if (score >= best) continue;
        best = score;
        *result = {1, {i, j, k}};
      }
  code2d_trace(trace, 134011);
}

// Votes 1 for a light centre, 0 for a dark or mixed one and -1 when too few lines are clear. Hits
// are read in pairs, 2t and 2t + 1 being the two ends of one scan line through the finder, so
// their order in the cluster matters.
void qr_cluster_polarity_vote(const uint8_t* grey, int32_t stride, Code2dSize size,
                              const QrFinderCluster* cluster, int32_t* vote,
                              CodeRecgTraceWord* trace) {
  code2d_trace(trace, 134020);
  // mean_reach spans about 1.5 modules in quarter pixels, so a third of it is two modules in
  // pixels: the distance from a finder's centre to the ring of opposite colour.
  const int32_t q = cluster->mean_reach / 3;
  const int32_t n = cluster->point_count;
  auto px = [&](int32_t x, int32_t y) -> int32_t {
    x = std::min(std::max(x, 0), size.width - 1);
    y = std::min(std::max(y, 0), size.height - 1);
    return grey[(int64_t)y * stride + x];
  };
  int32_t dark = 0, light = 0;
  for (int32_t t = 0; 2 * t + 1 < n; ++t) {
    const QrEdgePoint& a = cluster->points[2 * t];
    const QrEdgePoint& b = cluster->points[2 * t + 1];
    // Halves the sum for the midpoint and divides by 4 for pixels, in one shift by 3.
    const int32_t cy = (a.y + b.y) >> 3, cx = (a.x + b.x) >> 3;
    // Sides 0 and 1 are the ends of a row crossing, so their sum is 1. Such a pair is compared
    // left and right, other pairs above and below.
    const bool row = a.side + b.side == 1;
    const int32_t v = px(cx, cy);
    const int32_t s1 = row ? px(cx - q, cy) : px(cx, cy - q);
    const int32_t s2 = row ? px(cx + q, cy) : px(cx, cy + q);
    if (v < s1 && v < s2) ++dark;
    if (v > s1 && v > s2) ++light;
  }
  // n hits make n / 2 lines, so m is a third of the lines. With 48 hits there are 24 lines, and a
  // light vote needs at least 8 light ones and more than twice the dark ones.
  const int32_t m = n / 6;
  if (light > 2 * dark && light >= m)
    *vote = 1;
  else
    *vote = (light < m && dark < m) ? -1 : 0;
}

void qr_pick_triple(const QrFinderCluster* list, int32_t count, QrFinderCluster triple[3],
                    int32_t* triples, const uint8_t* grey, int32_t stride, Code2dSize size,
                    int32_t* module, int32_t* polarity, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 134030);
  *triples = 0;
  *module = 0;
  *polarity = 0;
  if (count < 3) return;
  QrBestTriple best;
  qr_best_triple(list, count, &best, trace);
  if (!best.found) return;
  for (int i = 0; i < 3; ++i) triple[i] = list[best.index[i]];
  *triples = 3;
  int32_t votes = 0, sizes = 0, counted = 0;
  for (int i = 0; i < 3; ++i) {
    int32_t v = 0;
    qr_cluster_polarity_vote(grey, stride, size, &triple[i], &v, trace);
    // An undecided cluster is left out of both the vote and the module average. If all three are
    // undecided, polarity and module stay 0 although *triples is 3.
    if (v < 0) continue;
    votes += v;
    sizes += triple[i].mean_reach / 6;
    ++counted;
  }
  *polarity = votes > 1 ? 1 : 0;
  *module = counted > 0 ? sizes / counted : 0;
  code2d_trace(trace, 134031);
}

// Returns 0 if the points can be a symbol's corner and 1 if not; ordered is written only on
// success, corner point first.
int32_t qr_triple_legs_check(const Code2dPoint p[3], int32_t distorted, int32_t anisotropy,
                             Code2dPoint ordered[3]) {
  Code2dPoint c, a, b;
  code2d_order_triple(p, &c, &a, &b);
  const int64_t la = isqrt64(d2(c, a)), lb = isqrt64(d2(c, b));
  const int64_t lo = std::min(la, lb), hi = std::max(la, lb);
  const int64_t aniso = std::max(anisotropy, 1);
  // Lengths here are quarter pixels. Under distortion the limits follow the anisotropy in percent:
  // 100 gives a floor of 132 and a leg ratio of 2, the undistorted values, while 150 gives 88 and
  // a ratio of 3.
  const int64_t min_leg = distorted ? 13200 / aniso : 132;
  const int64_t ratio = distorted ? 2 * aniso : 200;
  // The zero tests also protect the division by la * lb below, because a very large anisotropy can
  // bring min_leg down to 0.
  if (lo <= min_leg || la == 0 || lb == 0 || 100 * hi > ratio * lo) return 1;
  const int64_t dot = ((int64_t)a.x - c.x) * ((int64_t)b.x - c.x) +
                      ((int64_t)a.y - c.y) * ((int64_t)b.y - c.y);
  // 181 / 256 is about the cosine of 45 degrees, so corner angles from roughly 45 to 135 degrees
  // pass.
  if (std::llabs(256 * dot / (la * lb)) > 181) return 1;
  ordered[0] = c;
  ordered[1] = a;
  ordered[2] = b;
  return 0;
}

// Checks that both legs run close to an axis; the hypotenuse is skipped. The measure is the
// smaller offset as a percentage of the larger: a leg of 200 by 30 gives 15 and passes either
// limit.
int32_t qr_triple_aspect_check(const Code2dPoint p[3], int32_t distorted) {
  const int64_t s[3] = {d2(p[0], p[1]), d2(p[1], p[2]), d2(p[2], p[0])};
  int h = 0;
  for (int i = 1; i < 3; ++i)
    if (s[i] > s[h]) h = i;
  const int32_t limit = distorted ? 32 : 18;
  for (int side = 0; side < 3; ++side) {
    if (side == h) continue;
    const Code2dPoint u = p[side], v = p[(side + 1) % 3];
    const int64_t dx = std::llabs((int64_t)v.x - u.x), dy = std::llabs((int64_t)v.y - u.y);
    int32_t value;
    // Exact diagonals get a value just above the limit and are rejected. This also catches a leg
    // of zero length, which would otherwise divide zero by zero.
    if (dx == dy)
      value = distorted ? 33 : 19;
    else
      value = (int32_t)(100.0f * (float)std::min(dx, dy) / (float)std::max(dx, dy));
    if (value > limit) return 1;
  }
  return 0;
}

// Returns the first triple that passes, not the best one, so the order of the list decides.
// Counting stops at the first cluster below the required hits, and strong ones after it are not
// considered.
void qr_select_finder_triple(const QrFinderCluster* list, int32_t count, int32_t strength,
                             int32_t distorted, QrSelectedTriple* result,
                             CodeRecgTraceWord* trace) {
  code2d_trace(trace, 134040);
  *result = {0, 0, {0, 0, 0}, 0};
  const int32_t need = strength == 1 ? 32 : 24;
  int32_t strong = 0;
  while (strong < count && list[strong].point_count >= need) ++strong;
  result->strong = strong;
  if (strong < 3) return;
  for (int32_t i = 0; i < strong; ++i)
    for (int32_t j = i + 1; j < strong; ++j)
      for (int32_t k = j + 1; k < strong; ++k) {
        const int32_t idx[3] = {i, j, k};
        int32_t aniso = 0, spread = 0;
        qr_candidate_spread_split(list, idx, 3, &aniso, &spread);
        const Code2dPoint p[3] = {centre(list[i]), centre(list[j]), centre(list[k])};
        Code2dPoint ordered[3];
        if (qr_triple_legs_check(p, distorted, aniso, ordered) != 0 ||
            qr_triple_aspect_check(p, distorted) != 0)
          continue;
        int32_t mean[3];
        bool ok = true;
        for (int t = 0; t < 3 && ok; ++t) {
          const QrFinderCluster& c = list[idx[t]];
          int64_t sum = 0;
          int32_t k0 = 0, k2 = 0;
          for (int32_t h = 0; h < c.point_count; ++h) {
            const QrEdgePoint& e = c.points[h];
            // Both positions are cut to whole pixels first, so mean[t] is the average distance of
            // the hits from the centre in pixels.
            const int64_t dx = e.x / 4 - c.x / 4, dy = e.y / 4 - c.y / 4;
            sum += isqrt64(dx * dx + dy * dy);
            k0 += e.side == 0;
            k2 += e.side == 2;
          }
          mean[t] = c.point_count > 0 ? (int32_t)(sum / c.point_count) : 0;
          // Sides 0 and 2 are counted because each marks one end of a row or column crossing, so a
          // line is not counted twice. A mean distance of 20 pixels asks for at least 16 crossings
          // in one direction.
          ok = std::max(k0, k2) >= 4 * mean[t] / 5;
        }
        // The three finders must also match in size: mean distances may differ by at most 8 pixels
        // between any two.
        if (!ok || std::abs(mean[0] - mean[1]) > 8 || std::abs(mean[0] - mean[2]) > 8 ||
            std::abs(mean[1] - mean[2]) > 8)
          continue;
        result->found = 1;
        result->index[0] = i;
        result->index[1] = j;
        result->index[2] = k;
        result->hits = list[i].point_count + list[j].point_count + list[k].point_count;
        code2d_trace(trace, 134041);
        return;
      }
}

void qr_count_strong_clusters(const QrFinderCluster* list, int32_t count, int32_t* strong,
                              int32_t* hit_sum, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 134050);
  *strong = 0;
  *hit_sum = 0;
  if (count < 1) return;
  const int32_t e = qr_candidate_spread(list, count);
  // Divides the spread by four with rounding, so 14 becomes 4 and a cluster then needs more than
  // 40 hits. If m is 0, one hit is enough.
  const int32_t m = (e + 2) >> 2;
  for (int32_t i = 0; i < count; ++i)
    if (list[i].point_count > 10 * m) {
      ++*strong;
      *hit_sum += list[i].point_count;
    }
}
