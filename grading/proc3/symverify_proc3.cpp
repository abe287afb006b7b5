// Procedure 3 driver: argument check, the region handed to the scan-line
// stage, the loop over the returned scan lines and the 1-D grade record from
// their line results.
#include "grading/proc3/symverify_proc3.h"

#include <math.h>
#include <string.h>

#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_round.h"
#include "grading/proc3/symverify_proc3_measure.h"
#include "support/image/zrk_image.h"
#include "support/zrk_status.h"

namespace {

constexpr float kEps = 1.1920929e-7f;
constexpr float kPi = 3.14159265f;
constexpr float kDegToRad = 0.017453292f;

// Index into both the caller's flag array and the local grades in symverify_proc3_combine, so the
// order here must match the parameter record. The flag check in symverify_proc3_grade_code counts
// on nine entries.
enum Flag {
  kDecode,
  kEdge,
  kContrast,
  kMinRefl,
  kMinEdge,
  kModulation,
  kDecodability,
  kDefects,
  kQuiet
};
// Start of each block of four in the 24 thresholds. Minimum reflectance and minimum edge contrast
// are pass or fail and read just the first entry of their block.
enum Thr {
  kThrDecodability = 0,
  kThrDefects = 4,
  kThrMinRefl = 8,
  kThrMinEdge = 12,
  kThrModulation = 16,
  kThrContrast = 20
};

// Pointers into the caller's work block; nothing here is owned or freed.
struct CodeWork {
  uint8_t* points;  // line k's edge points at k x 64 W bytes
  uint8_t* second;  // line k's second list at k x 16 W bytes
  uint8_t* planes;  // the stage's two planes, followed by the scratch
  uint8_t* scratch;
};

// One walk for the size query and the per-code carving; UINT64_MAX when the
// plan does not fit.
uint64_t CarveCode(ZRK_SIZE size, void* base, CodeWork* w) {
  const uint64_t width = symverify_plan::count(size.width),
                 height = symverify_plan::count(size.height);
  // With L the longer side, points gets 8 * 500 L = 4000 L bytes, enough for 62 shares of 64 L,
  // and second gets 2000 L, enough for 125 shares of 16 L. PROC3_MAX_RESULTS must stay within the
  // smaller count.
  const uint64_t m = 500 * (width > height ? width : height);
  uint64_t stage = 0, line = 0;
  symverify_proc3_scan_mem_size(size, &stage);
  // A refused line query becomes the largest value, which carries through to the total and makes
  // symverify_proc3_mem_size report overflow.
  if (symverify_proc3_line_mem_size(size, &line) != ZRK_OK) line = UINT64_MAX;
  const uint64_t grid = symverify_plan::r128(2 * (width + 1), height + 1);
  // One scratch area, sized for the largest of three needs, serves the scan stage and then the
  // line grading, which run one after the other.
  uint64_t scratch = grid > stage ? grid : stage;
  if (line > scratch) scratch = line;
  symverify_plan::Carver cv(base);
  CodeWork out;
  out.points = cv.take(zrk_mul_sat(8, m));
  out.second = cv.take(zrk_mul_sat(4, m));
  // The stage's planes come first in its own work; its scratch follows.
  out.planes = cv.take(zrk_mul_sat(width, height));
  // Second plane: only the space is reserved, as the scan stage reaches it through the first
  // plane's pointer.
  cv.take(zrk_mul_sat(width, height));
  out.scratch = cv.take(scratch);
  // The size query passes no record and a null base. Sharing the walk keeps the reported size and
  // the real carving in step, so a new area has to be added here and nowhere else.
  if (w != nullptr) *w = out;
  return cv.used();
}


float Distance(ZRK_POINT_F a, ZRK_POINT_F b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return sqrtf(dx * dx + dy * dy);
}

// Threshold x 100, rounded half away from zero and read unsigned, within limit.
bool ThresholdInRange(float t, float limit) {
  // The open bounds are the rounding limits: -0.004 gives -0.4, which rounds to 0 and passes, and
  // 1.004 gives 100.4, which passes a limit of 100. NaN fails both comparisons and is refused.
  const float v = t * 100.0f;
  return v > -0.5f && v < limit + 0.5f;
}

// Four corners: corner 0 and the nearest corner span one short side, the
// middle corner the long side from corner 0. Ties keep the lower-numbered
// corner first, so a square still fills every role.
void RegionFromCorners(const ZRKSYMBOLVERIFY_REGION& reg, Proc3CodeRegion* r) {
  // Corners (0,0), (100,0), (100,20), (0,20) lie 100, 102 and 20 from corner 0, so near is 3,
  // middle is 1 and far is 2. That gives centre (50,10), length 100, height 20 and angle 0, in
  // whatever direction the corners are listed.
  ZRK_POINT_F c[4];
  for (int i = 0; i < 4; ++i)
    c[i] = ZRK_POINT_F{(float)reg.shape.corner[i].x, (float)reg.shape.corner[i].y};
  int order[3] = {1, 2, 3};
  // Distances are rounded before sorting, so sides that differ by a fraction of a pixel can tie
  // and fall back to corner order. The insertion sort below swaps on strictly less, which keeps
  // ties stable.
  float d[4] = {0.0f, symverify_round_float(Distance(c[0], c[1])), symverify_round_float(Distance(c[0], c[2])),
                symverify_round_float(Distance(c[0], c[3]))};
  for (int i = 1; i < 3; ++i)
    for (int j = i; j > 0 && d[order[j]] < d[order[j - 1]]; --j) {
      const int t = order[j];
      order[j] = order[j - 1];
      order[j - 1] = t;
    }
  const int near = order[0], middle = order[1], far = order[2];
  const ZRK_POINT_F q0 = c[0], q1 = c[near], q2 = c[far], q3 = c[middle];
  r->centre_x = (q0.x + q1.x + q2.x + q3.x) * 0.25f;
  r->centre_y = (q0.y + q1.y + q2.y + q3.y) * 0.25f;
  // Each dimension averages two opposite sides, one measured exactly and one taken from the
  // rounded distances.
  r->length = (Distance(q1, q2) + d[middle]) * 0.5f;
  r->height = (Distance(q2, q3) + d[near]) * 0.5f;
  const ZRK_POINT_F m01{(q0.x + q1.x) * 0.5f, (q0.y + q1.y) * 0.5f};
  const ZRK_POINT_F m23{(q2.x + q3.x) * 0.5f, (q2.y + q3.y) * 0.5f};
  // The angle runs between the midpoints of the two short sides. Midpoints that round to the same
  // x count as vertical, which avoids a slope over a near-zero difference.
  r->angle = symverify_round_float(m01.x) == symverify_round_float(m23.x) ? kPi / 2.0f
                                                  : atanf((m23.y - m01.y) / (m23.x - m01.x + kEps));
}

void RegionFromBox(const ZRKSYMBOLVERIFY_REGION& reg, Proc3CodeRegion* r) {
  r->centre_x = reg.shape.box.center_x;
  r->centre_y = reg.shape.box.center_y;
  r->length = reg.shape.box.width;
  r->height = reg.shape.box.height;
  // The half turn keeps the axis but reverses its direction: 30 degrees becomes 210, then wraps to
  // -150. Only one full turn is added or removed.
  float a = (reg.shape.box.angle_deg + 180.0f) * kDegToRad;
  if (a > kPi) {
    a -= 2.0f * kPi;
  } else if (a < -kPi) {
    a += 2.0f * kPi;
  }
  r->angle = a;
}

// Grade by four lower limits (A first).
uint8_t GradeAtLeast(float v, const float* thr) {
  // Limits must descend, since the first one met decides. With 0.8, 0.6, 0.4, 0.2 a value of 0.65
  // misses the first, meets the second and gets 3. NaN meets none and gets 0.
  for (int g = 0; g < 4; ++g)
    if (v >= thr[g]) return (uint8_t)(4 - g);
  return 0;
}

// Grade by four upper limits (A first).
uint8_t GradeAtMost(float v, const float* thr) {
  // The mirror case: limits must ascend, and NaN again ends at 0.
  for (int g = 0; g < 4; ++g)
    if (v <= thr[g]) return (uint8_t)(4 - g);
  return 0;
}

}  // namespace

