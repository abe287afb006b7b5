/*
 * Measures the size, centre and polarity of one finder candidate from the runs in a window around
 * it. qr_scan_candidate_runs clears the histograms and the hit list, then scan_lines fills them
 * from rows and columns with windows that pass qr_check_run_ratio. qr_measure_from_hits reads the
 * histogram peaks twice, with and without the size hints, into two result records, and finally
 * lets the hits vote on polarity. The histograms, hits and counter are shared through the context,
 * so measuring relies on the scan having been done.
 */
#include "codereader/qr/qr_finder_verify.h"

#include <algorithm>
#include <cstdlib>

void qr_check_run_ratio(const int32_t* r, int32_t count, int32_t* ok, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131901);
  *ok = 0;
  int64_t t = 0;
  for (int32_t i = 0; i < count; ++i) {
    // An empty or negative run fails the whole check, which also keeps the total positive for the
    // divisions below.
    if (r[i] <= 0) return;
    t += r[i];
  }
  // Doubling numerator and denominator rounds to the nearest integer: a run of 96 in a total of
  // 224 gives (1344 + 224) / 448 = 3 sevenths.
  auto q = [&](int64_t num, int64_t tot, int64_t lo, int64_t hi) {
    return std::min(std::max((num + tot) / (2 * tot), lo), hi);
  };
  if (count == 3) {
    static const int64_t kWant[3] = {1, 3, 1};
    for (int i = 0; i < 3; ++i)
      if (q(10 * (int64_t)r[i], t, 0, 4) != kWant[i]) return;
    // Rounding to fifths alone is loose, so the largest run must also be under 4 times the
    // smallest and over 2.5 times the middle one: 10, 30, 10 passes as 30 < 40 and 30 > 25.
    int32_t s[3] = {r[0], r[1], r[2]};
    std::sort(s, s + 3);  // the middle one by size
    *ok = s[2] < 4 * (int64_t)s[0] && s[2] > ((5 * (int64_t)s[1]) >> 1);
    return;
  }
  if (count != 5) return;
  static const int64_t kSevenths[5] = {1, 1, 3, 1, 1};
  bool pass = true;
  for (int i = 0; i < 5 && pass; ++i) pass = q(14 * (int64_t)r[i], t, 0, 4) == kSevenths[i];
  code2d_trace(trace, 131903);
  if (!pass) {
    // Second chance on sums of neighbouring runs, in twelfths of their total, where uniformly
    // widened or narrowed runs cancel out. Runs 50, 14, 114, 14, 50 fail above because 14 rounds
    // to 0 sevenths, but their sums 64, 128, 128, 64 give 2, 4, 4, 2.
    static const int64_t kTwelfths[4] = {2, 4, 4, 2};
    int64_t s[4], p = 0;
    for (int i = 0; i < 4; ++i) p += s[i] = (int64_t)r[i] + r[i + 1];
    pass = true;
    for (int i = 0; i < 4 && pass; ++i) pass = q(24 * s[i], p, 1, 5) == kTwelfths[i];
  }
  *ok = pass ? 1 : 0;
  code2d_trace(trace, 131905);
}

namespace {
// Sums a pixel and its four neighbours. Coordinates are clamped, so border pixels count
// repeatedly; both image sides must be at least 1.
int32_t sum5(const uint8_t* img, int32_t stride, Code2dSize size, int32_t x, int32_t y) {
  auto px = [&](int32_t xx, int32_t yy) {
    xx = std::min(std::max(xx, 0), size.width - 1);
    yy = std::min(std::max(yy, 0), size.height - 1);
    return (int32_t)img[(int64_t)yy * stride + xx];
  };
  return px(x, y) + px(x - 1, y) + px(x + 1, y) + px(x, y - 1) + px(x, y + 1);
}
}  // namespace

// Compares brightness at the centre with the middles of the two inner runs, j + 1 and j + 3. The
// shift by 6 halves the sum of two positions and converts 1/32 pixel to pixels. When the centre is
// neither darker nor brighter than both, hit[2] keeps the caller's value.
void qr_hit_polarity(const uint8_t* img, int32_t stride, Code2dSize size, int32_t j, int32_t line,
                     int32_t offset, int32_t columns, const QrRun* runs, int32_t* hit) {
  const int32_t before = (runs[j].position + runs[j + 1].position - 2 * offset) >> 6;
  const int32_t after = (runs[j + 2].position + runs[j + 3].position - 2 * offset) >> 6;
  const int32_t core = (columns ? hit[1] : hit[0]) >> 2;
  auto at = [&](int32_t along) {
    return columns ? sum5(img, stride, size, line, along) : sum5(img, stride, size, along, line);
  };
  const int32_t a = at(before), c = at(core), b = at(after);
  if (c < a && c < b)
    hit[2] = 0;
  else if (c > a && c > b)
    hit[2] = 1;
}

