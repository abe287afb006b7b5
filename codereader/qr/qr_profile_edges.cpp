/*
 * Locates edges along image lines to a fraction of a sample and uses the distances between them to
 * estimate a QR module width. Each line is smoothed recursively, and an inflection with enough
 * gradient is held as a pending edge until a later candidate or the end of the line settles it.
 * Edge lists of the even rows and columns are stored back to back, so a reader must step through
 * the counts alongside them. Five neighbouring runs in finder proportion then vote in a histogram.
 * Positions and lengths are in 1/32 sample.
 */
#include "codereader/qr/qr_profile_edges.h"

#include <algorithm>
#include <cstdlib>

#include "codereader/code2d/code2d_status.h"

namespace {

struct EdgeWriter {
  QrRun* out;
  int32_t count;
  int32_t cap;
  int32_t last = 0;  // last committed position
  bool any = false;
  bool put(int32_t p) {
    if (count >= cap) return false;
    out[count++] = {any ? p - last : 0, p};
    return true;
  }
  // The same entry twice stands for a missing edge of the other polarity.
  bool commit(int32_t p, int times) {
    // last moves only after the loop, so doubled entries share length and position, which is how
    // qr_profile_edges_core recognises them later.
    for (int t = 0; t < times; ++t)
      if (!put(p)) return false;
    last = p;
    any = true;
    return true;
  }
};

}  // namespace

// zero_blocks: a candidate on a zero sample does not become the pending edge.
void qr_profile_edges_core(const uint8_t* p, int32_t n, int32_t step, QrRun* out,
                           int32_t* count, bool zero_blocks) {
  *count = 0;
  if (n < 3) return;
  EdgeWriter w{out, 0, qr_profile_capacity(n)};
  auto at = [&](int32_t i) { return (int32_t)p[(int64_t)i * step]; };
  // g[i - 3 .. i] of the recursive smoothing; before index 0 it is p[0].
  int32_t g3 = at(0), g2 = at(0), g1 = at(0), g0 = at(0);
  // 48 is 32 * 1 + 16. As pend_g is 0, a first rising edge commits this position as the opening
  // entry, while a falling one within 5 samples can replace it.
  int32_t pend_pos = 48, pend_g = 0, pend_i = 0;
  bool pending = false;
  int32_t base_t = 4;
  int32_t i = 1;
  bool full = false;
  for (; i <= n - 2 && !full; ++i) {
    g3 = g2;
    g2 = g1;
    g1 = g0;
    // Moves 25/32 of the way to the new sample: from 100 towards 132 gives 125.
    g0 = g1 + ((25 * (at(i) - g1)) >> 5);
    const int32_t d1 = g1 - g2, d0 = g2 - g3;
    const bool same_sign = (d1 >= 0) == (d0 >= 0);
    const int32_t grad = (std::abs(d1) < std::abs(d0) && same_sign) ? d0 : d1;
    const int32_t dd1 = g2 - 2 * g1 + g0, dd0 = g3 - 2 * g2 + g1;
    // A second difference that is zero or has changed sign marks the steepest point of the
    // smoothed edge.
    const bool inflection = dd1 == 0 || (dd1 < 0 && dd0 > 0) || (dd1 > 0 && dd0 < 0);
    int32_t thr = 4;
    const int32_t ell = w.count > 0 ? out[w.count - 1].length : 0;
    if (base_t >= 5 && ell != 0) {
      // The threshold drops by about 1/8 of base_t for each previous run length travelled since
      // the last commit. With base_t = 28 and ell = 96, a distance of 288 gives 28 - (84 >> 3) =
      // 18. Once it reaches 4, base_t is reset too, so the floor holds until another edge is
      // pending.
      thr = base_t - (int32_t)((((int64_t)32 * i - w.last) * base_t / ell) >> 3);
      if (thr <= 4) thr = base_t = 4;
    }
    if (!inflection || std::abs(grad) < thr) continue;
    const bool opposite = (pend_g <= 0 && grad > 0) || (pend_g > 0 && grad < 0);
    // An edge in the other direction confirms the pending one. Two in the same direction more than
    // 5 samples apart imply a missed edge between them, so the first is entered twice. Closer ones
    // compete and the stronger stays.
    if (opposite) {
      if (!w.commit(pend_pos, 1)) full = true;
    } else if (std::abs(i - pend_i) > 5) {
      if (!w.commit(pend_pos, 2)) full = true;
    } else if (std::abs(pend_g) >= std::abs(grad)) {
      continue;
    }
    if (full) break;
    // Comes after the commits, so a blocked candidate may still have caused the pending edge to be
    // written.
    if (zero_blocks && at(i) == 0) continue;
    pend_g = grad;
    pend_i = i;
    pending = true;
    // About 7/16 of this edge's gradient: 64 gives (896 + 16) >> 5 = 28.
    base_t = std::max((14 * std::abs(grad) + 16) >> 5, 4);
    int32_t f;
    // Interpolates where the second difference crosses zero: dd0 = -30 and dd1 = 10 give 32 - 321
    // / 40 = 24. Equal values, here possible only when both are 0, would divide by zero.
    if (dd1 == dd0)
      f = 16;
    else if (dd1 == 0)
      f = 32;
    else
      f = 32 - (32 * dd1 + 1) / (dd1 - dd0);
    pend_pos = 32 * i + f;
  }
  if (pending && !full) {
    if (!(pend_pos == 32 * i + 16 && pend_g < 0)) w.commit(pend_pos, 1);
    // Closes the list with a zero-length entry at the last position. If there is no room for it,
    // the last entry written gets length 0 instead.
    w.put(w.last);
    if (w.count > 0) w.out[w.count - 1].length = 0;
  }
  // Resolve the doubled entries: the inserted edge moves halfway on.
  for (int32_t k = 0; k + 2 < w.count; ++k) {
    QrRun& a = out[k];
    QrRun& b = out[k + 1];
    QrRun& c = out[k + 2];
    // With a at 100 and c at 164, length 64, b moves to 132 and both lengths become 32. Positions
    // are compared too, because the two halves have equal lengths afterwards.
    if (a.length != b.length || a.position != b.position) continue;
    b.position += (c.position - b.position) >> 1;
    b.length = c.length >> 1;
    c.length = c.length >> 1;
  }
  *count = w.count;
}

