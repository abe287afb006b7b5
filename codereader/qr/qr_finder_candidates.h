#pragma once
// Finder candidates from run segments: clusters of hits on consecutive scan
// lines, row and column clusters whose centre runs cross, duplicates removed.
#include <stdint.h>

#include "codereader/qr/qr_finder_types.h"

// axis 0: row segments, 1: column segments. members: room for `count`
// pointers; clusters: room for count / 3 (a cluster has three members or
// more); used: one byte per segment.
void qr_cluster_segments(const QrRunSegment* segs, int32_t count, int32_t axis,
                         const QrRunSegment** members, QrSegmentCluster* clusters,
                         int32_t* cluster_count, uint8_t* used);
void qr_cluster_segments_wide(const QrRunSegment* segs, int32_t count, int32_t axis,
                              const QrRunSegment** members, QrSegmentCluster* clusters,
                              int32_t* cluster_count, uint8_t* used);

// Work arrays of the pairing: the row arrays hold one entry per row cluster,
// the column arrays one per column cluster.
struct QrPairWork {
  uint8_t* row_used;
  uint8_t* col_used;
  const QrSegmentCluster** rows;
  const QrSegmentCluster** cols;
};

// Candidates go into slots whose `points` buffers hold `point_limit` points.
// The plain form records every pairing (seed 0); min18 appends candidates of
// at least 18 points after *count (seed = row cluster number); sorted records
// those with a point and sorts them.
void qr_pair_segment_clusters(const QrSegmentCluster* rows, int32_t row_count,
                              const QrSegmentCluster* cols, int32_t col_count,
                              QrFinderCandidate* slots, int32_t* count, const QrPairWork* work,
                              int32_t point_limit);
void qr_pair_segment_clusters_min18(const QrSegmentCluster* rows, int32_t row_count,
                                    const QrSegmentCluster* cols, int32_t col_count,
                                    QrFinderCandidate* slots, int32_t* count,
                                    const QrPairWork* work, int32_t point_limit);
void qr_pair_segment_clusters_sorted(const QrSegmentCluster* rows, int32_t row_count,
                                     const QrSegmentCluster* cols, int32_t col_count,
                                     QrFinderCandidate* slots, int32_t* count,
                                     const QrPairWork* work, int32_t point_limit);

void qr_collect_row_edge_points(const QrSegmentCluster* const* clusters, int32_t count,
                                QrEdgePoint* points, int32_t start, int64_t* reach_sum,
                                int32_t point_limit, int32_t* next);
void qr_collect_column_edge_points(const QrSegmentCluster* const* clusters, int32_t count,
                                   QrEdgePoint* points, int32_t start, int64_t* reach_sum,
                                   int32_t point_limit, int32_t* next);

void qr_dedupe_finder_candidates(QrFinderCandidate* slots, int32_t* count);
// More edge points first, then smaller y, then smaller x; stable exchange sort.
void qr_sort_finder_candidates(QrFinderCandidate* slots, int32_t count);
// 30 slots over `storage` (30 x qr_finder_point_limit points), mean reach 0.
void qr_init_candidate_slots(Code2dSize size, QrFinderCandidate* slots, QrEdgePoint* storage);
