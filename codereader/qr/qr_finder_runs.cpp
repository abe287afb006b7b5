/*
 * Slides five-run and seven-run windows along the run tables of an image and turns each window
 * with finder proportions into a segment in quarter pixels. The public entry points differ in
 * table set, first window entry and rule, and all go through scan_direction, once for the rows and
 * once for the columns. test5 and test7 judge a window in 1/32 pixel and return the centre run
 * with the middles of the outer runs. Rows and columns have their own output buffers and counters,
 * under the same limit.
 */
#include "codereader/qr/qr_finder_runs.h"

namespace {

enum class Rule { kBasic, kExtended };

struct Hit {
  int32_t a, b, l, r;  // 1/32 pixel: centre run start and end, outer middles
};

// Both bounds are exclusive, so a ratio exactly on a limit fails. The 64-bit operands leave room
// for the scaled run sums.
bool in(int64_t lo, int64_t v, int64_t hi) { return lo < v && v < hi; }

// Five-run window runs[0..4], followed by the run of entry k + 1 (r6) whose
// position is `end_pos`.
bool test5(const int32_t* r, int32_t r6, int32_t end_pos, Rule rule, Hit* hit) {
  const int64_t r1 = r[0], r2 = r[1], r3 = r[2], r4 = r[3], r5 = r[4];
  const int64_t s = r1 + r2 + r3 + r4 + r5;
  // At 32 units to a pixel, 224 is seven modules of one pixel; narrower windows are rejected.
  if (s < 224) return false;
  // A run's position is taken as its end, so entry k + 1 starts at e - r6 and the window's edges
  // follow by subtracting lengths backwards.
  const int64_t e = (int64_t)end_pos - 48;
  const int64_t a = e - r6 - r5 - r4 - r3, b = e - r6 - r5 - r4;
  int64_t lm = a - r2 - (r1 + 1) / 2, rm = e - r6 - (r5 + 1) / 2;
  bool ok;
  if (rule == Rule::kBasic) {
    // Neighbouring runs are tested in pairs, so a shift of the edge between them cancels out. The
    // ideal shares 2/7 and 4/7 may be off by 40 percent: runs 32, 32, 96, 32, 32 give s = 224, and
    // 35 * 64 = 2240 lies between 1344 and 3136.
    ok = in(6 * s, 35 * (r4 + r5), 14 * s) && in(12 * s, 35 * (r3 + r4), 28 * s) &&
         in(12 * s, 35 * (r2 + r3), 28 * s) && in(6 * s, 35 * (r1 + r2), 14 * s);
  } else {
    ok = in(14 * s, 70 * (r4 + r5), 26 * s) && in(28 * s, 70 * (r3 + r4), 52 * s) &&
         in(28 * s, 70 * (r2 + r3), 52 * s) && in(14 * s, 70 * (r1 + r2), 26 * s);
    // Reached when one outer run exceeds a quarter of the sum. That run inflates s, so the other
    // four are compared with each other instead, within 40 percent.
    if (!ok && 3 * r1 > s - r1 && in(60 * r4, 100 * r5, 140 * r4) &&
        in(60 * r3, 300 * r4, 140 * r3) && in(180 * r2, 100 * r3, 420 * r2)) {
      // Quiet zone merged into the first outer run: a virtual one as wide as r2.
      ok = true;
      lm = (a - r2) - (r2 + 1) / 2;
    } else if (!ok && 3 * r5 > s - r5 && in(60 * r3, 300 * r4, 140 * r3) &&
               in(180 * r2, 100 * r3, 420 * r2) && in(60 * r1, 100 * r2, 140 * r1)) {
      ok = true;
      rm = b + (r4 >> 1);
    }
  }
  if (!ok) return false;
  *hit = {(int32_t)a, (int32_t)b, (int32_t)lm, (int32_t)rm};
  return true;
}

// Seven runs: a finder whose centre run is split in three.
bool test7(const int32_t* r, int32_t r8, int32_t end_pos, Hit* hit) {
  int64_t s = 0;
  for (int i = 0; i < 7; ++i) s += r[i];
  if (s < 224) return false;
  // The tolerance is 15 percent here; the two middle sums take all three centre parts plus one
  // inner run.
  if (!(in(170 * s, 700 * ((int64_t)r[5] + r[6]), 230 * s) &&
        in(340 * s, 700 * ((int64_t)r[2] + r[3] + r[4] + r[5]), 460 * s) &&
        in(340 * s, 700 * ((int64_t)r[1] + r[2] + r[3] + r[4]), 460 * s) &&
        in(170 * s, 700 * ((int64_t)r[0] + r[1]), 230 * s)))
    return false;
  // The break must be narrower than the centre's two parts: a wider one is the
  // centre of a finder of the other colour, R1 and R7 its margins.
  if (r[3] >= (int64_t)r[2] + r[4]) return false;
  const int64_t e = (int64_t)end_pos - 48;
  const int64_t b = e - r8 - r[6] - r[5];
  const int64_t a = b - r[4] - r[3] - r[2];
  *hit = {(int32_t)a, (int32_t)b, (int32_t)(a - r[1] - (r[0] + 1) / 2),
          (int32_t)(e - r8 - (r[6] + 1) / 2)};
  return true;
}

struct Direction {
  int32_t lines;
  const int32_t* counts;
  const QrRun* runs;
  bool columns;
};

void scan_direction(const Direction& d, int32_t first_entry, Rule rule, QrRunSegment* out,
                    int32_t* written, int32_t limit) {
  const QrRun* list = d.runs;
  for (int32_t line = 0; line < d.lines; ++line) {
    const int32_t c = d.counts[line] > 0 ? d.counts[line] : 0;
    const QrRun* runs = list;
    // Advance before the length check, so that a skipped line still moves the list to the next
    // line's runs.
    list += c;
    if (c < 7) continue;
    auto emit = [&](const Hit& h) {
      if (*written >= limit) return;
      // The ends are shifted before subtracting, so start plus length lands exactly on the
      // converted end.
      const int32_t a = h.a >> 3, b = h.b >> 3, l = h.l >> 3, r = h.r >> 3;
      const int32_t across = 4 * line + 2;
      QrRunSegment& s = out[(*written)++];
      s = d.columns ? QrRunSegment{across, a, b - a, a - l, r - b}
                    : QrRunSegment{a, across, b - a, a - l, r - b};
    };
    // Steps of two keep the window start at one parity. The last k is c - 2 because entry k + 1 is
    // read as well.
    for (int32_t k = first_entry + 4; k <= c - 2 && *written < limit; k += 2) {
      int32_t r[5];
      for (int j = 0; j < 5; ++j) r[j] = runs[k - 4 + j].length;
      Hit h;
      if (test5(r, runs[k + 1].length, runs[k + 1].position, rule, &h)) emit(h);
    }
    if (rule != Rule::kExtended || c < 9) continue;
    for (int32_t k = first_entry + 6; k <= c - 2 && *written < limit; k += 2) {
      int32_t r[7];
      for (int j = 0; j < 7; ++j) r[j] = runs[k - 6 + j].length;
      Hit h;
      if (test7(r, runs[k + 1].length, runs[k + 1].position, &h)) emit(h);
    }
    if (*written >= limit) return;
  }
}

void scan(Code2dSize size, const QrRunTables* t, int32_t first_entry, QrRunSegment* rows,
          int32_t* row_count, QrRunSegment* cols, int32_t* col_count) {
  // Each output buffer must hold this many segments: 8 * 480 = 3840 for a 640 x 480 image.
  const int32_t limit = qr_finder_segment_limit(size.width, size.height);
  *row_count = *col_count = 0;
  scan_direction({size.height, t->row_counts, t->row_runs, false}, first_entry, Rule::kBasic,
                 rows, row_count, limit);
  scan_direction({size.width, t->col_counts, t->col_runs, true}, first_entry, Rule::kBasic, cols,
                 col_count, limit);
}

}  // namespace

