/*
 * Turns horizontal and vertical run segments into finder candidates and then thins and orders
 * them. Segments with similar ends are chained into clusters, and row clusters that cross column
 * clusters are merged into one candidate with a centre, a list of edge points and a mean reach.
 * Clusters hold pointers into the caller's segment arrays, which must stay in place until pairing
 * is done. The slots need their point buffers from qr_init_candidate_slots before pairing writes
 * to them. Removing duplicates uses mean_reach as its mark: a value below 1 means the slot is
 * empty or dropped.
 */
#include "codereader/qr/qr_finder_candidates.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

int32_t along(const QrRunSegment& s, int32_t axis) { return axis == 0 ? s.x : s.y; }
int32_t across(const QrRunSegment& s, int32_t axis) { return axis == 0 ? s.y : s.x; }

// Greedy chaining: each new member is compared with the last one that joined, not with the first,
// so a cluster can follow a slanted or slowly widening shape. The segments must come sorted by
// their across coordinate, since the scan stops at the first one too far away.
void cluster(const QrRunSegment* segs, int32_t n, int32_t axis, int32_t across_factor,
             const QrRunSegment** members, QrSegmentCluster* clusters, int32_t* cluster_count,
             uint8_t* used) {
  *cluster_count = 0;
  if (n <= 0) return;
  std::memset(used, 0, (size_t)n);
  int32_t next_member = 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    if (used[i]) continue;
    const int32_t first = next_member;
    members[next_member++] = &segs[i];
    const QrRunSegment* m = &segs[i];
    int64_t length_sum = m->length;
    for (int32_t j = i + 1; j < n; ++j) {
      if (used[j]) continue;
      const QrRunSegment& s = segs[j];
      // The tolerance is about a quarter of the last member's length, so 25 pixels allow 8. The
      // start and end of the run, and the same ends widened by the reaches, must each agree within
      // it.
      const int32_t tol = (m->length + 7) >> 2;
      if (std::abs(across(*m, axis) - across(s, axis)) > across_factor * tol) break;
      const int32_t am = along(*m, axis), as = along(s, axis);
      const bool near = std::abs(am - as) <= tol &&
                        std::abs((am + m->length) - (as + s.length)) <= tol &&
                        std::abs((am - m->reach_in) - (as - s.reach_in)) <= tol &&
                        std::abs((am + m->length + m->reach_out) -
                                 (as + s.length + s.reach_out)) <= tol;
      // A segment that does not fit is passed over without ending the scan, because others at the
      // same across position may still belong to the chain.
      if (!near) continue;
      members[next_member++] = &s;
      m = &s;
      length_sum += s.length;
    }
    const int64_t k = next_member - first;
    // The right side is the mean length, rounded, so a cluster needs at least 3 members and at
    // least one per 20 pixels of length. With a mean length of 70, 3 members fail (60 < 70) and 4
    // pass (80 >= 70).
    if (k >= 3 && 20 * k >= (k + 2 * length_sum) / (2 * k)) {
      clusters[(*cluster_count)++] = {members + first, (int32_t)k};
      for (int32_t t = first; t < next_member; ++t) used[members[t] - segs] = 1;
    } else {
      // A rejected chain gives its member entries back and its segments stay unmarked, so they can
      // still join a chain that starts at a later segment.
      next_member = first;
    }
  }
}

const QrRunSegment& middle(const QrSegmentCluster& c) { return *c.members[c.count >> 1]; }

// Both ranges are half open. A row at y = 50 covering x 10 to 39 crosses a column at x = 25
// covering y 40 to 59.
bool crosses(const QrRunSegment& r, const QrRunSegment& c) {
  return r.x <= c.x && c.x < r.x + r.length && c.y <= r.y && r.y < c.y + c.length;
}

// kPlain keeps each candidate it builds, even one without points. kMin18 appends to the candidates
// already in the slots and demands 18 edge points. kSorted demands one point and sorts the result.
enum class PairForm { kPlain, kMin18, kSorted };

