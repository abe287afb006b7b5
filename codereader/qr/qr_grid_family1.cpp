/*
 * Turns the edge points around three finder centres into side classes, module sizes, version
 * estimates and edge-line inliers. Classification maps each point to (u, v), stores its side and
 * extent in the point and sorts, leaving four runs described by edge_pts and nedge. The size
 * estimate reads those sorted extents and moves the origin. The consensus reorders a run and
 * overwrites the low extent bits, so it has to follow the estimate, or the points must be
 * classified again. The small-version vote runs the consensus and samples the image only when the
 * estimates are split.
 */
#include "codereader/qr/qr_grid_family1.h"

#include <limits.h>
#include <math.h>
#include <algorithm>
#include <cstdlib>

#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_intmath.h"
#include "codereader/code2d/code2d_segment.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_finder_types.h"
#include "codereader/qr/qr_grid_family2.h"
#include "codereader/qr/qr_grid_map.h"

namespace {

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// One body serves both builders; each entry point passes its own pair of trace values, and early
// returns use end as well.
struct Traces {
  uint32_t entry, end;
};

// Centres are in quarter pixels and the extents in pixels, so a width of 100 admits x from 0 to
// 399. The products are 64-bit because four times a large int32 would overflow.
bool centres_inside(const QrFinderCenter* f, int32_t width, int32_t height) {
  for (int i = 0; i < 3; ++i)
    if (f[i].y < 0 || f[i].x < 0 || int64_t{f[i].y} >= 4 * int64_t{height} ||
        int64_t{f[i].x} >= 4 * int64_t{width})
      return false;
  return true;
}

// The count is tested before the pointer, so an empty list with a null pointer reports
// CR_ERR_PARAM, not CR_ERR_NULL.
int32_t check_edge_lists(const QrFinderCenter* f) {
  for (int i = 0; i < 3; ++i) {
    if (f[i].count < 1) return CR_ERR_PARAM;
    if (f[i].points == nullptr) return CR_ERR_NULL;
  }
  return 0;
}

bool grid_pointers_set(const QrSamplingGrid* g) {
  for (const QrRegionTransform* c : g->cells)
    if (c == nullptr) return false;
  return g->function_mask != nullptr;
}

// Class and extent of one point at (u, v) relative to the origin.
void classify(QrEdgePoint* p, int32_t u, int32_t v, int32_t nedge[4]) {
  // The longer component picks the side: 0 and 1 are negative and positive u, 2 and 3 the same for
  // v, and a tie goes to u. Point (-12, 5) gets class 0 and extent -12; (4, 9) gets class 3 and
  // extent 9.
  if (iabs(v) > iabs(u)) {
    p->word2 = 2 + (v >= 0 ? 1 : 0);
    p->word3 = v;
  } else {
    p->word2 = u >= 0 ? 1 : 0;
    p->word3 = u;
  }
  nedge[p->word2] += 1;
}

void finish_classes(QrFinder* f) {
  // Sorting by class makes each side one contiguous run, so the starts follow from the counts: 5,
  // 7, 6 and 8 points start at 0, 5, 12 and 18. The sorter sees the records as raw int32 words, so
  // the field layout of QrEdgePoint matters here.
  code2d_sort_points(reinterpret_cast<int32_t*>(f->center->points), f->center->count);
  f->edge_pts[0] = f->center->points;
  for (int k = 1; k < 4; ++k) f->edge_pts[k] = f->edge_pts[k - 1] + f->nedge[k - 1];
}

void classify_frame(QrFinder* f, const QrAffine* frame, const Traces& tr,
                    CodeRecgTraceWord* trace) {
  code2d_trace(trace, tr.entry);
  for (int32_t& n : f->nedge) n = 0;
  for (int32_t i = 0; i < f->center->count; ++i) {
    QrEdgePoint* p = &f->center->points[i];
    Code2dPoint q;
    code2d_affine_point(&q, frame, p->x, p->y);
    classify(p, q.x - f->o[0], q.y - f->o[1], f->nedge);
  }
  finish_classes(f);
  code2d_trace(trace, tr.end);
}

void classify_map(QrFinder* f, const QrHomography* map, const Traces& tr,
                  CodeRecgTraceWord* trace) {
  code2d_trace(trace, tr.entry);
  for (int32_t& n : f->nedge) n = 0;
  for (int32_t i = 0; i < f->center->count; ++i) {
    QrEdgePoint* p = &f->center->points[i];
    Code2dPoint q;
    int32_t st = 0;
    qr_map_point(&q, map, p->x, p->y, &st, nullptr);
    // A point the map cannot place gets class 4, which nedge does not count. It sorts behind the
    // four sides, so the run starts stay right and no later step reads it through a side.
    if (st < 0) {
      p->word2 = 4;
      p->word3 = q.x;
      continue;
    }
    classify(p, q.x - f->o[0], q.y - f->o[1], f->nedge);
  }
  finish_classes(f);
  code2d_trace(trace, tr.end);
}

// affine: the first estimate in the triple's affine frame, where perspective
// stretches one axis against the other; versions are clamped instead of refused.
void estimate(QrFinder* f, int32_t W, int32_t H, int32_t* status, const Traces& tr, bool affine,
              bool sizes_suffice, CodeRecgTraceWord* trace) {
  code2d_trace(trace, tr.entry);
  *status = 0;
  int64_t S[4] = {0, 0, 0, 0};
  int32_t N[4] = {0, 0, 0, 0};
  int32_t offs[2] = {0, 0};
  for (int e = 0; e < 4; ++e) {
    const int32_t n = f->nedge[e];
    if (n <= 0) continue;
    // Drops the lowest and highest quarter of a side, which relies on the extents being sorted.
    // With 10 points t is 2 and entries 2 to 7 are averaged; up to three points are all kept.
    const int32_t t = n >> 2;
    for (int32_t i = t; i < n - t; ++i) S[e] += f->edge_pts[e][i].word3;
    N[e] = n - 2 * t;
    offs[e >> 1] += static_cast<int32_t>(code2d_round_div64(S[e], N[e]));
  }
  // Centre each axis between its two sides: extents are point minus origin, so the
  // midpoint of the sides lies at origin + offs / 2.
  for (int ax = 0; ax < 2; ++ax) {
    const int lo = 2 * ax, hi = lo + 1;
    // offs is the sum of the two side means: -28 and 32 give 4, so the origin moves by 2 and the
    // sums shift to means of -30 and 30. word3 still refers to the old origin until the points are
    // classified again. An axis with one empty side has no midpoint and is not shifted.
    if (f->nedge[lo] >= 1 && f->nedge[hi] >= 1) {
      f->o[ax] += offs[ax] >> 1;
      S[lo] -= (int64_t{offs[ax]} * N[lo]) >> 1;
      S[hi] -= (int64_t{offs[ax]} * N[hi]) >> 1;
    }
  }
  int32_t size[2], ver[2];
  const int32_t span[2] = {W, H};
  for (int ax = 0; ax < 2; ++ax) {
    const int lo = 2 * ax, hi = lo + 1;
    const int64_t n = int64_t{N[lo]} + N[hi];
    if (n < 1) {
      *status = -1;
      break;
    }
    // The sides lie 3 modules from the centre, so this is their mean distance over 3, with 3n
    // added for rounding. Six points a side at -30 and 30 give n = 12 and (36 + 720) / 72 = 10.
    const int64_t s = (3 * n + 2 * (S[hi] - S[lo])) / (6 * n);
    if (s < 1 || s > INT32_MAX) {
      *status = -1;
      break;
    }
    size[ax] = static_cast<int32_t>(s);
    // Finder centres of version v are 4v + 10 modules apart, so taking off 8 leaves v plus a half
    // and the division rounds to the nearest version. A span of 140 at size 10 gives 60 / 40,
    // version 1.
    int64_t v = (int64_t{span[ax]} - 8 * s) / (4 * s);
    if (affine) v = v < 1 ? 1 : (v > 41 ? 41 : v);
    if (v < 1 || v > 41) {
      *status = -1;
      break;
    }
    ver[ax] = static_cast<int32_t>(v);
  }
  // For the second builder, which has no retry, axes two versions apart still
  // agree when their module sizes are within an eighth: at large versions a
  // pixel of quantisation moves the version by two.
  if (*status == 0 && !affine && iabs(ver[0] - ver[1]) > 1 &&
      (!sizes_suffice || 8 * iabs(size[0] - size[1]) > std::max(size[0], size[1])))
    *status = -1;
  // Both axes must have passed before anything is stored, but the origin shift above stays even
  // when the status is -1.
  if (*status == 0) {
    f->size[0] = size[0];
    f->size[1] = size[1];
    f->eversion[0] = ver[0];
    f->eversion[1] = ver[1];
  }
  code2d_trace(trace, tr.end);
}

void consensus(QrFinder* f, const QrAffine* frame, QrRandomState* rng, int32_t e,
               const Traces& tr, CodeRecgTraceWord* trace) {
  code2d_trace(trace, tr.entry);
  const int32_t n = f->nedge[e];
  // A line needs two points; a smaller class reports no inliers and draws nothing from rng.
  if (n < 2) {
    f->ninliers[e] = 0;
    code2d_trace(trace, tr.end);
    return;
  }
  QrEdgePoint* pts = f->edge_pts[e];
  int32_t best = 0, max_iters = 17;
  for (int32_t it = 0; it == 0 || it < max_iters; ++it) {
    const int32_t i0 = static_cast<int32_t>(code2d_random_below(rng, static_cast<uint32_t>(n)));
    int32_t i1 = static_cast<int32_t>(code2d_random_below(rng, static_cast<uint32_t>(n - 1)));
    // Stepping over i0 makes the two indices differ: with n = 5 and i0 = 2, draws 0 to 3 become 0,
    // 1, 3 and 4.
    if (i1 >= i0) ++i1;
    const QrEdgePoint& p0 = pts[i0];
    const QrEdgePoint& p1 = pts[i1];
    Code2dPoint q0, q1;
    code2d_affine_point(&q0, frame, p0.x, p0.y);
    code2d_affine_point(&q1, frame, p1.x, p1.y);
    // Direction is judged in the frame, where sides 0 and 1 run along v and 2 and 3 along u; the
    // distance test below uses image coordinates. A skipped pair still uses up an iteration, so a
    // class can end with no inliers.
    const int64_t du = std::abs(int64_t{q0.x} - q1.x), dv = std::abs(int64_t{q0.y} - q1.y);
    // The pair must run along the edge, not across it.
    if ((e < 2 && du > dv) || (e >= 2 && dv > du)) continue;
    const int64_t dx = int64_t{p1.x} - p0.x, dy = int64_t{p1.y} - p0.y;
    // The cross product below is a point's distance from the line times the pair's length, so a
    // threshold of length times sqrt(32) accepts distances up to about 5.6 units. For (0, 0) and
    // (100, 0) it is 565: y = 5 gives 500 and is in, y = 6 gives 600 and is out. The clamp keeps
    // the root's argument in 32 bits and narrows the band for very long pairs.
    const uint64_t d2 = static_cast<uint64_t>(dx * dx + dy * dy) * 32;
    const int64_t thresh = code2d_isqrt(static_cast<uint32_t>(d2 > UINT32_MAX ? UINT32_MAX : d2));
    int32_t count = 0;
    for (int32_t j = 0; j < n; ++j) {
      QrEdgePoint& pj = pts[j];
      const int64_t c = dx * (int64_t{pj.y} - p0.y) - (int64_t{pj.x} - p0.x) * dy;
      const bool in = (c < 0 ? -c : c) <= thresh;
      // The mark goes into bit 0 of the extent itself, so exact extents are gone once a sample has
      // been scored.
      pj.word3 = in ? (pj.word3 | 1) : (pj.word3 & ~1);
      count += in ? 1 : 0;
    }
    if (count > best) {
      // Bit 1 remembers the best sample's inliers.
      for (int32_t j = 0; j < n; ++j) pts[j].word3 = (pts[j].word3 & ~2) | ((pts[j].word3 & 1) << 1);
      best = count;
      // Once more than half the points agree, fewer samples are needed: with n = 10, 6 inliers
      // lower the limit to 291 / 20 = 14 and 10 inliers to 39 / 20 = 1, which ends the search.
      if (count > (n >> 1)) max_iters = (67 * n - 63 * count - 1) / (2 * n);
    }
  }
  if (best >= 1) {
    // Each swap puts an inlier behind the earlier ones, so inliers keep their relative order. In a
    // freshly sorted run the middle inlier is therefore the median by extent, which the vote uses
    // as its line end.
    int32_t front = 0;
    for (int32_t j = 0; j < n; ++j)
      if (pts[j].word3 & 2) {
        const QrEdgePoint t = pts[front];
        pts[front] = pts[j];
        pts[j] = t;
        ++front;
      }
  }
  f->ninliers[e] = best;
  code2d_trace(trace, tr.end);
}

void timing_edges(const QrPlane* pl, uint8_t* s, int32_t* idx, int32_t capacity,
                  int32_t* index_count, Code2dPoint p0, Code2dPoint p1, int32_t* net,
                  const Traces& tr, bool second, CodeRecgTraceWord* trace) {
  code2d_trace(trace, tr.entry);
  const Code2dSize size{pl->width, pl->height};
  const int32_t count =
      second ? code2d_sample_segment_b(pl->pixels, pl->stride, size, p0, p1, s, capacity, nullptr)
             : code2d_sample_segment(pl->pixels, pl->stride, size, p0, p1, s, capacity, nullptr);
  // n is the index of the last sample. With fewer than three samples neither loop runs and both
  // counts are zero.
  const int32_t n = count - 1;
  // Flattens single-sample spikes in place: 0, 255, 0 becomes 0, 0, 0.
  for (int32_t i = 0; i + 2 <= n; ++i)
    if (s[i + 2] == s[i] && s[i + 1] != s[i]) s[i + 1] = s[i];
  // falling is the direction the next edge must have, so a second step the same way is not counted
  // until the opposite one is seen or the last edge is cancelled.
  bool falling = true, started = false;
  int32_t level = 0, run = 0, recorded = 0, nets = 0, stored = 0;
  for (int32_t i = 1; i <= n - 1; ++i) {
    if (started) {
      if (s[i] == level) {
        ++run;
      } else if (run < 3) {
        // A run too short to be a module: the last edge was noise.
        --nets;
        falling = !falling;
        // A run length of 3 keeps the same edge from being cancelled twice. Samples 255, 255, 0,
        // 0, 255, 255 record a drop at index 2 and cancel it at 4: the net count returns to 0,
        // while index 2 stays in idx.
        run = 3;
      }
    }
    const int32_t d = int32_t{s[i]} - s[i - 1];
    if ((falling && -d >= 25) || (!falling && d >= 25)) {
      if (stored < capacity) idx[stored++] = i;
      level = s[i];
      ++recorded;
      ++nets;
      run = 1;
      falling = !falling;
      started = true;
    }
  }
  // Indices are kept in pairs: an unpaired last edge is closed with the last sample index, or
  // dropped when the list is full.
  if ((stored & 1) != 0) {
    if (stored < capacity) idx[stored++] = n;
    else --stored;
  }
  *index_count = stored;
  *net = nets;
  code2d_trace(trace, tr.end);
}

// Entry v - 1 holds 4v + 4 for version v.
constexpr int32_t kTimingEdges[6] = {8, 12, 16, 20, 24, 28};

// First version whose timing edge count matches the net count along the segment.
int32_t timing_vote(const QrPlane* pl, const QrEdgePoint* a, const QrEdgePoint* b, uint8_t* s,
                    int32_t* idx, int32_t capacity, bool second) {
  int32_t nidx = 0, net = 0;
  // The shifts turn quarter-pixel edge points into the pixels the sampler takes.
  timing_edges(pl, s, idx, capacity, &nidx, {a->x >> 2, a->y >> 2}, {b->x >> 2, b->y >> 2}, &net,
               second ? Traces{137480, 137512} : Traces{137048, 137062}, second, nullptr);
  // Version 1 accepts net counts 5 to 9 and version 2 accepts 9 to 13. Neighbouring windows share
  // one value and the smaller version takes it; counts below 5 or above 29 give 0, no vote.
  for (int32_t i = 0; i < 6; ++i)
    if (iabs(kTimingEdges[i] - net - 1) < 3) return i + 1;
  return 0;
}

void vote(QrFinder* const fs[3], const QrAffine* frame, QrRandomState* rng, const QrPlane* pl,
          int32_t* hist, uint8_t* s, int32_t* idx, int32_t capacity, int32_t* version,
          const Traces& tr, bool second, CodeRecgTraceWord* trace) {
  code2d_trace(trace, tr.entry);
  QrFinder* ul = fs[0];
  QrFinder* ur = fs[1];
  QrFinder* dl = fs[2];
  for (int32_t b = 0; b < 6; ++b) hist[b] = 0;
  const int32_t est[6] = {ul->eversion[0], ul->eversion[1], ur->eversion[0],
                          ur->eversion[1], dl->eversion[0], dl->eversion[1]};
  // Estimates outside 1 to 6 are ignored; if none is left, the result is version 0.
  for (int32_t v : est)
    if (v >= 1 && v <= 6) hist[v - 1] += 1;
  int32_t best = 0, second_best = 0, nbest = 0, nsecond = 0;
  for (int32_t v = 1; v <= 6; ++v) {
    const int32_t c = hist[v - 1];
    // The strict comparison gives a tie to the smaller version.
    if (c > nbest) {
      second_best = best;
      nsecond = nbest;
      best = v;
      nbest = c;
    } else if (c > nsecond) {
      second_best = v;
      nsecond = c;
    }
  }
  *version = best;
  // Estimates 2, 2, 2, 2, 3, 9 count 4 against 1 and settle on 2 without reading the image. With
  // 2, 2, 3, 3, 3, 9 it is 3 against 2, so the timing lines are consulted.
  if (best == 0 || nbest >= 2 * nsecond) {
    code2d_trace(trace, tr.end);
    return;
  }
  const Traces ctr = second ? Traces{137130, 137168} : Traces{136205, 136276};
  int32_t votes[2] = {0, 0};
  // Side 3 of ul and ur faces dl, so joining their middle inliers follows the timing line along u;
  // side 1 of ul and dl does the same along v. The calls share rng, so their order determines
  // which samples are drawn.
  consensus(ul, frame, rng, 3, ctr, nullptr);
  consensus(ur, frame, rng, 3, ctr, nullptr);
  if (ul->ninliers[3] >= 2 && ur->ninliers[3] >= 2)
    votes[0] = timing_vote(pl, &ul->edge_pts[3][ul->ninliers[3] >> 1],
                           &ur->edge_pts[3][ur->ninliers[3] >> 1], s, idx, capacity, second);
  consensus(ul, frame, rng, 1, ctr, nullptr);
  consensus(dl, frame, rng, 1, ctr, nullptr);
  if (ul->ninliers[1] >= 2 && dl->ninliers[1] >= 2)
    votes[1] = timing_vote(pl, &ul->edge_pts[1][ul->ninliers[1] >> 1],
                           &dl->edge_pts[1][dl->ninliers[1] >> 1], s, idx, capacity, second);
  // The u line has precedence. A vote counts only if it names one of the two leading versions;
  // otherwise the histogram's winner stands.
  for (int32_t v : votes)
    if (v != 0 && (v == best || v == second_best)) {
      *version = v;
      break;
    }
  code2d_trace(trace, tr.end);
}

}  // namespace

