#pragma once
// Run-length profiles of the rows and columns of a QR region, the thin-run
// merges, image inversions and the small measures and filters of finder
// candidates (clusters).
#include <stdint.h>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_finder_types.h"
#include "codereader/qr/qr_profile_edges.h"

// Two sets of run tables over caller buffers: set 0 holds the raw (or in-place
// merged) runs, set 1 the runs merged at the other parity. Count buffers hold
// one word per line; a run pool holds qr_run_pool_entries(size) entries.
struct QrRunProfiles {
  int32_t* row_counts[2];
  QrRun* row_runs[2];
  int32_t* col_counts[2];
  QrRun* col_runs[2];
  int32_t reserved;
  int32_t status;  // 0 usable, -1 region outside the size limits
};

// Entries a row pool (or a column pool) needs: width x height.
inline int64_t qr_run_pool_entries(Code2dSize size) {
  return (int64_t)size.width * size.height;
}

inline QrRunTables qr_run_tables_of(const QrRunProfiles* p, int32_t set) {
  return {p->row_counts[set], p->row_runs[set], p->col_counts[set], p->col_runs[set]};
}

// Sub-pixel run list of one line: the edge-profile scan, unchecked, keeping
// edges on zero samples (binary images of 255/0).
void qr_profile_edges(const uint8_t* line, int32_t n, int32_t step, QrRun* out, int32_t* count);

// Thin runs of parity `parity` merged with their two neighbours; out may equal
// in. labels: `count` words.
void qr_merge_thin_runs(const QrRun* in, int32_t count, int32_t parity, QrRun* out,
                        int32_t* out_count, int32_t* labels);
// The same with bounds scaled by the module size m (pixels).
void qr_merge_thin_runs_scaled(const QrRun* in, int32_t count, int32_t parity, int32_t m,
                               QrRun* out, int32_t* out_count, int32_t* labels);

// Profile-table builders. Every line of the image is scanned (two at a time;
// an odd last line gets count 0). 0, or 1 when a line scan reports a missing
// pointer. labels: max(w, h) words (the merging builders only).
int32_t qr_profile_rows_cols(const uint8_t* img, int32_t stride, Code2dSize size,
                             const QrRunProfiles* p);
int32_t qr_profile_rows_cols_merged(const uint8_t* img, int32_t stride, Code2dSize size,
                                    const QrRunProfiles* p, int32_t* labels);
int32_t qr_profile_rows_cols_dup(const uint8_t* img, int32_t stride, Code2dSize size,
                                 const QrRunProfiles* p);
int32_t qr_profile_rows_cols_extended(const uint8_t* img, int32_t stride, Code2dSize size,
                                      const QrRunProfiles* p);
int32_t qr_profile_rows_cols_scaled(const uint8_t* img, int32_t stride, Code2dSize size,
                                    int32_t module, const QrRunProfiles* p, int32_t* labels);

// dst = 255 - src (same stride), and in place.
void qr_invert_copy(const uint8_t* src, int32_t stride, Code2dSize size, uint8_t* dst);
void qr_invert_in_place(uint8_t* img, int32_t stride, Code2dSize size);

// Windows of half-size 20, 30, 40, 50 about `at` on a dark-1 image through its
// inclusive integral (stride in elements): 110 when light windows outnumber
// dark ones, else 90.
int32_t qr_polarity_vote(Code2dPoint at, Code2dSize size, const uint32_t* integral,
                         int32_t stride);

// (2 x rounded mean member distance + 3) / 6 over all candidates, 3 for none.
int32_t qr_candidate_spread(const QrFinderCandidate* c, int32_t count);
// The same over the listed candidates, row hits (side < 2) and column hits apart.
void qr_candidate_spread_split(const QrFinderCandidate* c, const int32_t* index, int32_t n,
                               int32_t* ratio, int32_t* spread);

// box {x0, y0, x1, y1} in pixels. Keeps only the candidates wholly inside when
// at least three are and the third of them has 24 members or more.
void qr_filter_candidates_in_box(const int32_t box[4], QrFinderCandidate* c, int32_t* count);

// Halves a large region (flag 1: centre, box and corners shifted right by one)
// or crops its box around the centre (flag 0). box {left, top, right, bottom}.
void qr_shrink_test(Code2dSize size, float angle, int32_t distorted, Code2dPoint* centre,
                    int32_t box[4], Code2dPoint corners[4], int32_t* shrink,
                    CodeRecgTraceWord* trace);
