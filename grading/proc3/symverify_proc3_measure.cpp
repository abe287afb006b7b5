// Scan-line measurement of the 1-D grading: profile along the line (nearest
// pixels on the fitted line for wide modules, fixed samples per module between
// the edge points for narrow ones), aperture smoothing, and the reflectance,
// edge-contrast, decodability, defect and quiet-zone values of the line.
#include "grading/proc3/symverify_proc3_measure.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_round.h"
#include "grading/analysis/symverify_fit.h"
#include "grading/proc3/symverify_proc3_stage.h"
#include "support/zrk_status.h"

namespace {

constexpr float kEps = 1.1920929e-7f;
constexpr int32_t kQuietSamples = 50;
constexpr int32_t kSamplesPerModule = 5;
constexpr float kWideModules = 5.0f;  // pixels per module from which the wide profile is used
constexpr int32_t kMinSpan = 30;
constexpr int32_t kMinDefectSamples = 5;

struct LineScratch {
  int32_t* positions;
  uint8_t* raw;
  uint8_t* smooth;
  int64_t capacity;  // samples and positions
};

uint64_t Capacity(ZRK_SIZE size) {
  return 5 * ((uint64_t)symverify_plan::count(size.width) + symverify_plan::count(size.height));
}

// One walk for the size query and the carving.
uint64_t CarveLine(ZRK_SIZE size, void* base, LineScratch* s) {
  symverify_plan::Carver cv(base);
  const uint64_t cap = Capacity(size);
  LineScratch out;
  out.positions = cv.take<int32_t>(zrk_mul_sat(cap, 4));
  out.raw = cv.take(cap);
  out.smooth = cv.take(cap);
  // The last block belongs to the procedure's work plan; the line does not use it.
  cv.take(zrk_mul_sat(2 * ((uint64_t)symverify_plan::count(size.width) + 1),
                      (uint64_t)symverify_plan::count(size.height) + 1));
  out.capacity = (int64_t)(cap > (uint64_t)INT32_MAX ? INT32_MAX : cap);
  if (s != nullptr) *s = out;
  return cv.used();
}

// Half away from zero after clamping into [lo, hi]; NaN gives lo.
int32_t RoundClamp(float v, int32_t lo, int32_t hi) {
  if (!(v >= (float)lo)) return lo;
  if (v >= (float)hi) return hi;
  return (int32_t)(v + 0.5f);
}


float Distance(ZRK_POINT_F a, ZRK_POINT_F b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return sqrtf(dx * dx + dy * dy);
}

// Wide modules: nearest pixels along the fitted line, one per pixel of the
// running axis from the first towards the last edge point.
bool WideProfile(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, const Proc3LineInput& in,
                 const LineScratch& s, int32_t* length) {
  const int32_t n_points = in.elements + 1;
  const ZRK_POINT_F* pts = in.points;
  ZRKSYMBOLVERIFY_LINE line;
  symverify_line_fit(pts, n_points, &line);
  const ZRK_POINT_F f = pts[0], l = pts[n_points - 1];
  const bool along_y = fabsf(truncf(f.x - l.x)) <= fabsf(truncf(f.y - l.y));
  const int32_t side = along_y ? size.height : size.width;
  const int32_t other = along_y ? size.width : size.height;
  const float rf = symverify_round_float(along_y ? f.y : f.x), rl = symverify_round_float(along_y ? l.y : l.x);
  const int32_t t0 = RoundClamp(rf, 0, side - 1), t1 = RoundClamp(rl, 0, side - 1);
  const int32_t span = t1 > t0 ? t1 - t0 : t0 - t1;
  if (span < kMinSpan || span > s.capacity) return false;
  const int32_t step = t1 > t0 ? 1 : -1;
  const float ct = along_y ? line.b : line.a, co = along_y ? line.a : line.b;
  for (int32_t i = 0; i < span; ++i) {
    const int32_t t = t0 + i * step;
    const int32_t o = RoundClamp(symverify_round_float(-(ct * (float)t + line.c) / (co + kEps)), 0, other - 1);
    s.raw[i] = along_y ? plane[(int64_t)t * pitch + o] : plane[(int64_t)o * pitch + t];
  }
  for (int32_t j = 0; j < n_points; ++j) {
    const float r = symverify_round_float(along_y ? pts[j].y : pts[j].x);
    s.positions[j] = RoundClamp(fabsf(r - (float)t0), 0, span - 1);
  }
  *length = span;
  return true;
}

// Samples of symbol element i (0 = first bar) of the known symbol; 0 when the
// element does not belong to it. c, p: current character and element in it.
int32_t NarrowSamples(const Proc3LineInput& in, int32_t i, int32_t* c, int32_t* p) {
  if (in.kind == ZRKSYMBOLVERIFY_KIND_C128) {
    if (*p == 7) return 0;  // an eighth element in the stop
    if (*p == 6 && in.values[*c] != 106) {
      *c += 1;
      *p = 0;
      if (*c >= in.value_count) return 0;  // a seventh in another character
    }
    const uint8_t* w = symverify_code128_widths(in.values[*c]);
    if (w == nullptr) return 0;
    return kSamplesPerModule * w[(*p)++];
  }
  const int32_t ch = i / 10, j = i % 10;
  if (ch >= in.value_count) return 0;
  if (j == 9) return kSamplesPerModule;  // intercharacter gap
  return (symverify_code39_wide_mask(in.values[ch]) >> j) & 1u ? 3 * kSamplesPerModule
                                                               : kSamplesPerModule;
}

uint8_t Bilinear(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, float x, float y) {
  const int32_t x0 = RoundClamp(floorf(x), 0, size.width - 1);
  const int32_t y0 = RoundClamp(floorf(y), 0, size.height - 1);
  const int32_t x1 = x0 + 1 < size.width ? x0 + 1 : x0;
  const int32_t y1 = y0 + 1 < size.height ? y0 + 1 : y0;
  float fx = x - (float)x0, fy = y - (float)y0;
  fx = fx < 0.0f ? 0.0f : fx > 1.0f ? 1.0f : fx;
  fy = fy < 0.0f ? 0.0f : fy > 1.0f ? 1.0f : fy;
  const uint8_t* r0 = plane + (int64_t)y0 * pitch;
  const uint8_t* r1 = plane + (int64_t)y1 * pitch;
  const float v = (1.0f - fy) * ((1.0f - fx) * r0[x0] + fx * r0[x1]) +
                  fy * ((1.0f - fx) * r1[x0] + fx * r1[x1]);
  return (uint8_t)(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
}

// Narrow modules: a fixed number of bilinear samples per module of the
// known symbol between consecutive edge points.
bool NarrowProfile(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, const Proc3LineInput& in,
                   const LineScratch& s, int32_t* length) {
  const int32_t n_points = in.elements + 1;
  if (in.kind == ZRKSYMBOLVERIFY_KIND_C39)
    for (int32_t k = 0; k < in.value_count; ++k)
      if (in.values[k] < 0 || in.values[k] > 43) return false;
  if (in.kind != ZRKSYMBOLVERIFY_KIND_C128 && in.kind != ZRKSYMBOLVERIFY_KIND_C39) return false;
  for (int32_t j = 0; j < n_points; ++j) {
    const ZRK_POINT_F q = in.points[j];
    if (!(q.x >= 0.0f && q.x <= (float)(size.width - 1) && q.y >= 0.0f &&
          q.y <= (float)(size.height - 1)))
      return false;
  }
  int64_t total = 0;
  int32_t c = 0, p = 0;
  s.positions[0] = 0;
  for (int32_t k = 0; k < in.elements; ++k) {
    const bool quiet = k == 0 || k == in.elements - 1;
    const int32_t n = quiet ? kQuietSamples : NarrowSamples(in, k - 1, &c, &p);
    if (n == 0 || total + n > s.capacity) return false;
    const ZRK_POINT_F a = in.points[k], b = in.points[k + 1];
    const float dx = (b.x - a.x) / ((float)n + kEps), dy = (b.y - a.y) / ((float)n + kEps);
    for (int32_t j = 0; j < n; ++j)
      s.raw[total + j] = Bilinear(plane, pitch, size, a.x + (float)j * dx, a.y + (float)j * dy);
    total += n;
    s.positions[k + 1] = (int32_t)total - 1;
  }
  *length = (int32_t)total;
  return true;
}

// Moving mean of 2h + 1 samples; the first and last h + 1 samples stay raw.
void Smooth(const uint8_t* raw, uint8_t* out, int32_t length, int32_t h) {
  memcpy(out, raw, (size_t)length);
  if (h < 1) return;
  const float div = (float)(2 * h + 1) + kEps;
  for (int32_t i = h + 1; i <= length - h - 2; ++i) {
    int32_t sum = 0;
    for (int32_t k = i - h; k <= i + h; ++k) sum += raw[k];
    out[i] = (uint8_t)((float)sum / div);
  }
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

struct Levels {
  int32_t min;
  int32_t max;
};

Levels RangeLevels(const uint8_t* v, int32_t lo, int32_t hi) {
  Levels r{255, 0};
  for (int32_t i = lo; i <= hi; ++i) {
    if (v[i] < r.min) r.min = v[i];
    if (v[i] > r.max) r.max = v[i];
  }
  return r;
}

// Printed module widths of the six elements of character c in reading
// order: the symbol character's own, for the stop read backwards its last
// six reversed. False when the values do not give them.
bool NominalWidths(const Proc3LineInput& in, int32_t c, int32_t chars, uint8_t out[6]) {
  const int32_t v = c < chars ? c : in.value_count - 1;
  const uint8_t* w = v >= 0 && v < in.value_count ? symverify_code128_widths(in.values[v]) : nullptr;
  if (w == nullptr || (c == chars && in.values[v] != 106)) return false;
  for (int32_t j = 0; j < 6; ++j) out[j] = c < chars ? w[j] : w[6 - j];
  return true;
}

// Edge-to-similar-edge decodability of Code 128, one character per group of
// seven edge points; the stop is also read backwards from its end.
float Decodability128(const uint8_t* raw, int32_t length, const int32_t* pos,
                      const Proc3LineInput& in, float threshold) {
  const int32_t n_points = in.elements + 1;
  if (n_points < 8) return 0.0f;
  const int32_t chars = (n_points - 3) / 6;
  const float x = in.module_width;
  float smallest = FLT_MAX, sum = 0.0f;
  bool zero_length = false;
  for (int32_t c = 0; c <= chars; ++c) {
    int32_t idx[7];
    for (int32_t j = 0; j < 7; ++j) idx[j] = c < chars ? 6 * c + 1 + j : n_points - 2 - j;
    ZRK_POINT_F q[7];
    for (int32_t j = 0; j < 7; ++j) q[j] = in.points[idx[j]];
    const float p = Distance(q[0], q[6]);
    float m = FLT_MAX;
    for (int32_t i = 0; i < 4; ++i) {
      const float e = Distance(q[i], q[i + 2]);
      for (int32_t j = 1; j <= 7; ++j) {
        const float d = fabsf(e - ((float)j + 0.5f) * p / 11.0f);
        if (d < m) m = d;
      }
    }
    const float v1 = p > 0.0f ? m / (p / 22.0f) : 0.0f;
    // The bars' measured width against the printed modules of the same
    // elements; the mean module width stands in only where the values lack them.
    uint8_t printed[6];
    const bool known = NominalWidths(in, c, chars, printed);
    float bars = 0.0f, nominal = 0.0f;
    for (int32_t j = 0; j < 6; ++j) {
      const int32_t a = Clamp(pos[idx[j]], 0, length - 1);
      const int32_t b = Clamp(pos[idx[j + 1]], 0, length - 1);
      const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
      if (hi == lo) {
        zero_length = true;
        break;
      }
      int32_t dark = 0;
      for (int32_t t = lo; t < hi; ++t) dark += (float)raw[t] < threshold;
      if ((float)dark / ((float)(hi - lo) + kEps) > 0.7f) {
        const float width = Distance(q[j], q[j + 1]);
        bars += width;
        nominal += known ? (float)printed[j] : width / x;
      }
    }
    const float v2 = p > 0.0f ? (1.75f - fabsf(11.0f * bars / p - nominal)) / 1.75f : 0.0f;
    const float v = v1 < v2 ? v1 : v2;
    if (v < smallest) smallest = v;
    sum += v;
  }
  if (in.label_type == 2) return sum / (float)(chars + 1);
  return zero_length && smallest > 0.0f ? 0.0f : smallest;
}

// Two-width decodability of Code 39 against the reference threshold of each
// character.
float Decodability39(const Proc3LineInput& in) {
  const int32_t chars = (in.elements + 1 - 2) / 10;
  if (chars < 2 || chars > in.value_count) return 0.0f;
  float narrow = 0.0f, wide = 0.0f;
  int32_t n_narrow = 0, n_wide = 0;
  for (int32_t c = 0; c < chars; ++c) {
    const uint32_t mask = symverify_code39_wide_mask(in.values[c]);
    if (in.values[c] < 0 || in.values[c] > 43) return 0.0f;
    for (int32_t j = 0; j < 9; ++j) {
      const float w = Distance(in.points[10 * c + 1 + j], in.points[10 * c + 2 + j]);
      if ((mask >> j) & 1u) {
        wide += w;
        ++n_wide;
      } else {
        narrow += w;
        ++n_narrow;
      }
    }
  }
  narrow /= (float)n_narrow + kEps;
  wide /= (float)n_wide + kEps;
  float smallest = FLT_MAX, sum = 0.0f;
  for (int32_t c = 0; c < chars; ++c) {
    const uint32_t mask = symverify_code39_wide_mask(in.values[c]);
    const float rt = Distance(in.points[10 * c + 1], in.points[10 * c + 10]) * 0.125f;
    float max_narrow = -FLT_MAX, min_wide = FLT_MAX;
    for (int32_t j = 0; j < 9; ++j) {
      const float w = Distance(in.points[10 * c + 1 + j], in.points[10 * c + 2 + j]);
      if ((mask >> j) & 1u) {
        if (w < min_wide) min_wide = w;
      } else if (w > max_narrow) {
        max_narrow = w;
      }
    }
    const float vn = fabsf((rt - max_narrow) / (rt - narrow + kEps));
    const float vw = fabsf((min_wide - rt) / (wide - rt + kEps));
    const float v = vn < vw ? vn : vw;
    if (v < smallest) smallest = v;
    sum += v;
  }
  return in.label_type == 2 ? sum / ((float)chars + kEps) : smallest;
}

// Lowest local minimum of v in [lo, hi] (neighbours may lie outside the
// range), else the lowest sample there.
int32_t LowestValley(const uint8_t* v, int32_t length, int32_t lo, int32_t hi, bool invert) {
  auto at = [&](int32_t i) { return invert ? 255 - (int32_t)v[i] : (int32_t)v[i]; };
  int32_t lowest_min = 256, lowest = 256;
  for (int32_t m = lo; m <= hi; ++m) {
    const int32_t here = at(m);
    if (here < lowest) lowest = here;
    if (m < 1 || at(m - 1) <= here) continue;
    int32_t q = m;
    while (q + 1 < length && at(q + 1) == here) ++q;
    if (q + 1 < length && at(q + 1) > here && here < lowest_min) lowest_min = here;
  }
  return lowest_min <= 255 ? lowest_min : lowest;
}

}  // namespace

extern "C" float symverify_element_nonuniformity(const uint8_t* profile, int32_t length, int32_t s,
                                                 int32_t e, int32_t bar) {
  if (profile == nullptr || length < 1) return 0.0f;
  s = Clamp(s, 0, length - 1);
  e = Clamp(e, 0, length - 1);
  const bool invert = bar == 0;  // valleys of a space are peaks of 255 - v
  auto at = [&](int32_t i) { return invert ? 255 - (int32_t)profile[i] : (int32_t)profile[i]; };
  float best = 0.0f;
  int32_t i = s + 1;
  while (i < e - 1) {
    const int32_t top = at(i);
    if (top <= at(i - 1)) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j + 1 <= e - 1 && at(j + 1) == top) ++j;
    if (j + 1 <= e - 1 && at(j + 1) < top) {
      const int32_t left =
          i - 1 >= s + 1 ? LowestValley(profile, length, s + 1, i - 1, invert) : at(i - 1);
      const int32_t right = LowestValley(profile, length, j + 1, e - 1, invert);
      const float d1 = (float)(top - left) / 255.0f, d2 = (float)(top - right) / 255.0f;
      const float hi = d1 > d2 ? d1 : d2, lo = d1 > d2 ? d2 : d1;
      const float w = lo <= 0.075f ? hi * (lo / 0.075f) : hi;
      if (w > best) best = w;
    }
    i = j + 1;
  }
  return best;
}

extern "C" void symverify_proc3_measure_line(const uint8_t* raw, const uint8_t* smooth,
                                             int32_t length, const int32_t* positions,
                                             const Proc3LineInput* in,
                                             ZRKSYMBOLVERIFY_GRADE_1D* result) {
  memset(result, 0, sizeof(*result));
  const int32_t n_points = in->elements + 1;
  if (length < 1 || n_points < 5) return;
  // The builders keep the positions inside the profile; direct callers may not.
  auto pos = [&](int32_t j) { return Clamp(positions[j], 0, length - 1); };
  const Levels all = RangeLevels(raw, 0, length - 1);
  const float sc = (float)(all.max - all.min) / 255.0f;
  result->decode = in->complete ? 4 : 0;
  result->sc_score = sc;
  result->minr_score = (float)all.min / ((float)all.max + kEps);

  float ec_min = FLT_MAX;
  for (int32_t k = 1; k <= n_points - 4; ++k) {
    Levels lv[2];
    for (int32_t h = 0; h < 2; ++h) {
      const int32_t a = pos(k + h), b = pos(k + h + 1);
      lv[h] = RangeLevels(raw, Clamp((a < b ? a : b) - 1, 0, length - 1),
                          Clamp((a < b ? b : a) + 1, 0, length - 1));
    }
    const Levels& bar_lv = (k & 1) ? lv[0] : lv[1];
    const Levels& space_lv = (k & 1) ? lv[1] : lv[0];
    const float ec = (float)(space_lv.max - bar_lv.min);
    if (ec < ec_min) ec_min = ec;
  }
  ec_min /= 255.0f;
  result->mine_score = ec_min;
  result->mod_score = ec_min / (sc + kEps);

  const float threshold = (float)(all.max + all.min) / 2.0f;
  float dcd = 0.0f;
  if (in->kind == ZRKSYMBOLVERIFY_KIND_C128) {
    dcd = Decodability128(raw, length, positions, *in, threshold);
  } else if (in->kind == ZRKSYMBOLVERIFY_KIND_C39) {
    dcd = Decodability39(*in);
  }
  result->dcd_score = dcd;

  float worst = 0.0f;
  for (int32_t k = 1; k < n_points - 2; ++k) {
    if ((k & 1) == 0 && k >= n_points - 3) continue;  // spaces stop before the last bar
    const int32_t a = pos(k), b = pos(k + 1);
    if (b - a < kMinDefectSamples) continue;
    const float w = symverify_element_nonuniformity(smooth, length, a, b, k & 1);
    if (w > worst) worst = w;
  }
  result->def_score = worst / (sc + kEps);

  const float q = 9.5f * in->module_width;
  const float lead = Distance(in->points[0], in->points[1]);
  const float trail = Distance(in->points[n_points - 1], in->points[n_points - 2]);
  result->quiet_zone = lead >= q && trail >= q ? 4 : 0;
  result->qz_score = lead < q ? lead / (q + kEps) : trail / (q + kEps);
}

extern "C" int32_t symverify_proc3_line_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  if (bytes == nullptr) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PARAM;
  const uint64_t need = CarveLine(size, nullptr, nullptr);
  if (need > (uint64_t)INT64_MAX) return ZRK_ERR_OVERFLOW;
  *bytes = need;
  return ZRK_OK;
}

