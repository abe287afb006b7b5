/*
 * Fits the function-module mask and the projective cells that map modules to image positions. The
 * four corner modules give a base mapping; from version 2 on, the lattice of alignment positions
 * is walked one anti-diagonal at a time, each position being predicted from the base or from cells
 * of earlier diagonals, searched in the image and used to fit the next cell. The three public
 * builders share this code and differ only in their trace numbers.
 */
#include "codereader/qr/qr_sampling_grid.h"

#include <string.h>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/qr/qr_grid_map.h"

namespace {

// Distance between the last two alignment centres, versions 7 to 40.
constexpr uint8_t kSpacing[34] = {16, 18, 20, 22, 24, 26, 28, 20, 22, 24, 24, 26,
                                  28, 28, 22, 24, 24, 26, 26, 28, 28, 24, 24, 26,
                                  26, 26, 28, 28, 24, 26, 26, 26, 28, 28};


struct Traces {
  uint32_t entry, along, end;
};

void build(const QrGridBuildInput* in, QrSamplingGrid* grid, QrGridBuildWork* work,
           const Traces& tr, CodeRecgTraceWord* trace) {
  code2d_trace(trace, tr.entry);
  if (in == nullptr || grid == nullptr || work == nullptr || grid->cells[0] == nullptr ||
      grid->function_mask == nullptr)
    return;
  int32_t ap[7];
  const int32_t nalign = qr_alignment_positions(in->version, ap);
  if (nalign == 0) return;
  const int32_t dim = 4 * in->version + 17;
  const int32_t ncells = nalign - 1;
  grid->regions = ncells;
  // All six pointers step by ncells, as the decoder's argument check expects them set.
  for (int32_t i = 1; i < 6; ++i) grid->cells[i] = grid->cells[i - 1] + ncells;
  auto cell = [&](int32_t i, int32_t j) -> QrRegionTransform* { return &grid->cells[i][j]; };

  QrRegionTransform base;
  const Code2dPoint corners_q[4] = {{0, 0}, {dim - 1, 0}, {0, dim - 1}, {dim - 1, dim - 1}};
  qr_mapping_from_points(&base, corners_q, in->corner);

  uint32_t* mask = grid->function_mask;
  // A row takes (dim + 31) >> 5 words: version 7 has dim 45, so 2 words a row and 90 in all.
  memset(mask, 0, sizeof(uint32_t) * static_cast<size_t>(((dim + 31) >> 5) * dim));
  // Finder patterns with separators and format modules come first, then the version blocks from
  // version 7 on, then the timing lines between the finders.
  code2d_set_bit_rect(mask, dim, 0, 0, 9, 9);
  code2d_set_bit_rect(mask, dim, 0, dim - 8, 9, 8);
  code2d_set_bit_rect(mask, dim, dim - 8, 0, 8, 9);
  if (in->version > 6) {
    code2d_set_bit_rect(mask, dim, 0, dim - 11, 6, 3);
    code2d_set_bit_rect(mask, dim, dim - 11, 0, 3, 6);
  }
  code2d_set_bit_rect(mask, dim, 9, 6, dim - 17, 1);
  code2d_set_bit_rect(mask, dim, 6, 9, 1, dim - 17);
  code2d_trace(trace, tr.along);

  if (in->version < 2) {
    *cell(0, 0) = base;
  } else {
    Code2dPoint* Q = work->q;
    Code2dPoint* P = work->p;
    const int32_t last = nalign - 1;
    // These three lattice corners use the finder centres at module 3 instead of ap[0] = 6, because
    // their image positions are already known; the walk below skips them.
    Q[0] = {3, 3};
    P[0] = in->ul;
    Q[last] = {dim - 4, 3};
    P[last] = in->ur;
    Q[last * nalign] = {3, dim - 4};
    P[last * nalign] = in->dl;
    // k is i + j, so the cells above and to the left are fitted before they are needed. With three
    // positions, k = 1 visits (1,0) and (0,1), k = 2 only (1,1), because (2,0) and (0,2) are
    // finder centres, and k = 4 ends at (2,2).
    for (int32_t k = 1; k <= 2 * nalign - 2; ++k) {
      const int32_t jmax = (k < last ? k : last) - (k == last ? 1 : 0);
      const int32_t jmin = (k - last > 0 ? k - last : 0) + (k == last ? 1 : 0);
      for (int32_t j = jmin; j <= jmax; ++j) {
        const int32_t i = jmax - (j - jmin);
        const int32_t u = ap[j], v = ap[i];
        Q[i * nalign + j] = {u, v};
        code2d_set_bit_rect(mask, dim, u - 2, v - 2, 5, 5);
        const QrRegionTransform* guide = &base;
        if (i > 1 && j > 1) {
          // Median of three neighbouring cells' predictions, per coordinate.
          Code2dPoint m[3];
          qr_map_and_divide({u, v}, &m[0], cell(i - 2, j - 1), 0, nullptr);
          qr_map_and_divide({u, v}, &m[1], cell(i - 2, j - 2), 0, nullptr);
          qr_map_and_divide({u, v}, &m[2], cell(i - 1, j - 2), 0, nullptr);
          // Three exchanges sort the predictions, so m[1] is the middle one and a single stray
          // cell cannot pull it away.
          code2d_sort_pair(&m[0], &m[1]);
          code2d_sort_pair(&m[1], &m[2]);
          code2d_sort_pair(&m[0], &m[1]);
          const Code2dPoint q4[4] = {Q[(i - 1) * nalign + j - 1], Q[(i - 1) * nalign + j],
                                     Q[i * nalign + j - 1], Q[i * nalign + j]};
          const Code2dPoint p4[4] = {P[(i - 1) * nalign + j - 1], P[(i - 1) * nalign + j],
                                     P[i * nalign + j - 1], m[1]};
          // Provisional cell with the predicted point as its fourth corner; it guides the search
          // and is fitted again below with the stored position.
          qr_mapping_from_points(cell(i - 1, j - 1), q4, p4);
          guide = cell(i - 1, j - 1);
        } else if (i > 1 && j > 0) {
          guide = cell(i - 2, j - 1);
        } else if (i > 0 && j > 1) {
          guide = cell(i - 1, j - 2);
        }
        int32_t found = -1;
        Code2dPoint at;
        qr_find_alignment_pattern(&in->plane, {u, v}, 2, guide, &at, nullptr, &work->align,
                                  &found, nullptr);
        P[i * nalign + j] = at;
        const int32_t half = dim >> 1;
        // Once a pattern is found at the symbol's middle module, the midpoint of the two diagonal
        // finders replaces it. In version 7, half is 22 and ap is 6, 22, 38.
        if (found >= 0 && (half - u <= 1 && u - half <= 1) && (half - v <= 1 && v - half <= 1))
          P[i * nalign + j] = {(in->ur.x + in->dl.x) >> 1, (in->ur.y + in->dl.y) >> 1};
        if (i > 0 && j > 0) {
          const Code2dPoint q4[4] = {Q[(i - 1) * nalign + j - 1], Q[(i - 1) * nalign + j],
                                     Q[i * nalign + j - 1], Q[i * nalign + j]};
          const Code2dPoint p4[4] = {P[(i - 1) * nalign + j - 1], P[(i - 1) * nalign + j],
                                     P[i * nalign + j - 1], P[i * nalign + j]};
          qr_mapping_from_points(cell(i - 1, j - 1), q4, p4);
        }
      }
    }
  }
  // Version 7 gets the limits 22 and 45: the last cell also takes the modules beyond the last
  // alignment position.
  for (int32_t k = 0; k < ncells - 1; ++k) grid->ends[k] = ap[k + 1];
  grid->ends[ncells - 1] = dim;
  code2d_trace(trace, tr.end);
}

}  // namespace