namespace {

// Order of the six histograms, laid end to end hist_stride apart; the stride must cover four times
// the longer image side.
enum Hist { kCx = 0, kLeft, kRight, kCy, kUp, kDown };

uint32_t* hist_of(uint32_t* h, int32_t stride, int k) { return h + (int64_t)k * stride; }

void bump(uint32_t* h, int32_t len, int32_t i) {
  if (i >= 0 && i < len) ++h[i];
}

// One direction of the window scan: lines [l0, l1], edges inside [e0, e1].
void scan_lines(QrScanContext* ctx, bool columns, int32_t l0, int32_t l1, int32_t e0, int32_t e1,
                CodeRecgTraceWord* trace) {
  const QrRunTables* t = ctx->tables;
  const int32_t* counts = columns ? t->col_counts : t->row_counts;
  const QrRun* runs = columns ? t->col_runs : t->row_runs;
  if (counts == nullptr || runs == nullptr) return;
  const int32_t len = columns ? 4 * ctx->size.height : 4 * ctx->size.width;
  uint32_t* hc = hist_of(ctx->hist, ctx->hist_stride, columns ? kCy : kCx);
  uint32_t* ha = hist_of(ctx->hist, ctx->hist_stride, columns ? kUp : kLeft);
  uint32_t* hb = hist_of(ctx->hist, ctx->hist_stride, columns ? kDown : kRight);
  int64_t off = 0;
  // Runs of all lines are stored back to back, so the counts of the lines before the window give
  // the first offset.
  for (int32_t line = 0; line < l0; ++line) off += std::max(counts[line], 0);
  for (int32_t line = l0; line <= l1; ++line) {
    const int32_t c = std::max(counts[line], 0);
    const QrRun* list = runs + off;
    off += c;
    // Moving one run at a time tests windows of both colours; polarity is settled per hit.
    for (int32_t j = 0; j + 4 < c; ++j) {
      // Only the end of the window's first run has to lie inside the limits, in pixels.
      const int32_t edge = (list[j].position - 48) >> 5;
      if (edge < e0 || edge > e1) continue;
      const int32_t r[5] = {list[j].length, list[j + 1].length, list[j + 2].length,
                            list[j + 3].length, list[j + 4].length};
      int32_t ok = 0;
      qr_check_run_ratio(r, 5, &ok, trace);
      if (ok == 0) continue;
      const int32_t centre = (list[j + 1].position + list[j + 2].position - 96) >> 4;
      // Distance from the middle of the outer run to the middle of the centre run, ideally three
      // modules: 32, 32, 96 gives (16 + 48 + 32) >> 3 = 12 quarter pixels.
      const int32_t da = (r[0] / 2 + r[2] / 2 + r[1]) >> 3;
      const int32_t db = (r[4] / 2 + r[2] / 2 + r[3]) >> 3;
      bump(hc, len, centre);
      bump(ha, len, da);
      bump(hb, len, db);
      // A full hit list only stops the recording; the histograms still count every match.
      if (ctx->hit_count >= ctx->hit_capacity) continue;
      int32_t* hit = ctx->hits + (int64_t)kQrHitWords * ctx->hit_count++;
      hit[0] = columns ? 4 * line : centre;
      hit[1] = columns ? centre : 4 * line;
      // 2 means undecided and must be set first, since qr_hit_polarity may leave it alone.
      hit[2] = 2;
      qr_hit_polarity(ctx->img, ctx->stride, ctx->size, j, line, 48, columns ? 1 : 0, list, hit);
    }
  }
}

struct Peak {
  int32_t index;
  int32_t score;
};

Peak histogram_peak(uint32_t* h, int32_t len, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131500);
  // Fills single empty bins with the mean of their neighbours. A filled bin cannot start a chain,
  // because its right neighbour was already non-zero.
  for (int32_t i = 1; i <= len - 6; ++i)
    if (h[i] == 0 && h[i - 1] != 0 && h[i + 1] != 0) h[i] = (h[i - 1] + h[i + 1]) / 2;
  code2d_trace(trace, 131501);
  Peak p{-1, -1};
  int64_t best = -1;
  for (int32_t i = 1; i <= len - 6; ++i) {
    const int64_t s = (int64_t)h[i - 1] + 2 * (int64_t)h[i] + h[i + 1];
    // Strict comparison keeps the lowest index on a tie. A lone count of 1 scores 2 at its own
    // bin, just enough to be a peak.
    if (s > best) {
      best = s;
      p = {i, (int32_t)s};
    }
  }
  if (best < 2) p = {-1, -1};
  code2d_trace(trace, 131502);
  return p;
}

