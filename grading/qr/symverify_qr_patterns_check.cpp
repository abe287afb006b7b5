// Region checks of the finder and alignment patterns: the module-dark core
// and the light ring of each finder, the small square of each alignment
// pattern, each looked for as a region of the right size near its expected
// centre.
#include <math.h>

#include "grading/analysis/symverify_label.h"
#include "grading/analysis/symverify_region_analysis.h"
#include "grading/analysis/symverify_round.h"
#include "grading/qr/symverify_qr_patterns.h"
#include "support/zrk_status.h"

namespace {

constexpr float kEps = 1.1920929e-7f;
constexpr int32_t kRegionLimit = 15;
constexpr int32_t kRegionBytes = 1920;
static_assert(kRegionLimit * sizeof(ZRKSYMBOLVERIFY_REGION_INFO) <= kRegionBytes,
              "15 region records fit their entry");

enum { kModeCore = 0, kModeCoreInverted = 1, kModeRing = 2, kModeSquare = 3 };

float distance(ZRK_POINT_F a, ZRK_POINT_F b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return sqrtf(dx * dx + dy * dy);
}

struct Plane {
  const uint8_t* data;
  int32_t pitch;
  ZRK_SIZE size;
};

// Window of half-size s around p, clipped to the plane; false when nothing
// of it lies inside.
bool window_around(ZRK_SIZE size, ZRK_POINT_F p, int32_t s, ZRK_POINT* lo, ZRK_SIZE* extent) {
  if (!isfinite(p.x) || !isfinite(p.y)) return false;
  const float lx = p.x - (float)s, ly = p.y - (float)s;
  int32_t x0 = lx < kEps ? 0 : symverify_rnd(lx);
  int32_t y0 = ly < kEps ? 0 : symverify_rnd(ly);
  const float hx = p.x + (float)s, hy = p.y + (float)s;
  const int32_t x1 = symverify_rnd(hx < (float)(size.width - 1) ? hx : (float)(size.width - 1));
  const int32_t y1 = symverify_rnd(hy < (float)(size.height - 1) ? hy : (float)(size.height - 1));
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 < x0 || y1 < y0) return false;
  *lo = {x0, y0};
  *extent = {x1 - x0 + 1, y1 - y0 + 1};
  return true;
}

// One region check around p; 1 with its centre when found.
int32_t check_near(const Plane& plane, ZRK_POINT_F p, int32_t half, int32_t min_area, int32_t max_area,
                   float r, int32_t mode, ZRK_POINT_F* centre, const ZRKSYMBOLVERIFY_QR_STAGE_WORK* work) {
  ZRK_POINT lo;
  ZRK_SIZE extent;
  if (!window_around(plane.size, p, half, &lo, &extent)) return 0;
  const uint8_t* window = plane.data + (ptrdiff_t)lo.y * plane.pitch + lo.x;
  const ZRK_POINT_F origin = {(float)lo.x, (float)lo.y};
  const ZRK_POINT_F rel = {p.x - origin.x, p.y - origin.y};
  int32_t flag = mode;
  symverify_blob_near_point(window, plane.pitch, extent, origin, rel, min_area, max_area, r, centre, &flag,
                            work);
  return flag;
}

ZRK_POINT_F midpoint(ZRK_POINT_F a, ZRK_POINT_F b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }

}  // namespace

extern "C" int32_t symverify_blob_near_point(const uint8_t* window, int32_t pitch, ZRK_SIZE window_size,
                                             ZRK_POINT_F origin, ZRK_POINT_F expected, int32_t min_area,
                                             int32_t max_area, float r, ZRK_POINT_F* centre,
                                             int32_t* mode_found, const ZRKSYMBOLVERIFY_QR_STAGE_WORK* work) {
  if (!mode_found) return ZRK_ERR_NULL;
  const int32_t mode = *mode_found;
  *mode_found = 0;
  if (!centre || !work) return ZRK_ERR_NULL;

  ZRKSYMBOLVERIFY_LABEL_RESULT labelled{};
  int32_t st = symverify_label_regions(window, pitch, window_size, &labelled, 8,
                                       work->entry[ZRKSYMBOLVERIFY_QRW_LABELS],
                                       work->entry[ZRKSYMBOLVERIFY_QRW_LABEL_SCRATCH]);
  if (st != ZRK_OK) return st;
  if (labelled.region_count == 0) return ZRK_OK;  // nothing to analyse, nothing found

  ZRKSYMBOLVERIFY_REGION_SELECT select{};
  select.limit = kRegionLimit;
  select.features = 1;  // area range only
  select.ranges[0] = {(float)min_area, (float)max_area};
  select.order = 1;  // smallest areas first
  select.key = 1;
  ZRKSYMBOLVERIFY_REGION_INFO* records = (ZRKSYMBOLVERIFY_REGION_INFO*)work->entry[ZRKSYMBOLVERIFY_QRW_REGIONS];
  ZRKSYMBOLVERIFY_REGION_LIST list{records, 0, nullptr};
  st = symverify_analyse_regions(labelled.labels, labelled.region_count, &list, &select,
                                 work->entry[ZRKSYMBOLVERIFY_QRW_BOUNDARY],
                                 work->entry[ZRKSYMBOLVERIFY_QRW_REGION_WORK]);
  if (st != ZRK_OK) return st;

  const bool rect_centre = mode == kModeRing || mode == kModeSquare;
  float sx = 0, sy = 0;
  int32_t c = 0;
  const ZRKSYMBOLVERIFY_REGION_INFO* single = nullptr;
  for (uint32_t i = 0; i < list.count && i < (uint32_t)kRegionLimit; ++i) {
    const ZRKSYMBOLVERIFY_REGION_INFO& rec = records[i];
    if (!(distance({rec.centroid_x, rec.centroid_y}, expected) < 1.5f * r)) continue;
    const ZRK_POINT_F at = rect_centre ? ZRK_POINT_F{rec.rect.center_x, rec.rect.center_y}
                                       : ZRK_POINT_F{rec.centroid_x, rec.centroid_y};
    if (!(distance(at, expected) < r)) continue;
    sx += at.x;
    sy += at.y;
    ++c;
    single = &rec;
  }
  if (c < 1) return ZRK_OK;
  if (mode == kModeSquare) {
    // Only one square-looking region may sit at an alignment centre.
    if (c >= 2) return ZRK_OK;
    const bool square = fabsf(single->rect.long_side - single->rect.short_side) < 0.1f * r ||
                        single->rectangularity > 0.72f;
    if (!square) return ZRK_OK;
  }
  *mode_found = 1;
  *centre = {sx / (float)c + origin.x, sy / (float)c + origin.y};
  return ZRK_OK;
}

