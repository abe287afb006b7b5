#pragma once
// Steps the proposal and final-detection layers share: the box about a
// decoded centre, the greedy pass that flags the followers a kept record
// overlaps, and the compaction of the survivors. Each layer keeps its own
// centre arithmetic and overlap rule (they differ in rounding and in the
// treatment of degenerate boxes).
#include <math.h>
#include <stdint.h>
#include <string.h>

namespace zrkcnn_boxes {

// Corners x1, y1, x2, y2 of the box about (cx, cy) whose size (w, h) is
// scaled by exp(d[2]), exp(d[3]).
inline void box_about_centre(float cx, float cy, float w, float h, const float* d, float* box) {
  const float pw = expf(d[2]) * w;
  const float ph = expf(d[3]) * h;
  box[0] = cx - 0.5f * pw;
  box[1] = cy - 0.5f * ph;
  box[2] = cx + 0.5f * pw;
  box[3] = cy + 0.5f * ph;
}

// n records sorted best first. From the kept record c = 0, every later
// record not yet flagged with hits(c, j) is flagged; c then moves to the
// first unflagged record after it (the last record when there is none).
// Stops when c is the last record or after `passes` passes.
template <typename Hits>
void greedy_flags(int32_t n, int32_t passes, uint8_t* marks, Hits hits) {
  if (n <= 0) return;
  memset(marks, 0, (size_t)n);
  int32_t c = 0;
  for (int32_t pass = 0; pass < passes && c < n - 1; ++pass) {
    for (int32_t j = c + 1; j < n; ++j) {
      if (!marks[j] && hits(c, j)) marks[j] = 1;
    }
    int32_t next = c + 1;
    while (next < n && marks[next]) ++next;
    c = next < n ? next : n - 1;
  }
}

// Moves the first `limit` unflagged records of `floats` floats to the front,
// in order; returns how many were kept.
inline int32_t compact_unflagged(float* rec, int32_t n, int32_t limit, int32_t floats,
                                 const uint8_t* marks) {
  int32_t kept = 0;
  for (int32_t i = 0; i < n && kept < limit; ++i) {
    if (marks[i]) continue;
    if (kept != i) {
      memmove(rec + (int64_t)floats * kept, rec + (int64_t)floats * i, sizeof(float) * floats);
    }
    ++kept;
  }
  return kept;
}

}  // namespace zrkcnn_boxes
