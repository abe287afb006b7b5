/*
 * Reads a QR symbol again from a warped, upright copy, trying one way of sampling modules after
 * another until a decode succeeds. The public entries pass a row of settings to run_retry, which
 * checks the arguments and drives a Cascade. Its run method warps and binarises the image, lets
 * the sampling helpers fill module matrices and hands these to decode. Images, matrices and
 * coordinate tables live in the caller's work blocks, where later steps build on or overwrite what
 * earlier ones left, so the steps cannot be reordered freely.
 */
#include "codereader/qr/qr_retry.h"

#include <string.h>

#include "codereader/code2d/code2d_homography.h"
#include "codereader/code2d/code2d_resampled.h"
#include "codereader/qr/qr_corners.h"
#include "codereader/qr/qr_decode_modules.h"
#include "codereader/qr/qr_finder_edges.h"
#include "codereader/qr/qr_map.h"
#include "codereader/qr/qr_tables.h"

namespace {

// Bit flags: decode tests each reading on its own, and 3 selects both.
enum Readings { kReadA = 1, kReadB = 2, kReadAB = 3 };

// One row per retry routine.
struct RetryKind {
  Readings readings;
  bool alternative;  // block binarisation always, two grid fits, no grey threshold
  uint32_t first;    // trace range
  uint32_t last;
};

constexpr RetryKind kRetryA{kReadA, false, 142424, 142516};
constexpr RetryKind kRetryC{kReadA, true, 142714, 142832};
constexpr RetryKind kRetryPlain{kReadB, false, 142618, 142712};
constexpr RetryKind kRetryE{kReadB, true, 142840, 142930};
constexpr RetryKind kRetryB{kReadAB, false, 142518, 142616};
constexpr RetryKind kRetryD{kReadAB, true, 142932, 143050};

// Steps of the cascade, as trace offsets from the routine's first value. The homography,
// warp, block plan and fitted-grid samplings are written without the leading 1.
enum Step : uint32_t {
  // The quadrant and regular-grid steps add twice their loop index, so they take up 30 to 36 and
  // 44 to 52. In short form the homography step of kRetryA is 142424 + 4 - 100000 = 42428.
  kStepEntry = 0, kStepQuad = 2, kStepHomography = 4, kStepWarp = 6, kStepPlan = 8,
  kStepTiming = 10, kStepBinarise = 20, kStepBorder = 22, kStepFinder = 24, kStepQuadrant = 30,
  kStepCopied = 40, kStepRegular = 44, kStepFit = 60, kStepFittedShifted = 69,
  kStepFitted = 76, kStepGrey = 80, kStepRefit = 82, kStepRefine = 86,
};

// Positions outside the image repeat the nearest edge pixel, so a window at the border needs no
// special case.
inline int32_t clamp_read(const uint8_t* img, int32_t stride, int32_t width, int32_t height,
                          int32_t x, int32_t y) {
  return img[static_cast<int64_t>(qr_clamp(y, 0, height - 1)) * stride + qr_clamp(x, 0, width - 1)];
}

// Module centre of a fitted grid: the mean of the two line sets.
inline int32_t fitted(const Code2dLineSet& a, const Code2dLineSet& b, int32_t k, int32_t i) {
  return (a.line[k][i] + b.line[k][i]) / 2;
}

// Calls `visit(i, j, x, y)` for every module of the four fitted regions.
template <typename Visit>
void for_fitted(const Code2dGridLines* g, int32_t n, Visit visit) {
  // Columns are split separately on the top and bottom sides, rows on the left and right ones. The
  // clamp keeps the indices inside an n x n matrix whatever the fit returned.
  const int32_t q0 = qr_clamp(g->middle[kGridTop], 0, n), q1 = qr_clamp(g->middle[kGridBottom], 0, n);
  const int32_t q2 = qr_clamp(g->middle[kGridLeft], 0, n), q3 = qr_clamp(g->middle[kGridRight], 0, n);
  struct Region {
    int32_t i0, i1, j0, j1, yk, xk;
  };
  // Where opposite splits differ, regions can overlap and the later visit overwrites the earlier
  // one: with splits 10 (top), 11 (bottom), 10 (left) and 11 (right), module (10, 10) belongs to
  // both region 1 and region 2.
  const Region regions[4] = {{0, q2, 0, q0, kGridLeft, kGridTop},
                             {0, q3, q0, n, kGridRight, kGridTop},
                             {q2, n, 0, q1, kGridLeft, kGridBottom},
                             {q3, n, q1, n, kGridRight, kGridBottom}};
  for (int32_t r = 0; r < 4; ++r) {
    const Region& R = regions[r];
    for (int32_t i = R.i0; i < R.i1; ++i)
      for (int32_t j = R.j0; j < R.j1; ++j)
        visit(r, i, j, fitted(g->a, g->b, R.xk, j), fitted(g->a, g->b, R.yk, i));
  }
}

// State of one retry. It owns no memory: images and matrices are pointers into the work blocks,
// and kind_ refers to a constant with static storage.
class Cascade {
 public:
  Cascade(const RetryKind& kind, const QrRetryImage* retry, const QrSamplingGrid* grid,
          QrGfTables* tables, QrRetryOutput* out, int32_t fit_mode, QrDecodeWork* work,
          CodeRecgTraceWord* trace)
      : kind_(kind), retry_(retry), grid_(grid), tables_(tables), out_(out), fit_mode_(fit_mode),
        work_(work), trace_(trace) {}