int32_t qr_check_locate_args(const QrLocateImage* image, const QrLocateRequest* request,
                             const QrFinderCenter* finders, const QrRandomState* rng,
                             const QrSamplingGrid* grid, const QrLocateOutput* out,
                             const void* work, CodeRecgTraceWord* trace) {
  // Null checks come first because the later checks read through these pointers. corners is
  // required in both corner modes, although its points are read only in mode 1.
  if (image == nullptr || request == nullptr || request->corners == nullptr ||
      image->plane == nullptr || image->plane2 == nullptr || finders == nullptr ||
      rng == nullptr || grid == nullptr || !grid_pointers_set(grid) || out == nullptr ||
      out->corners == nullptr || out->corners_fit == nullptr || out->fit == nullptr ||
      work == nullptr || trace == nullptr || trace->word == nullptr)
    return CR_ERR_NULL;
  code2d_trace(trace, 136001);
  if (image->stride < image->width) return CR_ERR_BELOW_MIN;
  code2d_trace(trace, 136002);
  if (!centres_inside(finders, image->width, image->height)) return CR_ERR_IMAGE_SIZE;
  code2d_trace(trace, 136004);
  const int32_t lists = check_edge_lists(finders);
  if (lists != 0) return lists;
  code2d_trace(trace, 136006);
  if (request->corner_mode > 1 || request->corner_mode < 0) return CR_ERR_PARAM;
  code2d_trace(trace, 136007);
  if (image->mode > 2 || image->mode < 0) return CR_ERR_PARAM;
  code2d_trace(trace, 136008);
  if (request->corner_mode == 1 && (request->version < 1 || request->version > 40))
    return CR_ERR_PARAM;
  code2d_trace(trace, 136010);
  if (request->corner_mode == 1)
    for (int i = 0; i < 4; ++i) {
      const Code2dPoint c = request->corners[i];
      if (c.y < 0 || c.x < 0 || c.y >= image->height || c.x >= image->width) return CR_ERR_PARAM;
    }
  code2d_trace(trace, 136012);
  return 0;
}

