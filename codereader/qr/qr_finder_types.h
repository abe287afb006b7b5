#pragma once
// Records of the run-based finder search: hits on scan lines, their clusters,
// finder candidates and their edge points. Coordinates in quarter pixels.
#include <stdint.h>

#include "codereader/qr/qr_profile_edges.h"

constexpr int32_t kQrMaxFinderCandidates = 30;
constexpr int32_t kQrMaxSegmentClusters = 30;

// Word 0 is always x, word 1 always y: for a row hit (start of the centre run,
// row coordinate), for a column hit (column coordinate, start of the centre run).
struct QrRunSegment {
  int32_t x;
  int32_t y;
  int32_t length;      // centre run
  int32_t reach_in;    // start of the centre run back to the middle of the first outer run
  int32_t reach_out;   // end of the centre run on to the middle of the last outer run
};

struct QrSegmentCluster {
  const QrRunSegment** members;
  int32_t count;
};

// Side: 0 left, 1 right, 2 top, 3 bottom; words 2 and 3 belong to the grid builders.
struct QrEdgePoint {
  int32_t x;
  int32_t y;
  int32_t word2;
  int32_t word3;
  int32_t side;
};

struct QrFinderCandidate {
  int32_t x;
  int32_t y;
  QrEdgePoint* points;
  int32_t point_count;
  int32_t mean_reach;  // -1: discarded
  int32_t seed;        // 1-based row cluster number of the min18 pairing
};

// One set of run tables of the profile scan output.
struct QrRunTables {
  const int32_t* row_counts;
  const QrRun* row_runs;
  const int32_t* col_counts;
  const QrRun* col_runs;
};

// Points per candidate and segments per direction for a w x h window.
inline int32_t qr_finder_point_limit(int32_t w, int32_t h) { return 4 * (w < h ? w : h) / 3; }
inline int32_t qr_finder_segment_limit(int32_t w, int32_t h) { return 8 * (w < h ? w : h); }