extern "C" int32_t symverify_proc3_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  if (bytes == nullptr) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PARAM;
  const uint64_t need = CarveCode(size, nullptr, nullptr);
  // Also catches the UINT64_MAX of a plan that does not fit. The output is written only on
  // success.
  if (need > (uint64_t)INT64_MAX) return ZRK_ERR_OVERFLOW;
  *bytes = need;
  return ZRK_OK;
}

extern "C" void symverify_code39_values(const uint8_t* text, int32_t* length, int32_t* values,
                                        int32_t* ok) {
  // A character's position is its Code 39 value. The asterisk is absent, so text that carries its
  // own start or stop character is refused.
  static const char kTable[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";  // 43, then 0
  *ok = 0;
  const int32_t n = *length;
  // values needs room for *length + 2 entries, as 43 is placed at both ends. "A1" becomes 43, 10,
  // 1, 43 with length 4.
  values[0] = 43;
  for (int32_t i = 0; i < n; ++i) {
    // A zero byte is mapped to 43 explicitly, because the search covers just the 43 printable
    // entries. On an unknown character the function leaves *ok at 0 and *length unchanged, though
    // values may be partly filled.
    const void* hit = text[i] == 0 ? &kTable[43] : memchr(kTable, text[i], 43);
    if (hit == nullptr) return;
    values[i + 1] = (int32_t)((const char*)hit - kTable);
  }
  values[n + 1] = 43;
  *length = n + 2;
  *ok = 1;
}

extern "C" void symverify_proc3_combine(const Proc3ScanLine* lines,
                                        const ZRKSYMBOLVERIFY_GRADE_1D* results, int32_t count,
                                        const ZRKSYMBOLVERIFY_PARAM_1D* p,
                                        ZRKSYMBOLVERIFY_GRADE_1D* grade) {
  memset(grade, 0, sizeof(*grade));
  if (count < 1) return;
  // Every mean divides by all lines, including those the caller skipped, whose results are zero.
  // Three lines with contrast 0.8 and one skipped line average 0.6.
  const float d = (float)count + kEps;
  float sc = 0, minr = 0, mine = 0, mod = 0, dcd = 0, def = 0, qz = 0;
  int32_t decode_sum = 0, quiet_sum = 0, complete = -1, most = 0;
  for (int32_t k = 0; k < count; ++k) {
    const ZRKSYMBOLVERIFY_GRADE_1D& r = results[k];
    sc += r.sc_score;
    minr += r.minr_score;
    mine += r.mine_score;
    mod += r.mod_score;
    dcd += r.dcd_score;
    def += r.def_score;
    qz += r.qz_score;
    decode_sum += r.decode;
    quiet_sum += r.quiet_zone;
    // Keeps the first complete line; most is the fallback for the edge score when no line is
    // complete.
    if (lines[k].complete && complete < 0) complete = k;
    if (lines[k].elements > most) most = lines[k].elements;
  }
  sc /= d;
  minr /= d;
  mine /= d;
  mod /= d;
  dcd /= d;
  def /= d;
  qz /= d;
  // Line grades of 4 count as one whole pass: seven 4s and three 0s in ten lines give 28 * 0.25 /
  // 10 = 0.7, which is grade 3 by the limits below.
  const float decode_frac = (float)decode_sum * 0.25f / d;
  const float quiet_mean = (float)quiet_sum / d;

  const float* t = p->threshold;
  const float decode_limits[4] = {0.8f, 0.6f, 0.4f, 0.2f};
  uint8_t g[9];
  g[kDecode] = GradeAtLeast(decode_frac, decode_limits);
  g[kEdge] = complete >= 0 ? 4 : 0;
  g[kContrast] = GradeAtLeast(sc, t + kThrContrast);
  g[kMinRefl] = minr <= t[kThrMinRefl] ? 4 : 0;
  g[kMinEdge] = mine >= t[kThrMinEdge] ? 4 : 0;
  g[kModulation] = GradeAtLeast(mod, t + kThrModulation);
  g[kDecodability] = GradeAtLeast(dcd, t + kThrDecodability);
  g[kDefects] = GradeAtMost(def, t + kThrDefects);
  // The mean must exceed 2, so with line grades of 4 or 0 more than half the lines have to pass:
  // six of ten give 2.4 and pass, five give 2.0 and fail.
  g[kQuiet] = quiet_mean > 2.0f ? 4 : 0;

  // Defects bound the overall grade even when nothing else takes part.
  const Flag order[7] = {kDecode,   kQuiet,      kMinRefl,     kMinEdge,
                         kContrast, kModulation, kDecodability};
  uint8_t overall = 4;
  bool contributed = false;
  for (Flag f : order)
    if (p->flag[f]) {
      if (g[f] < overall) overall = g[f];
      contributed = true;
    }
  // With no other flag set, overall is still 4 here, so the defects grade becomes the result. If
  // defects is off too, nothing was judged and the result is 0.
  if (p->flag[kDefects]) {
    if (g[kDefects] < overall) overall = g[kDefects];
  } else if (!contributed) {
    overall = 0;
  }
  // Edge determination can lower the result but does not count as a contribution, so selecting it
  // alone still yields 0.
  if (p->flag[kEdge] && g[kEdge] < overall) overall = g[kEdge];

  // Each grade is reported whether or not its flag is set; the flags affect only the overall
  // value.
  grade->over_quality = overall;
  grade->decode = g[kDecode];
  grade->edge_determination = g[kEdge];
  grade->symbol_contrast = g[kContrast];
  grade->min_reflectance = g[kMinRefl];
  grade->min_edge_contrast = g[kMinEdge];
  grade->modulation = g[kModulation];
  grade->decodability = g[kDecodability];
  grade->defects = g[kDefects];
  grade->quiet_zone = g[kQuiet];
  grade->edge_score = (float)((complete >= 0 ? lines[complete].elements : most) - 2);
  grade->sc_score = sc;
  grade->minr_score = minr;
  grade->mine_score = mine;
  grade->mod_score = mod;
  grade->dcd_score = dcd;
  grade->def_score = def;
  grade->qz_score = qz;
}

extern "C" void symverify_proc3_scan(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                     const ZRKSYMBOLVERIFY_REGION* region, uint32_t standard,
                                     uint32_t label_type, const ZRKSYMBOLVERIFY_CODE_1D* code,
                                     ZRKSYMBOLVERIFY_GRADE_1D* grade,
                                     const ZRKSYMBOLVERIFY_PARAM_1D* params, void* work) {
  // Cleared first because this function has no status: each early return below leaves the all-zero
  // record as the sign that nothing was graded.
  memset(grade, 0, sizeof(*grade));
  ZRKSYMBOLVERIFY_CODE_1D copy;
  memset(&copy, 0, sizeof(copy));
  memcpy(&copy, code, sizeof(copy));
  CodeWork w;
  CarveCode(size, work, &w);

  const int32_t kind = (int32_t)copy.kind;
  int32_t count = copy.length;
  if (kind == ZRKSYMBOLVERIFY_KIND_C39) {
    // The tables hold 76 characters with start and stop.
    if (count < 1 || count + 2 > PROC3_CODE39_MAX_CHARS) return;
    int32_t ok = 0;
    // Rewrites the local count to include start and stop, so the length in the code record stays
    // as given.
    symverify_code39_values(copy.text, &count, copy.values, &ok);
    if (!ok) return;
  } else if (kind == ZRKSYMBOLVERIFY_KIND_C128) {
    if (count < 1 || count > PROC3_CODE128_MAX_CHARS) return;
    // Each value must have a width pattern; one unknown value rejects the whole code before any
    // scanning.
    for (int32_t k = 0; k < count; ++k)
      if (symverify_code128_widths(copy.values[k]) == nullptr) return;
  } else {
    return;
  }

  Proc3CodeRegion r;
  memset(&r, 0, sizeof(r));
  r.values = copy.values;
  r.count = count;
  if (region->form == 1) {
    RegionFromCorners(*region, &r);
  } else {
    RegionFromBox(*region, &r);
  }
  // Box values come straight from the caller and may be NaN or infinite, so they are stopped
  // before the scan stage turns them into positions.
  if (!isfinite(r.centre_x) || !isfinite(r.centre_y) || !isfinite(r.length) ||
      !isfinite(r.height) || !isfinite(r.angle))
    return;
  // Nine elements a character, three of them wide. For Code 128 these fields stay 0 from the
  // clearing above.
  if (kind == ZRKSYMBOLVERIFY_KIND_C39) {
    r.elements_per_char = 9;
    r.wide_elements = 3;
    r.narrow_elements = 6;
  }

  Proc3ScanLine lines[PROC3_MAX_RESULTS];
  memset(lines, 0, sizeof(lines));
  // Each line's share of the point areas follows the longer side, which a
  // scan line may run along.
  const uint64_t longest = (uint64_t)(size.width > size.height ? size.width : size.height);
  for (int32_t k = 0; k < PROC3_MAX_RESULTS; ++k) {
    lines[k].points = (ZRK_POINT_F*)(w.points + (uint64_t)k * 64 * longest);
    lines[k].caller = w.second + (uint64_t)k * 16 * longest;
  }
  const Proc3Kind kind_rec{(int32_t)standard, kind};
  int32_t n = 0;
  // The stage is given the planes pointer as its whole work area and runs on into the scratch
  // behind it. The edge points lie in separate areas, so they survive when the scratch is reused
  // for line grading.
  symverify_proc3_scan_lines(plane, pitch, size, &r, lines, &n, &kind_rec, w.planes);
  if (n < 1) return;
  if (n > PROC3_MAX_RESULTS) n = PROC3_MAX_RESULTS;

  float x = 0.0f;
  int32_t valid = 0;
  // One mean module width, taken from the lines marked 1, is used for all lines: widths 2.0 and
  // 2.2 make each line be measured with 2.1.
  for (int32_t k = 0; k < n; ++k)
    if (lines[k].valid == 1) {
      x += lines[k].module_width;
      ++valid;
    }
  if (valid == 0) return;
  x /= (float)valid;

  int32_t aperture = 1;
  if (params->aperture_enable == 1) {
    // Rounds 0.8 times the requested size to whole pixels: 6 gives 4.8 + 0.5, cut to 5. The
    // accepted input of 1 to 100 keeps the result between 1 and 80.
    aperture = (int32_t)(0.8f * params->aperture_in + 0.5f);
    const int32_t side = size.width > size.height ? size.width : size.height;
    // The longer side must be at least 46 times the aperture. An aperture of 5 needs 230 pixels;
    // at 229 the division gives 4 and the code stays ungraded.
    if (aperture > side / 46) return;
  }

  ZRKSYMBOLVERIFY_GRADE_1D results[PROC3_MAX_RESULTS];
  // Skipped lines keep these zeros, which symverify_proc3_combine averages in because it is passed
  // n and not the number measured.
  memset(results, 0, sizeof(results));
  int32_t measured = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (lines[k].valid == 0) continue;
    Proc3LineInput in;
    in.complete = lines[k].complete;
    in.points = lines[k].points;
    in.elements = lines[k].elements;
    in.values = copy.values;
    in.value_count = count;
    in.module_width = x;
    in.aperture = aperture;
    in.kind = kind;
    in.label_type = (int32_t)label_type;
    symverify_proc3_grade_line(plane, pitch, size, &in, &results[k], w.scratch);
    ++measured;
  }
  if (measured == 0) return;
  symverify_proc3_combine(lines, results, n, params, grade);
}