  // 0 on a decode, -1 otherwise.
  int32_t run();

 private:
  void step(uint32_t offset, bool short_form = false) {
    const uint32_t v = kind_.first + offset;
    code2d_trace(trace_, short_form ? v - 100000 : v);
  }
  // Matrices 0 to 4 hold the centre, majority, minimum, maximum and grey readings.
  int32_t* matrix(int32_t k) { return reinterpret_cast<int32_t*>(work_->block[kQrWorkModules + k]); }
  bool decode(const int32_t* m);
  bool decode_pair(const int32_t* first, const int32_t* second) {
    return decode(first) || decode(second);
  }
  bool fit(int32_t mode);
  void refine();

  const RetryKind& kind_;
  const QrRetryImage* retry_;
  const QrSamplingGrid* grid_;
  QrGfTables* tables_;
  QrRetryOutput* out_;
  int32_t fit_mode_;
  QrDecodeWork* work_;
  CodeRecgTraceWord* trace_;

  int32_t n_ = 0, side_ = 0;
  QrBlockPlan plan_a_{}, plan_b_{};
  CodeHomography map_{};
  QrResampledImage res_{};
  uint8_t* grey_ = nullptr;
  uint8_t* binary_ = nullptr;
  Code2dGridLines lines_{};
};

// Tries the selected readings on one matrix and stops at the first success. The output length is
// written only then, so after failures it keeps the 0 set by run_retry. The matrix is not
// modified, which lets a later step resample just part of it.
bool Cascade::decode(const int32_t* m) {
  QrDecodedText text{out_->text, 0};
  int32_t status = -1;
  if (kind_.readings & kReadA) {
    qr_decode_modules_a(&plan_a_, grid_, m, work_, tables_, &text, &status, trace_);
    if (status == 0) {
      *out_->length = text.length;
      return true;
    }
  }
  if (kind_.readings & kReadB) {
    qr_decode_modules_b(&plan_b_, grid_, m, work_, tables_, &text, &status, trace_);
    if (status == 0) {
      *out_->length = text.length;
      return true;
    }
  }
  return false;
}

// Places the two line sets in profile blocks 4 to 7 and 8 to 11 and fits them on the grey image,
// not the binary one. A second call reuses the blocks, so the lines of the first fit are lost.
bool Cascade::fit(int32_t mode) {
  for (int32_t k = 0; k < 4; ++k) {
    lines_.a.line[k] = reinterpret_cast<int32_t*>(work_->block[kQrWorkProfiles + 4 + k]);
    lines_.b.line[k] = reinterpret_cast<int32_t*>(work_->block[kQrWorkProfiles + 8 + k]);
  }
  const Code2dImage image{grey_, side_, side_, side_};
  const Code2dGridRequest request{n_, n_, kQrRetryPitch, kQrRetryPitch};
  int32_t status = -1;
  code2d_fit_module_grid(&image, &request, &lines_, work_->block[kQrWorkGradients], mode, &status,
                         trace_);
  return status == 0;
}

// Searches the binary image for the corner-module centres, starting where the warp put them: 7 and
// 115 - 8 = 107 for version 1. A refined corner goes back to source pixels through map_, and the
// others keep the caller's position, so the four outputs are filled either way.
void Cascade::refine() {
  step(kStepRefine);
  // A copy, so that res_ goes on describing the grey image.
  QrResampledImage bin = res_;
  bin.image = binary_;
  const int32_t e = side_ - 8;
  const Code2dPoint in[4] = {{7, 7}, {e, 7}, {7, e}, {e, e}};
  Code2dPoint refined[4];
  int32_t flags[4];
  qr_refine_corners(&bin, in, refined, flags,
                    reinterpret_cast<int32_t*>(work_->block[kQrWorkGradients]), trace_);
  for (int32_t k = 0; k < 4; ++k) {
    if (flags[k])
      qr_map_point_to_source(&map_, refined[k], {retry_->width, retry_->height},
                             &out_->corners[k], trace_);
    else
      out_->corners[k] = retry_->corners[k];
    out_->flags[k] = flags[k];
  }
}

// Each step samples into the work matrices and tries them at once. When a grid fit fails, the
// early return skips the corner refinement and leaves the output corners and flags unwritten.
int32_t Cascade::run() {
  step(kStepEntry);
  const int32_t v = grid_->version;
  // Version 1 has 21 modules a side, and with the border the image side is 5 * (21 + 2) = 115
  // pixels.
  n_ = 4 * v + 17;
  side_ = qr_retry_side(v);
  grey_ = work_->block[kQrWorkImages];
  binary_ = work_->block[kQrWorkImages + 1];
  uint32_t* colsum = reinterpret_cast<uint32_t*>(work_->block[kQrWorkImages + 2]);
  int32_t* centre = matrix(0);
  int32_t* majority = matrix(1);
  int32_t* minimum = matrix(2);
  int32_t* maximum = matrix(3);
  int32_t* grey_modules = matrix(4);

  // 1: the upright view.
  Code2dQuad dst{}, src{};
  // The inset of 7 is the centre of the first module, 5 pixels of border plus 2, so the source's
  // corner-module centres land on module centres of the copy.
  code2d_inner_quad({side_, side_}, 7, &dst);
  step(kStepQuad);
  for (int32_t k = 0; k < 4; ++k) src.p[k] = retry_->corners[k];
  // The destination goes first: the map runs from the upright copy to the source, which is the
  // direction both the warp and refine need.
  code2d_compute_homography(&dst, &src, &map_, trace_);
  step(kStepHomography, true);
  code2d_warp_perspective(retry_->image, retry_->stride, {retry_->width, retry_->height}, &map_,
                          {side_, side_}, grey_);
  step(kStepWarp, true);
  res_ = QrResampledImage{grey_, side_, side_, side_, n_, n_, kQrRetryPitch, {0, 0}};

  // 2: block plans of the readings used.
  qr_block_plan(v, grid_->format_a, &plan_a_);
  // Both plans are built whatever the readings; decode uses those its flags select.
  qr_block_plan(v, grid_->format_b, &plan_b_);
  step(kStepPlan, true);

  // 3: thresholds at the timing-pattern levels.
  int32_t timing = -1;
  step(kStepTiming);
  qr_sample_timing_levels(&res_, v, n_, centre, minimum, maximum, &timing, trace_);
  // The status is tested first because a failed sampling leaves the three matrices unwritten.
  if (timing >= 0 && (decode(centre) || decode(minimum) || decode(maximum))) return 0;

  // 4: binarise and find the reference point.
  step(kStepBinarise);
  // The alternative routines ignore the caller's selector. The column sums take the third image
  // block as scratch space.
  if (!kind_.alternative && retry_->binarisation != 0)
    code2d_binarize_blocks_b(grey_, side_, binary_, side_, {side_, side_}, colsum, trace_);
  else
    code2d_binarize_blocks(grey_, side_, binary_, side_, {side_, side_}, colsum, trace_);
  step(kStepBorder);
  // Needs the binary image from just above, and has to precede step 5, which receives the
  // reference point through res_.
  code2d_find_mapped_point(binary_, retry_->reference, {retry_->width, retry_->height}, &map_,
                           {side_, side_}, &res_.reference);

  // 5: finder rings and timing patterns.
  step(kStepFinder);
  qr_sample_finder_edges(&res_, binary_, v, centre, majority, work_, trace_);
  if (decode_pair(centre, majority)) return 0;

  // 6: the quadrant without a finder, shifted by a pixel each way.
  QrCoordTables tables = qr_work_coord_tables(work_);
  for (int32_t s = 0; s < 4; ++s) {
    step(kStepQuadrant + 2 * s);
    // Only the bottom-right quadrant is rewritten; the other modules keep their readings from step
    // 5. Each shift starts from the unmodified tables, so shifts do not add up.
    qr_resample_corner_quadrant(binary_, side_, side_, &tables, n_, centre, majority, s, trace_);
    if (decode_pair(centre, majority)) return 0;
  }

  // 7: the finder sides' tables on both halves.
  step(kStepCopied);
  // These copies destroy the right and bottom positions that step 6 reads, so they must come after
  // its loop.
  memcpy(tables.right_y, tables.left_y, sizeof(int32_t) * static_cast<size_t>(n_));
  memcpy(tables.bottom_x, tables.top_x, sizeof(int32_t) * static_cast<size_t>(n_));
  qr_sample_quadrant_tables(binary_, side_, side_, &tables, n_, centre, majority, trace_);
  if (decode_pair(centre, majority)) return 0;

  // 8: the regular grid, moved by a pixel.
  for (int32_t off = 0; off <= 4; ++off) {
    // Offsets 0 to 4 mean no move, then up, down, left and right. The positions follow from the
    // pitch alone, without the coordinate tables.
    step(kStepRegular + 2 * static_cast<uint32_t>(off));
    qr_sample_regular_grid(binary_, &res_, n_, 5, majority, centre, off);
    if (decode_pair(centre, majority)) return 0;
  }

  // 9 to 11: the fitted grid.
  step(kStepFit);
  if (!fit(fit_mode_)) return -1;
  // The shifted variants come before the plain fitted grid. From here on the majority matrix is
  // tried before the centre one, the reverse of the earlier steps.
  for (int32_t s = 0; s < 4; ++s) {
    step(kStepFittedShifted, true);
    qr_sample_fitted_grid_shifted(binary_, side_, side_, &lines_, n_, majority, centre, s, trace_);
    if (decode_pair(majority, centre)) return 0;
  }
  step(kStepFitted, true);
  qr_sample_fitted_grid(binary_, side_, side_, &lines_, n_, majority, centre, trace_);
  if (decode_pair(majority, centre)) return 0;

  // 12: grey modules, or a second fit.
  if (!kind_.alternative) {
    step(kStepGrey);
    qr_sample_fitted_grey(grey_, side_, side_, n_, &lines_, grey_modules, trace_);
    qr_threshold_grey_modules(grey_modules, n_, v, centre, trace_);
    if (decode(centre)) return 0;
  } else {
    step(kStepRefit);
    // The subtraction swaps modes 0 and 1, and the new fit replaces the contents of lines_.
    if (!fit(1 - fit_mode_)) return -1;
    qr_sample_fitted_grid(binary_, side_, side_, &lines_, n_, majority, centre, trace_);
    if (decode_pair(majority, centre)) return 0;
  }

  // 13: corners for a further attempt by the driver.
  if (retry_->small_symbol == 1) refine();
  // Refined corners do not count as a decode, so the result stays -1.
  return -1;
}

void run_retry(const RetryKind& kind, const QrRetryImage* retry, const QrSamplingGrid* grid,
               QrGfTables* tables, QrRetryOutput* out, int32_t fit_mode, int32_t* status,
               QrDecodeWork* work, CodeRecgTraceWord* trace) {
  // Without a status pointer nothing runs. Otherwise -1 is stored first and stands if the checks
  // below refuse the arguments.
  if (status == nullptr) return;
  *status = -1;
  // The grid's version determines how much run writes into the work blocks, hence the limit
  // against work->version.
  if (retry == nullptr || retry->image == nullptr || retry->corners == nullptr || grid == nullptr ||
      tables == nullptr || out == nullptr || out->text == nullptr || out->length == nullptr ||
      work == nullptr || grid->version < 1 || grid->version > work->version ||
      retry->width < 1 || retry->height < 1 || retry->stride < retry->width)
    return;
  *out->length = 0;
  Cascade cascade(kind, retry, grid, tables, out, fit_mode, work, trace);
  *status = cascade.run();
  // Traced after success and failure alike, but not for refused arguments.
  code2d_trace(trace, kind.last);
}

}  // namespace

