/*
 * Turns an upright symbol image into module matrices and tries one after another until codewords
 * can be extracted. A grid fit supplies four line arrays, optionally reconciled where opposite
 * edges disagree, and module centres are taken midway between lines. Three retries at shifted
 * sample points run up to five readings each, from plain binary to relaxed greys; a grid fitted to
 * the clocks then gives four last tries. Later readings of a retry reuse the copies, greys and
 * ambiguity list left by earlier ones, so their order matters.
 */
#include "codereader/dm/dm_module_read.h"

#include <stdlib.h>
#include <string.h>

#include "codereader/code2d/code2d_grid.h"
#include "codereader/code2d/code2d_morph.h"
#include "codereader/dm/dm_clock_grid.h"
#include "codereader/dm/dm_module_votes.h"

namespace {

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Coordinates outside the image read the nearest edge pixel, so shifted samples need no bounds
// check at the call. Rows are taken as packed at the image width.
inline int32_t pixel(const uint8_t* img, Code2dSize s, int32_t x, int32_t y) {
  return img[(int64_t)clampi(y, 0, s.height - 1) * s.width + clampi(x, 0, s.width - 1)];
}

// Counts the pixels with bit 0 set in the 3 x 3 window, giving 0 to 9; at the image edge the
// clamped pixels are counted more than once.
inline int32_t window9(const uint8_t* img, Code2dSize s, int32_t x, int32_t y) {
  int32_t sum = 0;
  for (int32_t j = -1; j <= 1; ++j)
    for (int32_t i = -1; i <= 1; ++i) sum += pixel(img, s, x + i, y + j) & 1;
  return sum;
}

// Module j lies between lines j and j + 1, so both entries must exist: lines at 14 and 21 give
// centre 17.
inline int32_t mid(const int32_t* a, int32_t j) { return (a[j] + a[j + 1]) / 2; }

// Retry offsets of the three retries and of the four clock-grid tries.
constexpr int32_t kRetryOffsets[3][2] = {{-1, -1}, {-1, 1}, {1, 0}};
constexpr int32_t kClockOffsets[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};

}  // namespace

// Mode 1 always turns the reading, mode 2 only for size indices above 24 with orientation_flag
// set, and other modes never do.
int32_t dm_swap_flag(const dm_symbol_params* params) {
  if (params->mirror_mode == 1) return 1;
  if (params->mirror_mode == 2 && params->size_index > 24) return params->orientation_flag ? 1 : 0;
  return 0;
}

// Each quadrant pairs one column-line array with one row-line array. With all four splits at 5,
// column 2 of row 7 is in the lower left, so x comes from bottom and y from left.
void dm_module_centre(const DmGridLines* g, DmModuleGrid n, int32_t c, int32_t r, int32_t* x,
                      int32_t* y) {
  const int32_t s0 = g->split[0], s1 = g->split[1], s2 = g->split[2], s3 = g->split[3];
  bool upper, leftside;
  if (r < s2 && c < s0) {
    upper = true, leftside = true;
  } else if (r < s3 && c >= s0) {
    upper = true, leftside = false;
  } else if (r >= s2 && c < s1) {
    upper = false, leftside = true;
  } else if (r >= s3 && c >= s1) {
    upper = false, leftside = false;
  } else {
    // Splits that cross leave a few modules to the nearer halves.
    upper = 2 * r < s2 + s3;
    // Compares with the average of both splits without dividing: s0 = 4 and s1 = 7 put column 5 on
    // the left, because 10 < 11.
    leftside = 2 * c < s0 + s1;
  }
  *x = mid(upper ? g->top : g->bottom, clampi(c, 0, n.across - 1));
  *y = mid(leftside ? g->left : g->right, clampi(r, 0, n.down - 1));
}

// The two ends are anchors and stay as they are. Each entry is rounded from the start rather than
// from its neighbour, so rounding does not pile up: ends 0 and 10 with n = 4 give step 2560 and
// entries 3, 5 and 8.
void dm_respace_lines(int32_t* a, int32_t n) {
  if (n < 1) return;
  const int32_t step = (int32_t)(((int64_t)(a[n] - a[0]) * 1024) / n);
  for (int32_t k = 1; k < n; ++k) a[k] = a[0] + (int32_t)(((int64_t)k * step + 512) >> 10);
}

