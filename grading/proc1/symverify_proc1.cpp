// Procedure 1: driver, work layout and stage chain for one Data Matrix code.
#include "grading/proc1/symverify_proc1.h"

#include <math.h>
#include <string.h>

#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_dm_map.h"
#include "grading/analysis/symverify_minmax.h"
#include "grading/analysis/symverify_region.h"
#include "grading/analysis/symverify_worksize.h"
#include "grading/datamatrix/symverify_dm_decode.h"
#include "grading/datamatrix/symverify_grade_records.h"
#include "grading/proc1/symverify_proc1_locate.h"
#include "grading/proc2/symverify_proc2.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"
#include "support/zrk_status.h"

#include "grading/datamatrix/symverify_dm_grade_stage.h"

namespace {

using symverify_plan::Carver;
using symverify_plan::count;
using symverify_plan::r128;

constexpr int32_t kK = ZRKSYMBOLVERIFY_CELL_PX;

// Half away from zero in double; false for values that do not fit (NaN too).
bool round_d(double v, int64_t* out) {
  // Written as a negated test so that NaN, which fails both comparisons, is refused too. The bound
  // also keeps the cast to int64_t in range; on false, out is left as it was.
  if (!(v > -9.0e15 && v < 9.0e15)) return false;
  *out = (int64_t)(v >= 0 ? v + 0.5 : v - 0.5);
  return true;
}

// The value is rounded before it is compared and both bounds are inclusive, so 9.6 rounds to 10
// and passes a lower bound of 10, while 9.4 does not.
bool in_range(double v, int64_t lo, int64_t hi) {
  int64_t r = 0;
  return round_d(v, &r) && r >= lo && r <= hi;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// v starts at zero, so a size query that writes nothing adds no demand to the maximum in
// scratch_size.
uint64_t q_or_0(void (*fn)(ZRK_SIZE, uint64_t*), ZRK_SIZE s) {
  uint64_t v = 0;
  fn(s, &v);
  return v;
}

// One scratch block serves the stages in turn, so its size is the largest single need, not the
// sum. A stage that is given the shared scratch has to have its need kept here as well.
uint64_t scratch_size(ZRK_SIZE size) {
  const uint64_t wh = zrk_mul_sat(count(size.width), count(size.height));
  uint64_t best = 0, v = 0;
  auto keep = [&](uint64_t x) { best = x > best ? x : best; };
  zrkprepro_gauss_f32_mem_size(size, ZRKSYMBOLVERIFY_MAX_TAPS, &v);
  keep(v);
  const ZRK_SIZE big{ZRKSYMBOLVERIFY_MAX_TAPS, ZRKSYMBOLVERIFY_MAX_TAPS};
  v = 0;
  symverify_minmax_buf_size(size, big, &v);
  keep(v);
  v = 0;
  zrkprepro_box_mean_mem_size(size, big, &v);
  keep(v);
  keep(q_or_0(symverify_region_mem_size, size));
  keep(q_or_0(symverify_locate_mem_size, size));
  if (symverify_dm_decode_mem_size(size, &v) == 0) keep(v);
  // The decoder runs on the resampled square as well as on the region-sized binary plane, so this
  // second size counts even when the region is small.
  if (symverify_dm_decode_mem_size(ZRK_SIZE{252, 252}, &v) == 0) keep(v);
  v = 0;
  symverify_grading_mem_size(&v);
  keep(v);
  // The six-module thresholding window is not limited to 93.
  v = 0;
  symverify_minmax_buf_size(size, size, &v);
  // A sum rather than a maximum: one byte per region pixel comes on top of the window buffer, for
  // which at least 6144 bytes are reserved.
  keep(zrk_add_sat(r128(wh), v > 6144 ? v : 6144));
  return r128(best);
}

// Sizing and layout both go through this one function, with a null base to count bytes and with
// the work block to hand out pointers. The order and sizes of the takes therefore agree between
// the two; a slot added anywhere else would break that.
uint64_t plan(Carver& c, ZRK_SIZE size, ZRKSYMBOLVERIFY_PROC1_LAYOUT* l) {
  ZRK_SIZE grid{0, 0}, plane{0, 0};
  symverify_default_limits(&grid, &plane);
  const uint64_t wh = zrk_mul_sat(count(size.width), count(size.height));
  const uint64_t a = (uint64_t)grid.width * grid.height;
  const uint64_t b = (uint64_t)plane.width * plane.height;
  ZRKSYMBOLVERIFY_PROC1_LAYOUT t;
  memset(&t, 0, sizeof(t));
  for (int i = 0; i <= 4; ++i) t.slot[i] = c.take(wh);
  // Slots 9 and 11 hold module centres as pairs of floats, hence 8 bytes an entry; slot 10 holds
  // the codeword map at 4 bytes an entry. Their size comes from the default limits, not from the
  // region.
  t.slot[9] = c.take(zrk_mul_sat(8, a));
  t.slot[11] = c.take(zrk_mul_sat(8, a));
  t.slot[10] = c.take(zrk_mul_sat(4, a));
  t.slot[6] = c.take(b);
  t.slot[7] = c.take(b);
  t.slot[8] = c.take(b);
  t.slot[5] = c.take(ZRKSYMBOLVERIFY_DATA_BYTES);
  t.scratch_size = scratch_size(size);
  void* s = c.take(t.scratch_size);
  // Slots 13 to 18 all point at the same scratch block. Nothing left there by one stage call may
  // be expected to survive the next.
  for (int i = 13; i <= 18; ++i) t.slot[i] = s;
  if (l != nullptr) *l = t;
  return c.used();
}

// Where the angle is stored depends on the region's form. The locator gets its supplement: 30
// degrees in the record becomes 150.
float reader_angle(const ZRKSYMBOLVERIFY_CODE_2D* code) {
  return 180.0f - (code->region.form == 1 ? code->region.angle_deg : code->region.shape.box.angle_deg);
}

ZRK_SIZE limit(int32_t k, ZRK_SIZE size) {
  return ZRK_SIZE{k < size.width ? k : size.width, k < size.height ? k : size.height};
}

// For a 200 pixel side and 20 modules the callers pass 5 for half a module and 10 for a whole one.
// Results stay within 3 and ZRKSYMBOLVERIFY_MAX_TAPS, and a value that cannot be rounded takes the
// upper limit.
int32_t module_window(double modules_px) {
  int64_t r = 0;
  if (!round_d(modules_px, &r)) r = ZRKSYMBOLVERIFY_MAX_TAPS;
  const int64_t top = ZRKSYMBOLVERIFY_MAX_TAPS;
  return (int32_t)(r < 3 ? 3 : r > top ? top : r);
}

}  // namespace

extern "C" {

// out_size is written only on success, so a caller must look at the status before using it.
int32_t symverify_proc1_mem_size(ZRK_SIZE size, uint64_t* out_size) {
  if (out_size == nullptr) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PARAM;
  Carver c(nullptr);
  const uint64_t total = plan(c, size, nullptr);
  if (total > (uint64_t)INT64_MAX) return ZRK_ERR_OVERFLOW;
  *out_size = total;
  return ZRK_OK;
}

// Does not check that work is large enough: the caller compares its block with
// symverify_proc1_mem_size for the same size first, as symverify_proc1_drive does.
void symverify_proc1_layout(ZRKSYMBOLVERIFY_PROC1_LAYOUT* layout, ZRK_SIZE size, void* work,
                            uint64_t* total) {
  Carver c(work);
  const uint64_t used = plan(c, size, layout);
  if (total != nullptr) *total = used;
}

// Source and destination may be the same plane with the same pitch, since each pixel is read
// before it is overwritten. symverify_proc1_stages relies on this for the resampled symbol.
void symverify_invert_copy(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size) {
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * src_pitch;
    uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
    for (int32_t x = 0; x < size.width; ++x) d[x] = (uint8_t)(255 - s[x]);
  }
}

int32_t symverify_check_kind(const ZRKSYMBOLVERIFY_CODE_2D* code) {
  return code->kind < 5 ? ZRK_OK : ZRK_ERR_PARAM;
}

// Runs one polarity. done becomes 1 only when a decode succeeds, but a symbol that was located
// without being decoded is still graded. With an unsupported size or nothing located, grade stays
// all zero.
void symverify_proc1_stages(const uint8_t* smoothed, ZRK_SIZE size, const float* corners,
                            const ZRKSYMBOLVERIFY_CODE_2D* code, ZRKSYMBOLVERIFY_GRADE_2D* grade,
                            int32_t* done, const ZRKSYMBOLVERIFY_STAGE_OPTIONS* o,
                            const ZRKSYMBOLVERIFY_PROC1_LAYOUT* lay) {
  uint8_t* const* s = (uint8_t* const*)lay->slot;
  ZRKSYMBOLVERIFY_DM_RESULT dres;
  ZRKSYMBOLVERIFY_DECODE_INFO info;
  ZRKSYMBOLVERIFY_STAGE_GRADE meas;
  ZRKSYMBOLVERIFY_LOCATE_RESULT loc;
  // Clearing dres matters beyond tidiness: if no decode gets to run, decoded must still read 0
  // after the loop.
  memset(&dres, 0, sizeof(dres));
  memset(&info, 0, sizeof(info));
  memset(&meas, 0, sizeof(meas));
  memset(&loc, 0, sizeof(loc));
  memset(grade, 0, sizeof(*grade));
  *done = 0;
  const int32_t n = symverify_square_modules(o->size_index);
  // The planes are sized for 26 modules at most.
  if (n < 1 || n > ZRKSYMBOLVERIFY_MAX_MODULES) return;
  const int32_t w = size.width;
  const int32_t L = o->side;

  ZRKSYMBOLVERIFY_LOCATE_OPTIONS lo;
  lo.size_index = o->size_index;
  lo.side = L;
  lo.edge_mode = 1;
  lo.standard2 = o->standard == 2 ? 1 : 0;
  lo.size_flag = o->size_flag;
  lo.angle = reader_angle(code);
  // Computed in 64 bits because six times the side may not fit in 32. A 200 pixel side with 20
  // modules gives 60. Unlike module_window this has no tap limit, only the region's size, which is
  // why scratch_size also asks for a window as large as the region.
  const int64_t six64 = (6 * (int64_t)L) / n;
  const int32_t six = six64 < 1 ? 1 : six64 > INT32_MAX ? INT32_MAX : (int32_t)six64;
  const ZRK_SIZE six_win = limit(six, size);
  const ZRK_SIZE half_win = limit(module_window(0.5 * L / n), size);
  const ZRK_SIZE one_win = limit(module_window((double)L / n), size);

  memset(s[5], 0, ZRKSYMBOLVERIFY_DATA_BYTES);
  // The working copy goes to slot 1 and smoothed stays untouched, so a second pass with the other
  // polarity can start from the same plane.
  if (o->invert)
    symverify_invert_copy(smoothed, w, s[1], w, size);
  else
    zrkutil_copy_u8(smoothed, w, s[1], w, size);
  // This binary plane belongs to the uneroded grey and is reused by attempts 0 and 3; attempts 1
  // and 2 build their own in slot 4.
  symverify_binarise_region(s[1], w, s[3], w, size, six_win, o->invert, 1, 1, s[13]);

  // The locator's outputs live in the work block, so the later stages reach them through the slots
  // as well as through loc.
  loc.centres = (ZRK_POINT_F*)s[9];
  loc.resampled = s[6];
  loc.mask = s[7];
  loc.ideal = s[8];
  loc.resampled_centres = (ZRK_POINT_F*)s[11];
  dres.text = s[5];
  bool located = false;
  int32_t s_side = 0;
  // Attempt 0 takes the plane as it is, 1 erodes it with a half-module window, 2 with a
  // whole-module window, and 3 returns to the plain plane with edge mode 0. The first successful
  // decode ends the loop.
  for (int32_t attempt = 0; attempt < 4 && !*done; ++attempt) {
    const uint8_t* g = s[1];
    const uint8_t* bin = s[3];
    if (attempt == 1 || attempt == 2) {
      symverify_grey_erode(s[1], w, s[2], w, size, attempt == 1 ? half_win : one_win, s[15]);
      symverify_binarise_region(s[2], w, s[4], w, size, six_win, o->invert, 1, 1, s[13]);
      g = s[2];
      bin = s[4];
    }
    lo.edge_mode = attempt < 3 ? 1 : 0;
    if (symverify_locate(g, w, bin, w, s[1], w, size, corners, &loc, &lo, s[16]) != 0 || !loc.found)
      continue;
    located = true;
    s_side = loc.width;
    // The modules classed against the symbol's global mid-level first, as a
    // reference decode reads them: grey modules on the right side of it are
    // no errors, whatever their neighbourhood's level.
    ZRKSYMBOLVERIFY_DM_PARAM dp{(uint32_t)o->size_index, (uint32_t)o->mirror};
    if (symverify_ideal_cells(&loc, n, 1, s[17], lay->scratch_size) &&
        symverify_dm_decode(s[8], ZRK_SIZE{s_side, s_side}, &loc.resampled_corners[0].x, &dres,
                            (uint32_t*)s[10], &dp, s[17]) == ZRK_OK &&
        dres.decoded == 1) {
      *done = 1;
      break;
    }
    dp = ZRKSYMBOLVERIFY_DM_PARAM{(uint32_t)o->size_index, (uint32_t)o->mirror};
    // The second reading uses the region's binary plane, so it takes the corners in region
    // coordinates, not the resampled ones. An error status here skips the third reading and moves
    // on to the next attempt; a mere failure to decode does not.
    if (symverify_dm_decode(bin, size, &loc.corners[0].x, &dres, (uint32_t*)s[10], &dp, s[17]) != ZRK_OK)
      continue;
    if (dres.decoded == 1) {
      *done = 1;
      break;
    }
    if (!symverify_ideal_cells(&loc, n, 0, s[17], lay->scratch_size)) continue;
    dp = ZRKSYMBOLVERIFY_DM_PARAM{(uint32_t)o->size_index, (uint32_t)o->mirror};
    if (symverify_dm_decode(s[8], ZRK_SIZE{s_side, s_side}, &loc.resampled_corners[0].x, &dres,
                            (uint32_t*)s[10], &dp, s[17]) == ZRK_OK &&
        dres.decoded == 1)
      *done = 1;
  }
  // Nothing located: no geometry to measure, the grades stay cleared.
  if (!located) return;
  // The symbol was resampled from inverted grey. Inverting it again brings back the image's own
  // polarity, and the grid passed to grading carries the invert flag.
  if (o->invert) symverify_invert_copy(s[6], s_side, s[6], s_side, ZRK_SIZE{s_side, s_side});

  // Decode and the grades that need a decoded symbol come from this decode
  // alone: the code record's decoder values are never graded.
  if (dres.decoded != 0) {
    info.errors = (int32_t)dres.errors;
    info.located = (int32_t)dres.located;
    info.size_index = o->size_index;
    info.decoded = (int32_t)dres.decoded;
    // Positions count from 0, the codeword map from 1.
    const uint32_t listed = dres.located < ZRKSYMBOLVERIFY_DM_MAX_POSITIONS
                                ? dres.located
                                : (uint32_t)ZRKSYMBOLVERIFY_DM_MAX_POSITIONS;
    for (uint32_t i = 0; i < listed; ++i) info.error_list[i] = (int32_t)dres.positions[i] + 1;
  } else {
    info.size_index = o->size_index;
    // Grading needs a codeword map even without a decode. The finder L and the clock tracks take
    // one module on each side, so a 20 module symbol maps 18 by 18.
    symverify_dm_codeword_map((int32_t*)s[10], n - 2, n - 2);
  }
  info.standard_type = o->standard;
  info.label_type = o->label_type;

  const ZRKSYMBOLVERIFY_MODULE_GRID grid{n, kK, 1, o->invert, 0, 1, 0};
  const ZRK_SIZE ss{s_side, s_side};
  // Label type 1 goes to stage a; every other value goes to stage b.
  if (o->label_type == 1)
    symverify_proc1_stage_a((const int32_t*)s[10], (const ZRK_POINT_F*)s[9],
                            (const ZRK_POINT_F*)s[11], s[6], s_side, s[7], s_side, ss, &info,
                            &meas, &grid, s[18]);
  else
    symverify_proc1_stage_b((const int32_t*)s[10], (const ZRK_POINT_F*)s[9],
                            (const ZRK_POINT_F*)s[11], s[6], s_side, s[7], s_side, ss, &info,
                            &meas, &grid, s[18]);
  symverify_proc2_copy_grade(&meas, grade);
}

// corners is changed in place, from image to region coordinates, so the same array must not be
// passed twice. ZRK_OK means that the run completed, not that a symbol was found or decoded; that
// shows only in grade.
int32_t symverify_proc1_run(const uint8_t* plane, int32_t pitch, ZRK_SIZE image, uint32_t standard,
                            uint32_t label_type, const ZRKSYMBOLVERIFY_CODE_2D* code,
                            int32_t size_index, int32_t modules, int32_t polarity, ZRK_RECT region,
                            int32_t side, float* corners, ZRKSYMBOLVERIFY_GRADE_2D* grade,
                            const ZRKSYMBOLVERIFY_PARAM_2D* p, void* work) {
  const int32_t st = zrkutil_check_plane_u8(plane, pitch, image);
  if (st != ZRK_OK) return st;
  if (code == nullptr || grade == nullptr || p == nullptr || work == nullptr || corners == nullptr)
    return ZRK_ERR_NULL;
  if (symverify_check_kind(code) != ZRK_OK) return ZRK_ERR_PARAM;
  // The scaled checks accept, after rounding, an aperture of 0.10 to 1.00, a std_aperture of 0.010
  // to 100 and a system_mag of 1.0 to 10000.
  if ((uint32_t)p->polarity > 2 || p->symbol_cols < 10 || p->symbol_cols > 26 ||
      p->symbol_rows < 10 || p->symbol_rows > 26 || p->grade_setting4 < 1 ||
      p->grade_setting4 > 255 || (uint32_t)p->mirror > 2 || !in_range(p->aperture * 100.0, 10, 100) ||
      !in_range(p->std_aperture * 1000.0, 10, 100000) ||
      !in_range(p->system_mag * 10.0, 10, 100000) || (p->edge_feature != 0 && p->edge_feature != 1))
    return ZRK_ERR_PARAM;
  // The region must lie in the image: every plane below is read through it.
  if (region.width < 1 || region.height < 1 || region.x < 0 || region.y < 0 ||
      (int64_t)region.x + region.width > image.width || (int64_t)region.y + region.height > image.height)
    return ZRK_ERR_PARAM;
  const ZRK_SIZE size{region.width, region.height};
  ZRKSYMBOLVERIFY_PROC1_LAYOUT lay;
  symverify_proc1_layout(&lay, size, work, nullptr);
  memset(grade, 0, sizeof(*grade));
  // Everything after this reads planes that start at the region's origin: with region.x at 100, a
  // corner at x 130 becomes 30.
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] -= (float)region.x;
    corners[2 * i + 1] -= (float)region.y;
  }
  // Leaves with a cleared grade, and also guards the division by modules below.
  if (modules < 1) return ZRK_OK;

  int64_t k = 1;
  // The aperture is a fraction of a module: side 200, 20 modules and aperture 0.8 give 8 taps and
  // a sigma of about 2.33. With a single tap the product is zero, so sigma takes the tiny floor
  // instead.
  if (!round_d((double)side * p->aperture / modules, &k)) k = 1;
  const int32_t taps = clamp((int32_t)(k < 1 ? 1 : k > 93 ? 93 : k), 1, ZRKSYMBOLVERIFY_MAX_TAPS);
  const float sigma = (taps - 1) * 0.3333f > 1.1920929e-7f ? (taps - 1) * 0.3333f : 1.1920929e-7f;
  const uint8_t* src = plane + (ptrdiff_t)region.y * pitch + region.x;
  uint8_t* smooth = (uint8_t*)lay.slot[0];
  // A kernel longer than the region is refused by the filter: the region
  // then goes on unsmoothed.
  if (zrkprepro_gauss_f32(src, pitch, smooth, size.width, size, taps, sigma, lay.slot[14]) != ZRK_OK)
    zrkutil_copy_u8(src, pitch, smooth, size.width, size);

  ZRKSYMBOLVERIFY_STAGE_OPTIONS o;
  o.size_index = size_index;
  o.side = side;
  o.mirror = p->mirror;
  o.standard = (int32_t)standard;
  o.label_type = (int32_t)label_type;
  o.size_flag = p->size_flag;
  // Polarity 0 runs the plain pass only, 1 the inverted pass only, and 2 the inverted pass first,
  // then the plain one.
  const int32_t passes[2] = {polarity == 0 ? 0 : 1, 0};
  const int32_t count_passes = polarity == 0 || polarity == 1 ? 1 : 2;
  // Each pass clears grade on entry. When neither of two passes decodes, the result is that of the
  // plain pass, and what the inverted pass measured is gone.
  for (int32_t i = 0; i < count_passes; ++i) {
    o.invert = passes[i];
    int32_t done = 0;
    symverify_proc1_stages(smooth, size, corners, code, grade, &done, &o, &lay);
    if (done == 1) break;
  }
  return ZRK_OK;
}

int32_t symverify_proc1_drive(const ZRKSYMBOLVERIFY_DRIVE* r) {
  if (r == nullptr) return ZRK_ERR_NULL;
  const ZRK_SIZE size{r->region.width, r->region.height};
  uint64_t need = 0;
  // An invalid region size is reported as ZRK_ERR_MEM_SIZE too, because any failure of the size
  // query ends up here.
  if (symverify_proc1_mem_size(size, &need) != ZRK_OK || r->work == nullptr || need > r->work_size)
    return ZRK_ERR_MEM_SIZE;
  // A local copy, because symverify_proc1_run shifts the corners it is given and the caller's
  // record must keep its image coordinates.
  float corners[8];
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] = r->corners[i].x;
    corners[2 * i + 1] = r->corners[i].y;
  }
  return symverify_proc1_run(r->plane, r->pitch, r->image, r->standard, r->label_type,
                             (const ZRKSYMBOLVERIFY_CODE_2D*)r->code, r->size_index, r->modules,
                             r->polarity, r->region, r->side_length, corners,
                             (ZRKSYMBOLVERIFY_GRADE_2D*)r->grade, r->param_2d, r->work);
}

}  // extern "C"