int32_t qr_get_mem_size_b(Code2dSize size, int64_t* bytes, QrLocateWork* work, uint8_t* base) {
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  const int64_t w = size.width, h = size.height;
  const int64_t diag = static_cast<int64_t>(sqrt(static_cast<double>(w * w + h * h)));
  const __int128 px = static_cast<__int128>(w) * h;
  // Eight times the product of two int32 extents can exceed 64 bits, hence the 128-bit test. The
  // 2^60 limit leaves room for the other terms of the total.
  if (px * 8 > (static_cast<__int128>(1) << 60)) return CR_ERR_OVERFLOW;
  const int64_t A = code2d_align128(8 * diag), B = code2d_align128(diag), C = code2d_align128(4 * diag);
  const int64_t E = code2d_align128(8 * static_cast<int64_t>(px)), F = code2d_align128(static_cast<int64_t>(px));
  const int64_t total = 1528 + 4 * A + C + 2 * B + E + 2 * F;
  if (bytes != nullptr) *bytes = total;
  if (work != nullptr && base != nullptr) {
    // order[k] names the buffer that slot k serves: slot 0 is buffer 4, slot 2 is buffer 1. len
    // follows slot order too, so both tables and the total have to change together.
    static const int32_t order[14] = {4, 5, 1, 0, 2, 3, 7, 6, 8, 9, 10, 11, 12, 13};
    const int64_t len[14] = {512, 512, A, A, A, A, C, B, B, 128, 256, E, F, F};
    int64_t off = 0;
    for (int k = 0; k < 14; ++k) {
      // Each buffer is preceded by 8 bytes of its slot. Fourteen of these and the fixed lengths
      // make 1520 of the constant 1528, so end lies 8 bytes before the end of the block.
      work->slot[k] = base + off;
      work->buffer[order[k]] = base + off + 8;
      off += 8 + len[k];
    }
    work->end = base + off;
    work->points = static_cast<int32_t>(diag);
  }
  return 0;
}

