// Locating and resampling of one procedure-1 attempt.
#include "grading/proc1/symverify_proc1_locate.h"

#include <math.h>
#include <string.h>

#include "codereader/dm/dm_sizes.h"
#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_round.h"
#include "grading/analysis/symverify_cells.h"
#include "grading/analysis/symverify_fit.h"
#include "grading/analysis/symverify_region.h"
#include "grading/analysis/symverify_worksize.h"
#include "grading/analysis/symverify_minmax.h"
#include "grading/datamatrix/symverify_module_grid.h"
#include "grading/proc1/symverify_clock_span.h"
#include "grading/proc1/symverify_side_finder.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"

namespace {

using symverify_plan::Carver;

// Turns four sides of a symbol into a perspective transform, then pulls module centres and a
// resampled picture through it. symverify_locate checks its arguments and hands over to
// symverify_locate_run, which does the steps in order: corners, transform, clock-track correction,
// centres, resampling, ideal cells and optional snapping. Later steps read what earlier ones
// stored in the result, so their order matters. The steps also take turns with one shared scratch
// area, so nothing kept there outlives the step that wrote it. Success is reported through the
// result's found field, not through a return value.
constexpr float kEps = 1.1920929e-7f;
constexpr int32_t kK = ZRKSYMBOLVERIFY_CELL_PX;

// Also false for NaN, since both comparisons fail, so callers can use it as the guard before
// converting to an integer.
inline bool finite_in(double v, double lim) { return v > -lim && v < lim; }

// The range is half open: x equal to the width is already outside. A NaN coordinate fails the
// comparisons and counts as outside too.
bool inside(ZRK_POINT_F p, ZRK_SIZE size) {
  return p.x >= 0 && p.y >= 0 && p.x < (float)size.width && p.y < (float)size.height;
}

bool all_inside(const ZRK_POINT_F c[4], ZRK_SIZE size) {
  for (int i = 0; i < 4; ++i)
    if (!inside(c[i], size)) return false;
  return true;
}

// Corner k + 1 = side k meets side k + 1.
struct Snap {
  const uint8_t* img;
  int32_t pitch;
  ZRK_SIZE size;
  int32_t x;
  int32_t y;
  // Offsets are relative to the current x and y, so the same call reads another pixel once a rule
  // has moved the centre. The sums are 64-bit so that a far-off centre cannot overflow before the
  // bounds test.
  bool dark(int32_t dx, int32_t dy) const {
    const int64_t px = (int64_t)x + dx, py = (int64_t)y + dy;
    if (px < 0 || py < 0 || px >= size.width || py >= size.height) return false;
    return img[py * pitch + px] != 0;
  }
  // Counts the light pixels in the 3 x 3 block around the offset, 0 to 9. Zero means a fully dark
  // block; pixels outside the image count as light, so a block crossing the border is never full.
  int32_t z(int32_t cx, int32_t cy) const {
    int32_t n = 0;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) n += dark(cx + dx, cy + dy) ? 0 : 1;
    return n;
  }
};

// Moves the centre up or down only, judging by the diagonal neighbours and by whether the 3 x 3
// block one pixel below or above is full. The rules run in sequence on the updated position. For a
// 3 x 3 dot on rows 10 to 12 with the centre on its top row, rule 5 moves y from 10 to 11; both
// upper diagonals are then dark, so rules 6 and 7 add nothing, and the dark lower diagonals end
// the search at 11.
void rules_5_to_9(Snap& s) {
  if (!s.dark(-1, -1) && !s.dark(1, -1) && s.z(0, 1) == 0) ++s.y;  // 5
  bool skip7 = false;
  if (s.dark(-1, -1)) {  // 6
    if (s.dark(1, -1) || s.z(-1, 0) == 0 || s.z(0, 1) > 0)
      skip7 = true;
    else
      ++s.y;
  }
  if (!skip7 && !s.dark(-1, -1) && s.dark(1, -1) && s.z(1, 0) > 0 && s.z(0, 1) == 0) ++s.y;  // 7
  bool to9 = false;  // 8
  if (!s.dark(-1, 1)) {
    if (s.dark(1, 1) || s.z(0, -1) > 0)
      to9 = true;
    else
      --s.y;
  }
  // The lower-left pixel is read again because rule 8 may just have moved y. The returns here skip
  // rule 9 as well.
  if (!to9 && s.dark(-1, 1)) {
    if (s.dark(1, 1) || s.z(-1, 0) == 0 || s.z(0, -1) > 0) return;
    --s.y;
    if (s.dark(-1, 1)) return;
  }
  if (s.dark(1, 1) && s.z(1, 0) > 0 && s.z(0, -1) == 0) --s.y;  // 9
}