extern "C" int32_t symverify_proc3_grade_code(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                              const ZRKSYMBOLVERIFY_REGION* region,
                                              uint32_t standard, uint32_t label_type,
                                              const ZRKSYMBOLVERIFY_CODE_1D* code,
                                              ZRKSYMBOLVERIFY_GRADE_1D* grade,
                                              const ZRKSYMBOLVERIFY_PARAM_1D* params, void* work) {
  const int32_t st = zrkutil_check_plane_u8(plane, pitch, size);
  if (st != ZRK_OK) return st;
  if (grade == nullptr || params == nullptr || work == nullptr || code == nullptr ||
      code->values == nullptr || region == nullptr)
    return ZRK_ERR_NULL;
  // The unsigned cast turns a negative flag into a large number, so one comparison rejects both
  // sides of the range.
  for (int i = 0; i < 9; ++i)
    if ((uint32_t)params->flag[i] > 1) return ZRK_ERR_PARAM;
  for (int i = 0; i < 24; ++i)
    if (!ThresholdInRange(params->threshold[i],
                          i >= kThrMinRefl && i < kThrMinRefl + 4 ? 255.0f : 100.0f))
      return ZRK_ERR_PARAM;
  // Written as a negated range so that a NaN aperture is refused as well.
  if ((uint32_t)params->aperture_enable > 1 ||
      !(params->aperture_in >= 1.0f && params->aperture_in <= 100.0f))
    return ZRK_ERR_PARAM;
  // ZRK_OK from here on says that the arguments were accepted, not that a grade was found; that
  // shows only in the record. After an error status the record has not been touched.
  symverify_proc3_scan(plane, pitch, size, region, standard, label_type, code, grade, params, work);
  return ZRK_OK;
}

extern "C" int32_t symverify_proc3_drive(const ZRKSYMBOLVERIFY_DRIVE* r) {
  if (r == nullptr) return ZRK_ERR_NULL;
  const ZRKSYMBOLVERIFY_CODE_1D* code = (const ZRKSYMBOLVERIFY_CODE_1D*)r->code;
  // The work block was sized for the create size; refuse a plan it cannot hold.
  uint64_t need = 0;
  // A null work pointer or an unusable image size skips this test and is left to the checks in
  // symverify_proc3_grade_code.
  if (r->work != nullptr && symverify_proc3_mem_size(r->image, &need) == ZRK_OK &&
      r->work_size < need)
    return ZRK_ERR_MEM_SIZE;
  // The region is part of the code record, so its address is formed only when the record exists;
  // otherwise a null region is passed on and refused there.
  return symverify_proc3_grade_code(
      r->plane, r->pitch, r->image, code != nullptr ? &code->region : nullptr, r->standard,
      r->label_type, code, (ZRKSYMBOLVERIFY_GRADE_1D*)r->grade, r->param_1d, r->work);
}
