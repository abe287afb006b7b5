// Module centres of one timing track, walked outwards from the middle.
#include "grading/datamatrix/symverify_track_centres.h"

#include <float.h>
#include <math.h>

namespace {

constexpr float kEps = 1.1920929e-07f;
constexpr float kNone = SYMVERIFY_TRACK_NO_CANDIDATE;

// Edges each candidate corrects from, and the share of its period between
// that edge and the module's centre.
constexpr int32_t kFirst[4] = {-1, -1, 0, -2};
constexpr int32_t kSecond[4] = {3, 1, 2, 2};
constexpr float kFactor[4] = {0.75f, 0.25f, 0.25f, 0.75f};

inline bool usable(float c) { return c < kNone; }  // false for NaN too

inline float dist(ZRK_POINT_F e, ZRK_POINT_F p) {
  const float dx = e.x - p.x, dy = e.y - p.y;
  return sqrtf(dx * dx + dy * dy);
}

// Local periods around module i of a track of n runs. A candidate that would
// read past the runs is disabled; so are the outer two next to the end the
// walk is heading for (end_disable names that module).
void candidates(const float* r, int32_t n, int32_t i, int32_t end_disable, float c[4]) {
  c[0] = (i >= 2 && i + 1 < n) ? (r[i - 2] + r[i - 1] + r[i] + r[i + 1]) / 2.0f : kNone;
  c[1] = (i + 1 < n) ? r[i] + r[i + 1] : kNone;
  c[2] = (i >= 1) ? r[i - 1] + r[i] : kNone;
  c[3] = (i >= 1 && i + 2 < n) ? (r[i - 1] + r[i] + r[i + 1] + r[i + 2]) / 2.0f : kNone;
  if (i == end_disable) c[0] = c[3] = kNone;
}

// edge(k) gives transition k as a point.
template <class Edge>
int32_t centre_step(Edge edge, int32_t edge_count, const float candidates[4], int32_t sign,
                    int32_t i, float w, float growth, ZRK_POINT_F dir, ZRK_POINT_F prediction,
                    ZRK_POINT_F* centre, float* period, ZRK_POINT_F* next) {
  float best = FLT_MAX;
  int32_t j = 0;
  bool passed = false;
  for (int32_t q = 0; q < 4; ++q) {
    const float c = candidates[q];
    const int64_t e1 = (int64_t)i + kFirst[q], e2 = (int64_t)i + kSecond[q];
    const bool inside = e1 >= 0 && e2 < edge_count;
    float score = FLT_MAX;
    if (inside && usable(c) && fabsf(c - w) / w < 0.25f) {
      score = fabsf(c - w);
      passed = true;
    }
    if (score < best) {
      best = score;
      j = q;
    }
  }
  if (passed) {
    const float value = j == 0 ? candidates[0] : candidates[1];
    const ZRK_POINT_F first = edge(i + kFirst[j]), second = edge(i + kSecond[j]);
    const bool use_first = dist(second, prediction) > dist(first, prediction);
    const ZRK_POINT_F base = use_first ? first : second;
    // An edge of a run of module i's colour sits half the growth outwards of
    // that module, an edge of the other colour half of it inwards.
    const bool same_colour = ((use_first ? kFirst[j] : kSecond[j]) & 1) == 0;
    const float grown = same_colour ? growth / 2.0f : -growth / 2.0f;
    const float off = (use_first ? kFactor[j] * value : -kFactor[j] * value) + grown;
    const float qx = base.x + off * dir.x, qy = base.y + off * dir.y;
    centre->x = (prediction.x + qx) / 2.0f;
    centre->y = (prediction.y + qy) / 2.0f;
  }
  // A disabled candidate is a marker, not a period: it must not leak into w.
  const float w_next = usable(candidates[j]) ? (w + candidates[j]) / 2.0f : w;
  *period = w_next;
  next->x = centre->x + (float)sign * dir.x * w_next / 2.0f;
  next->y = centre->y + (float)sign * dir.y * w_next / 2.0f;
  return j;
}

// along: the sub-pixel part of each transition, or null for the pixels.
void track_centres(const ZRK_POINT* edges, const float* along, int32_t n, int32_t direction,
                   const float* runs, const uint8_t* flags, const float line[3],
                   float start_offset, float growth, float pitch, ZRK_POINT_F* centres,
                   float* mean_period) {
  if (mean_period == nullptr) return;
  *mean_period = pitch;
  if (edges == nullptr || runs == nullptr || flags == nullptr || line == nullptr ||
      centres == nullptr || n < 1 || n > SYMVERIFY_TRACK_CENTRES_MAX)
    return;

  const float dx = direction == 1 ? -1.0f : 0.0f, dy = direction == 1 ? 0.0f : 1.0f;
  const float norm = sqrtf(line[0] * line[0] + line[1] * line[1] + kEps);
  ZRK_POINT_F dir = {-line[1] / norm, line[0] / norm};
  if (dir.x * dx + dir.y * dy < 0.0f) dir = ZRK_POINT_F{-dir.x, -dir.y};

  const int32_t half = n / 2;
  const int32_t k = flags[half] == 255 ? half : half + 1;  // a set module: k <= n
  // The start is placed from its edge as every later step corrects from
  // one: a pixel added here would only die away over the first modules.
  auto edge = [&](int32_t q) {
    return along != nullptr ? symverify_track_edge_at(edges[q], along[q], line, direction)
                            : ZRK_POINT_F{(float)edges[q].x, (float)edges[q].y};
  };
  const ZRK_POINT_F start = {edge(k).x + start_offset * dir.x, edge(k).y + start_offset * dir.y};
  const int32_t edge_count = n + 1;
  float c[4];
  // Width of module i beyond one module, in pixels: set runs grow by g of a
  // module, clear runs shrink by as much.
  auto grown = [&](int32_t i) {
    const float excess = growth * pitch / 2.0f;
    return flags[i] == 255 ? excess : -excess;
  };

  // Each slot holds its prediction before the step, so a module where no
  // period passes keeps the predicted centre.
  ZRK_POINT_F p = start;
  float w = pitch;
  for (int32_t i = k; i < n; ++i) {
    centres[i] = p;
    if (i == n - 1) break;
    candidates(runs, n, i, n - 2, c);
    centre_step(edge, edge_count, c, 1, i, w, grown(i), dir, p, &centres[i], &w, &p);
  }

  p = ZRK_POINT_F{start.x - pitch / 2.0f * dir.x, start.y - pitch / 2.0f * dir.y};
  float wb = pitch;
  for (int32_t i = k - 1; i >= 0; --i) {
    centres[i] = p;
    if (i == 0) break;
    candidates(runs, n, i, 1, c);
    centre_step(edge, edge_count, c, -1, i, wb, grown(i), dir, p, &centres[i], &wb, &p);
  }
  *mean_period = (w + wb) / 2.0f;
}

}  // namespace

