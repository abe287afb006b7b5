// QR grid stage of procedure 2: from the four corners of a QR symbol to its
// module-centre grid (through the finder and alignment patterns), the
// sampled and decoded symbol and the function-pattern agreement map.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "grading/analysis/symverify_fit.h"
#include "grading/analysis/symverify_region.h"
#include "grading/analysis/symverify_round.h"
#include "grading/qr/symverify_qr_patterns.h"
#include "grading/qr/symverify_qr_read.h"
#include "grading/qr/symverify_qr_sample.h"
#include "grading/qr/symverify_qr_stage.h"
#include "support/zrk_status.h"

namespace {

constexpr float kEps = 1.1920929e-7f;
constexpr double kDenEps = 1.1920928955078125e-7;
constexpr double kDenScale = 8388608.0;
constexpr int32_t kMaxAligns = 6;

// Alignment coordinates a, b, c (modules) of versions 7 .. 10; versions
// 2 .. 6 have their single pattern at b = 4 V + 10.
const int32_t kAlignSeven[4][3] = {{6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50}};

// Module (x, y) of each alignment pattern, in list order.
int32_t align_modules(int32_t version, int32_t xs[kMaxAligns], int32_t ys[kMaxAligns]) {
  if (version < 2) return 0;
  if (version < 7) {
    xs[0] = ys[0] = 4 * version + 10;
    return 1;
  }
  const int32_t* t = kAlignSeven[version - 7];
  const int32_t a = t[0], b = t[1], c = t[2];
  const int32_t px[kMaxAligns] = {b, a, b, c, b, c}, py[kMaxAligns] = {a, b, b, b, c, c};
  for (int32_t i = 0; i < kMaxAligns; ++i) {
    xs[i] = px[i];
    ys[i] = py[i];
  }
  return kMaxAligns;
}

// Reference-frame point to the image; a vanishing denominator scales the
// numerators instead of dividing.
template <typename T>
void map_point(const float h[9], T x, T y, T* ox, T* oy) {
  const T nx = (T)h[0] * x + (T)h[1] * y + (T)h[2];
  const T ny = (T)h[3] * x + (T)h[4] * y + (T)h[5];
  const T d = (T)h[6] * x + (T)h[7] * y + (T)1;
  if (d > (T)-kDenEps && d < (T)kDenEps) {
    const T s = d < 0 ? (T)-kDenScale : (T)kDenScale;
    *ox = nx * s;
    *oy = ny * s;
  } else {
    *ox = nx / d;
    *oy = ny / d;
  }
}

ZRK_POINT_F map_f(const float h[9], ZRK_POINT_F p) {
  ZRK_POINT_F q;
  map_point<float>(h, p.x, p.y, &q.x, &q.y);
  return q;
}

float dist(ZRK_POINT_F a, ZRK_POINT_F b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return sqrtf(dx * dx + dy * dy);
}

float dist_i(ZRK_POINT a, ZRK_POINT b) {
  // 64-bit: corners at the ends of the i32 range must not overflow.
  const float dx = (float)((int64_t)a.x - b.x), dy = (float)((int64_t)a.y - b.y);
  return sqrtf(dx * dx + dy * dy);
}

// Squares of side 2 half + 1 around cell (row, col) of the reference image.
void fill_square(uint8_t* ref, int32_t side, int32_t row, int32_t col, int32_t half, uint8_t v) {
  for (int32_t r = row - half; r <= row + half; ++r)
    for (int32_t c = col - half; c <= col + half; ++c)
      if (r >= 0 && c >= 0 && r < side && c < side) ref[(ptrdiff_t)r * side + c] = v;
}

// Nominal function patterns on the (N + 8)^2 grid: 1 dark, 0 elsewhere.
void reference_patterns(uint8_t* ref, int32_t n, int32_t version) {
  const int32_t side = n + 8;
  memset(ref, 0, (size_t)side * side);
  for (int32_t i = 0; i < n; i += 2) {
    ref[(ptrdiff_t)(6 + 4) * side + (i + 4)] = 1;
    ref[(ptrdiff_t)(i + 4) * side + (6 + 4)] = 1;
  }
  const int32_t finder[3][2] = {{3, 3}, {3, n - 4}, {n - 4, 3}};
  for (const auto& f : finder) {
    fill_square(ref, side, f[0] + 4, f[1] + 4, 3, 1);
    fill_square(ref, side, f[0] + 4, f[1] + 4, 2, 0);
    fill_square(ref, side, f[0] + 4, f[1] + 4, 1, 1);
  }
  int32_t xs[kMaxAligns], ys[kMaxAligns];
  const int32_t count = align_modules(version, xs, ys);
  for (int32_t i = 0; i < count; ++i) {
    fill_square(ref, side, ys[i] + 4, xs[i] + 4, 2, 1);
    fill_square(ref, side, ys[i] + 4, xs[i] + 4, 1, 0);
    fill_square(ref, side, ys[i] + 4, xs[i] + 4, 0, 1);
  }
}

struct PatternLists {
  ZRK_POINT_F finders[3];
  int32_t finder_flags[3];
  ZRK_POINT_F aligns[kMaxAligns];
  int32_t align_flags[kMaxAligns];