// The edge points that collecting from these clusters writes (two per member,
// up to the point limit).
int32_t points_of(const QrSegmentCluster* const* rows, int32_t nr,
                  const QrSegmentCluster* const* cols, int32_t nc, int32_t point_limit) {
  // Must follow the same stopping rule as collect, which writes both points of a segment or
  // neither: a limit of 11 allows 10 points.
  int64_t members = 0;
  for (int32_t i = 0; i < nr; ++i) members += rows[i]->count;
  for (int32_t i = 0; i < nc; ++i) members += cols[i]->count;
  int64_t k = 0;
  while (k < 2 * members && k < point_limit - 1) k += 2;
  return (int32_t)k;
}

// Once every slot is taken, the slot a stronger candidate replaces: the one
// with the fewest edge points (the last of equals), or -1.
int32_t weakest_below(const QrFinderCandidate* slots, int32_t from, int32_t points) {
  int32_t at = -1;
  for (int32_t i = from; i < kQrMaxFinderCandidates; ++i)
    if (slots[i].point_count < points && (at < 0 || slots[i].point_count <= slots[at].point_count))
      at = i;
  return at;
}

void pair(const QrSegmentCluster* rows, int32_t row_count, const QrSegmentCluster* cols,
          int32_t col_count, QrFinderCandidate* slots, int32_t* count, const QrPairWork* w,
          int32_t point_limit, PairForm form) {
  int32_t n = form == PairForm::kMin18 ? *count : 0;
  // A large symbol's data holds more finder-like crossings than there are
  // slots, and the rows are met top to bottom: when the slots are full, a
  // later candidate with more edge points takes the weakest one's slot, so a
  // finder low in the window is not lost to weaker ones above it.
  const int32_t first = n;
  if (row_count > 0) std::memset(w->row_used, 0, (size_t)row_count);
  if (col_count > 0) std::memset(w->col_used, 0, (size_t)col_count);
  for (int32_t ri = 0; ri < row_count; ++ri) {
    if (w->row_used[ri]) continue;
    const QrRunSegment& r = middle(rows[ri]);
    int32_t nc = 0;
    int64_t sy = 0;
    for (int32_t ci = 0; ci < col_count; ++ci) {
      if (w->col_used[ci]) continue;
      const QrRunSegment& c = middle(cols[ci]);
      if (!crosses(r, c)) continue;
      // Claimed at once, so a column cluster feeds at most one candidate, even if that candidate
      // is later not kept.
      w->col_used[ci] = 1;
      w->cols[nc++] = &cols[ci];
      // Adds twice the centre of the run including its reaches, which avoids halves. For y = 40,
      // length 20 and reaches 10 and 12 the ends are 30 and 72, and the term is 102.
      sy += 2 * (int64_t)c.y - c.reach_in + c.reach_out + c.length;
    }
    if (nc == 0) continue;
    w->row_used[ri] = 1;
    int32_t nr = 0;
    w->rows[nr++] = &rows[ri];
    int64_t sx = 2 * (int64_t)r.x - r.reach_in + r.reach_out + r.length;
    // One column in the middle of those found decides which later row clusters belong to the same
    // candidate.
    const QrRunSegment& cstar = middle(*w->cols[nc >> 1]);
    for (int32_t rj = ri + 1; rj < row_count; ++rj) {
      if (w->row_used[rj]) continue;
      const QrRunSegment& r2 = middle(rows[rj]);
      if (!crosses(r2, cstar)) continue;
      w->row_used[rj] = 1;
      w->rows[nr++] = &rows[rj];
      sx += 2 * (int64_t)r2.x - r2.reach_in + r2.reach_out + r2.length;
    }
    int32_t at = n;
    if (n >= kQrMaxFinderCandidates) {
      // The point count is worked out beforehand, because collecting overwrites the points of the
      // slot it takes. Starting at first protects the candidates that were there before this call.
      at = weakest_below(slots, first, points_of(w->rows, nr, w->cols, nc, point_limit));
      if (at < 0) continue;
    }
    QrFinderCandidate& slot = slots[at];
    int64_t reach = 0;
    int32_t next = 0;
    qr_collect_row_edge_points(w->rows, nr, slot.points, 0, &reach, point_limit, &next);
    // Column points continue where the row points ended, and both add to the same reach sum.
    qr_collect_column_edge_points(w->cols, nc, slot.points, next, &reach, point_limit, &next);
    const bool keep = form == PairForm::kPlain || (form == PairForm::kMin18 && next >= 18) ||
                      (form == PairForm::kSorted && next >= 1);
    // The slot may already have been written, but n has not moved, so the next candidate reuses
    // it.
    if (!keep) continue;
    // Divides by twice the number of clusters to undo the doubling, and rounds to nearest: terms
    // 102 and 104 give (206 + 2) / 4 = 52.
    slot.x = (int32_t)((sx + nr) / (2 * nr));
    slot.y = (int32_t)((sy + nc) / (2 * nc));
    slot.point_count = next;
    slot.mean_reach = (int32_t)((next + 2 * reach) / (next > 0 ? 2 * next : 1));
    if (form == PairForm::kMin18) slot.seed = ri + 1;
    if (form == PairForm::kPlain) slot.seed = 0;
    if (at == n) ++n;
  }
  if (form == PairForm::kSorted) qr_sort_finder_candidates(slots, n);
  *count = n;
}

