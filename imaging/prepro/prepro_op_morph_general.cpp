// Structuring elements, the general table-driven dilation and erosion (the
// reference of every road) with their row bands, the scalar 3 x 3 square and
// the scalar compositions, and the running maximum and minimum passes the
// SIMD-road drivers use for rectangles and crosses.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_op_morph.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

// Grey dilation and erosion run a list of offsets over a plane, folding one shifted source row per
// entry into the output row with a maximum or minimum. The general path builds that table from an
// element in scratch, then runs a top, middle and bottom band so that reads near the edges are
// clamped. Openings, closings and hats chain two such steps through an intermediate plane in the
// caller's scratch, while the 3 x 3 versions use a row pass and a column pass instead. A table
// pass needs separate source and destination planes, because it writes rows that later rows may
// still read.
struct Max {
  static constexpr uint8_t kInit = 0;
  static uint8_t f(uint8_t a, uint8_t b) { return a > b ? a : b; }
};
// The start value is the identity of f: min(255, v) is v for every byte v, so the first offset
// simply replaces it.
struct Min {
  static constexpr uint8_t kInit = 255;
  static uint8_t f(uint8_t a, uint8_t b) { return a < b ? a : b; }
};

inline int32_t clampi(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : v > hi ? hi : (int32_t)v;
}

// ---- general pass ----------------------------------------------------------------------

// The read offsets of a window: a pass reads (x + sx, y + sy) with sx in
// x0 .. x1 and sy in y0 .. y1; s = -d for dilation, +d for erosion.
struct Reach {
  int64_t x0, x1, y0, y1;
};

// Erosion reads at +d and keeps the offset range; dilation reads at -d, which negates the range
// and swaps its ends. A width of 4 with anchor 1 gives x from -1 to 2 for erosion and from -2 to 1
// for dilation. The 64-bit arithmetic keeps extreme anchors from overflowing.
Reach window_reach(ZRK_SIZE k, ZRK_POINT a, int32_t sign) {
  const int64_t lx = -(int64_t)a.x, hx = (int64_t)k.width - 1 - a.x;
  const int64_t ly = -(int64_t)a.y, hy = (int64_t)k.height - 1 - a.y;
  if (sign > 0) return {lx, hx, ly, hy};
  return {-hx, -lx, -hy, -ly};
}

// Whether every entry reads inside the window's reach.
bool table_fits(const ZRKPREPRO_OFFSET_LIST* t, int32_t sign, const Reach& r) {
  // A true result is what lets band_pass index the source without clamping, so this must be called
  // with the sign the pass uses. An empty table fits.
  for (uint32_t i = 0; i < t->count; ++i) {
    const int64_t sx = (int64_t)sign * t->offsets[2 * i];
    const int64_t sy = (int64_t)sign * t->offsets[2 * i + 1];
    if (sx < r.x0 || sx > r.x1 || sy < r.y0 || sy > r.y1) return false;
  }
  return true;
}

enum class Band { Top, Middle, Bottom };

// Rows of a band for a window of reach r: the top band holds the rows whose
// reads pass the first row, the bottom band those that pass the last.
void band_rows(Band b, const Reach& r, int32_t h, int32_t* first, int32_t* end) {
  // With 10 rows and reads from -1 to 2, the top band is row 0, the middle band rows 1 to 7 and
  // the bottom band rows 8 and 9.
  const int32_t top_end = clampi(-r.y0, 0, h);
  // The maximum keeps the bands disjoint when the window is taller than the plane. Two rows with
  // reads from -3 to 3 put both the top end and the bottom start at 2, so the top band takes both
  // rows and the others are empty.
  const int32_t bottom = std::max(top_end, clampi((int64_t)h - r.y1, 0, h));
  switch (b) {
    case Band::Top: *first = 0, *end = top_end; break;
    case Band::Middle: *first = top_end, *end = bottom; break;
    default: *first = bottom, *end = h; break;
  }
}