  ZRKSYMBOLVERIFY_QR_PATTERN_SET set(int32_t align_count) {
    return ZRKSYMBOLVERIFY_QR_PATTERN_SET{finders, finder_flags, 3, aligns, align_flags, align_count};
  }
};

}  // namespace

extern "C" int32_t symverify_qr_grid_stage(const uint8_t* grey, int32_t grey_pitch, uint8_t* binary,
                                           int32_t binary_pitch, ZRK_SIZE size, uint8_t* valid,
                                           int32_t* codeword_map, ZRKSYMBOLVERIFY_QR_GRID* grid,
                                           const ZRKSYMBOLVERIFY_QR_SYMBOL* symbol, void* work,
                                           void* passthrough) {
  (void)passthrough;  // only the refit of the blob check would use it
  if (!grey || !binary || !valid || !codeword_map || !grid || !grid->grid || !grid->agreement ||
      !grid->block_orders || !grid->block_storage || !symbol || !work)
    return ZRK_ERR_NULL;
  ZRKSYMBOLVERIFY_QR_STAGE_WORK w;
  uint64_t total = 0;
  const int32_t st = symverify_qr_stage_layout(size, &w, work, &total);
  if (st != ZRK_OK) return st;
  const int32_t n = symbol->n, version = symbol->version;
  // The driver's buffers and the work blocks are sized for versions 1 .. 10
  // and for a region holding at least the grid's cells.
  if (version < 1 || version > ZRKSYMBOLVERIFY_QR_MAX_VERSION || n != 4 * version + 17)
    return ZRK_ERR_PARAM;
  if ((int64_t)size.width * size.height < (int64_t)(n + 8) * (n + 8)) return ZRK_ERR_PLANE_SIZE;
  if (grey_pitch < size.width || binary_pitch < size.width) return ZRK_ERR_PLANE_PITCH;
  const int32_t width = size.width, height = size.height;
  const int32_t side = n + 8;

  // Module sizes across and down.
  const ZRK_POINT* p = symbol->corners;
  const float mx = (dist_i(p[0], p[3]) + dist_i(p[1], p[2])) / (2.0f * n + kEps);
  const float my = (dist_i(p[0], p[1]) + dist_i(p[2], p[3])) / (2.0f * n + kEps);
  const float module = (mx + my) * 0.5f;

  // Initial transform from the corners: reference frame of 9 pixels a module.
  const float l = 9.0f * n - 1.0f;
  const ZRK_POINT_F ref_corners[4] = {{0, 0}, {0, l}, {l, l}, {l, 0}};
  ZRK_POINT_F img_corners[4];
  for (int32_t i = 0; i < 4; ++i) img_corners[i] = ZRK_POINT_F{(float)p[i].x, (float)p[i].y};
  void* fit_work = w.entry[ZRKSYMBOLVERIFY_QRW_FIT_WORK];
  float h0[9] = {}, h1[9] = {};
  symverify_fit_homography(ref_corners, img_corners, 4, h0, fit_work);

  // Expected pattern centres.
  const float far = 9.0f * (n - 3.5f);
  const ZRK_POINT_F ref_finders[3] = {{31.5f, 31.5f}, {31.5f, far}, {far, 31.5f}};
  int32_t ax[kMaxAligns], ay[kMaxAligns];
  const int32_t align_count = align_modules(version, ax, ay);
  ZRK_POINT_F ref_aligns[kMaxAligns];
  for (int32_t i = 0; i < align_count; ++i)
    ref_aligns[i] = ZRK_POINT_F{9.0f * (ax[i] + 0.5f), 9.0f * (ay[i] + 0.5f)};
  const int32_t status = version >= 2 ? 2 : 0;
  PatternLists expected{}, found{};
  for (int32_t i = 0; i < 3; ++i) {
    expected.finders[i] = map_f(h0, ref_finders[i]);
    expected.finder_flags[i] = status;
  }
  for (int32_t i = 0; i < align_count; ++i) {
    expected.aligns[i] = map_f(h0, ref_aligns[i]);
    expected.align_flags[i] = status;
  }
  ZRKSYMBOLVERIFY_QR_PATTERN_SET exp_set = expected.set(align_count);
  ZRKSYMBOLVERIFY_QR_PATTERN_SET found_set = found.set(align_count);

  // Binarised region: dark pixels 0, light 255 whatever the polarity.
  const int32_t polarity = symbol->polarity > 0 ? 1 : 0;
  const int32_t s = std::min(std::max(symverify_rnd(3.0 * (mx + my)), 1), 93);
  symverify_binarise_region(grey, grey_pitch, binary, binary_pitch, size,
                            ZRK_SIZE{std::min(s, width), std::min(s, height)}, polarity, 0, 255,
                            w.entry[ZRKSYMBOLVERIFY_QRW_SCRATCH_A]);

  const float search_module = std::max(mx, my);
  int32_t verified[3] = {0, 0, 0};
  symverify_qr_find_finders(binary, size, symbol, search_module, &exp_set, &found_set, &w);
  symverify_qr_check_patterns(binary, binary_pitch, size, symbol, search_module, &exp_set, &found_set, verified,
                              &w);

  // Pairs for the refit: found finders, a completed fourth corner where the
  // symbol has too few other points, found alignments, else the corners.
  ZRK_POINT_F ref_pts[ZRKSYMBOLVERIFY_QR_PAIRS], img_pts[ZRKSYMBOLVERIFY_QR_PAIRS];
  int32_t pairs = 0;
  for (int32_t i = 0; i < 3; ++i)
    if (found.finder_flags[i] == 1) {
      ref_pts[pairs] = ref_finders[i];
      img_pts[pairs++] = found.finders[i];
    }
  auto add_fourth = [&]() {
    ref_pts[pairs] = ZRK_POINT_F{far, far};
    img_pts[pairs++] = ZRK_POINT_F{found.finders[1].x + found.finders[2].x - found.finders[0].x,
                                   found.finders[1].y + found.finders[2].y - found.finders[0].y};
  };
  if (version == 1 && pairs == 3) add_fourth();
  for (int32_t i = 0; i < align_count; ++i)
    if (found.align_flags[i] == 1) {
      ref_pts[pairs] = ref_aligns[i];
      img_pts[pairs++] = found.aligns[i];
    }
  if (version >= 2 && version <= 6 && pairs == 3) add_fourth();
  if (pairs < 4)
    for (int32_t i = 0; i < 4; ++i) {
      ref_pts[pairs] = ref_corners[i];
      img_pts[pairs++] = img_corners[i];
    }
  symverify_fit_homography(ref_pts, img_pts, pairs, h1, fit_work);

  // The refit wins unless a pattern moved implausibly far from where the
  // corners put it.
  float deviation = 0.0f;
  for (int32_t i = 0; i < 3; ++i)
    if (expected.finder_flags[i] > 0 && found.finder_flags[i] > 0)
      deviation = std::max(deviation, dist(expected.finders[i], found.finders[i]));
  for (int32_t i = 0; i < align_count; ++i)
    if (expected.align_flags[i] > 0 && found.align_flags[i] > 0)
      deviation = std::max(deviation, dist(expected.aligns[i], found.aligns[i]));
  const float* h = deviation <= 0.3f * n * module ? h1 : h0;

  // Module centres with the 4-module margin; points off the image are (0, 0).
  ZRK_POINT_F* g = grid->grid;
  for (int32_t i = 0; i < side; ++i)
    for (int32_t j = 0; j < side; ++j) {
      double x = 0, y = 0;
      map_point<double>(h, 9.0 * j + 4.5 - 36.0, 9.0 * i + 4.5 - 36.0, &x, &y);
      const bool inside = x >= (double)kEps && x <= width - 1.0 && y >= (double)kEps && y <= height - 1.0;
      g[(ptrdiff_t)i * side + j] = inside ? ZRK_POINT_F{(float)x, (float)y} : ZRK_POINT_F{0.0f, 0.0f};
    }
  const int32_t lo = 3, hi = n + 3;
  const int32_t corner_cells[4][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t r = corner_cells[k][0], c = corner_cells[k][1];
    const ZRK_POINT_F a = g[(ptrdiff_t)r * side + c], b = g[(ptrdiff_t)r * side + c + 1];
    const ZRK_POINT_F d = g[(ptrdiff_t)(r + 1) * side + c], e = g[(ptrdiff_t)(r + 1) * side + c + 1];
    grid->corners[k] = ZRK_POINT_F{(a.x + b.x + d.x + e.x) * 0.25f, (a.y + b.y + d.y + e.y) * 0.25f};
  }

  auto* modules = reinterpret_cast<int32_t*>(w.entry[ZRKSYMBOLVERIFY_QRW_MODULES]);
  uint8_t* samples = w.entry[ZRKSYMBOLVERIFY_QRW_SAMPLES];
  symverify_qr_sample_modules(binary, binary_pitch, size, polarity, modules, samples, g, valid, n);
  symverify_qr_read_symbol(modules, grid, codeword_map, symbol, &w);

  float homography[9] = {};
  uint32_t refit = 0;
  symverify_module_blob_check(binary, binary_pitch, size, version, n, module, ref_pts, img_pts, pairs,
                              homography, g, grid->corners, verified, &grid->mean_distance, &refit, &w);

  uint8_t* ref = w.entry[ZRKSYMBOLVERIFY_QRW_REFERENCE];
  reference_patterns(ref, n, version);
  for (int32_t i = 0, cells = side * side; i < cells; ++i)
    grid->agreement[i] = (uint8_t)((samples[i] != 0) == (ref[i] != 0));
  return ZRK_OK;
}