void code2d_profile_edges(const uint8_t* p, int32_t n, int32_t step, QrRun* out,
                          int32_t* count) {
  qr_profile_edges_core(p, n, step, out, count, true);
}

int32_t code2d_edge_profile(const uint8_t* p, int32_t n, int32_t step, QrRun* out,
                            int32_t* count) {
  if (p == nullptr || out == nullptr || count == nullptr) return CR_ERR_NULL;
  if (n < 4) return 1;
  code2d_profile_edges(p, n, step, out, count);
  return 0;
}

int32_t qr_scan_run_tables(const uint8_t* img, int32_t stride, Code2dSize size,
                           int32_t* row_counts, QrRun* row_runs, int32_t* col_counts,
                           QrRun* col_runs) {
  if (row_counts == nullptr || col_counts == nullptr) return 1;
  const int32_t w = size.width, h = size.height;
  for (int32_t y = 0; y < h; ++y) row_counts[y] = 0;
  for (int32_t x = 0; x < w; ++x) col_counts[x] = 0;
  QrRun* dst = row_runs;
  // Odd rows keep count 0, as does a line too short to profile, so dst advances by exactly what
  // the counts record. For h = 5 only rows 0 and 2 are scanned.
  for (int32_t k = 0; k < h / 2; ++k) {
    const int32_t y = 2 * k;
    int32_t c = 0;
    const int32_t rc = code2d_edge_profile(img + (int64_t)y * stride, w, 1, dst, &c);
    if (rc == CR_ERR_NULL) return 1;
    row_counts[y] = rc == 0 ? c : 0;
    dst += row_counts[y];
  }
  dst = col_runs;
  for (int32_t k = 0; k < w / 2; ++k) {
    const int32_t x = 2 * k;
    int32_t c = 0;
    const int32_t rc = code2d_edge_profile(img + x, h, stride, dst, &c);
    if (rc == CR_ERR_NULL) return 1;
    col_counts[x] = rc == 0 ? c : 0;
    dst += col_counts[x];
  }
  return 0;
}