void collect(const QrSegmentCluster* const* clusters, int32_t count, QrEdgePoint* points,
             int32_t start, int64_t* reach_sum, int32_t point_limit, int32_t* next, bool rows) {
  int32_t k = start;
  for (int32_t c = 0; c < count; ++c)
    for (int32_t m = 0; m < clusters[c]->count; ++m) {
      // Checked before each pair, so the second write of a pair stays below the limit. Whatever
      // does not fit is dropped, and *next tells how many entries are filled.
      if (points == nullptr || k >= point_limit - 1) {
        *next = k;
        return;
      }
      const QrRunSegment& s = *clusters[c]->members[m];
      if (rows) {
        // The last field records which end the point came from: 0 left and 1 right for rows, 2 top
        // and 3 bottom for columns.
        points[k++] = {s.x - s.reach_in, s.y, 0, 0, 0};
        points[k++] = {s.x + s.length + s.reach_out, s.y, 0, 0, 1};
      } else {
        points[k++] = {s.x, s.y - s.reach_in, 0, 0, 2};
        points[k++] = {s.x, s.y + s.length + s.reach_out, 0, 0, 3};
      }
      *reach_sum += std::abs(s.reach_in) + std::abs(s.reach_out);
    }
  *next = k;
}

}  // namespace

void qr_cluster_segments(const QrRunSegment* segs, int32_t count, int32_t axis,
                         const QrRunSegment** members, QrSegmentCluster* clusters,
                         int32_t* cluster_count, uint8_t* used) {
  cluster(segs, count, axis, 1, members, clusters, cluster_count, used);
}

// Allows twice the gap between neighbouring members across the run direction; the limits on their
// ends stay the same.
void qr_cluster_segments_wide(const QrRunSegment* segs, int32_t count, int32_t axis,
                              const QrRunSegment** members, QrSegmentCluster* clusters,
                              int32_t* cluster_count, uint8_t* used) {
  cluster(segs, count, axis, 2, members, clusters, cluster_count, used);
}

void qr_collect_row_edge_points(const QrSegmentCluster* const* clusters, int32_t count,
                                QrEdgePoint* points, int32_t start, int64_t* reach_sum,
                                int32_t point_limit, int32_t* next) {
  collect(clusters, count, points, start, reach_sum, point_limit, next, true);
}

void qr_collect_column_edge_points(const QrSegmentCluster* const* clusters, int32_t count,
                                   QrEdgePoint* points, int32_t start, int64_t* reach_sum,
                                   int32_t point_limit, int32_t* next) {
  collect(clusters, count, points, start, reach_sum, point_limit, next, false);
}