extern "C" int32_t symverify_proc3_grade_line(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                              const Proc3LineInput* line,
                                              ZRKSYMBOLVERIFY_GRADE_1D* result, void* scratch) {
  if (plane == nullptr || line == nullptr || line->points == nullptr || line->values == nullptr ||
      result == nullptr || scratch == nullptr)
    return ZRK_ERR_NULL;
  memset(result, 0, sizeof(*result));
  if (size.width < 1 || size.height < 1 || pitch < size.width) return ZRK_OK;
  LineScratch s;
  CarveLine(size, scratch, &s);
  // Fewer than five points hold no pair of symbol elements.
  if (line->elements < 4 || line->elements + 1 > s.capacity || line->value_count < 1) return ZRK_OK;
  for (int32_t j = 0; j <= line->elements; ++j)
    if (!isfinite(line->points[j].x) || !isfinite(line->points[j].y)) return ZRK_OK;
  int32_t length = 0;
  const bool wide = line->module_width >= kWideModules;
  const bool built = wide ? WideProfile(plane, pitch, size, *line, s, &length)
                          : NarrowProfile(plane, pitch, size, *line, s, &length);
  if (!built) return ZRK_OK;
  const int32_t h = wide ? 1 : (line->aperture > 0 ? line->aperture / 2 : 0);
  Smooth(s.raw, s.smooth, length, h);
  symverify_proc3_measure_line(s.raw, s.smooth, length, s.positions, line, result);
  return ZRK_OK;
}
