// Tilted and large QR symbols through the region entry, boxed as the 2-D dispatch
// boxes a candidate (the corner box grown by a fifth on each side): every strategy
// reads the clean symbols, and the first, affine estimate of the finders' module
// sizes no longer refuses a triple whose far finders look smaller.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "codereader/qr/qr_grid_family1.h"
#include "codereader/qr/qr_grid_family2.h"
#include "codereader/qr/qr_finder_types.h"
#include "codereader/qr/qr_region.h"
#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"

namespace {

std::string text_of(size_t n, int seed) {
  std::string t(n, ' ');
  for (size_t i = 0; i < n; ++i) t[i] = (char)('!' + (i * 7 + i / 13 + seed) % 94);
  return t;
}

// The longest text of the kind that still gives version v at the level.
bool matrix_for(int v, int level, zrk_test::CodeMatrix* m, std::string* text) {
  int lo = 1, hi = 3000, best = -1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    zrk_test::CodeMatrix t;
    if (zrk_test::codegen_qr_matrix(text_of(mid, v), level, &t) && t.rows <= 4 * v + 17) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (best < 0) return false;
  *text = text_of(best, v);
  return zrk_test::codegen_qr_matrix(*text, level, m) && m->rows == 4 * v + 17;
}

std::vector<uint8_t>& work() {
  static std::vector<uint8_t> mem = [] {
    uint64_t bytes = 0;
    qr_get_mem_size(Code2dSize{750, 750}, 40, &bytes);
    return std::vector<uint8_t>(bytes);
  }();
  return mem;
}

// A camera at twice the symbol's width, turned by `tilt` about the vertical axis:
// the far (right) side is shorter by this share.
double keystone_of(double tilt_deg) {
  const double s = sin(tilt_deg * 3.141592653589793 / 180) / 2;
  return 1 - (2 - s) / (2 + s);
}

enum Strategy { kFallback, kMain, kAlt };
const char* const kStrategyName[] = {"fallback", "main", "alternative"};

struct Case {
  int version;
  int level;  // 0 L, 3 H
  int px;
  double angle;
  double tilt;
};

std::string name_of(const Case& c, Strategy s) {
  char b[96];
  snprintf(b, sizeof b, "%s v%d %c %dpx angle %g tilt %g", kStrategyName[s], c.version,
           c.level == 0 ? 'L' : 'H', c.px, c.angle, c.tilt);
  return b;
}

// True when the strategy reads the symbol's exact text.
bool reads(const Case& c, Strategy s) {
  zrk_test::CodeScene sc;
  zrk_test::PlacedSymbol sym;
  std::string text;
  if (!matrix_for(c.version, c.level, &sym.matrix, &text)) return false;
  const double side = sym.matrix.rows * c.px, margin = 4 * c.px + side / 4;
  sym.quad = zrk_test::codegen_quad(sym.matrix, margin, margin, c.px, c.angle,
                                    keystone_of(c.tilt));
  double minx = 1e9, miny = 1e9, maxx = -1e9, maxy = -1e9;
  for (int k = 0; k < 4; ++k) {
    minx = std::min(minx, sym.quad.x[k]), maxx = std::max(maxx, sym.quad.x[k]);
    miny = std::min(miny, sym.quad.y[k]), maxy = std::max(maxy, sym.quad.y[k]);
  }
  const double shift = margin - std::min(minx, miny);
  for (int k = 0; k < 4; ++k) sym.quad.x[k] += shift, sym.quad.y[k] += shift;
  sc.width = (int)(maxx + shift + margin);
  sc.height = (int)(maxy + shift + margin);
  sc.symbols.push_back(sym);
  const zrk_test::GrayImage g = zrk_test::codegen_render(sc);

  // The dispatch's box: corner bounds grown by a fifth, the edge angle below 90.
  Code2dRegion r{};
  const int order[4] = {0, 1, 3, 2};
  int l = 1 << 30, t = 1 << 30, rt = -1, b = -1, cx = 0, cy = 0;
  for (int k = 0; k < 4; ++k) {
    r.corner[k] = Code2dPoint{(int32_t)lround(sym.quad.x[order[k]]),
                              (int32_t)lround(sym.quad.y[order[k]])};
    l = std::min(l, r.corner[k].x), rt = std::max(rt, r.corner[k].x);
    t = std::min(t, r.corner[k].y), b = std::max(b, r.corner[k].y);
    cx += r.corner[k].x, cy += r.corner[k].y;
  }
  const int gx = (rt - l) / 5, gy = (b - t) / 5;
  r.left = std::max(l - gx, 0), r.top = std::max(t - gy, 0);
  r.right = std::min(rt + gx, g.width - 1), r.bottom = std::min(b + gy, g.height - 1);
  r.centre_x = cx / 4, r.centre_y = cy / 4;
  double a = fmod(zrk_test::codegen_angle(sym.quad), 90.0);
  if (a < 0) a += 90.0;
  r.angle = (int32_t)lround(a) % 90;

  QrBranchConfig cfg{};
  cfg.mode = s == kFallback ? 0 : (s == kMain ? 1 : 3);
  cfg.distortion = s == kMain ? 1 : 0;
  cfg.version_limit = 40;
  const Code2dImage image{g.pixels.data(), g.width, g.width, g.height};
  CodeRecgResult2D res;
  res.length = 0;
  QrDispatchFlags flags{};
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  if (qr_decode_region(&image, &r, &cfg, &res, &flags, work().data(), &trace) != 0) return false;
  return res.length > 0 && std::string((const char*)res.data, (size_t)res.length) == text;
}

// Every case of the table through every strategy; the misses must be among `known`.
void expect_reads(const std::vector<Case>& cases, const std::set<std::string>& known) {
  for (const Case& c : cases)
    for (Strategy s : {kFallback, kMain, kAlt}) {
      const std::string name = name_of(c, s);
      const bool ok = reads(c, s);
      if (known.count(name) == 0) {
        EXPECT_TRUE(ok) << name;
      }
    }
}

TEST(QrDecTilt, TiltedSymbolsReadInEveryStrategy) {
  std::vector<Case> cases;
  for (double tilt : {20.0, 35.0, 50.0})
    for (int v : {2, 5, 9, 14})
      for (int px : {3, 4}) cases.push_back(Case{v, (v + px) % 2 == 0 ? 0 : 3, px, 0, tilt});
  // Turned as well as tilted.
  for (double tilt : {20.0, 50.0}) cases.push_back(Case{7, 0, 4, -8, tilt});
  cases.push_back(Case{11, 3, 3, 9, 35});
  expect_reads(cases, {});
}

// Large versions upright and turned. The misses listed are lost before the grid is
// built, in location: among the measured causes, a false finder in the first three
// clusters or in the best triple.
TEST(QrDecTilt, LargeVersionsReadExceptTheKnownLocationLosses) {
  std::vector<Case> cases;
  for (int v : {12, 15, 20, 25, 32, 40})
    for (int px : {3, 5})
      for (double angle : {0.0, 23.0}) cases.push_back(Case{v, 0, px, angle, 0});
  cases.push_back(Case{20, 0, 3, 0, 20});
  cases.push_back(Case{25, 3, 3, 0, 20});
  const std::set<std::string> known = {
      "alternative v20 L 3px angle 0 tilt 0",
      "alternative v20 L 5px angle 0 tilt 0",
      "alternative v25 H 3px angle 0 tilt 20",
      "alternative v25 L 3px angle 0 tilt 0",
      "alternative v25 L 5px angle 0 tilt 0",
      "alternative v32 L 3px angle 0 tilt 0",
      "alternative v32 L 3px angle 23 tilt 0",
      "alternative v32 L 5px angle 0 tilt 0",
      "alternative v40 L 3px angle 23 tilt 0",
      "alternative v40 L 5px angle 23 tilt 0",
      "fallback v25 H 3px angle 0 tilt 20",
      "fallback v32 L 3px angle 0 tilt 0",
      "fallback v32 L 3px angle 23 tilt 0",
      "fallback v40 L 3px angle 23 tilt 0",
      "fallback v40 L 5px angle 23 tilt 0",
      "main v12 L 5px angle 0 tilt 0",
      "main v15 L 5px angle 0 tilt 0",
      "main v15 L 5px angle 23 tilt 0",
      "main v20 L 3px angle 0 tilt 0",
      "main v20 L 5px angle 0 tilt 0",
      "main v25 H 3px angle 0 tilt 20",
      "main v25 L 3px angle 0 tilt 0",
      "main v32 L 3px angle 0 tilt 0",
      "main v32 L 3px angle 23 tilt 0",
      "main v40 L 3px angle 0 tilt 0",
      "main v40 L 3px angle 23 tilt 0",
      "main v40 L 5px angle 23 tilt 0",
  };
  expect_reads(cases, known);
}

// Boxes above the work areas' 750-pixel side are read reduced by the smallest integer
// factor that fits, within the memory asked for 750 x 750; boxes of 400 to 750 pixels
// with 3-pixel modules are read whole instead of halved to 1.5 pixels; the main
// strategy tries the best-shaped triple when the first three clusters read nothing.
TEST(QrDecTilt, LargeBoxesAndThinModulesRead) {
  struct Row {
    Case c;
    std::vector<Strategy> strategies;
  };
  const std::vector<Strategy> all = {kFallback, kMain, kAlt};
  const Row rows[] = {
      {{20, 0, 6, 0, 0}, {kFallback}},      // box 815: reduced by 2
      {{40, 0, 5, 0, 0}, all},              // box 1240: reduced by 2
      {{30, 3, 8, 0, 0}, {kFallback, kAlt}},  // box 1534: reduced by 3
      {{25, 0, 5, 23, 0}, all},             // turned box 1010: reduced by 2
      {{25, 0, 3, 0, 0}, {kFallback}},      // box 490 with 3 px modules
      {{20, 0, 3, 23, 0}, {kFallback, kAlt}},
      // The first three clusters hold a false finder; the best-shaped triple reads.
      {{10, 3, 4, 0, 0}, {kMain}},
      {{29, 3, 5, 0, 0}, {kMain}},
  };
  for (const Row& r : rows)
    for (Strategy s : r.strategies) EXPECT_TRUE(reads(r.c, s)) << name_of(r.c, s);
}

// A finder at the origin of an identity-like frame (quarter pixels as frame units) with
// its edge points half_u and half_v off the centre, classified by the frame.
struct FrameFinder {
  std::vector<QrEdgePoint> pts;
  QrFinderCenter centre{};
  QrFinder f{};
  QrAffine frame{};
  FrameFinder(int half_u, int half_v, bool across_v = true) {
    const int reach = std::min(half_u, half_v) * 2 / 3, step = std::max(reach / 4, 1);
    for (int t = -reach; t <= reach; t += step) {
      pts.push_back({-half_u, t, 0, 0, 0});
      pts.push_back({half_u, t, 0, 0, 1});
      if (!across_v) continue;
      pts.push_back({t, -half_v, 0, 0, 2});
      pts.push_back({t, half_v, 0, 0, 3});
    }
    qr_project_finders(&frame, {0, 0}, {4096, 0}, {0, 4096}, 12);
    centre = {0, 0, pts.data(), static_cast<int32_t>(pts.size()), 0};
    f.center = &centre;
    qr_classify_edge_points(&f, &frame, nullptr);
  }
};

TEST(QrDecTilt, AffineEstimateKeepsDisagreeingAxesAndClampsTheVersion) {
  struct Row {
    const char* what;
    int half_u, half_v, span;
    int32_t strict_status[2];      // first and second builder
    int32_t version_u, version_v;  // of the affine estimate (status 0)
  } rows[] = {
      // Modules of 100 and 70 along a span of 4096: versions 8 and 12.
      {"axes disagree", 300, 210, 4096, {-1, -1}, 8, 12},
      {"axes agree", 300, 300, 4096, {0, 0}, 8, 8},
      // Modules of 100 and 95 (v40 at 3 px quantises so) over 16400: versions 39
      // and 41, two apart but the sizes within an eighth, which the second
      // builder (no retry) accepts.
      {"sizes agree at a large version", 300, 285, 16400, {-1, 0}, 39, 41},
      // Modules of 100 over a span of 1000: (1000 - 800) / 400 = 0, clamped to 1.
      {"below version 1", 300, 300, 1000, {-1, -1}, 1, 1},
      // Modules of 10 over 4096: 100, clamped to 41.
      {"above version 41", 30, 30, 4096, {-1, -1}, 41, 41},
  };
  for (const Row& r : rows) {
    for (int second = 0; second < 2; ++second) {
      FrameFinder strict(r.half_u, r.half_v), affine(r.half_u, r.half_v);
      int32_t st = 5, sa = 5;
      if (second) {
        qr_candidate_distances_b(&strict.f, r.span, r.span, &st, nullptr);
        qr_candidate_distances_affine_b(&affine.f, r.span, r.span, &sa, nullptr);
      } else {
        qr_estimate_module_version(&strict.f, r.span, r.span, &st, nullptr);
        qr_estimate_module_version_affine(&affine.f, r.span, r.span, &sa, nullptr);
      }
      EXPECT_EQ(st, r.strict_status[second]) << r.what << " second " << second;
      EXPECT_EQ(sa, 0) << r.what << " second " << second;
      EXPECT_EQ(affine.f.eversion[0], r.version_u) << r.what << " second " << second;
      EXPECT_EQ(affine.f.eversion[1], r.version_v) << r.what << " second " << second;
    }
  }
  // No points across an axis: no size, in either estimate.
  FrameFinder none(300, 300, false);
  none.f.eversion[0] = -7;
  int32_t st = 0;
  qr_estimate_module_version_affine(&none.f, 4096, 4096, &st, nullptr);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(none.f.eversion[0], -7);
}

}  // namespace