void qr_project_finders(QrAffine* f, Code2dPoint ul, Code2dPoint ur, Code2dPoint dl,
                        int32_t res) {
  // The columns of fwd run from ul to ur and from ul to dl. inv is the inverse scaled by 2^res, so
  // those two vectors map to about (2^res, 0) and (0, 2^res). For ul (0, 0), ur (100, 0), dl (0,
  // 200) and res 14, inv[0][0] is 200 * 16384 / 20000, rounded to 164.
  f->fwd[0][0] = ur.x - ul.x;
  f->fwd[0][1] = dl.x - ul.x;
  f->fwd[1][0] = ur.y - ul.y;
  f->fwd[1][1] = dl.y - ul.y;
  // The determinant divides all four entries of inv, so the three centres must not be collinear,
  // which would make it zero.
  const int64_t det = int64_t{f->fwd[0][0]} * f->fwd[1][1] - int64_t{f->fwd[0][1]} * f->fwd[1][0];
  const int64_t one = int64_t{1} << res;
  f->inv[0][0] = static_cast<int32_t>(code2d_round_div64(f->fwd[1][1] * one, det));
  f->inv[0][1] = static_cast<int32_t>(code2d_round_div64(-f->fwd[0][1] * one, det));
  f->inv[1][0] = static_cast<int32_t>(code2d_round_div64(-f->fwd[1][0] * one, det));
  f->inv[1][1] = static_cast<int32_t>(code2d_round_div64(f->fwd[0][0] * one, det));
  f->x0 = ul.x;
  f->y0 = ul.y;
  f->res = res;
}