// Steps toward the dark side wherever two opposite neighbours differ, first across, then down. The
// step is 2 when the three pixels beyond the dark neighbour are dark too: with ink on columns 10
// to 18 and x at 10, pixels 12, 13 and 14 are dark, so x becomes 12. Rules 3 and 4 repeat the test
// with single steps, since a move along one axis can change what the other axis sees.
void rules_1_to_4(Snap& s) {
  if (!s.dark(-1, 0) && s.dark(1, 0)) {  // 1
    s.x += s.dark(2, 0) && s.dark(3, 0) && s.dark(4, 0) ? 2 : 1;
  } else if (s.dark(-1, 0) && !s.dark(1, 0)) {
    s.x -= s.dark(-2, 0) && s.dark(-3, 0) && s.dark(-4, 0) ? 2 : 1;
  }
  if (s.dark(0, 1) && !s.dark(0, -1)) {  // 2
    s.y += s.dark(0, 2) && s.dark(0, 3) && s.dark(0, 4) ? 2 : 1;
  } else if (!s.dark(0, 1) && s.dark(0, -1)) {
    s.y -= s.dark(0, -2) && s.dark(0, -3) && s.dark(0, -4) ? 2 : 1;
  }
  if (s.dark(-1, 0) && !s.dark(1, 0))  // 3
    --s.x;
  else if (!s.dark(-1, 0) && s.dark(1, 0))
    ++s.x;
  if (s.dark(0, 1) && !s.dark(0, -1))  // 4
    ++s.y;
  else if (!s.dark(0, 1) && s.dark(0, -1))
    --s.y;
}

// Works on a square plane of s_side pixels and overwrites the centres in place. Centres that are
// not finite or lie beyond a million are left alone, which keeps the rounding within integer
// range.
void snap_all(const uint8_t* plane, int32_t s_side, int32_t n, ZRK_POINT_F* centres) {
  const ZRK_SIZE sz{s_side, s_side};
  for (int32_t i = 0; i < n * n; ++i) {
    if (!finite_in(centres[i].x, 1e6) || !finite_in(centres[i].y, 1e6)) continue;
    const int32_t x = symverify_rnd(centres[i].x), y = symverify_rnd(centres[i].y);
    Snap s{plane, s_side, sz, x, y};
    int32_t ox = x, oy = y;
    if (!s.dark(0, 0)) {
      if (s.dark(0, 1) || s.dark(0, -1) || s.dark(-1, 0) || s.dark(1, 0)) {
        symverify_snap_centre(plane, s_side, sz, x, y, &ox, &oy);
      } else {
        // With only diagonal ink nearby, the first dark diagonal in this order (lower left, lower
        // right, upper left, upper right) becomes the starting point. If there is none, the centre
        // keeps its grid position.
        const int32_t d[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        bool moved = false;
        for (int i2 = 0; i2 < 4 && !moved; ++i2)
          if (s.dark(d[i2][0], d[i2][1])) {
            symverify_snap_centre(plane, s_side, sz, x + d[i2][0], y + d[i2][1], &ox, &oy);
            moved = true;
          }
        if (!moved) continue;
      }
    } else if (s.dark(0, 1) && s.dark(0, -1) && s.dark(-1, 0) && s.dark(1, 0)) {
      // All four direct neighbours are dark, so rules 1 to 4, which need unequal opposite
      // neighbours, would not move anything; the block variant goes straight to rules 5 to 9.
      symverify_snap_centre_block(plane, s_side, sz, &ox, &oy);
    } else {
      symverify_snap_centre(plane, s_side, sz, x, y, &ox, &oy);
    }
    centres[i] = ZRK_POINT_F{(float)ox, (float)oy};
  }
}

}  // namespace