struct Peaks {
  Peak cx, cy, left, right, up, down;
  int32_t h, sh, v, sv;
};

Peaks all_peaks(uint32_t* hist, const QrScanContext* ctx, CodeRecgTraceWord* trace) {
  const int32_t lx = 4 * ctx->size.width, ly = 4 * ctx->size.height, s = ctx->hist_stride;
  Peaks p;
  p.cx = histogram_peak(hist_of(hist, s, kCx), lx, trace);
  p.cy = histogram_peak(hist_of(hist, s, kCy), ly, trace);
  p.left = histogram_peak(hist_of(hist, s, kLeft), lx, trace);
  p.right = histogram_peak(hist_of(hist, s, kRight), lx, trace);
  p.up = histogram_peak(hist_of(hist, s, kUp), ly, trace);
  p.down = histogram_peak(hist_of(hist, s, kDown), ly, trace);
  // Averages the two distances and adds their scores; if one side has no peak the other stands
  // alone, and with neither both results are 0.
  auto pair = [](Peak a, Peak b, int32_t* d, int32_t* sc) {
    if (a.index >= 0 && b.index >= 0) {
      *sc = a.score + b.score;
      *d = (a.index + b.index) >> 1;
    } else if (a.index >= 0 || b.index >= 0) {
      const Peak q = a.index >= 0 ? a : b;
      *sc = q.score;
      *d = q.index;
    } else {
      *sc = 0;
      *d = 0;
    }
  };
  pair(p.left, p.right, &p.h, &p.sh);
  pair(p.up, p.down, &p.v, &p.sv);
  return p;
}

void write_scores(const Peaks& p, int32_t* rec) {
  rec[4] = p.cx.score;
  rec[5] = p.cy.score;
  rec[6] = p.left.score;
  rec[7] = p.right.score;
  rec[8] = p.up.score;
  rec[9] = p.down.score;
}

// An axis without a peak keeps the coordinate already in the centre.
bool write_centre(const Peaks& p, Code2dPoint* centre) {
  if (p.cx.index >= 0) centre->x = p.cx.index;
  if (p.cy.index >= 0) centre->y = p.cy.index;
  return p.cx.index >= 0 && p.cy.index >= 0;
}

}  // namespace

void qr_peak_sizes_hinted(uint32_t* hist, const QrScanContext* ctx, int32_t* rec,
                          Code2dPoint* centre, int32_t* ok, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131391);
  const Peaks p = all_peaks(hist, ctx, trace);
  const bool have_centre = write_centre(p, centre);
  code2d_trace(trace, 131392);
  const int64_t e = ctx->expected;
  const int32_t hint_word = ctx->module_record[kQrModHint];
  const bool hint = hint_word != kQrNoSizeHint;
  // The peaks are three-module distances, so the module hint is tripled to compare. th and tv only
  // count when a hint exists.
  const int64_t t = 3 * (int64_t)hint_word;
  const int64_t eh = std::llabs(p.h - e), ev = std::llabs(p.v - e);
  const int64_t th = std::llabs(p.h - t), tv = std::llabs(p.v - t);
  int32_t chosen;
  bool fail = false;
  // Picks one distance for all four sizes by score and by closeness to the expected value. With
  // scores 12 and 10, distances 40 and 36, expected 36 and no hint, the horizontal one is farther
  // off, so the last branch takes 36.
  if (p.sh > 2 * (int64_t)p.sv && eh <= ev) {
    chosen = p.h;
    code2d_trace(trace, 131393);
  } else if (p.sh >= 9 && (eh <= ev || (hint && th <= tv))) {
    chosen = p.h;
    code2d_trace(trace, 131394);
  } else if (2 * (int64_t)p.sh < p.sv && ev <= eh) {
    chosen = p.v;
    code2d_trace(trace, 131395);
  } else if (p.sv < 9 || (ev > eh && (!hint || tv > th))) {
    chosen = 0;
    fail = true;
    code2d_trace(trace, 131396);
  } else {
    chosen = p.v;
    code2d_trace(trace, 131397);
  }
  for (int k = 0; k < 4; ++k) rec[k] = chosen;
  write_scores(p, rec);
  *ok = have_centre && !fail ? 1 : 0;
  code2d_trace(trace, 131398);
}