void qr_classify_edge_points(QrFinder* f, const QrAffine* frame, CodeRecgTraceWord* trace) {
  classify_frame(f, frame, {136125, 136150}, trace);
}
void qr_reset_candidates_b(QrFinder* f, const QrAffine* frame, CodeRecgTraceWord* trace) {
  classify_frame(f, frame, {136000, 136000}, trace);
}

void qr_reclassify_edge_points(QrFinder* f, const QrHomography* map, CodeRecgTraceWord* trace) {
  classify_map(f, map, {136996, 137014}, trace);
}
void qr_sort_candidates_b(QrFinder* f, const QrHomography* map, CodeRecgTraceWord* trace) {
  classify_map(f, map, {137040, 137062}, trace);
}

void qr_estimate_module_version(QrFinder* f, int32_t uspan, int32_t vspan, int32_t* status,
                                CodeRecgTraceWord* trace) {
  estimate(f, uspan, vspan, status, {136091, 136114}, false, false, trace);
}
void qr_estimate_module_version_affine(QrFinder* f, int32_t uspan, int32_t vspan,
                                       int32_t* status, CodeRecgTraceWord* trace) {
  estimate(f, uspan, vspan, status, {136091, 136114}, true, false, trace);
}
// The size rule by example: versions two apart pass with sizes 16 and 18, since 8 * 2 does not
// exceed 18, but not with 10 and 12.
void qr_candidate_distances_b(QrFinder* f, int32_t uspan, int32_t vspan, int32_t* status,
                              CodeRecgTraceWord* trace) {
  estimate(f, uspan, vspan, status, {137072, 137096}, false, true, trace);
}
// sizes_suffice changes nothing here, because the affine form skips the agreement test.
void qr_candidate_distances_affine_b(QrFinder* f, int32_t uspan, int32_t vspan,
                                     int32_t* status, CodeRecgTraceWord* trace) {
  estimate(f, uspan, vspan, status, {137072, 137096}, true, true, trace);
}