void qr_scan_finder_runs(Code2dSize size, const QrRunTables* tables, QrRunSegment* rows,
                         int32_t* row_count, QrRunSegment* cols, int32_t* col_count) {
  scan(size, tables, 1, rows, row_count, cols, col_count);
}

void qr_scan_finder_runs_a(Code2dSize size, const QrRunTables* tables, QrRunSegment* rows,
                           int32_t* row_count, QrRunSegment* cols, int32_t* col_count) {
  scan(size, tables, 1, rows, row_count, cols, col_count);
}

void qr_scan_finder_runs_b(Code2dSize size, const QrRunTables* tables, QrRunSegment* rows,
                           int32_t* row_count, QrRunSegment* cols, int32_t* col_count) {
  scan(size, tables, 2, rows, row_count, cols, col_count);
}

void qr_scan_finder_runs_ext(Code2dSize size, const QrRunTables sets[2], QrRunSegment* rows,
                             int32_t* row_count, QrRunSegment* cols, int32_t* col_count,
                             int32_t polarity) {
  const QrRunTables& t = sets[polarity ? 1 : 0];
  // The first entry changes together with the table set. The counters are added to below, so they
  // must be initialised before the call.
  const int32_t first = polarity ? 1 : 2;
  const int32_t limit = qr_finder_segment_limit(size.width, size.height);
  int32_t nr = 0, nc = 0;
  scan_direction({size.height, t.row_counts, t.row_runs, false}, first, Rule::kExtended, rows, &nr,
                 limit);
  scan_direction({size.width, t.col_counts, t.col_runs, true}, first, Rule::kExtended, cols, &nc,
                 limit);
  *row_count += nr;
  *col_count += nc;
}