// The rows y0 .. y1 - 1 of one band. Each entry adds one shifted source row
// to the output row; only the columns within the reach of a side clamp.
template <class Op>
void band_pass(Band b, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
               ZRK_SIZE kernel, ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* t, int32_t sign,
               int32_t y0, int32_t y1) {
  const int32_t w = size.width, h = size.height;
  if (!src || !dst || !t || w < 1 || h < 1) return;
  const Reach r = window_reach(kernel, anchor, sign);
  int32_t first, end;
  band_rows(b, r, h, &first, &end);
  // The band is cut to the caller's rows; when the two do not meet, the loop below runs zero
  // times.
  first = std::max(first, y0);
  end = std::min(end, y1);
  // A table reaching beyond its window is read clamped everywhere.
  const bool fits = kernel.width >= 1 && kernel.height >= 1 && table_fits(t, sign, r);
  // Top and bottom bands clamp against both edges, not just their own, because a tall window can
  // pass the first and the last row at once.
  const bool clamp_rows = b != Band::Middle || !fits;
  // Columns split the same way as rows. When the table does not fit, xl and xr both become w, so
  // the first column loop clamps the whole row and the other two are empty.
  const int32_t xl = fits ? clampi(-r.x0, 0, w) : w;
  const int32_t xr = fits ? std::max(xl, clampi((int64_t)w - r.x1, 0, w)) : w;
  for (int32_t y = first; y < end; ++y) {
    uint8_t* o = dst + (ptrdiff_t)y * dp;
    // Because the row starts at the identity, an empty table leaves a dilation at 0 and an erosion
    // at 255.
    memset(o, Op::kInit, (size_t)w);
    for (uint32_t i = 0; i < t->count; ++i) {
      const int64_t sx = (int64_t)sign * t->offsets[2 * i];
      const int64_t sy = (int64_t)sign * t->offsets[2 * i + 1];
      const int64_t yy = clamp_rows ? clampi(y + sy, 0, h - 1) : y + sy;
      const uint8_t* s = src + (ptrdiff_t)yy * sp;
      for (int32_t x = 0; x < xl; ++x) o[x] = Op::f(o[x], s[clampi(x + sx, 0, w - 1)]);
      // No test is needed here: for 10 columns and reads from -1 to 2, x runs from 1 to 7 and x +
      // sx stays within 0 to 9.
      for (int32_t x = xl; x < xr; ++x) o[x] = Op::f(o[x], s[x + sx]);
      for (int32_t x = xr; x < w; ++x) o[x] = Op::f(o[x], s[clampi(x + sx, 0, w - 1)]);
    }
  }
}

// The window of a bare table: its own extent of offsets (1 x 1 when empty or
// beyond 32 bits; the bands then clamp everything).
void table_window(const ZRKPREPRO_OFFSET_LIST* t, ZRK_SIZE* k, ZRK_POINT* a) {
  *k = {1, 1};
  *a = {0, 0};
  if (t->count == 0) return;
  // Starting from the opposite extremes lets the first entry set both ends. Erosion offsets from
  // -1 to 2 in x give width 4 and anchor 1, which window_reach turns back into the same range.
  int64_t lx = INT64_MAX, hx = INT64_MIN, ly = INT64_MAX, hy = INT64_MIN;
  for (uint32_t i = 0; i < t->count; ++i) {
    lx = std::min<int64_t>(lx, t->offsets[2 * i]);
    hx = std::max<int64_t>(hx, t->offsets[2 * i]);
    ly = std::min<int64_t>(ly, t->offsets[2 * i + 1]);
    hy = std::max<int64_t>(hy, t->offsets[2 * i + 1]);
  }
  if (hx - lx + 1 > INT32_MAX || hy - ly + 1 > INT32_MAX || -lx > INT32_MAX || -ly > INT32_MAX)
    return;
  *k = {(int32_t)(hx - lx + 1), (int32_t)(hy - ly + 1)};
  *a = {(int32_t)-lx, (int32_t)-ly};
}

typedef void (*BandFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE, ZRK_SIZE, ZRK_POINT,
                       const ZRKPREPRO_OFFSET_LIST*, int32_t, int32_t);

// One pass of rows y0 .. y1 - 1 through the three bands.
void three_bands(const BandFn bands[3], const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                 ZRK_SIZE size, ZRK_SIZE k, ZRK_POINT a, const ZRKPREPRO_OFFSET_LIST* t,
                 int32_t y0, int32_t y1) {
  // The bands may run in any order, since they share no row and each cuts y0 .. y1 to its own
  // part.
  for (int32_t i = 0; i < 3; ++i) bands[i](src, sp, dst, dp, size, k, a, t, y0, y1);
}

const BandFn kDilateBands[3] = {zrkprepro_grey_dilate_top, zrkprepro_grey_dilate_middle,
                                zrkprepro_grey_dilate_bottom};