extern "C" {

// The index is range checked before the table lookup, and a null entry also gives 0, which
// symverify_locate_run treats as not found.
int32_t symverify_square_modules(int32_t i) {
  const DmSymbolSize* s = i >= 1 && i <= 24 ? dm_symbol_size(i) : nullptr;
  return s != nullptr ? s->rows : 0;
}

// Stores the line as a x + b y + c = 0. Ends that round to the same x give a vertical line through
// their mean x, which avoids a huge slope. Otherwise b is -1 and a is the slope: (10, 20) and (12,
// 24) give a = 2, c = 0.
void symverify_side_line(ZRK_POINT_F p, ZRK_POINT_F q, ZRKSYMBOLVERIFY_LINE* line) {
  if (symverify_rnd(p.x) == symverify_rnd(q.x)) {
    *line = ZRKSYMBOLVERIFY_LINE{1.0f, 0.0f, -(p.x + q.x) / 2};
    return;
  }
  const float m = (p.y - q.y) / ((p.x - q.x) + kEps);
  *line = ZRKSYMBOLVERIFY_LINE{m, -1.0f, p.y - m * p.x};
}

// Side k runs from corner k to corner k + 1, so this numbering returns the corners in their input
// order; the last round wraps and makes corner 0 from sides 3 and 0.
void symverify_corners_from_lines(const ZRKSYMBOLVERIFY_LINE l[4], ZRK_POINT_F c[4]) {
  for (int k = 0; k < 4; ++k) {
    const ZRKSYMBOLVERIFY_LINE& m = l[(k + 1) % 4];
    const float p[3] = {l[k].a, l[k].b, l[k].c}, q[3] = {m.a, m.b, m.c};
    c[(k + 1) % 4] = symverify_cross_lines(p, q);
  }
}

void symverify_push_side_line(const uint8_t* binary, int32_t pitch, ZRK_SIZE size, ZRK_POINT_F p,
                              ZRK_POINT_F q, ZRKSYMBOLVERIFY_LINE* line) {
  const float a = line->a, b = line->b;
  const float norm = sqrtf(a * a + b * b) + kEps;
  float nx = a / norm, ny = b / norm;
  // Turns the normal outward, which relies on the corner order top-left, bottom-left,
  // bottom-right, top-right. For the left side from (0, 0) to (0, 10) with normal (1, 0) the
  // expression is 10, so the normal flips to (-1, 0). The opposite winding would push the sides
  // inward.
  if ((p.x - q.x) * ny - (p.y - q.y) * nx > 0) {
    nx = -nx;
    ny = -ny;
  }
  // Steep lines are walked row by row and flat ones column by column, so the division below is by
  // the larger coefficient and each step gives one sample.
  const bool along_y = fabsf(a) > fabsf(b);
  const double lo_f = along_y ? fmin(p.y, q.y) : fmin(p.x, q.x);
  const double hi_f = along_y ? fmax(p.y, q.y) : fmax(p.x, q.x);
  if (!finite_in(lo_f, 1e9) || !finite_in(hi_f, 1e9)) return;
  const int32_t lo = symverify_rnd(lo_f), hi = symverify_rnd(hi_f);
  const int32_t walk_dim = along_y ? size.height : size.width;
  const int32_t other_dim = along_y ? size.width : size.height;
  // A side whose extent leaves the image along the walk is left unmoved.
  if (lo < 0 || hi > walk_dim - 1) return;
  float kept_c = line->c;
  for (int32_t d = 1; d <= 4; ++d) {
    // Constant term of the parallel line through p shifted d pixels along the normal; a and b stay
    // the same.
    const float cd = -(a * (p.x + d * nx) + b * (p.y + d * ny));
    int32_t hits = 0;
    for (int32_t t = lo; t < hi; ++t) {
      const double o = along_y ? -(b * t + cd) / (a + kEps) : -(a * t + cd) / (b + kEps);
      if (!finite_in(o, 1e9)) continue;
      const int32_t oi = symverify_rnd(o);
      if (oi <= 0 || oi >= other_dim) continue;
      const int64_t x = along_y ? oi : t, y = along_y ? t : oi;
      if (binary[y * pitch + x] != 0) ++hits;
    }
    // The + 1 keeps the divisor above zero when both ends round to the same value. With lo 10 and
    // hi 109 the divisor is 100, so 19 hits stop the search and 20 let it go on. The line then
    // takes the last shift that still had enough ink, or its original place if the first shift
    // already failed.
    if ((float)hits / (float)(hi - lo + 1) < 0.2f) {
      line->c = kept_c;
      return;
    }
    kept_c = cd;
  }
  // Ink at every move: no edge found, the line stays.
}

// Rules 1 to 4 come first because rules 5 to 9 read the diagonals around the position they leave
// behind.
void symverify_snap_centre(const uint8_t* image, int32_t pitch, ZRK_SIZE size, int32_t x, int32_t y,
                           int32_t* out_x, int32_t* out_y) {
  Snap s{image, pitch, size, x, y};
  rules_1_to_4(s);
  rules_5_to_9(s);
  *out_x = s.x;
  *out_y = s.y;
}

void symverify_snap_centre_block(const uint8_t* image, int32_t pitch, ZRK_SIZE size, int32_t* x,
                                 int32_t* y) {
  Snap s{image, pitch, size, *x, *y};
  rules_5_to_9(s);
  *x = s.x;
  *y = s.y;
}

// dst needs k times the cell rows, each with room for k times the cell columns.
void symverify_expand_cells(const uint8_t* cells, int32_t cell_pitch, ZRK_SIZE cells_size,
                            uint8_t* dst, int32_t dst_pitch, int32_t k) {
  for (int32_t r = 0; r < cells_size.height; ++r)
    for (int32_t y = 0; y < k; ++y) {
      uint8_t* row = dst + ((ptrdiff_t)r * k + y) * dst_pitch;
      for (int32_t c = 0; c < cells_size.width; ++c)
        memset(row + (ptrdiff_t)c * k, cells[(ptrdiff_t)r * cell_pitch + c], (size_t)k);
    }
}

// Works pixel by pixel, so src and dst may be the same plane with the same pitch, as
// symverify_ideal_cells uses it.
void symverify_binary_to_unit(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                              ZRK_SIZE size) {
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x)
      dst[(ptrdiff_t)y * dst_pitch + x] = src[(ptrdiff_t)y * src_pitch + x] > 0 ? 1 : 0;
}

