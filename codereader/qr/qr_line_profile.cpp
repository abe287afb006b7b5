/*
 * Converts the rows and columns of an image into lists of run lengths, in plain, duplicated,
 * extended and merged variants. The public functions choose a variant through LineScan; build
 * checks the buffers, and build_direction walks the lines and calls scan_line for each line it
 * scans. Runs of successive lines are packed back to back, so a line's start is the sum of the
 * counts before it. The merging variants fill two sets, one per parity of the runs that may be
 * absorbed.
 */
#include "codereader/qr/qr_line_profile.h"

#include <algorithm>

#include "codereader/code2d/code2d_morph.h"

void qr_profile_edges(const uint8_t* line, int32_t n, int32_t step, QrRun* out, int32_t* count) {
  qr_profile_edges_core(line, n, step, out, count, false);
}

namespace {

// Groups each thin run with its two neighbours (chains share a label) and
// writes every group as one run.
template <typename Thin>
void merge(const QrRun* in, int32_t count, int32_t parity, QrRun* out, int32_t* out_count,
           int32_t* labels, Thin thin) {
  // `labels` needs room for count entries. `out` may be the same array as `in`, because a group is
  // written no later than the position it was read from.
  if (count <= 0) {
    *out_count = 0;
    return;
  }
  std::fill(labels, labels + count, 0);
  int32_t next = 0;
  // Parity 1 tests runs 1, 3, 5 and so on, parity 0 tests 2, 4, 6; the first and last runs are
  // never tested, as they lack a neighbour.
  for (int32_t k = parity < 1 ? 2 : 1; k + 1 < count; k += 2) {
    const int32_t a = in[k - 1].length, b = in[k + 1].length;
    if (!thin(in[k].length, std::min(a, b), std::max(a, b))) continue;
    // A left neighbour already labelled belongs to the thin run two places back, so the chain goes
    // on. Lengths 200, 40, 200 with parity 1 become one run of 440.
    const int32_t label = labels[k - 1] != 0 ? labels[k - 1] : ++next;
    labels[k - 1] = labels[k] = labels[k + 1] = label;
  }
  int32_t n = 0;
  for (int32_t k = 0; k < count;) {
    if (labels[k] == 0) {
      out[n++] = in[k++];
      continue;
    }
    int64_t len = 0;
    int32_t end = k;
    while (end < count && labels[end] == labels[k]) len += in[end++].length;
    // The group takes the position of its last run, since a position marks where its run ends.
    out[n++] = {(int32_t)len, in[end - 1].position};
    k = end;
  }
  *out_count = n;
}

}  // namespace

// A run below this many 1/32 pixels that is shorter than both neighbours is
// thin. One module of the smallest size read (2 pixels, 64) is not: with 65 a
// 2-pixel symbol's module runs beside its 3-pixel ones merged away and took
// its finder patterns with them.
constexpr int32_t kThinRun = 64;

void qr_merge_thin_runs(const QrRun* in, int32_t count, int32_t parity, QrRun* out,
                        int32_t* out_count, int32_t* labels) {
  merge(in, count, parity, out, out_count, labels, [](int32_t r, int32_t lo, int32_t hi) {
    // The second clause catches longer runs between similar neighbours: 100 between 160 and 200 is
    // thin, as 100 < 106 and 40 < 80, but between 160 and 260 it stays, as 100 is not below 80.
    return (r < kThinRun && r < lo) || (r < (2 * lo) / 3 && hi - lo < lo / 2);
  });
}

void qr_merge_thin_runs_scaled(const QrRun* in, int32_t count, int32_t parity, int32_t m,
                               QrRun* out, int32_t* out_count, int32_t* labels) {
  // Thresholds are in tenths of m: m = 10 keeps the named values, m = 20 doubles them. The product
  // is formed in 64 bits so that it cannot overflow.
  auto t = [m](int32_t k) { return (int32_t)(((int64_t)m * k) / 10); };
  const int32_t t128 = t(128), t192 = t(192), t224 = t(224), t416 = t(416), t576 = t(576),
                t704 = t(704);
  merge(in, count, parity, out, out_count, labels, [=](int32_t r, int32_t lo, int32_t hi) {
    // With m = 10, a run of 100 beside 200 is not wide and merges. A run of 130 between 210 and
    // 220 misses two thirds of 210 but is kept because 210 <= 224; between 240 and 250 it merges.
    const bool wide = r > std::max(t128, 64) || r >= lo;
    const bool kept = wide && ((r >= (2 * lo) / 3 || r >= t192) ||
                               (((hi - lo >= lo / 2 || hi >= t416) && (hi >= t704 || hi <= t576)) ||
                                lo <= t224));
    return !kept;
  });
}