void qr_pair_segment_clusters(const QrSegmentCluster* rows, int32_t row_count,
                              const QrSegmentCluster* cols, int32_t col_count,
                              QrFinderCandidate* slots, int32_t* count, const QrPairWork* work,
                              int32_t point_limit) {
  pair(rows, row_count, cols, col_count, slots, count, work, point_limit, PairForm::kPlain);
}

void qr_pair_segment_clusters_min18(const QrSegmentCluster* rows, int32_t row_count,
                                    const QrSegmentCluster* cols, int32_t col_count,
                                    QrFinderCandidate* slots, int32_t* count,
                                    const QrPairWork* work, int32_t point_limit) {
  pair(rows, row_count, cols, col_count, slots, count, work, point_limit, PairForm::kMin18);
}

void qr_pair_segment_clusters_sorted(const QrSegmentCluster* rows, int32_t row_count,
                                     const QrSegmentCluster* cols, int32_t col_count,
                                     QrFinderCandidate* slots, int32_t* count,
                                     const QrPairWork* work, int32_t point_limit) {
  pair(rows, row_count, cols, col_count, slots, count, work, point_limit, PairForm::kSorted);
}

void qr_dedupe_finder_candidates(QrFinderCandidate* s, int32_t* count) {
  const int32_t n = *count;
  for (int32_t i = 0; i < n; ++i) {
    if (s[i].mean_reach < 1) continue;
    for (int32_t j = i + 1; j < n; ++j) {
      if (s[j].mean_reach <= 0) continue;
      // Distances are in units of 4 pixels, so candidates closer than about 40 pixels count as
      // duplicates. Offsets of 36 and 16 give 81 + 16 = 97 and match, while 40 and 0 give 100 and
      // do not. On equal point counts the earlier one stays.
      const int64_t dx = (s[j].x - s[i].x) >> 2, dy = (s[j].y - s[i].y) >> 2;
      if (dx * dx + dy * dy >= 100) continue;
      // A marked i still removes the weaker ones after it.
      if (s[j].point_count > s[i].point_count)
        s[i].mean_reach = -1;
      else
        s[j].mean_reach = -1;
    }
  }
  int32_t k = 0;
  while (k < n && s[k].mean_reach >= 1) ++k;
  // Slot k is the first dropped one, and all slots from k up to j are dropped as well, so each
  // survivor moves forward without overwriting another, and their order is kept.
  for (int32_t j = k + 1; j < n; ++j) {
    if (s[j].mean_reach <= 0) continue;
    // Buffers are exchanged, never lost.
    std::swap(s[k].points, s[j].points);
    s[k].x = s[j].x;
    s[k].y = s[j].y;
    s[k].point_count = s[j].point_count;
    s[k].mean_reach = s[j].mean_reach;
    s[k].seed = s[j].seed;
    s[j].mean_reach = -1;
    ++k;
  }
  *count = k;
}

void qr_sort_finder_candidates(QrFinderCandidate* s, int32_t count) {
  if (count < 1) return;
  // Most edge points first, then top to bottom, then left to right, so the order of candidates
  // with equal counts does not depend on how they arrived.
  auto before = [](const QrFinderCandidate& a, const QrFinderCandidate& b) {
    if (a.point_count != b.point_count) return a.point_count > b.point_count;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
  };
  // Each pass brings the last remaining candidate to the end, so the next pass can stop one
  // earlier. Whole slots are swapped, so each point buffer travels with its candidate.
  for (int32_t pass = 0; pass + 1 < count; ++pass)
    for (int32_t i = 0; i + 1 < count - pass; ++i)
      if (before(s[i + 1], s[i])) std::swap(s[i], s[i + 1]);
}

void qr_init_candidate_slots(Code2dSize size, QrFinderCandidate* slots, QrEdgePoint* storage) {
  // Storage must hold this many points for each of the kQrMaxFinderCandidates slots. A larger
  // point limit given to the pairing functions would let one slot write into the buffer of the
  // next.
  const int32_t per = qr_finder_point_limit(size.width, size.height);
  for (int32_t k = 0; k < kQrMaxFinderCandidates; ++k) {
    slots[k].points = storage + (int64_t)k * per;
    slots[k].mean_reach = 0;
  }
}