namespace {

// Means of the even and odd entries of the samples, or false when a parity has none.
struct ParityMeans {
  int64_t sum[2] = {0, 0};
  int32_t count[2] = {0, 0};
  void add(int32_t k, int32_t v) {
    sum[k & 1] += v;
    ++count[k & 1];
  }
  // The sign selects which parity should be lighter: +1 scores even minus odd, -1 odd minus even,
  // so a clearer clock scores higher. With no samples of one parity there is no mean to form, and
  // out is left alone.
  bool contrast(int32_t sign, int64_t* out) const {
    if (count[0] == 0 || count[1] == 0) return false;
    *out = sign * (sum[0] / count[0] - sum[1] / count[1]);
    return true;
  }
};

// The loser takes the winner's end value and is re-spaced.
void settle(int32_t* winner, int32_t* loser, int32_t n, bool first) {
  // Only entry 0 or entry n is shared. The loser keeps its other end, and its fitted interior
  // positions are replaced by even spacing.
  const int32_t k = first ? 0 : n;
  loser[k] = winner[k];
  dm_respace_lines(loser, n);
}

}  // namespace

// Two line arrays describe each outer row or column, one per half of the symbol. Where their
// centres differ by less than 3 pixels both are kept; otherwise each candidate is scored over its
// own half and the loser is settled onto the winner. g is edited in place, so the row checks
// already sample along the corrected column lines.
void dm_reconcile_grid_lines(const uint8_t* grey, Code2dSize size, DmModuleGrid n,
                             DmGridLines* g) {
  const int32_t A = n.across, D = n.down;
  // Clamping keeps the sampling loops inside the line arrays whatever splits the fit returned;
  // g->split itself is not changed.
  const int32_t s0 = clampi(g->split[0], 0, A), s1 = clampi(g->split[1], 0, A);
  const int32_t s2 = clampi(g->split[2], 0, D), s3 = clampi(g->split[3], 0, D);
  // First column: the solid finder, darker wins.
  {
    const int32_t xt = mid(g->top, 0), xb = mid(g->bottom, 0);
    if (abs(xt - xb) >= 3) {
      int64_t st = 0, sb = 0;
      for (int32_t r = 0; r < s2; ++r) st += pixel(grey, size, xt, mid(g->left, r));
      for (int32_t r = s2; r < D; ++r) sb += pixel(grey, size, xb, mid(g->left, r));
      if (sb < st) settle(g->bottom, g->top, A, true);
      else settle(g->top, g->bottom, A, true);
    }
  }
  // Last column: the right clock, light even rows against dark odd rows.
  {
    const int32_t xt = mid(g->top, A - 1), xb = mid(g->bottom, A - 1);
    if (abs(xt - xb) >= 3) {
      ParityMeans pt, pb;
      for (int32_t r = 0; r < s3; ++r) pt.add(r, pixel(grey, size, xt, mid(g->right, r)));
      for (int32_t r = s3; r < D; ++r) pb.add(r, pixel(grey, size, xb, mid(g->right, r)));
      int64_t ct = 0, cb = 0;
      const bool ht = pt.contrast(1, &ct), hb = pb.contrast(1, &cb);
      // The bottom candidate wins if only it has a score or its score is higher. A tie, or no
      // score on either side, goes to the top one.
      if (hb && (!ht || cb > ct)) settle(g->bottom, g->top, A, false);
      else settle(g->top, g->bottom, A, false);
    }
  }
  // First row: the top clock, light odd columns against dark even ones.
  {
    const int32_t yl = mid(g->left, 0), yr = mid(g->right, 0);
    if (abs(yl - yr) >= 3) {
      ParityMeans pl, pr;
      for (int32_t c = 0; c < s0; ++c) pl.add(c, pixel(grey, size, mid(g->top, c), yl));
      for (int32_t c = s0; c < A; ++c) pr.add(c, pixel(grey, size, mid(g->top, c), yr));
      int64_t cl = 0, cr = 0;
      const bool hl = pl.contrast(-1, &cl), hr = pr.contrast(-1, &cr);
      if (hr && (!hl || cr > cl)) settle(g->right, g->left, D, true);
      else settle(g->left, g->right, D, true);
    }
  }
  // Last row: the solid finder, darker wins.
  {
    const int32_t yl = mid(g->left, D - 1), yr = mid(g->right, D - 1);
    if (abs(yl - yr) >= 3) {
      int64_t sl = 0, sr = 0;
      for (int32_t c = 0; c < s1; ++c) sl += pixel(grey, size, mid(g->bottom, c), yl);
      for (int32_t c = s1; c < A; ++c) sr += pixel(grey, size, mid(g->bottom, c), yr);
      if (sr < sl) settle(g->right, g->left, D, false);
      else settle(g->left, g->right, D, false);
    }
  }
}

