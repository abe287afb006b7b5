/*
 * Warps the symbol upright into a small square plane, cuts that plane in four at a row and a
 * column near its middle, and finds the module centres of each quadrant separately.
 * symverify_dm_decode_fallback drives the steps; the four quadrant functions differ in nothing but
 * the walking directions they hand to quadrant_grid. The quadrants share the profile, boundary and
 * centre blocks of work as well as one output buffer, so a result has to be copied out before the
 * next quadrant is read.
 */
#include "grading/datamatrix/symverify_dm_fallback.h"

#include "grading/analysis/symverify_fit.h"
#include "grading/datamatrix/symverify_dm_data.h"
#include "grading/datamatrix/symverify_dm_read.h"

using symverify_dm::round_clamp;

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr int32_t kPitch = 5;           // fallback plane pixels per module
constexpr int32_t kMaxBoundaries = 27;  // a list that would reach 28 gives up
// Applied twice: to raw transition counts, and in is_peak to the scaled and smoothed values, where
// a count that survived the first test started from at least 3 * 64 = 192.
constexpr int32_t kMinPeak = 3;
constexpr int32_t kCodewordBlock = 128;  // bytes of the codeword buffer

// Direction in which an axis's boundary list is built: inward starts at the
// split line at the far end of the profile and walks toward index 0, outward
// starts at index 0 and walks up.
enum class Walk { kInward, kOutward };

// On a plateau the last entry is the peak, since the left test allows equality and the right one
// does not: {5, 9, 9, 4} peaks at index 2. The final entry has no right neighbour and must rise
// strictly above its left one.
bool is_peak(const int32_t* p, int32_t len, int32_t i) {
  if (i < 1 || p[i] < kMinPeak) return false;
  if (i == len - 1) return p[i] > p[i - 1];
  return p[i] >= p[i - 1] && p[i] > p[i + 1];
}

// Module boundaries of one axis in walking order, split line first; the count,
// or 0 when the axis has no usable grid.
int32_t boundaries(const int32_t* p, int32_t len, Walk walk, int32_t* out) {
  const bool inward = walk == Walk::kInward;
  const int32_t dir = inward ? -1 : 1;
  int32_t count = 0;
  out[count++] = inward ? len - 1 : 0;
  bool any_peak = false;
  for (int32_t k = 1; k < len; ++k) {
    const int32_t q = inward ? len - k : k;
    if (!is_peak(p, len, q)) continue;
    any_peak = true;
    const int32_t last = out[count - 1];
    const int32_t g = q > last ? q - last : last - q;
    // Peaks less than 4 pixels from the last boundary are passed over; gaps of 4 to 6 count as one
    // module of nominally 5.
    if (g < 4) continue;
    if (g >= 7) {
      // A gap of several modules without a detected edge: split it evenly.
      const int32_t parts = (g + 2) / kPitch;
      // Adding 2 rounds g / 5 to the nearest whole number. A gap of 7 gives 9 / 5 = 1 and the peak
      // is dropped, so the next gap is measured from the same boundary. A gap of 13 gives 3 parts
      // with step 4, hence boundaries at distances 4, 8 and 13.
      if (parts == 1) continue;
      const int32_t step = g / parts;
      for (int32_t j = 1; j < parts; ++j) {
        if (count + 1 > kMaxBoundaries) return 0;
        out[count++] = last + dir * step * j;
      }
    }
    if (count + 1 > kMaxBoundaries) return 0;
    out[count++] = q;
  }
  return any_peak && count >= 2 ? count : 0;
}

// Module centres between consecutive boundaries in increasing position, the
// outermost (last in walking order) dropped; returns their count.
int32_t centres(const int32_t* b, int32_t count, Walk walk, int32_t* out) {
  // The boundaries enclose count - 1 modules, and the outermost is the symbol's border module,
  // which the n x n data region leaves out. Walking inward, {30, 25, 20, 15} gives 27 and 22,
  // stored back to front as {22, 27}.
  const int32_t m = count - 2;
  for (int32_t j = 0; j < m; ++j) {
    const int32_t c = (b[j] + b[j + 1]) / 2;
    out[walk == Walk::kInward ? m - 1 - j : j] = c;
  }
  return m > 0 ? m : 0;
}

