/*
 * Finds finder clusters from run profiles. Each detector scans for hits along rows and columns,
 * groups them into line clusters per direction, then crosses the two sets into clusters with a
 * centre and edge points. All intermediate arrays are carved from one caller-supplied block, and
 * later passes overwrite them, so a pass must finish pairing before the next scan starts. The
 * caller sizes that block with the matching query and binds the list's slots to hit storage
 * beforehand.
 */
#include "codereader/qr/qr_cluster.h"

#include <algorithm>
#include <cstring>

#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_finder_runs.h"

namespace {

// Pointers into the caller's block, which owns the storage. temp and temp_hits stay null unless
// the two-polarity layout is requested.
struct Work {
  QrRunSegment* rows;
  QrRunSegment* cols;
  uint8_t* used;
  const QrRunSegment** row_members;
  const QrRunSegment** col_members;
  QrSegmentCluster* row_lines;
  QrSegmentCluster* col_lines;
  const QrSegmentCluster** row_ptrs;
  const QrSegmentCluster** col_ptrs;
  uint8_t* row_used;
  uint8_t* col_used;
  QrFinderCluster* temp;
  QrEdgePoint* temp_hits;
};

// Sizing and carving share this code, so the two can't drift apart; a null base is used for
// sizing. The optional temp blocks come before row_used and col_used, so a block sized without
// two_polarity is too small for a layout with it. A 640 x 480 region gives n = 3840.
Work layout(Code2dSize s, void* base, bool two_polarity, int64_t* total) {
  const int64_t n = 8 * (int64_t)std::min(s.width, s.height);
  const int64_t h = std::max<int64_t>(n / 2, kQrMaxSegmentClusters);
  Code2dCarver c{(uint8_t*)base};
  Work w{};
  w.rows = (QrRunSegment*)c.take(20 * n);
  w.cols = (QrRunSegment*)c.take(20 * n);
  w.used = c.take(n);
  w.row_members = (const QrRunSegment**)c.take(8 * n);
  w.col_members = (const QrRunSegment**)c.take(8 * n);
  w.row_lines = (QrSegmentCluster*)c.take(16 * h);
  w.col_lines = (QrSegmentCluster*)c.take(16 * h);
  w.row_ptrs = (const QrSegmentCluster**)c.take(8 * h);
  w.col_ptrs = (const QrSegmentCluster**)c.take(8 * h);
  if (two_polarity) {
    w.temp = (QrFinderCluster*)c.take(1024);
    w.temp_hits = (QrEdgePoint*)c.take(20 * (int64_t)kQrClusterSlots *
                                       qr_finder_point_limit(s.width, s.height));
  }
  w.row_used = c.take(h);
  w.col_used = c.take(h);
  *total = c.total();
  return w;
}

// Both ends are inclusive. The detectors treat a size outside the range as an empty result, not as
// an error.
bool detectable(Code2dSize s) {
  return s.width >= 64 && s.width <= 1000 && s.height >= 64 && s.height <= 1000;
}

struct Lines {
  int32_t rows = 0, cols = 0;
};

// Groups the scanned hits of both directions into line clusters.
Lines group(const Work& w, int32_t nr, int32_t nc, bool wide) {
  Lines l;
  auto cluster = wide ? qr_cluster_segments_wide : qr_cluster_segments;
  // The two calls use w.used in turn, but members and lines have separate arrays because the
  // pairing step needs rows and columns together.
  cluster(w.rows, nr, 0, w.row_members, w.row_lines, &l.rows, w.used);
  cluster(w.cols, nc, 1, w.col_members, w.col_lines, &l.cols, w.used);
  return l;
}

QrPairWork pair_work(const Work& w) { return {w.row_used, w.col_used, w.row_ptrs, w.col_ptrs}; }

// Reads nothing when n is 0, which the two-polarity detector relies on when its temporary slots
// were never bound.
int64_t hit_total(const QrFinderCluster* c, int32_t n) {
  int64_t t = 0;
  for (int32_t i = 0; i < n; ++i) t += c[i].point_count;
  return t;
}

}  // namespace