// The loops skip the border, so full column c is stored at c - 1 in rows of across - 2 bytes. Any
// interior module may be listed, so list needs room for two entries per module.
void dm_read_modules_binary(const uint8_t* binary, Code2dSize size, const DmGridLines* g,
                            DmModuleGrid n, int32_t dx, int32_t dy, uint8_t* out, int16_t* list,
                            int32_t* count) {
  const int32_t w = n.across - 2;
  int32_t k = 0;
  for (int32_t r = 1; r < n.down - 1; ++r)
    for (int32_t c = 1; c < n.across - 1; ++c) {
      int32_t x = 0, y = 0;
      dm_module_centre(g, n, c, r, &x, &y);
      out[(r - 1) * w + (c - 1)] = pixel(binary, size, x + dx, y + dy) & 1;
      // Listing depends on the window count alone, not on the centre pixel just stored. The pairs
      // are interior coordinates, as dm_vote_ambiguous_modules expects them.
      if (window9(binary, size, x + dx, y + dy) == 4) {
        list[2 * k] = (int16_t)(c - 1);
        list[2 * k + 1] = (int16_t)(r - 1);
        ++k;
      }
    }
  *count = k;
}

void dm_clock_row_means(const uint8_t* grey, Code2dSize size, const DmGridLines* g,
                        DmModuleGrid n, int32_t dx, int32_t dy, int32_t* dark, int32_t* light) {
  int64_t sum[2] = {0, 0};
  for (int32_t c = 0; c < n.across; ++c) {
    int32_t x = 0, y = 0;
    dm_module_centre(g, n, c, 0, &x, &y);
    sum[c & 1] += pixel(grey, size, x + dx, y + dy);
  }
  // With an even column count each parity has exactly this many samples, 5 for 10 columns. The
  // floor of 1 avoids dividing by zero.
  const int32_t half = n.across / 2 > 0 ? n.across / 2 : 1;
  *dark = (int32_t)(sum[0] / half);
  *light = (int32_t)(sum[1] / half);
}

void dm_read_modules_clock_threshold(const uint8_t* grey, Code2dSize size, const DmGridLines* g,
                                     DmModuleGrid n, int32_t dx, int32_t dy, uint8_t* out) {
  int32_t dark = 0, light = 0;
  dm_clock_row_means(grey, size, g, n, dx, dy, &dark, &light);
  // The threshold is halfway between clock means sampled at the same offset as the modules: means
  // 40 and 200 give 120, and a grey of exactly 120 reads dark.
  const int32_t threshold = (dark + light) / 2;
  const int32_t w = n.across - 2;
  for (int32_t r = 1; r < n.down - 1; ++r)
    for (int32_t c = 1; c < n.across - 1; ++c) {
      int32_t x = 0, y = 0;
      dm_module_centre(g, n, c, r, &x, &y);
      out[(r - 1) * w + (c - 1)] = pixel(grey, size, x + dx, y + dy) <= threshold ? 1 : 0;
    }
}

// The border is sampled too, because classification and relaxation look up the greys of border
// neighbours.
void dm_sample_module_greys(const uint8_t* grey, Code2dSize size, const DmGridLines* g,
                            DmModuleGrid n, int32_t dx, int32_t dy, uint8_t* greys) {
  for (int32_t r = 0; r < n.down; ++r)
    for (int32_t c = 0; c < n.across; ++c) {
      int32_t x = 0, y = 0;
      dm_module_centre(g, n, c, r, &x, &y);
      greys[r * n.across + c] = (uint8_t)pixel(grey, size, x + dx, y + dy);
    }
}