int32_t symverify_ideal_cells(ZRKSYMBOLVERIFY_LOCATE_RESULT* r, int32_t n, int32_t global,
                              void* work, uint64_t work_size) {
  if (r == nullptr || r->resampled == nullptr || r->mask == nullptr || r->ideal == nullptr ||
      work == nullptr || n < 1 || n > ZRKSYMBOLVERIFY_MAX_MODULES)
    return 0;
  // The cell grid includes the quiet-zone ring: 10 modules give 12 cells a side and an image of
  // 108 pixels.
  const int32_t m = n + 2, s_side = kK * m;
  Carver carve(work);
  float* values = carve.take<float>(sizeof(float) * (uint64_t)m * m);
  uint8_t* valid = carve.take((uint64_t)m * m);
  uint8_t* classes = carve.take((uint64_t)m * m);
  const ZRK_SIZE cells{m, m};
  uint64_t lm = 0;
  zrkprepro_local_mean_threshold_f32_mem_size(cells, &lm);
  void* lm_work = carve.take(lm);
  // Checked before the carved blocks are used and before the ideal image is written.
  if (carve.used() > work_size) return 0;
  float mid = 0, step = 0;
  const ZRKSYMBOLVERIFY_CELL_GRID cg{n, kK, 1};
  symverify_proc12_helper_a(r->resampled, s_side, r->mask, s_side, values, valid, &mid, &step, &cg);
  memset(classes, 0, (size_t)m * m);
  // In this branch a cell not marked valid becomes light, whatever its mean.
  if (global) {
    // Dark (255) at or below the middle of the cell means' range.
    for (int32_t i = 0; i < m * m; ++i) classes[i] = valid[i] && values[i] <= mid ? 255 : 0;
  } else {
    // Dark (255) where the mean is at most the mean of the 6 x 6 cells around it.
    zrkprepro_local_mean_threshold_f32(values, m, classes, m, cells, ZRK_SIZE{6, 6}, 0.0f, 1,
                                       lm_work);
  }
  // Expanding 0 / 255 classes and then reducing them in place leaves the 0 / 1 image that the
  // result promises.
  symverify_expand_cells(classes, m, ZRK_SIZE{m, m}, r->ideal, s_side, kK);
  symverify_binary_to_unit(r->ideal, s_side, r->ideal, s_side, ZRK_SIZE{s_side, s_side});
  return 1;
}