extern "C" void symverify_qr_check_patterns(const uint8_t* binary, int32_t pitch, ZRK_SIZE size,
                                            const ZRKSYMBOLVERIFY_QR_SYMBOL* symbol, float module,
                                            const ZRKSYMBOLVERIFY_QR_PATTERN_SET* expected,
                                            ZRKSYMBOLVERIFY_QR_PATTERN_SET* found, int32_t flags[3],
                                            const ZRKSYMBOLVERIFY_QR_STAGE_WORK* work) {
  if (flags) flags[0] = flags[1] = flags[2] = 0;
  if (!binary || !symbol || !expected || !found || !flags || !work) return;
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1 || pitch < w) return;
  const int32_t finders = expected->finder_count < 3 ? expected->finder_count : 3;
  const int32_t aligns = expected->align_count < 6 ? expected->align_count : 6;
  if (finders > 0 && (!expected->finders || !found->finders || !found->finder_flags)) return;
  if (aligns > 0 && (!expected->aligns || !found->aligns || !found->align_flags)) return;

  // Inverted copy (dark pixels non-zero) at pitch w; the finder search leaves
  // the same copy for polarity 1, remade here so the check stands alone.
  uint8_t* inv = work->entry[ZRKSYMBOLVERIFY_QRW_INVERTED];
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = binary + (ptrdiff_t)y * pitch;
    uint8_t* dst = inv + (ptrdiff_t)y * w;
    for (int32_t x = 0; x < w; ++x) dst[x] = (uint8_t)(255 - src[x]);
  }
  const Plane as_given{binary, pitch, size}, inverted{inv, w, size};
  const bool light_modules = symbol->polarity != 0;
  const Plane& core = light_modules ? as_given : inverted;  // module-dark pixels non-zero
  const Plane& ring = light_modules ? inverted : as_given;

  const float m = module, mm = module * module;
  // A core is 3 x 3 modules, at most 4 x 4 grown by half a module a side; up
  // to 30 would take a core fused through one damaged cell with the arc of
  // an opened outer ring, its centroid half a module off.
  const int32_t core_min = symverify_rnd(4.0 * mm), core_max = symverify_rnd(16.0 * mm);
  const int32_t ring_min = symverify_rnd(10.0 * mm), ring_max = symverify_rnd(20.0 * mm);
  const int32_t finder_half = symverify_rnd(8.0 * m);
  const int32_t align_half = symverify_rnd(5.0 * m);
  // The alignment's centre is one module: a floor of exactly m^2 (m the larger
  // module side) rejects it on any keystone or slightly thin print, so half.
  const int32_t align_min = symverify_rnd(0.5 * mm), align_max = symverify_rnd(10.0 * mm);

  for (int32_t k = 0; k < finders; ++k) {
    const ZRK_POINT_F e = expected->finders[k];
    ZRK_POINT_F core_at{}, ring_at{};
    const int32_t core_found = check_near(core, e, finder_half, core_min, core_max, 3.0f * m,
                                          light_modules ? kModeCoreInverted : kModeCore, &core_at, work);
    const int32_t ring_found = check_near(ring, e, finder_half, ring_min, ring_max, 3.0f * m, kModeRing,
                                          &ring_at, work);
    flags[k] = core_found && ring_found ? 1 : 0;
    ZRK_POINT_F c;
    if (ring_found && core_found) {
      c = midpoint(ring_at, core_at);
    } else if (ring_found) {
      c = ring_at;
    } else if (core_found) {
      c = core_at;
    } else {
      found->finders[k] = e;
      found->finder_flags[k] = 1;
      continue;
    }
    if (found->finder_flags[k] != 1) {
      found->finders[k] = c;
      found->finder_flags[k] = 1;
    } else if (distance(c, found->finders[k]) < m) {
      found->finders[k] = midpoint(c, found->finders[k]);
    }
  }

  for (int32_t i = 0; i < aligns; ++i) {
    ZRK_POINT_F at{};
    const int32_t hit = check_near(inverted, expected->aligns[i], align_half, align_min, align_max, 2.0f * m,
                                   kModeSquare, &at, work);
    if (hit) found->aligns[i] = at;
    found->align_flags[i] = hit ? 1 : 0;
  }
  found->finder_count = expected->finder_count;
  found->align_count = expected->align_count;
}