void qr_bind_cluster_slots(Code2dSize size, QrFinderCluster* slots, QrEdgePoint* hits) {
  qr_init_candidate_slots(size, slots, hits);
  for (int32_t k = 0; k < kQrClusterSlots; ++k) slots[k].point_count = slots[k].seed = 0;
}

int32_t qr_find_clusters_mem_size(Code2dSize size, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  layout(size, nullptr, false, bytes);
  return 0;
}

int32_t qr_find_clusters_2p_mem_size(Code2dSize size, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  layout(size, nullptr, true, bytes);
  return 0;
}

int32_t qr_find_clusters_check(const Code2dSize* size, const QrRunProfiles* p, int32_t variant,
                               const QrFinderCluster* list, const int32_t* count,
                               const void* work, const CodeRecgTraceWord* trace) {
  if (trace == nullptr || trace->word == nullptr) return CR_ERR_NULL;
  if (size == nullptr || p == nullptr || list == nullptr || count == nullptr || work == nullptr)
    return CR_ERR_NULL;
  // Set 1 is examined only for variant 1. An out-of-range variant therefore gets past this loop
  // and is rejected last, after null pointers and negative sizes.
  for (int s = 0; s < (variant == 1 ? 2 : 1); ++s)
    if (p->row_counts[s] == nullptr || p->row_runs[s] == nullptr ||
        p->col_counts[s] == nullptr || p->col_runs[s] == nullptr)
      return CR_ERR_NULL;
  if (size->width < 0 || size->height < 0) return CR_ERR_SIZE;
  if (variant < 0 || variant > 1) return CR_ERR_PARAM;
  return 0;
}

// Expects arguments that have already passed qr_find_clusters_check, as it tests only the size
// range itself.
void qr_find_clusters_a(Code2dSize size, const QrRunProfiles* p, QrFinderCluster* list,
                        int32_t* count, void* work, CodeRecgTraceWord* trace) {
  *count = 0;
  if (!detectable(size)) return;
  int64_t total = 0;
  const Work w = layout(size, work, false, &total);
  const QrRunTables t = qr_run_tables_of(p, 0);
  int32_t nr = 0, nc = 0;
  code2d_trace(trace, 133010);
  qr_scan_finder_runs(size, &t, w.rows, &nr, w.cols, &nc);
  const Lines l = group(w, nr, nc, false);
  code2d_trace(trace, 133011);
  // With fewer than three lines in either direction the list stays empty, and the sort and last
  // trace are skipped.
  if (l.rows < 3 || l.cols < 3) return;
  const QrPairWork pw = pair_work(w);
  qr_pair_segment_clusters(w.row_lines, l.rows, w.col_lines, l.cols, list, count, &pw,
                           qr_cluster_hit_limit(size));
  qr_sort_finder_candidates(list, *count);
  code2d_trace(trace, 133012);
}

void qr_find_clusters_b(Code2dSize size, const QrRunProfiles* p, QrFinderCluster* list,
                        int32_t* count, void* work, CodeRecgTraceWord* trace) {
  *count = 0;
  if (!detectable(size)) return;
  int64_t total = 0;
  const Work w = layout(size, work, false, &total);
  const QrRunTables sets[2] = {qr_run_tables_of(p, 0), qr_run_tables_of(p, 1)};
  const QrPairWork pw = pair_work(w);
  // Both parities work with the same list and count, which is reset only once before the loop. The
  // scan and line arrays are reused, so each parity is paired before the next one scans.
  for (int32_t parity = 0; parity < 2; ++parity) {
    int32_t nr = 0, nc = 0;
    code2d_trace(trace, 133020 + parity);
    qr_scan_finder_runs_ext(size, sets, w.rows, &nr, w.cols, &nc, parity);
    const Lines l = group(w, nr, nc, true);
    // Moves on instead of returning, so a poor first parity doesn't prevent the second from
    // running, and the merge and sort still happen.
    if (l.rows < 3 || l.cols < 3) continue;
    qr_pair_segment_clusters_min18(w.row_lines, l.rows, w.col_lines, l.cols, list, count, &pw,
                                   qr_cluster_hit_limit(size));
  }
  // The two parities can report the same finder, so duplicates are merged first; the sort then
  // works on the updated count.
  qr_dedupe_finder_candidates(list, count);
  qr_sort_finder_candidates(list, *count);
  code2d_trace(trace, 133023);
}