void qr_peak_sizes(uint32_t* hist, const QrScanContext* ctx, int32_t* rec, Code2dPoint* centre,
                   int32_t* ok, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131407);
  const Peaks p = all_peaks(hist, ctx, trace);
  const bool have_centre = write_centre(p, centre);
  bool fail = false;
  code2d_trace(trace, 131408);
  // With a weak direction, the better-scored one supplies all four sizes: scores 20 and 4 use p.h
  // throughout. Equal weak scores give no preference and fail.
  if (p.sh < 9 || p.sv < 9) {
    code2d_trace(trace, 131409);
    if (p.sh == p.sv) {
      fail = true;
      for (int k = 0; k < 4; ++k) rec[k] = 0;
    } else {
      const int32_t d = p.sh > p.sv ? p.h : p.v;
      for (int k = 0; k < 4; ++k) rec[k] = d;
    }
  } else {
    code2d_trace(trace, 131410);
    rec[0] = rec[1] = p.h;
    rec[2] = rec[3] = p.v;
  }
  write_scores(p, rec);
  code2d_trace(trace, 131411);
  *ok = have_centre && !fail ? 1 : 0;
  code2d_trace(trace, 131412);
}

void qr_measure_from_hits(const QrScanContext* ctx, uint32_t* hist, QrScanResult* out,
                          CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131251);
  // The size routines fill gaps in place; both see the same filled histograms.
  qr_peak_sizes_hinted(hist, ctx, out->record[0], &out->centre[0], &out->ok[0], trace);
  qr_peak_sizes(hist, ctx, out->record[1], &out->centre[1], &out->ok[1], trace);
  code2d_trace(trace, 131252);
  if (ctx->module_record[kQrModPolarityKnown] == 1) return;
  int32_t votes[2] = {0, 0};
  const int32_t cx = 4 * ctx->centre.x, cy = 4 * ctx->centre.y;
  for (int32_t i = 0; i < ctx->hit_count; ++i) {
    const int32_t* h = ctx->hits + (int64_t)kQrHitWords * i;
    // Only hits within 10 pixels of the candidate centre on both axes may vote.
    if (std::abs(h[0] - cx) > 40 || std::abs(h[1] - cy) > 40) continue;
    if (h[2] == 0 || h[2] == 1) ++votes[h[2]];
  }
  code2d_trace(trace, 131254);
  // Word 10 of record 0 is read here and not set earlier in this routine, so the caller must fill
  // it beforehand.
  const int32_t want = out->record[0][10] == -1 ? 1 : 0;
  // Needs at least ten votes and more than twice the opposing ones: 12 to 5 passes, 12 to 6 does
  // not.
  if (votes[want] > 2 * votes[1 - want] && votes[want] >= 10) {
    out->record[0][10] = 1;
    out->record[1][10] = 1;
    code2d_trace(trace, 131255);
  }
  code2d_trace(trace, 131256);
}

void qr_scan_candidate_runs(QrScanContext* ctx, QrScanResult* out, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131245);
  const int32_t m = ctx->module_record[kQrModModule];
  const int32_t w = ctx->size.width, h = ctx->size.height;
  // The window reaches five modules each way, clipped to the image: centre 10 with m = 4 gives 0
  // to 30.
  const int32_t x0 = std::max(ctx->centre.x - 5 * m, 0), x1 = std::min(ctx->centre.x + 5 * m, w - 1);
  const int32_t y0 = std::max(ctx->centre.y - 5 * m, 0), y1 = std::min(ctx->centre.y + 5 * m, h - 1);
  // Peaks come from accumulated counts, so leftovers of an earlier candidate would distort them.
  std::fill(ctx->hist, ctx->hist + 6 * (int64_t)ctx->hist_stride, 0u);
  ctx->hit_count = 0;
  code2d_trace(trace, 131246);
  scan_lines(ctx, false, y0, y1, x0, x1, trace);
  code2d_trace(trace, 131248);
  scan_lines(ctx, true, x0, x1, y0, y1, trace);
  code2d_trace(trace, 131250);
  qr_measure_from_hits(ctx, ctx->hist, out, trace);
}