// q is 7 r / t rounded, the run's width in modules of a seven-module finder. Runs 32 32 96 32 32
// have t = 224 and give 1 1 3 1 1.
int32_t qr_finder_ratio_test(const int32_t r[5]) {
  int64_t t = 0;
  int32_t lo = r[0], hi = r[0];
  for (int i = 0; i < 5; ++i) {
    // Turns away the zero lengths that open and close an edge list, and keeps t above 0.
    if (r[i] <= 0) return 0;
    t += r[i];
    lo = std::min(lo, r[i]);
    hi = std::max(hi, r[i]);
  }
  static const int32_t want[5] = {1, 1, 3, 1, 1};
  for (int i = 0; i < 5; ++i) {
    const int64_t q = std::min<int64_t>((14 * (int64_t)r[i] + t) / (2 * t), 4);
    if (q != want[i]) return 0;
  }
  // Rounding alone is lenient: 18 38 96 36 36 also gives 1 1 3 1 1, but fails here because 96 is
  // not below 72.
  return (int64_t)hi < 4 * (int64_t)lo ? 1 : 0;
}

namespace {

void vote_lists(int32_t lines, int32_t along, const int32_t* counts, const QrRun* runs,
                uint32_t* hist) {
  if (along < 4) return;
  const int32_t last = 4 * ((along - 4) / 4) + 3;  // rows 4k, 4k + 2 with 4k <= h - 4
  for (int32_t y = 0; y < lines && y <= last; ++y) {
    const int32_t c = counts[y];
    for (int32_t k = 0; k + 4 < c; ++k) {
      int32_t r[5];
      int64_t s = 0;
      for (int j = 0; j < 5; ++j) s += r[j] = runs[k + j].length;
      if (!qr_finder_ratio_test(r)) continue;
      // s / 32 is the pattern width in samples and a seventh of it the module width: 672 gives 21
      // and then bin 3. The cap at 699 keeps the index within 99.
      ++hist[std::min<int64_t>(s / 32, 699) / 7];
    }
    runs += std::max(c, 0);
  }
}

}  // namespace

void qr_finder_module_histogram(Code2dSize size, uint32_t* histogram, const int32_t* row_counts,
                                const QrRun* row_runs, const int32_t* col_counts,
                                const QrRun* col_runs, int32_t* module_size, int32_t* votes) {
  for (int i = 0; i < 100; ++i) histogram[i] = 0;
  vote_lists(size.height, size.height, row_counts, row_runs, histogram);
  vote_lists(size.width, size.width, col_counts, col_runs, histogram);
  int32_t c = 1;
  uint32_t best = 0;
  // Scores each width together with its two neighbours; the strict comparison keeps the smaller
  // width on a tie.
  for (int32_t b = 1; b <= 98; ++b) {
    const uint32_t s = histogram[b - 1] + histogram[b] + histogram[b + 1];
    if (s > best) {
      best = s;
      c = b;
    }
  }
  const int32_t limit = 4 * (std::min(size.width, size.height) / 21) + 4;
  // A shorter side of 210 sets the limit to 44. The size is reported in quarter samples, so c = 3
  // gives 12. For c = 1 the size is 4 but the votes are 0, since 4 - 8 is negative.
  if (best >= 2 && c <= limit) {
    *module_size = 4 * c;
    *votes = (4 * c - 8 < 0 || 4 * c - 8 > 392) ? 0 : (int32_t)best;
  } else {
    *module_size = 1020;
    *votes = 0;
  }
}