const BandFn kErodeBands[3] = {zrkprepro_grey_erode_top, zrkprepro_grey_erode_middle,
                               zrkprepro_grey_erode_bottom};
const BandFn kErodeBandsNf[3] = {zrkprepro_grey_erode_top, zrkprepro_grey_erode_middle_nf,
                                 zrkprepro_grey_erode_bottom_nf};

void general(bool erode, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
             const ZRKPREPRO_STREL_DESC* d, void* scratch) {
  if (!src || !dst || !d || !d->element || !scratch || size.width < 1 || size.height < 1) return;
  const int32_t w = size.width, h = size.height;
  uint8_t* T = static_cast<uint8_t*>(scratch);
  // The table is built behind plane T, so T can be refilled between iterations without disturbing
  // the offsets.
  uint8_t* area = T + morph::plane_bytes(size);
  const ZRK_SIZE k = {d->kernel_w, d->kernel_h};
  const ZRK_POINT anchor = {d->anchor_x, d->anchor_y};
  uint32_t flat = 0;
  ZRKPREPRO_OFFSET_LIST* t = nullptr;
  zrkprepro_strel_is_flat(d->element, k, &flat);
  // The table is built once and serves every iteration. If building it fails, the function returns
  // with the destination unwritten.
  const int32_t s = flat ? zrkprepro_strel_table_all(d->element, k, anchor, area, &t)
                         : zrkprepro_strel_table_nonzero(d->element, k, anchor, area, &t);
  if (s != ZRK_OK || t == nullptr) return;
  const BandFn* bands = !erode ? kDilateBands : flat ? kErodeBands : kErodeBandsNf;
  three_bands(bands, src, sp, dst, dp, size, k, anchor, t, 0, h);
  // One pass has already run, so a count of 1 or less still means one pass. Later passes read a
  // copy in T because a pass in place would read rows it had already replaced.
  for (int32_t i = 1; i < d->iterations; ++i) {
    zrkutil_copy_u8(dst, dp, T, w, size);
    three_bands(bands, T, w, dst, dp, size, k, anchor, t, 0, h);
  }
}

// Opening (erosion first) or closing, one pass each; the intermediate plane
// lies behind the general routine's area. False when nothing ran.
bool compose(bool opening, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
             ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch) {
  uint64_t inner = 0;
  if (!src || !dst || !d || !d->element || !scratch ||
      zrkprepro_grey_morph_scratch_size(size, {d->kernel_w, d->kernel_h}, &inner) != ZRK_OK)
    return false;
  // The local copy forces one erosion and one dilation whatever iteration count the caller's
  // descriptor holds, and leaves that descriptor unchanged.
  ZRKPREPRO_STREL_DESC one = *d;
  one.iterations = 1;
  // Both inner calls use the front of the scratch for their own plane and table, so the
  // intermediate result must start past those bytes to survive the second call.
  uint8_t* I = static_cast<uint8_t*>(scratch) + inner;
  if (opening) {
    zrkprepro_grey_erode(src, sp, I, size.width, size, &one, scratch);
    zrkprepro_grey_dilate(I, size.width, dst, dp, size, &one, scratch);
  } else {
    zrkprepro_grey_dilate(src, sp, I, size.width, size, &one, scratch);
    zrkprepro_grey_erode(I, size.width, dst, dp, size, &one, scratch);
  }
  return true;
}

// Iterated 3 x 3 square through the two 3-tap passes.
void square3(void (*rows)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE),
             void (*cols)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE),
             const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
             int32_t iterations, void* scratch) {
  if (!src || !dst || !scratch || size.width < 1 || size.height < 1) return;
  uint8_t* t = static_cast<uint8_t*>(scratch);
  // The loop works on the destination, with t only between the two passes. Zero iterations
  // therefore give a plain copy of the source.
  zrkutil_copy_u8(src, sp, dst, dp, size);
  // A square maximum or minimum separates into rows and columns, so two 3-tap passes cover all
  // nine pixels. Each iteration widens the square by one pixel on every side: away from the
  // borders, two act as a 5 x 5 square.
  for (int32_t i = 0; i < iterations; ++i) {
    rows(dst, dp, t, size.width, size);
    cols(t, size.width, dst, dp, size);
  }
}