// Takes its thresholds from the timing patterns, whose modules alternate dark and light along row
// 6 and column 6. A module gives three readings, its centre pixel and the minimum and maximum
// around it, each with its own threshold and matrix.
void qr_sample_timing_levels(const QrResampledImage* res, int32_t version, int32_t n,
                             int32_t* centre, int32_t* minimum, int32_t* maximum, int32_t* status,
                             CodeRecgTraceWord* trace) {
  code2d_trace(trace, 41302);
  const int32_t W = res->width, H = res->height, P = res->pitch;
  auto window = [&](int32_t x, int32_t y, int32_t* c, int32_t* lo, int32_t* hi) {
    *c = clamp_read(res->image, res->stride, W, H, x, y);
    *lo = 255;
    *hi = 0;
    // One pixel either way covers the inner 3 of a module's 5 pixels and stays clear of its
    // neighbours.
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t p = clamp_read(res->image, res->stride, W, H, x + dx, y + dy);
        *lo = p < *lo ? p : *lo;
        *hi = p > *hi ? p : *hi;
      }
  };
  const int32_t first = P / 2 + P;  // centre of module 0 (7 for P = 5)
  // sums[0..1] centre dark / light, [2..3] minimum, [4..5] maximum.
  int64_t sums[6] = {0, 0, 0, 0, 0, 0};
  for (int32_t pass = 0; pass < 2; ++pass) {
    // k = 6 is dark and odd k are light, ending with the light module beside the far finder;
    // version 1 runs from 6 to 13.
    for (int32_t k = 6; k <= n - 8; ++k) {
      const int32_t along = first + P * k, across = first + P * 6;
      int32_t c = 0, lo = 0, hi = 0;
      window(pass == 0 ? along : across, pass == 0 ? across : along, &c, &lo, &hi);
      const int32_t light = (k - 6) & 1;
      sums[light] += c;
      sums[2 + light] += lo;
      sums[4 + light] += hi;
    }
    code2d_trace(trace, pass == 0 ? 142055 : 142060);
  }
  // Number of readings of one shade over both lines: version 1 has 8 modules a line, 4 of them
  // dark, which makes 4 * 1 + 4 = 8. Module (6, 6) counts twice, once in each line.
  const int64_t count = 4 * static_cast<int64_t>(version) + 4;
  int32_t avg[6];
  for (int32_t i = 0; i < 6; ++i) avg[i] = static_cast<int32_t>(sums[i] / count);
  code2d_trace(trace, 142067);
  // Dark must average strictly below light in all three readings, or no threshold could separate
  // them.
  if (!(avg[0] < avg[1] && avg[2] < avg[3] && avg[4] < avg[5])) {
    code2d_trace(trace, 142070);
    *status = -1;
    return;
  }
  code2d_trace(trace, 142075);
  // Halfway between the averages: dark 40 and light 200 give 120, and a reading of exactly 120
  // counts as dark.
  const int32_t tc = (avg[0] + avg[1]) / 2, tlo = (avg[2] + avg[3]) / 2, thi = (avg[4] + avg[5]) / 2;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      int32_t c = 0, lo = 0, hi = 0;
      window(first + P * j, first + P * i, &c, &lo, &hi);
      centre[i * n + j] = c <= tc;
      minimum[i * n + j] = lo <= tlo;
      maximum[i * n + j] = hi <= thi;
    }
  code2d_trace(trace, 142080);
  *status = 0;
}