namespace {

enum class Build { kPlain, kMerged, kDup, kExtended, kScaled };

struct LineScan {
  Build kind;
  int32_t module;
  int32_t* labels;
};

// Scans one line into set 0 (and set 1 for the merging kinds); returns the
// builder status and the entries of each set.
int32_t scan_line(const uint8_t* p, int32_t n, int32_t step, const LineScan& s, QrRun* out0,
                  QrRun* out1, int32_t* c0, int32_t* c1) {
  *c0 = *c1 = 0;
  int32_t c = 0;
  if (s.kind == Build::kMerged || s.kind == Build::kScaled) {
    // Too short a line gives empty sets and still counts as success, so the remaining lines are
    // scanned.
    if (n < 4) return 0;
    qr_profile_edges(p, n, step, out0, &c);
  } else {
    const int32_t rc = code2d_edge_profile(p, n, step, out0, &c);
    if (rc != 0 && rc != 1) return 1;
    // Status 1 leaves the line empty without failing the image; any other nonzero status aborts
    // the whole build.
    if (rc == 1) return 0;
  }
  switch (s.kind) {
    case Build::kPlain:
    case Build::kDup:
      break;
    case Build::kExtended:
      if (c >= 2) {
        // The line runs on past its end by two runs as long as the last one.
        QrRun& last = out0[c - 1];
        const QrRun& prev = out0[c - 2];
        // The last run is overwritten with the previous one's length, then one equal run and a
        // zero-length end mark follow. From {64, 320} come {64, 384}, {64, 448} and {0, 448}, so
        // the buffer needs two spare entries.
        last = {prev.length, prev.position + prev.length};
        out0[c] = {last.length, last.position + last.length};
        out0[c + 1] = {0, out0[c].position};
        c += 2;
      }
      break;
    case Build::kMerged:
    case Build::kScaled: {
      int32_t n1 = 0, n0 = 0;
      if (s.kind == Build::kMerged) {
        // Set 1 must be made first: it reads the raw runs in out0, which the second merge then
        // overwrites in place.
        qr_merge_thin_runs(out0, c, 1, out1, &n1, s.labels);
        qr_merge_thin_runs(out0, c, 0, out0, &n0, s.labels);
      } else {
        qr_merge_thin_runs_scaled(out0, c, 1, s.module, out1, &n1, s.labels);
        qr_merge_thin_runs_scaled(out0, c, 0, s.module, out0, &n0, s.labels);
      }
      *c1 = n1;
      c = n0;
      break;
    }
  }
  *c0 = c;
  return 0;
}

int32_t build_direction(const uint8_t* img, int32_t stride, int32_t lines, int32_t n,
                        bool columns, const LineScan& s, int32_t* counts0, QrRun* runs0,
                        int32_t* counts1, QrRun* runs1) {
  const bool two = s.kind == Build::kMerged || s.kind == Build::kScaled;
  for (int32_t k = 0; k + 1 < lines; k += 2) {
    for (int32_t j = 0; j < 2; ++j) {
      const int32_t line = k + j;
      if (j == 1 && s.kind == Build::kDup) {
        const int32_t c = counts0[k];
        // runs0 already stands past the even line's runs, so the c entries just before it are that
        // line's; the odd line is not read from the image.
        std::copy(runs0 - c, runs0, runs0);
        counts0[line] = c;
        runs0 += c;
        continue;
      }
      const uint8_t* p = columns ? img + line : img + (int64_t)line * stride;
      int32_t c0 = 0, c1 = 0;
      // Merging compacts in place, so runs0 must have room for all the raw runs of this line, not
      // just for those that remain.
      if (scan_line(p, n, columns ? stride : 1, s, runs0, runs1, &c0, &c1) != 0) return 1;
      counts0[line] = c0;
      runs0 += c0;
      if (two) {
        counts1[line] = c1;
        runs1 += c1;
      }
    }
  }
  if (lines & 1) {
    counts0[lines - 1] = 0;
    if (two) counts1[lines - 1] = 0;
  }
  return 0;
}

// Returns 1 for a missing buffer or a failed line, after which the profiles may be partly written.
// Set 1 and `labels` are required only by the merging variants.
int32_t build(const uint8_t* img, int32_t stride, Code2dSize size, const QrRunProfiles* p,
              const LineScan& s) {
  if (img == nullptr || p == nullptr) return 1;
  const bool two = s.kind == Build::kMerged || s.kind == Build::kScaled;
  for (int set = 0; set < (two ? 2 : 1); ++set)
    if (p->row_counts[set] == nullptr || p->row_runs[set] == nullptr ||
        p->col_counts[set] == nullptr || p->col_runs[set] == nullptr)
      return 1;
  if (two && s.labels == nullptr) return 1;
  if (build_direction(img, stride, size.height, size.width, false, s, p->row_counts[0],
                      p->row_runs[0], p->row_counts[1], p->row_runs[1]) != 0)
    return 1;
  return build_direction(img, stride, size.width, size.height, true, s, p->col_counts[0],
                         p->col_runs[0], p->col_counts[1], p->col_runs[1]);
}

}  // namespace

int32_t qr_profile_rows_cols(const uint8_t* img, int32_t stride, Code2dSize size,
                             const QrRunProfiles* p) {
  return build(img, stride, size, p, {Build::kPlain, 0, nullptr});
}

int32_t qr_profile_rows_cols_merged(const uint8_t* img, int32_t stride, Code2dSize size,
                                    const QrRunProfiles* p, int32_t* labels) {
  return build(img, stride, size, p, {Build::kMerged, 0, labels});
}

int32_t qr_profile_rows_cols_dup(const uint8_t* img, int32_t stride, Code2dSize size,
                                 const QrRunProfiles* p) {
  return build(img, stride, size, p, {Build::kDup, 0, nullptr});
}

int32_t qr_profile_rows_cols_extended(const uint8_t* img, int32_t stride, Code2dSize size,
                                      const QrRunProfiles* p) {
  return build(img, stride, size, p, {Build::kExtended, 0, nullptr});
}

// `module` scales the merge thresholds; `labels` must hold as many entries as the longest raw run
// list of any row or column.
int32_t qr_profile_rows_cols_scaled(const uint8_t* img, int32_t stride, Code2dSize size,
                                    int32_t module, const QrRunProfiles* p, int32_t* labels) {
  return build(img, stride, size, p, {Build::kScaled, module, labels});
}

void qr_invert_copy(const uint8_t* src, int32_t stride, Code2dSize size, uint8_t* dst) {
  code2d_invert_image(src, stride, size, dst, nullptr);
}

void qr_invert_in_place(uint8_t* img, int32_t stride, Code2dSize size) {
  code2d_invert_image(img, stride, size, img, nullptr);
}