// The greys must be sampled before classification reads them, and they stay in the caller's buffer
// for a later relaxation. The final loop drops the border by copying from column 1 of each
// interior row.
void dm_read_modules_adaptive(const uint8_t* grey, Code2dSize size, const DmGridLines* g,
                              DmModuleGrid n, int32_t dx, int32_t dy, uint8_t* greys,
                              uint8_t* full, uint8_t* out) {
  int32_t dark = 0, light = 0;
  dm_clock_row_means(grey, size, g, n, dx, dy, &dark, &light);
  dm_sample_module_greys(grey, size, g, n, dx, dy, greys);
  dm_classify_module_greys(greys, n.across, n.down, dark, light, full);
  const int32_t w = n.across - 2;
  for (int32_t r = 1; r < n.down - 1; ++r)
    memcpy(out + (r - 1) * w, full + r * n.across + 1, (size_t)w);
}

namespace {

// Keeps the inputs and the one fitted grid that the retries share. fit must succeed first, since
// it sets n_ and g_. Nothing here is owned: g_ points into work_->lines, so the work buffers must
// outlive the reader.
class ModuleReader {
 public:
  ModuleReader(const uint8_t* grey, const uint8_t* binary, Code2dSize size, DmSizeRecord* rec,
               const dm_symbol_params* params, const DmModuleReadWork* work,
               CodeRecgTraceWord* trace)
      : grey_(grey), binary_(binary), size_(size), rec_(rec), params_(params), work_(work),
        trace_(trace) {}

  bool fit(int32_t module_px, bool reconcile);
  bool retry(int32_t r);
  bool clock_grid(int32_t module_px);

 private:
  // Codeword extraction of one reading; it marks the matrix in place.
  bool extract(uint8_t* m) {
    int32_t st = -1;
    return dm_read_codewords_entry(m, rec_, &st, params_, work_->codewords, trace_) == 0;
  }
  size_t interior() const { return (size_t)(n_.across - 2) * (n_.down - 2); }