int32_t qr_find_clusters(const Code2dSize* size, const QrRunProfiles* p, int32_t variant,
                         QrFinderCluster* list, int32_t* count, void* work,
                         CodeRecgTraceWord* trace) {
  const int32_t rc = qr_find_clusters_check(size, p, variant, list, count, work, trace);
  if (rc != 0) return rc;
  if (variant == 0)
    qr_find_clusters_a(*size, p, list, count, work, trace);
  else
    qr_find_clusters_b(*size, p, list, count, work, trace);
  return 0;
}

int32_t qr_find_clusters_two_polarity(const Code2dSize* size, const QrRunProfiles* p,
                                      QrFinderCluster* list, int32_t* count, int32_t* inverted,
                                      void* work, CodeRecgTraceWord* trace) {
  // Passing variant 0 means that only profile set 0 has to be present; both passes read that set.
  int32_t rc = qr_find_clusters_check(size, p, 0, list, count, work, trace);
  if (rc == 0 && inverted == nullptr) rc = CR_ERR_NULL;
  if (rc != 0) return rc;
  *count = 0;
  *inverted = 0;
  const Code2dSize s = *size;
  if (!detectable(s)) return 0;
  int64_t total = 0;
  const Work w = layout(s, work, true, &total);
  const QrRunTables t = qr_run_tables_of(p, 0);
  const QrPairWork pw = pair_work(w);
  const int32_t limit = qr_cluster_hit_limit(s);
  int32_t nr = 0, nc = 0;
  code2d_trace(trace, 133030);
  qr_scan_finder_runs_a(s, &t, w.rows, &nr, w.cols, &nc);
  Lines l = group(w, nr, nc, false);
  int32_t a = 0;
  if (l.rows >= 3 && l.cols >= 3)
    qr_pair_segment_clusters_sorted(w.row_lines, l.rows, w.col_lines, l.cols, list, &a, &pw,
                                    limit);
  *count = a;
  code2d_trace(trace, 133031);
  // Overwrites the rows and columns of the normal pass, whose clusters are already complete in
  // list.
  qr_scan_finder_runs_b(s, &t, w.rows, &nr, w.cols, &nc);
  l = group(w, nr, nc, false);
  int32_t b = 0;
  if (l.rows >= 3 && l.cols >= 3) {
    // The temporary slots get their hit storage only here, just before the pairing that fills
    // them. If this branch is skipped, b stays 0 and they are not read.
    qr_bind_cluster_slots(s, w.temp, w.temp_hits);
    qr_pair_segment_clusters_sorted(w.row_lines, l.rows, w.col_lines, l.cols, w.temp, &b, &pw,
                                    limit);
  }
  // Total hits decide, not the number of clusters: three clusters of 30 hits beat four of 20, by
  // 90 to 80. The strict comparison keeps the normal pass on a tie, including when both are empty.
  if (hit_total(w.temp, b) > hit_total(list, a)) {
    for (int32_t i = 0; i < b; ++i) {
      const QrFinderCluster& src = w.temp[i];
      QrFinderCluster& dst = list[i];
      // The hits are copied into the slot's own storage and the fields set one by one, so
      // dst.points keeps pointing at the caller's buffer. Assigning the whole struct would leave
      // the list pointing into the work block. Slots from b onwards may still hold results of the
      // normal pass, so only the first *count entries are valid.
      std::memcpy(dst.points, src.points, sizeof(QrEdgePoint) * (size_t)src.point_count);
      dst.x = src.x;
      dst.y = src.y;
      dst.point_count = src.point_count;
      dst.mean_reach = src.mean_reach;
      dst.seed = src.seed;
    }
    *count = b;
    *inverted = 1;
  }
  code2d_trace(trace, 133032);
  return 0;
}