int32_t qr_alignment_positions(int32_t version, int32_t ap[7]) {
  if (version < 1 || version > 40) return 0;
  const int32_t dim = 4 * version + 17;
  const int32_t nalign = version / 7 + 2;
  ap[0] = 6;
  ap[nalign - 1] = dim - 7;
  // Stepping back from the last position leaves any uneven gap next to 6: version 32 gives 138,
  // 112, 86, 60, 34, so the first gap is 28 and the others 26.
  if (version > 6)
    for (int32_t i = nalign - 2; i >= 1; --i) ap[i] = ap[i + 1] - kSpacing[version - 7];
  return nalign;
}

void qr_build_mapping(const QrGridBuildInput* in, QrSamplingGrid* grid, QrGridBuildWork* work,
                      CodeRecgTraceWord* trace) {
  build(in, grid, work, {137170, 137190, 137256}, trace);
}

void qr_build_mapping_b(const QrGridBuildInput* in, QrSamplingGrid* grid, QrGridBuildWork* work,
                        CodeRecgTraceWord* trace) {
  build(in, grid, work, {137632, 137640, 137720}, trace);
}

void qr_build_mapping_c(const QrGridBuildInput* in, QrSamplingGrid* grid, QrGridBuildWork* work,
                        CodeRecgTraceWord* trace) {
  build(in, grid, work, {138621, 138622, 138637}, trace);
}