  const uint8_t* grey_;
  const uint8_t* binary_;
  Code2dSize size_;
  DmSizeRecord* rec_;
  const dm_symbol_params* params_;
  const DmModuleReadWork* work_;
  CodeRecgTraceWord* trace_;
  DmModuleGrid n_{};
  DmGridLines g_{};
};

bool ModuleReader::fit(int32_t module_px, bool reconcile) {
  const bool swap = dm_swap_flag(params_) != 0;
  // Exchanging the counts here puts every later column and row index in the reading orientation.
  n_ = swap ? DmModuleGrid{rec_->rows, rec_->cols} : DmModuleGrid{rec_->cols, rec_->rows};
  Code2dGridLines lines{};
  // The four arrays share one buffer at a spacing of kDmMaxSide, so the third starts at entry 292.
  for (int32_t k = 0; k < 4; ++k) lines.a.line[k] = work_->lines + k * kDmMaxSide;
  const Code2dImage image{grey_, size_.width, size_.width, size_.height};
  const Code2dGridRequest request{n_.across, n_.down, module_px, module_px};
  // Starts as failure, so a fit that returns without setting it is rejected.
  int32_t status = -1;
  code2d_fit_module_grid(&image, &request, &lines, work_->grid, 0, &status, trace_);
  if (status != 0) return false;
  g_ = DmGridLines{lines.a.line[kGridTop], lines.a.line[kGridBottom], lines.a.line[kGridLeft],
                   lines.a.line[kGridRight],
                   {lines.middle[kGridTop], lines.middle[kGridBottom], lines.middle[kGridLeft],
                    lines.middle[kGridRight]}};
  if (reconcile) dm_reconcile_grid_lines(grey_, size_, n_, &g_);
  return true;
}

// Runs up to five readings at one offset and stops at the first that extracts. Extraction marks
// the matrix it is given, so whatever a later reading needs is copied beforehand.
bool ModuleReader::retry(int32_t r) {
  const int32_t dx = kRetryOffsets[r][0], dy = kRetryOffsets[r][1];
  uint8_t* M = work_->matrix[0];
  uint8_t* M2 = work_->matrix[1];
  uint8_t* M3 = work_->matrix[2];
  uint8_t* S = work_->copy[0];
  uint8_t* T = work_->copy[1];
  const size_t bytes = interior();
  int32_t listed = 0;
  // Each retry has its own block of ten trace codes: the third reading of retry 1 traces 114022.
  code2d_trace(trace_, 114010 + 10 * r);
  dm_read_modules_binary(binary_, size_, &g_, n_, dx, dy, M, work_->ambiguous, &listed);
  memcpy(S, M, bytes);
  if (extract(M)) return true;
  code2d_trace(trace_, 114011 + 10 * r);
  dm_read_modules_clock_threshold(grey_, size_, &g_, n_, dx, dy, M2);
  // S now holds the threshold reading, so the vote below takes its modules from the greys but its
  // ambiguity list from the binary reading.
  memcpy(S, M2, bytes);
  if (extract(M2)) return true;
  code2d_trace(trace_, 114012 + 10 * r);
  dm_vote_ambiguous_modules(S, n_.across, n_.down, work_->ambiguous, listed, M);
  // Keeps the voted matrix unmarked for the relaxation at the end of this retry.
  memcpy(T, M, bytes);
  if (extract(M)) return true;
  code2d_trace(trace_, 114013 + 10 * r);
  dm_read_modules_adaptive(grey_, size_, &g_, n_, dx, dy, work_->greys, work_->full, M3);
  if (extract(M3)) return true;
  code2d_trace(trace_, 114014 + 10 * r);
  // Needs T from the vote and the greys left by the adaptive reading just before. M3 can be
  // overwritten because its own extraction has failed.
  dm_relax_modules(T, work_->greys, n_.across, n_.down, M3, work_->full);
  return extract(M3);
}

// Works from centres fitted on the binary image instead of the lines in g_, though it still needs
// the counts fit stored in n_. The centres are computed once; the four tries only shift the sample
// point by one pixel.
bool ModuleReader::clock_grid(int32_t module_px) {
  code2d_trace(trace_, 114050);
  int32_t* xs = work_->centres;
  int32_t* ys = work_->centres + kDmMaxSide;
  dm_fit_clock_centres(binary_, size_, n_, module_px, work_->sums, xs, ys);
  for (int32_t k = 0; k < 4; ++k) {
    code2d_trace(trace_, 114051 + k);
    dm_read_modules_majority(binary_, size_, xs, ys, n_, kClockOffsets[k][0], kClockOffsets[k][1],
                             work_->matrix[0]);
    if (extract(work_->matrix[0])) return true;
  }
  return false;
}

}  // namespace

// Status is set to failure before the inputs are checked, so every early return reports -1. With a
// null status there is nowhere to report, and no work is done.
void dm_sample_and_decode(const uint8_t* grey, const uint8_t* binary, Code2dSize size,
                          int32_t module_px, DmSizeRecord* rec, const dm_symbol_params* params,
                          int32_t skip_reconcile, int32_t* status, const DmModuleReadWork* work,
                          CodeRecgTraceWord* trace) {
  if (status == nullptr) return;
  *status = -1;
  if (grey == nullptr || binary == nullptr || rec == nullptr || params == nullptr ||
      work == nullptr || size.width < 3 || size.height < 3 || module_px < 1)
    return;
  code2d_trace(trace, 114001);
  ModuleReader reader(grey, binary, size, rec, params, work, trace);
  // A failed fit ends the call, so the clock grid is tried only after a good fit and three failed
  // retries.
  if (!reader.fit(module_px, skip_reconcile == 0)) return;
  for (int32_t r = 0; r < 3; ++r)
    if (reader.retry(r)) {
      *status = 0;
      return;
    }
  if (reader.clock_grid(module_px)) *status = 0;
  // Reached only when the clock grid had the last word; a successful retry returns earlier without
  // this code.
  code2d_trace(trace, *status == 0 ? 114060 : 114061);
}