void qr_sample_regular_grid(const uint8_t* binary, const QrResampledImage* res, int32_t n,
                            int32_t border, int32_t* majority, int32_t* centre, int32_t offset) {
  static const int32_t kMoves[9][2] = {{0, 0},  {-1, 0}, {1, 0},  {0, -1}, {0, 1},
                                       {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  // The pairs are (dy, dx), which is why m[1] goes with x below.
  const int32_t* m = kMoves[qr_clamp(offset, 0, 8)];
  // Pitch 5 and border 5 put module 0 at 2 + 5 = 7, matching the quad used for the warp.
  const int32_t P = res->pitch, r0 = P / 2 + border;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      qr_sample_module_at(binary, res->width, res->height, r0 + P * j + m[1], r0 + P * i + m[0],
                          &centre[i * n + j], &majority[i * n + j]);
}

void qr_resample_corner_quadrant(const uint8_t* binary, int32_t stride, int32_t height,
                                 const QrCoordTables* t, int32_t n, int32_t* centre,
                                 int32_t* majority, int32_t shift, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 142366);
  static const int32_t kShift[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};  // (dy, dx)
  const int32_t* d = kShift[qr_clamp(shift, 0, 3)];
  // With 21 modules this covers rows and columns 11 to 20; the middle row and column, 10, are left
  // alone.
  for (int32_t i = n / 2 + 1; i < n; ++i)
    for (int32_t j = n / 2 + 1; j < n; ++j)
      qr_sample_module_at(binary, stride, height, t->bottom_x[j] + d[1], t->right_y[i] + d[0],
                          &centre[i * n + j], &majority[i * n + j]);
  code2d_trace(trace, 142368);
}

void qr_sample_fitted_grid(const uint8_t* binary, int32_t stride, int32_t height,
                           const Code2dGridLines* lines, int32_t n, int32_t* majority,
                           int32_t* centre, CodeRecgTraceWord* trace) {
  const uint32_t traces[5] = {42200, 42205, 42210, 42215, 42220};
  code2d_trace(trace, traces[0]);
  int32_t last = -1;
  for_fitted(lines, n, [&](int32_t r, int32_t i, int32_t j, int32_t x, int32_t y) {
    // Regions arrive in order, so a change of r marks the end of the previous one. An empty region
    // makes no visit and so causes no trace.
    if (r != last) {
      if (last >= 0) code2d_trace(trace, traces[last + 1]);
      last = r;
    }
    qr_sample_module_at(binary, stride, height, x, y, &centre[i * n + j], &majority[i * n + j]);
  });
  code2d_trace(trace, traces[4]);
}

void qr_sample_fitted_grid_shifted(const uint8_t* binary, int32_t stride, int32_t height,
                                   const Code2dGridLines* lines, int32_t n, int32_t* majority,
                                   int32_t* centre, int32_t shift, CodeRecgTraceWord* trace) {
  static const int32_t kShift[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};  // (dx, dy)
  const int32_t* d = kShift[qr_clamp(shift, 0, 3)];
  const uint32_t traces[5] = {42225, 42230, 42235, 42240, 42245};
  code2d_trace(trace, traces[0]);
  // The stride serves as the width. For a side of 115 a shifted position is held at 113 or below,
  // off the last column and row.
  const int32_t cap_x = stride - 2, cap_y = height - 2;
  for_fitted(lines, n, [&](int32_t r, int32_t i, int32_t j, int32_t x, int32_t y) {
    // Only the bottom-right region moves. Shifts 0 and 1 go left and right here, whereas in
    // qr_resample_corner_quadrant they go up and down.
    if (r == 3) {
      x = x + d[0] > cap_x ? cap_x : x + d[0];
      y = y + d[1] > cap_y ? cap_y : y + d[1];
    }
    qr_sample_module_at(binary, stride, height, x, y, &centre[i * n + j], &majority[i * n + j]);
  });
  code2d_trace(trace, traces[4]);
}

void qr_sample_fitted_grey(const uint8_t* grey, int32_t stride, int32_t height, int32_t n,
                           const Code2dGridLines* lines, int32_t* modules,
                           CodeRecgTraceWord* trace) {
  // Gives a fixed value to a module that no region covers: with splits 11 (top), 10 (bottom), 10
  // (left) and 11 (right), module (10, 10) falls between the four.
  memset(modules, 0, sizeof(int32_t) * static_cast<size_t>(n) * static_cast<size_t>(n));
  const uint32_t traces[4] = {142302, 142304, 142306, 142308};
  int32_t last = -1;
  for_fitted(lines, n, [&](int32_t r, int32_t i, int32_t j, int32_t x, int32_t y) {
    if (r != last) {
      code2d_trace(trace, traces[r]);
      last = r;
    }
    modules[i * n + j] = clamp_read(grey, stride, stride, height, x, y);
  });
}

void qr_threshold_grey_modules(const int32_t* g, int32_t n, int32_t version, int32_t* centre,
                               CodeRecgTraceWord* trace) {
  code2d_trace(trace, 142310);
  int64_t dark = 0, light = 0;
  // The same timing modules as in qr_sample_timing_levels, but read at the fitted positions and as
  // single pixels.
  for (int32_t k = 6; k <= n - 8; ++k) {
    const bool is_light = (k - 6) & 1;
    (is_light ? light : dark) += g[6 * n + k] + g[k * n + 6];
  }
  const int64_t count = 4 * static_cast<int64_t>(version) + 4;
  // Averages of 50 and 151 give a threshold of 100, and a module at exactly 100 becomes dark.
  const int32_t t = static_cast<int32_t>((dark / count + light / count) / 2);
  code2d_trace(trace, 142312);
  for (int32_t i = 0; i < n * n; ++i) centre[i] = g[i] <= t;
  code2d_trace(trace, 142314);
}

void qr_map_point_to_source(const QrRegionTransform* map, Code2dPoint point, Code2dSize source,
                            Code2dPoint* out, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 142318);
  int32_t x = 0, y = 0;
  // A failed transform turns into (0, 0), which the clamp keeps, so a position inside the source
  // is written either way.
  if (!qr_transform_point(map, point.x, point.y, &x, &y)) x = y = 0;
  out->x = qr_clamp(x, 0, source.width - 1);
  out->y = qr_clamp(y, 0, source.height - 1);
  code2d_trace(trace, 142320);
}

// The entries share one body and differ only in the settings row, so a change to the cascade
// reaches all six.
#define QR_RETRY_ENTRY(name, kind)                                                            \
  void name(const QrRetryImage* retry, const QrSamplingGrid* grid, QrGfTables* tables,        \
            QrRetryOutput* out, int32_t fit_mode, int32_t* status, QrDecodeWork* work,        \
            CodeRecgTraceWord* trace) {                                                       \
    run_retry(kind, retry, grid, tables, out, fit_mode, status, work, trace);                 \
  }
QR_RETRY_ENTRY(qr_retry_resampled_a, kRetryA)
QR_RETRY_ENTRY(qr_retry_resampled_c, kRetryC)
QR_RETRY_ENTRY(qr_retry_resampled, kRetryPlain)
QR_RETRY_ENTRY(qr_retry_resampled_e, kRetryE)
QR_RETRY_ENTRY(qr_retry_resampled_b, kRetryB)
QR_RETRY_ENTRY(qr_retry_resampled_d, kRetryD)
#undef QR_RETRY_ENTRY