extern "C" int32_t symverify_track_centre_step(const ZRK_POINT* edges, int32_t edge_count,
                                               const float candidates[4], int32_t sign, int32_t i,
                                               float w, float growth, ZRK_POINT_F dir,
                                               ZRK_POINT_F prediction, ZRK_POINT_F* centre,
                                               float* period, ZRK_POINT_F* next) {
  if (edges == nullptr || candidates == nullptr || centre == nullptr || period == nullptr ||
      next == nullptr)
    return 0;
  auto edge = [&](int32_t q) { return ZRK_POINT_F{(float)edges[q].x, (float)edges[q].y}; };
  return centre_step(edge, edge_count, candidates, sign, i, w, growth, dir, prediction, centre,
                     period, next);
}

extern "C" void symverify_track_centres(const ZRK_POINT* edges, int32_t n, int32_t direction,
                                        const float* runs, const uint8_t* flags,
                                        const float line[3], float start_offset, float growth,
                                        float pitch, ZRK_POINT_F* centres, float* mean_period) {
  track_centres(edges, nullptr, n, direction, runs, flags, line, start_offset, growth, pitch,
                centres, mean_period);
}

extern "C" void symverify_track_centres_subpixel(const ZRK_POINT* edges, const float* along,
                                                 int32_t n, int32_t direction, const float* runs,
                                                 const uint8_t* flags, const float line[3],
                                                 float start_offset, float growth, float pitch,
                                                 ZRK_POINT_F* centres, float* mean_period) {
  if (along == nullptr) {
    if (mean_period != nullptr) *mean_period = pitch;
    return;
  }
  track_centres(edges, along, n, direction, runs, flags, line, start_offset, growth, pitch,
                centres, mean_period);
}