void qr_edge_consensus(QrFinder* f, const QrAffine* frame, QrRandomState* rng, int32_t e,
                       CodeRecgTraceWord* trace) {
  consensus(f, frame, rng, e, {136205, 136276}, trace);
}
void qr_edge_consensus_b(QrFinder* f, const QrAffine* frame, QrRandomState* rng, int32_t e,
                         CodeRecgTraceWord* trace) {
  consensus(f, frame, rng, e, {137130, 137168}, trace);
}

void qr_count_timing_edges(const QrPlane* pl, uint8_t* s, int32_t* idx, int32_t capacity,
                           int32_t* index_count, Code2dPoint p0, Code2dPoint p1, int32_t* net,
                           CodeRecgTraceWord* trace) {
  timing_edges(pl, s, idx, capacity, index_count, p0, p1, net, {137048, 137062}, false, trace);
}
// Besides the trace values, the true flag selects code2d_sample_segment_b as the sampler.
void qr_count_timing_edges_b(const QrPlane* pl, uint8_t* s, int32_t* idx, int32_t capacity,
                             int32_t* index_count, Code2dPoint p0, Code2dPoint p1, int32_t* net,
                             CodeRecgTraceWord* trace) {
  timing_edges(pl, s, idx, capacity, index_count, p0, p1, net, {137480, 137512}, true, trace);
}

void qr_vote_small_version(QrFinder* const fs[3], const QrAffine* frame, QrRandomState* rng,
                           const QrPlane* pl, int32_t* hist, uint8_t* s, int32_t* idx,
                           int32_t capacity, int32_t* version, CodeRecgTraceWord* trace) {
  vote(fs, frame, rng, pl, hist, s, idx, capacity, version, {137032, 137092}, false, trace);
}
void qr_random_sample_fit_b(QrFinder* const fs[3], const QrAffine* frame, QrRandomState* rng,
                            const QrPlane* pl, int32_t* hist, uint8_t* s, int32_t* idx,
                            int32_t capacity, int32_t* version, CodeRecgTraceWord* trace) {
  vote(fs, frame, rng, pl, hist, s, idx, capacity, version, {137462, 137528}, true, trace);
}