void quadrant_grid(const uint8_t* origin, uint32_t stride, ZRK_SIZE size, uint8_t* matrix,
                   ZRK_SIZE* dims, const ZRKSYMBOLVERIFY_DM_WORK* work, Walk rows, Walk cols) {
  if (dims == nullptr) return;
  *dims = ZRK_SIZE{0, 0};
  const int32_t w = size.width, h = size.height;
  if (origin == nullptr || matrix == nullptr || work == nullptr || work->row_profile == nullptr ||
      work->column_profile == nullptr || work->row_bounds == nullptr ||
      work->column_bounds == nullptr || work->row_centres == nullptr ||
      work->column_centres == nullptr || w < 1 || h < 1 ||
      w > ZRKSYMBOLVERIFY_DM_PROFILE_ENTRIES || h > ZRKSYMBOLVERIFY_DM_PROFILE_ENTRIES ||
      stride < (uint32_t)w)
    return;
  int32_t* rp = reinterpret_cast<int32_t*>(work->row_profile);
  int32_t* cp = reinterpret_cast<int32_t*>(work->column_profile);
  int32_t* rb = reinterpret_cast<int32_t*>(work->row_bounds);
  int32_t* cb = reinterpret_cast<int32_t*>(work->column_bounds);
  int32_t* rc = reinterpret_cast<int32_t*>(work->row_centres);
  int32_t* cc = reinterpret_cast<int32_t*>(work->column_centres);
  // Overwrites the profile blocks, so the caller must be done with the profiles of the full plane.
  symverify_transition_profiles(origin, stride, size, rp, cp);
  const int32_t nr = boundaries(rp, h, rows, rb);
  if (nr == 0) return;
  const int32_t nc = boundaries(cp, w, cols, cb);
  if (nc == 0) return;
  const int32_t R = centres(rb, nr, rows, rc);
  const int32_t C = centres(cb, nc, cols, cc);
  if (R < 1) {
    *dims = ZRK_SIZE{C, R};
    return;
  }
  for (int32_t r = 0; r < R; ++r)
    for (int32_t c = 0; c < C; ++c) matrix[r * C + c] = origin[(int64_t)rc[r] * stride + cc[c]];
  *dims = ZRK_SIZE{C, R};
}

bool has_grid(ZRK_SIZE d) { return d.width > 0 && d.height > 0; }

}  // namespace

extern "C" {

void symverify_transition_profiles(const uint8_t* plane, uint32_t stride, ZRK_SIZE size,
                                   int32_t* row_profile, int32_t* column_profile) {
  const int32_t w = size.width, h = size.height;
  if (plane == nullptr || row_profile == nullptr || column_profile == nullptr || w < 1 || h < 1)
    return;
  for (int32_t i = 0; i < h; ++i) row_profile[i] = 0;
  for (int32_t j = 0; j < w; ++j) column_profile[j] = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = plane + (int64_t)y * stride;
    if (y > 0) {
      const uint8_t* above = row - stride;
      for (int32_t x = 0; x < w; ++x) row_profile[y] += row[x] != above[x];
    }
    for (int32_t x = 1; x < w; ++x) column_profile[x] += row[x] != row[x - 1];
  }
  int32_t* profiles[2] = {row_profile, column_profile};
  const int32_t lengths[2] = {h, w};
  for (int k = 0; k < 2; ++k) {
    int32_t* p = profiles[k];
    const int32_t len = lengths[k];
    // A single count of 4 becomes 256 and is smoothed to 64, 144, 36, 9 around its place, with the
    // maximum still at the original index. The first and last entries are scaled but not smoothed.
    for (int32_t i = 0; i < len; ++i) p[i] = p[i] < kMinPeak ? 0 : p[i] * 64;
    // In place: p[i - 1] is already smoothed.
    for (int32_t i = 1; i + 1 < len; ++i) p[i] = (p[i - 1] + 2 * p[i] + p[i + 1]) >> 2;
  }
}

void symverify_quadrant_grid_tl(const uint8_t* origin, uint32_t stride, ZRK_SIZE size,
                                uint8_t* matrix, ZRK_SIZE* dims,
                                const ZRKSYMBOLVERIFY_DM_WORK* work) {
  quadrant_grid(origin, stride, size, matrix, dims, work, Walk::kInward, Walk::kInward);
}