void square3_compose(bool opening, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                     ZRK_SIZE size, void* scratch) {
  if (!scratch || size.width < 1 || size.height < 1) return;
  // Intermediate plane first, the passes' plane behind it.
  uint8_t* I = static_cast<uint8_t*>(scratch);
  // The scratch must hold two planes. Both steps overwrite this second one, so it cannot double as
  // the intermediate plane that the second step reads.
  uint8_t* rows = I + morph::plane_bytes(size);
  if (opening) {
    zrkprepro_erode_rect3_c(src, sp, I, size.width, size, 1, rows);
    zrkprepro_dilate_rect3_c(I, size.width, dst, dp, size, 1, rows);
  } else {
    zrkprepro_dilate_rect3_c(src, sp, I, size.width, size, 1, rows);
    zrkprepro_erode_rect3_c(I, size.width, dst, dp, size, 1, rows);
  }
}

}  // namespace

// ---- elements ------------------------------------------------------------------------

void zrkprepro_strel_cross(uint8_t* element, ZRK_SIZE kernel) {
  const int32_t w = kernel.width, h = kernel.height;
  if (!element || w < 1 || h < 1) return;
  // An even side puts the centre before the middle: width 4 gives column 1. zrkprepro_make_strel
  // reports the same position as the anchor, so the two formulas must stay equal.
  const int32_t a = (w - 1) >> 1, b = (h - 1) >> 1;
  memset(element, 0, (size_t)w * (size_t)h);
  for (int32_t r = 0; r < h; ++r) element[(size_t)r * w + a] = 1;
  memset(element + (size_t)b * w, 1, (size_t)w);
}

void zrkprepro_strel_profile(uint8_t* element, ZRK_SIZE kernel) {
  const int32_t w = kernel.width, h = kernel.height;
  if (!element || w < 1 || h < 1) return;
  // For b = 0 the reciprocal would divide by zero, and for b = 1 it is 1 anyway, so the scale
  // below is computed only from b = 2 up.
  const int32_t a = (w - 1) >> 1, b = (h - 1) >> 1;
  // Single precision throughout: the half-widths follow its rounding.
  const float s = b >= 2 ? 1.0f / (float)((int64_t)b * b) : 1.0f;
  for (int32_t r = 0; r < h; ++r) {
    const int64_t i = r - b;
    // The half-width follows a parabola, a * (1 - i^2 / b^2), cut to a whole number. A 5 x 5
    // element has a = b = 2 and s = 0.25, so its rows give 0, 1.5 and 2 and fill column 2, columns
    // 1 to 3 and columns 0 to 4, mirrored below.
    const float tf = ((float)((int64_t)b * b - i * i) * s) * (float)a;
    const int32_t t = (int32_t)tf;
    // An even height has a last row with i = b + 1 and a negative product. For 6 x 6 that is -2.5,
    // so t = -2, lo = 4 and hi = 0, and the row stays zero.
    const int32_t lo = std::max(a - t, 0), hi = (int32_t)std::min<int64_t>((int64_t)a + t, w - 1);
    uint8_t* row = element + (size_t)r * w;
    for (int32_t x = 0; x < w; ++x) row[x] = (x >= lo && x <= hi) ? 1 : 0;
  }
}

void zrkprepro_make_strel(uint8_t* element, int32_t shape, ZRK_SIZE kernel, ZRK_POINT* anchor) {
  const int32_t w = kernel.width, h = kernel.height;
  if (!element || w < 1 || h < 1) return;
  if (anchor) *anchor = ZRK_POINT{(w - 1) >> 1, (h - 1) >> 1};
  // Any shape other than 1 or 2 gives the full rectangle; no value is refused.
  if (shape == 2)
    zrkprepro_strel_cross(element, kernel);
  else if (shape == 1)
    zrkprepro_strel_profile(element, kernel);
  else
    memset(element, 1, (size_t)w * (size_t)h);
}

// ---- general dilation and erosion ------------------------------------------------------

#define ZRK_GREY_BAND_DEF(name, op, band, sign)                                                \
  void name(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,           \
            ZRK_SIZE kernel, ZRK_POINT anchor, const ZRKPREPRO_OFFSET_LIST* table, int32_t y0, \
            int32_t y1) {                                                                      \
    band_pass<op>(Band::band, src, sp, dst, dp, size, kernel, anchor, table, sign, y0, y1);    \
  }