int32_t symverify_locate(const uint8_t* grey, int32_t grey_pitch, const uint8_t* binary,
                         int32_t binary_pitch, const uint8_t* source, int32_t source_pitch,
                         ZRK_SIZE size, const float* corners, ZRKSYMBOLVERIFY_LOCATE_RESULT* result,
                         const ZRKSYMBOLVERIFY_LOCATE_OPTIONS* options, void* scratch) {
  // A null source is not rejected here: symverify_locate_run returns with found at 0, and this
  // call still returns 0.
  if (grey == nullptr || binary == nullptr || result == nullptr || corners == nullptr ||
      options == nullptr || scratch == nullptr)
    return ZRKSYMBOLVERIFY_LOCATE_NULL;
  if (grey_pitch < size.width || binary_pitch < size.width) return ZRKSYMBOLVERIFY_LOCATE_PITCH;
  symverify_locate_run(grey, grey_pitch, binary, binary_pitch, source, source_pitch, size, corners,
                       result, options, scratch);
  return 0;
}

void symverify_locate_run(const uint8_t* grey, int32_t grey_pitch, const uint8_t* binary,
                          int32_t binary_pitch, const uint8_t* source, int32_t source_pitch,
                          ZRK_SIZE size, const float* corners, ZRKSYMBOLVERIFY_LOCATE_RESULT* r,
                          const ZRKSYMBOLVERIFY_LOCATE_OPTIONS* o, void* scratch) {
  // Cleared first so that every early return below reads as not found.
  r->found = 0;
  const int32_t n = symverify_square_modules(o->size_index);
  const int32_t w = size.width, h = size.height;
  // The resampled planes are sized for at most 26 modules.
  if (n < 1 || n > ZRKSYMBOLVERIFY_MAX_MODULES || w < 1 || h < 1 || source == nullptr ||
      r->centres == nullptr || r->resampled == nullptr || r->mask == nullptr ||
      r->ideal == nullptr || r->resampled_centres == nullptr)
    return;
  void* slots[13];
  uint64_t total = 0;
  symverify_locate_layout(slots, size, scratch, &total);
  uint8_t* shared = (uint8_t*)slots[4];
  // The shared area is everything from slot 4 to the end of the work block; each user below is
  // given or checked against this size.
  const uint64_t shared_size = total - (uint64_t)(shared - (uint8_t*)scratch);

  ZRK_POINT_F c[4];
  if (o->edge_mode == 1) {
    const ZRKSYMBOLVERIFY_SIDE_OPTIONS so{n, o->side, o->size_flag, o->angle};
    float f[8];
    if (!symverify_side_finder(grey, grey_pitch, binary, binary_pitch, size, &so,
                               (int16_t*)slots[0], (int16_t*)slots[1], (int16_t*)slots[2],
                               (int8_t*)slots[3], f, shared, shared_size))
      return;
    for (int i = 0; i < 4; ++i) c[i] = ZRK_POINT_F{f[2 * i], f[2 * i + 1]};
    // The side finder has no fallback: one corner outside the region ends the attempt. The other
    // branch falls back to the caller's corners instead.
    if (!all_inside(c, size)) return;
  } else {
    ZRK_POINT_F in[4];
    for (int i = 0; i < 4; ++i) in[i] = ZRK_POINT_F{corners[2 * i], corners[2 * i + 1]};
    ZRKSYMBOLVERIFY_LINE l[4];
    for (int k = 0; k < 4; ++k) symverify_side_line(in[k], in[(k + 1) % 4], &l[k]);
    symverify_corners_from_lines(l, c);
    if (!all_inside(c, size)) {
      for (int i = 0; i < 4; ++i) c[i] = in[i];
    } else {
      ZRK_POINT_F before[4];
      // All four sides are pushed from the same set of corners, so moving one side does not affect
      // the walk along the next.
      for (int i = 0; i < 4; ++i) before[i] = c[i];
      for (int k = 0; k < 4; ++k)
        symverify_push_side_line(binary, binary_pitch, size, before[k], before[(k + 1) % 4], &l[k]);
      symverify_corners_from_lines(l, c);
      if (!all_inside(c, size))
        for (int i = 0; i < 4; ++i) c[i] = in[i];
    }
  }

  // Grid units (9 pixels a module) to region coordinates.
  const float e = (float)(kK * n - 1);
  const ZRK_POINT_F grid[4] = {{0, 0}, {0, e}, {e, e}, {e, 0}};
  float hm[9];
  uint64_t fit_size = 0;
  symverify_fit_mem_size(4, &fit_size);
  if (fit_size > shared_size || !symverify_fit_homography(grid, c, 4, hm, shared)) return;
  // Applies the fitted matrix with its last element taken as 1 and divides by the perspective
  // term.
  auto map = [&](float u, float v, float* X, float* Y) {
    const float d = hm[6] * u + hm[7] * v + 1.0f;
    *X = (hm[0] * u + hm[1] * v + hm[2]) / d;
    *Y = (hm[3] * u + hm[4] * v + hm[5]) / d;
  };
  // The sides lie on the edge of grown (or thinned) ink: the clock tracks'
  // run centres place the grid, else the pitch is off and cells near the far
  // sides slide into their neighbours.
  float su[2], sv[2];
  if (symverify_clock_span(source, source_pitch, size, n, hm, su, sv) != 0) {
    const ZRK_POINT_F inner[4] = {{su[0], sv[0]}, {su[0], sv[1]}, {su[1], sv[1]}, {su[1], sv[0]}};
    ZRK_POINT_F moved[4];
    float most = 0;
    for (int i = 0; i < 4; ++i) {
      map(inner[i].x, inner[i].y, &moved[i].x, &moved[i].y);
      most = fmaxf(most, hypotf(moved[i].x - c[i].x, moved[i].y - c[i].y));
    }
    // Within half a pixel the outline stands: the sides are found no closer.
    float refit[9];
    // The refit goes into its own array, so a failed fit leaves the first transform intact. fmaxf
    // passes over NaN, so it is all_inside that rejects a corner that is not a number.
    if (most >= 0.5f && all_inside(moved, size) &&
        symverify_fit_homography(grid, moved, 4, refit, shared)) {
      for (int i = 0; i < 9; ++i) hm[i] = refit[i];
      // The corners move with the transform so that the reported outline matches the grid.
      for (int i = 0; i < 4; ++i) c[i] = moved[i];
    }
  }
  // From here on nothing returns early; a failed ideal image or skipped snapping still counts as
  // found.
  r->found = 1;
  for (int32_t row = 0; row < n; ++row)
    for (int32_t col = 0; col < n; ++col) {
      // Pixel 4 is the middle of the 9 pixels 0 to 8. Column 0 gives u = 4 and, past the 9-pixel
      // ring, x = 13 in the resampled image, the middle of pixels 9 to 17.
      const float u = (float)(kK * col + 4), v = (float)(kK * row + 4);
      ZRK_POINT_F& g = r->centres[row * n + col];
      map(u, v, &g.x, &g.y);
      r->resampled_centres[row * n + col] = ZRK_POINT_F{u + kK, v + kK};
    }

  const int32_t s_side = kK * (n + 2);
  memset(r->resampled, 0, (size_t)s_side * s_side);
  memset(r->mask, 0, (size_t)s_side * s_side);
  for (int32_t y = 0; y < s_side; ++y)
    for (int32_t x = 0; x < s_side; ++x) {
      float X = 0, Y = 0;
      // Each target pixel is mapped back into the region, so no holes appear. Subtracting one
      // module makes the ring map to positions just outside the symbol.
      map((float)(x - kK), (float)(y - kK), &X, &Y);
      // The upper limits leave room for the right and lower neighbours that the blend reads. The
      // negated form also drops NaN coordinates; skipped pixels keep grey 0 and mask 0.
      if (!(X >= 0 && Y >= 0 && X < (float)(w - 1) && Y < (float)(h - 1))) continue;
      const int32_t x0 = (int32_t)floorf(X), y0 = (int32_t)floorf(Y);
      if (x0 < 0 || y0 < 0 || x0 >= w - 1 || y0 >= h - 1) continue;
      const float fx = X - x0, fy = Y - y0;
      const uint8_t* p = source + (ptrdiff_t)y0 * source_pitch + x0;
      // The four-weight blend in nested form: a flat patch stays exact.
      const float top = p[0] + fx * (float)(p[1] - p[0]);
      const float bottom = p[source_pitch] + fx * (float)(p[source_pitch + 1] - p[source_pitch]);
      const float v = top + fy * (bottom - top);
      r->resampled[y * s_side + x] = (uint8_t)(int32_t)v;
      r->mask[y * s_side + x] = 1;
    }
  r->pitch = r->width = r->height = s_side;

  // Ideal module image from the cell means.
  if (!symverify_ideal_cells(r, n, 0, shared, shared_size)) memset(r->ideal, 0, (size_t)s_side * s_side);

  if (o->standard2 == 1) {
    // Window of about six modules, measured in region pixels: a side of 200 with 20 modules gives
    // 60.
    int32_t k = symverify_rnd(6.0 * o->side / (n + 1.1920929e-7));
    if (k < 1) k = 1;
    // The window must also fit the resampled plane it filters.
    int32_t kx = k < w ? k : w, ky = k < h ? k : h;
    if (kx > s_side) kx = s_side;
    if (ky > s_side) ky = s_side;
    const ZRK_SIZE ss{s_side, s_side};
    uint64_t mm = 0;
    symverify_minmax_buf_size(ss, ZRK_SIZE{kx, ky}, &mm);
    const uint64_t need = symverify_plan::r128((uint64_t)s_side * s_side) + (mm > 6144 ? mm : 6144);
    // When the scratch is too small, snapping is skipped and the centres stay on the regular grid.
    if (need <= shared_size) {
      uint8_t* plane = (uint8_t*)slots[10];
      symverify_binarise_region(r->resampled, s_side, plane, s_side, ss, ZRK_SIZE{kx, ky}, 0, 1, 1,
                                shared);
      for (int32_t i = 0; i < s_side * s_side; ++i) plane[i] = plane[i] != 0 ? 255 : 0;
      // Only the resampled centres are snapped; the region centres keep the positions from the
      // transform.
      snap_all(plane, s_side, n, r->resampled_centres);
    }
  }

  for (int i = 0; i < 4; ++i) r->corners[i] = c[i];
  // Outer edges of the module area, half a pixel beyond its outermost pixel centres. With 10
  // modules the pixels run from 9 to 98, so the edges are 8.5 and 98.5, exactly 90 pixels apart.
  const float lo = 8.5f, hi = (float)(kK * (n + 1)) - 0.5f;
  r->resampled_corners[0] = ZRK_POINT_F{lo, lo};
  r->resampled_corners[1] = ZRK_POINT_F{lo, hi};
  r->resampled_corners[2] = ZRK_POINT_F{hi, hi};
  r->resampled_corners[3] = ZRK_POINT_F{hi, lo};
}

}  // extern "C"