void symverify_quadrant_grid_tr(const uint8_t* origin, uint32_t stride, ZRK_SIZE size,
                                uint8_t* matrix, ZRK_SIZE* dims,
                                const ZRKSYMBOLVERIFY_DM_WORK* work) {
  quadrant_grid(origin, stride, size, matrix, dims, work, Walk::kInward, Walk::kOutward);
}

void symverify_quadrant_grid_bl(const uint8_t* origin, uint32_t stride, ZRK_SIZE size,
                                uint8_t* matrix, ZRK_SIZE* dims,
                                const ZRKSYMBOLVERIFY_DM_WORK* work) {
  quadrant_grid(origin, stride, size, matrix, dims, work, Walk::kOutward, Walk::kInward);
}

void symverify_quadrant_grid_br(const uint8_t* origin, uint32_t stride, ZRK_SIZE size,
                                uint8_t* matrix, ZRK_SIZE* dims,
                                const ZRKSYMBOLVERIFY_DM_WORK* work) {
  quadrant_grid(origin, stride, size, matrix, dims, work, Walk::kOutward, Walk::kOutward);
}

// decoded is cleared first and set by the last statement alone, so an early return leaves the read
// as failed. A wrong grid can be caught by the quadrant sizes, then by the error correction, then
// by the data decoding.
void symverify_dm_decode_fallback(int32_t n, const uint8_t* plane, uint32_t* map, ZRK_SIZE size,
                                  const float* corners, int32_t mirrored,
                                  const ZRKSYMBOLVERIFY_DM_COUNTS* counts,
                                  const ZRKSYMBOLVERIFY_DM_GF* tables, uint32_t* errors,
                                  uint32_t* positions, uint32_t* located,
                                  ZRKSYMBOLVERIFY_DM_RESULT* result,
                                  const ZRKSYMBOLVERIFY_DM_WORK* work) {
  if (result == nullptr) return;
  result->decoded = 0;
  if (errors != nullptr) *errors = 0;
  if (plane == nullptr || map == nullptr || corners == nullptr || counts == nullptr ||
      tables == nullptr || work == nullptr || work->fallback_plane == nullptr ||
      work->quadrants == nullptr || work->module_matrix == nullptr ||
      work->codewords == nullptr || work->ec_work == nullptr || work->fit_work == nullptr ||
      work->row_profile == nullptr || work->column_profile == nullptr)
    return;
  const int32_t S = counts->modules, w = size.width, h = size.height;
  // The blocks are sized for 26 x 26 symbols.
  if (S < 10 || S > 26 || n != S - 2 || counts->total < 1 || counts->total > kCodewordBlock ||
      counts->data < 0 || counts->data > counts->total ||
      counts->ecc != counts->total - counts->data || w < 1 || h < 1)
    return;
  // The margin of 2 pixels a side lets the symbol's outer edges show up as transitions: for S =
  // 10, P is 54 and the symbol covers pixels 2 to 51. The profile blocks must hold P entries, up
  // to 134.
  const int32_t P = kPitch * S + 4;

  // Symbol corners at plane pixels 2 and 5 S + 1.
  float img[8], grid[8];
  symverify_dm_corner_pairs(corners, kPitch * S - 1, mirrored, img, grid);
  ZRK_POINT_F src[4], dst[4];
  for (int i = 0; i < 4; ++i) {
    // The fit runs from plane pixels to image points, so the loop below finds a source for each
    // plane pixel and leaves no holes.
    src[i] = ZRK_POINT_F{grid[2 * i] + 2, grid[2 * i + 1] + 2};
    dst[i] = ZRK_POINT_F{img[2 * i], img[2 * i + 1]};
  }
  float H[9];
  if (symverify_fit_homography(src, dst, 4, H, work->fit_work) != 1) return;

  // The column is the first grid coordinate, as in the corner read, so that
  // the plane and the module matrix stay upright.
  uint8_t* fb = work->fallback_plane;
  for (int32_t i = 0; i < P; ++i) {
    for (int32_t j = 0; j < P; ++j) {
      const float x = (float)j, y = (float)i;
      const float d = H[6] * x + H[7] * y + 1.0f;
      // A d of 0 yields an infinity or NaN, which round_clamp still turns into an index inside the
      // image.
      const int32_t u = round_clamp((H[0] * x + H[1] * y + H[2]) / d, 0, w - 1);
      const int32_t v = round_clamp((H[3] * x + H[4] * y + H[5]) / d, 0, h - 1);
      fb[i * P + j] = plane[(int64_t)v * w + u] != 0 ? 1 : 0;
    }
  }

  // Split at the strongest boundaries within three pixels of the centre.
  int32_t* rp = reinterpret_cast<int32_t*>(work->row_profile);
  int32_t* cp = reinterpret_cast<int32_t*>(work->column_profile);
  symverify_transition_profiles(fb, (uint32_t)P, ZRK_SIZE{P, P}, rp, cp);
  // For an even S, P / 2 = 5 S / 2 + 2 is where the middle boundary falls at uniform pitch. With S
  // = 10 that is 27; the search covers 24 to 30 and stays clear of the neighbouring boundaries at
  // 22 and 32.
  const int32_t mid = P / 2;
  int32_t rs = 0, cs = 0, best_r = 0, best_c = 0;
  for (int32_t i = mid - 3; i <= mid + 3; ++i) {
    if (rp[i] > best_r) {
      best_r = rp[i];
      rs = i;
    }
    if (cp[i] > best_c) {
      best_c = cp[i];
      cs = i;
    }
  }
  // Index 0 lies outside the search window, so it marks an axis without a positive entry there. On
  // a tie the lower index was kept.
  if (rs == 0 || cs == 0) return;

  // Each quadrant's grid, placed as soon as it is known to fit the n x n region.
  uint8_t* q = work->quadrants;
  uint8_t* mm = work->module_matrix;
  const auto place = [&](ZRK_SIZE d, int32_t r0, int32_t c0) {
    for (int32_t r = 0; r < d.height; ++r)
      for (int32_t c = 0; c < d.width; ++c) mm[(r0 + r) * n + c0 + c] = q[r * d.width + c];
  };
  ZRK_SIZE tl, tr, bl, br;
  // The split row and column belong to the quadrants on both sides: cs is the last column here and
  // index 0 of the quadrant to its right, so both walks start from the same line. For S = 10 split
  // at 27, boundaries 27, 22, 17, 12, 7 and 2 give 4 columns.
  symverify_quadrant_grid_tl(fb, (uint32_t)P, ZRK_SIZE{cs + 1, rs + 1}, q, &tl, work);
  if (!has_grid(tl) || tl.width >= n || tl.height >= n) return;
  place(tl, 0, 0);
  symverify_quadrant_grid_tr(fb + cs, (uint32_t)P, ZRK_SIZE{P - cs, rs + 1}, q, &tr, work);
  // The rows must match those of the top-left quadrant and the two widths must add up to n, as 4 +
  // 4 = 8 for S = 10.
  if (!has_grid(tr) || tr.height != tl.height || tl.width + tr.width != n) return;
  place(tr, 0, tl.width);
  symverify_quadrant_grid_bl(fb + rs * P, (uint32_t)P, ZRK_SIZE{cs + 1, P - rs}, q, &bl, work);
  if (!has_grid(bl) || bl.width != tl.width || tl.height + bl.height != n) return;
  place(bl, tl.height, 0);
  symverify_quadrant_grid_br(fb + rs * P + cs, (uint32_t)P, ZRK_SIZE{P - cs, P - rs}, q, &br,
                             work);
  // With these two matches the four quadrants tile the n x n matrix exactly, so no leftover byte
  // is read as a module.
  if (!has_grid(br) || br.height != bl.height || br.width != tr.width) return;
  place(br, tl.height, tl.width);

  if (symverify_dm_read_codewords(mm, map, counts->total, (uint32_t)n, work->codewords) != 0)
    return;
  if (symverify_dm_rs_decode(work->codewords, (uint32_t)counts->total, counts->ecc, tables, 1,
                             errors, positions, located, work->ec_work) == kFail)
    return;
  if (symverify_dm_decode_data(work->codewords, counts->data, result) != 0) {
    // Repairs do not count when the corrected codewords hold no decodable data.
    if (errors != nullptr) *errors = 0;
    if (located != nullptr) *located = 0;
    return;
  }
  result->decoded = 1;
}

}  // extern "C"