// Dilation negates the offsets and erosion does not. This mirroring keeps openings and closings
// from shifting the image under a lopsided window: with offsets 0 and 1, erosion reads x and x +
// 1, dilation x and x - 1.
ZRK_GREY_BAND_DEF(zrkprepro_grey_dilate_top, Max, Top, -1)
ZRK_GREY_BAND_DEF(zrkprepro_grey_dilate_middle, Max, Middle, -1)
ZRK_GREY_BAND_DEF(zrkprepro_grey_dilate_bottom, Max, Bottom, -1)
ZRK_GREY_BAND_DEF(zrkprepro_grey_erode_top, Min, Top, 1)
ZRK_GREY_BAND_DEF(zrkprepro_grey_erode_middle, Min, Middle, 1)
ZRK_GREY_BAND_DEF(zrkprepro_grey_erode_bottom, Min, Bottom, 1)
// The values play no part, so a table of the non-zero entries runs the same rows.
ZRK_GREY_BAND_DEF(zrkprepro_grey_erode_middle_nf, Min, Middle, 1)
ZRK_GREY_BAND_DEF(zrkprepro_grey_erode_bottom_nf, Min, Bottom, 1)
#undef ZRK_GREY_BAND_DEF

void zrkprepro_grey_dilate_pass(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const ZRKPREPRO_OFFSET_LIST* table, int32_t y0,
                                int32_t y1) {
  if (!table) return;
  ZRK_SIZE k;
  ZRK_POINT a;
  // A bare table carries no kernel or anchor, so both are derived from its offsets to find which
  // rows and columns need clamping.
  table_window(table, &k, &a);
  three_bands(kDilateBands, src, sp, dst, dp, size, k, a, table, y0, y1);
}

void zrkprepro_grey_erode_pass(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                               ZRK_SIZE size, const ZRKPREPRO_OFFSET_LIST* table, int32_t y0,
                               int32_t y1) {
  if (!table) return;
  ZRK_SIZE k;
  ZRK_POINT a;
  table_window(table, &k, &a);
  three_bands(kErodeBands, src, sp, dst, dp, size, k, a, table, y0, y1);
}

void zrkprepro_grey_dilate(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                           const ZRKPREPRO_STREL_DESC* d, void* scratch) {
  general(false, src, sp, dst, dp, size, d, scratch);
}

void zrkprepro_grey_erode(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                          const ZRKPREPRO_STREL_DESC* d, void* scratch) {
  general(true, src, sp, dst, dp, size, d, scratch);
}

void zrkprepro_dilate_rect3_c(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                              ZRK_SIZE size, int32_t iterations, void* scratch) {
  square3(zrkprepro_dilate_h3, zrkprepro_dilate_v3, src, sp, dst, dp, size, iterations, scratch);
}

void zrkprepro_erode_rect3_c(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                             ZRK_SIZE size, int32_t iterations, void* scratch) {
  square3(zrkprepro_min3_rows, zrkprepro_min_filter_3_vert, src, sp, dst, dp, size, iterations,
          scratch);
}

// ---- scalar compositions ---------------------------------------------------------------

void zrkprepro_grey_open(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                         const ZRKPREPRO_STREL_DESC* d, void* scratch) {
  compose(true, src, sp, dst, dp, size, d, scratch);
}

void zrkprepro_grey_close(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                          ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch) {
  compose(false, src, sp, dst, dp, size, d, scratch);
}

void zrkprepro_grey_tophat(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                           ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch) {
  // The subtraction reads the source again after the opening is written, so the destination must
  // not be the source plane. It is skipped when compose ran nothing, since the destination then
  // holds no opening.
  if (compose(true, src, sp, dst, dp, size, d, scratch))
    zrkprepro_sub_sat_into_b(src, sp, dst, dp, size);
}

void zrkprepro_grey_blackhat(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                             ZRK_SIZE size, const ZRKPREPRO_STREL_DESC* d, void* scratch) {
  // The operands swap places against the top-hat, because a black-hat is the closing minus the
  // source.
  if (compose(false, src, sp, dst, dp, size, d, scratch))
    zrkprepro_sub_sat_into_a(dst, dp, src, sp, size);
}

void zrkprepro_grey_open3(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                          void* scratch) {
  square3_compose(true, src, sp, dst, dp, size, scratch);
}

void zrkprepro_grey_close3(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                           ZRK_SIZE size, void* scratch) {
  square3_compose(false, src, sp, dst, dp, size, scratch);
}

}  // namespace zrkprepro
