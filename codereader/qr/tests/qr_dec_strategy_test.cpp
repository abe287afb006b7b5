// Steps shared by the QR strategies: filters, the sampling-mode rule, the
// module re-estimate and the cluster move into the unrotated frame.
#include <gtest/gtest.h>

#include <vector>

#include "codereader/qr/qr_strategy_setup.h"
#include "codereader/qr/qr_strategy_steps.h"

namespace {

TEST(QrStrategyStepsTest, SharpenAndSmoothOnAStep) {
  const int w = 6, h = 5;
  std::vector<uint8_t> img(w * h, 100);
  for (int y = 0; y < h; ++y)
    for (int x = 3; x < w; ++x) img[y * w + x] = 200;
  std::vector<uint8_t> sharp(w * h, 7), smooth(w * h, 7);
  qr_sharpen_cross(img.data(), w, sharp.data(), Code2dSize{w, h});
  qr_smooth_3x3(img.data(), w, smooth.data(), Code2dSize{w, h});
  for (int x = 0; x < w; ++x) {
    EXPECT_EQ(sharp[x], 0);
    EXPECT_EQ(sharp[(h - 1) * w + x], 0);
    EXPECT_EQ(smooth[x], 0);
  }
  for (int y = 1; y < h - 1; ++y) {
    EXPECT_EQ(sharp[y * w], 0);
    EXPECT_EQ(sharp[y * w + 1], 100);
    EXPECT_EQ(sharp[y * w + 2], 0);    // 500 - 300 - 200: clamped at 0
    EXPECT_EQ(sharp[y * w + 3], 255);  // 1000 - 600 - 100: clamped at 255
    EXPECT_EQ(sharp[y * w + 4], 200);
    EXPECT_EQ(sharp[y * w + w - 1], 0);
    EXPECT_EQ(smooth[y * w + 1], 100);
    EXPECT_EQ(smooth[y * w + 2], (4 * 100 + 2 * (100 + 100 + 100 + 200) + 100 + 200 + 100 + 200) >> 4);
    EXPECT_EQ(smooth[y * w + 4], 200);
  }
}

TEST(QrStrategyStepsTest, SamplingModeTable) {
  struct Case {
    int status, version, format_b, mirror;
    int64_t y_sum;
    int want;
  } cases[] = {
      {0, 5, 3, 0, 100, 0},   {0, 5, 3, 2, 100, 2},  {0, 5, -1, 2, 100, 0},
      {0, 0, 3, 2, 100, 0},   {0, 5, 3, 2, 0, 0},    {-1, 5, 3, 2, 100, 1},
      {-1, 5, 3, 1, 100, -1}, {-1, 0, 3, 2, 100, -1}, {-1, 5, -1, 2, 100, -1},
      {-1, 5, 3, 2, 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qr_sampling_mode(c.status, c.version, c.format_b, c.mirror, c.y_sum), c.want)
        << c.status << " " << c.version << " " << c.format_b << " " << c.mirror << " " << c.y_sum;
}

QrFinderCluster cluster(int size) {
  QrFinderCluster c{};
  c.mean_reach = size;
  return c;
}

TEST(QrStrategyStepsTest, ModuleFromClusters) {
  // An agreeing triple keeps the estimate.
  QrFinderCluster t1[3] = {cluster(30), cluster(31), cluster(36)};
  EXPECT_EQ(qr_module_from_clusters(t1, t1, 3, 7), 7);
  // A disagreeing triple: the candidate with the least mean difference, / 6.
  QrFinderCluster t2[3] = {cluster(12), cluster(30), cluster(60)};
  QrFinderCluster list[3] = {cluster(30), cluster(31), cluster(90)};
  EXPECT_EQ(qr_module_from_clusters(t2, list, 3, 7), 5);
  EXPECT_EQ(qr_module_from_clusters(t2, list, 0, 7), 5);
}

TEST(QrStrategyStepsTest, RotateClustersIntoTheUnrotatedFrame) {
  std::vector<QrEdgePoint> hits(2);
  hits[0] = QrEdgePoint{4 * 50, 4 * 40, 0, 0, 0};
  hits[1] = QrEdgePoint{0, 0, 0, 0, 1};
  QrFinderCluster c{};
  c.x = 4 * 60;
  c.y = 4 * 50;
  c.points = hits.data();
  c.point_count = 2;
  // 90 degrees: a 100 x 80 region has a rotated frame of 80 x 100.
  qr_rotate_clusters(90, Code2dSize{80, 100}, Code2dSize{100, 80}, Code2dPoint{0, 0}, &c, 1);
  // (60, 50) - (40, 50) = (20, 0) turns to (0, 20), then + (50, 40).
  EXPECT_EQ(c.x, 4 * 50);
  EXPECT_EQ(c.y, 4 * 60);
  EXPECT_EQ(hits[0].x, 4 * 60);
  EXPECT_EQ(hits[0].y, 4 * 50);
  EXPECT_EQ(hits[1].x, 4 * 100 - 1);  // clamped to the frame
  EXPECT_EQ(hits[1].y, 0);
}

}  // namespace

// Through the branch entry: a symbol with one finder pattern painted over
// leaves two strong clusters, which mark an attempt but build no grid.
#include "codereader/qr/qr_region.h"
#include "codereader/qr/tests/qr_test_ref.h"
#include "testkit/codegen_render.h"

namespace {

TEST(QrStrategyTest, TwoFindersMarkAnAttemptAndDecodeNothing) {
  const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "TWO FINDERS ONLY"}}, 2, QR_ECLEVEL_M);
  zrk_test::PlacedSymbol p;
  p.matrix.rows = p.matrix.cols = s.n;
  p.matrix.dark = s.dark;
  const double module = 6, x0 = 75, y0 = 75;
  p.quad = zrk_test::codegen_quad(p.matrix, x0, y0, module, 0, 0);
  zrk_test::CodeScene scene;
  scene.width = scene.height = 300;
  scene.symbols.push_back(p);
  zrk_test::GrayImage g = zrk_test::codegen_render(scene);
  const zrk_test::GrayImage whole = g;
  // The lower-left finder and its separator become light.
  for (int y = (int)(y0 + (s.n - 8) * module); y < (int)(y0 + s.n * module); ++y)
    for (int x = (int)x0; x < (int)(x0 + 8 * module); ++x) g.pixels[y * 300 + x] = 230;
  uint64_t bytes = 0;
  ASSERT_EQ(qr_get_mem_size(Code2dSize{750, 750}, 40, &bytes), 0);
  std::vector<uint8_t> work(bytes);
  Code2dRegion r{};
  r.left = r.top = 40;
  r.right = r.bottom = 259;
  r.centre_x = r.centre_y = 150;
  r.corner[0] = {75, 75}, r.corner[1] = {225, 75}, r.corner[2] = {75, 225}, r.corner[3] = {225, 225};
  struct Mode {
    uint32_t mode, distortion;
  } modes[] = {{0, 0}, {1, 0}, {1, 1}, {3, 0}};
  for (const auto& m : modes) {
    QrBranchConfig c{};
    c.mode = m.mode;
    c.distortion = m.distortion;
    c.version_limit = 40;
    const zrk_test::GrayImage* images[2] = {&g, &whole};
    for (const zrk_test::GrayImage* img : images) {
      const Code2dImage image{img->pixels.data(), 300, 300, 300};
      CodeRecgResult2D res{};
      QrDispatchFlags flags{};
      uint32_t word = 0;
      CodeRecgTraceWord trace{&word};
      ASSERT_EQ(qr_decode_region(&image, &r, &c, &res, &flags, work.data(), &trace), 0);
      const bool complete = img == &whole;
      EXPECT_EQ(flags.attempt, 1) << m.mode << "/" << m.distortion;
      EXPECT_EQ(flags.found, complete ? 1 : 0) << m.mode << "/" << m.distortion;
      EXPECT_EQ(res.length > 0, complete) << m.mode << "/" << m.distortion;
      if (complete) {
        EXPECT_EQ(res.symbol_size, 2);
      }
    }
  }
}

}  // namespace

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/qr/qr_prepare.h"
#include "codereader/qr/qr_rotate.h"
#include "codereader/qr/qr_strategy.h"

namespace {

// The fallback on a region turned by 20 degrees: modules under 4 pixels are
// read in the unrotated frame (rotated-frame word 0, corners of the region),
// larger ones in the rotated frame (word 1, corners of the upright image).
TEST(QrStrategyTest, FallbackFrameFollowsTheModuleSize) {
  for (double module : {3.0, 6.0}) {
    SCOPED_TRACE(module);
    const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "FRAME"}}, 1, QR_ECLEVEL_M);
    zrk_test::PlacedSymbol p;
    p.matrix.rows = p.matrix.cols = s.n;
    p.matrix.dark = s.dark;
    const int w = 240, h = 240;
    const double side = s.n * module;
    p.quad = zrk_test::codegen_quad(p.matrix, (w - side) / 2, (h - side) / 2, module, 20, 0);
    zrk_test::CodeScene scene;
    scene.width = w;
    scene.height = h;
    scene.blur = 0.3;
    scene.symbols.push_back(p);
    const zrk_test::GrayImage g = zrk_test::codegen_render(scene);

    uint64_t bytes = 0;
    ASSERT_EQ(qr_get_mem_size(Code2dSize{w, h}, 40, &bytes), 0);
    std::vector<uint8_t> mem(bytes);
    QrWorkPlan plan;
    ASSERT_EQ(qr_layout_work(Code2dSize{w, h}, 40, &plan, &bytes, mem.data()), 0);
    const Code2dImage region{g.pixels.data(), w, w, h};
    int32_t sn, cs;
    qr_sin_cos_4096(20.0f, &sn, &cs);
    const Code2dSize frame = qr_rotated_frame(Code2dSize{w, h}, sn, cs);
    QrCandidateRecord cand{};
    const int order[4] = {0, 1, 3, 2};
    for (int k = 0; k < 4; ++k)
      cand.corner[k] = Code2dPoint{(int)p.quad.x[order[k]], (int)p.quad.y[order[k]]};
    cand.box = QrBox{0, 0, w - 1, h - 1};
    cand.centre = Code2dPoint{w / 2, h / 2};
    Code2dImage rot{};
    QrRotationRecord rec{};
    qr_upright_region(&region, 20, &cand, frame, plan.wide[kQrWideRotated], &rot, &rec, nullptr);
    qr_binarize(rot.pixels, rot.stride, plan.wide[kQrWideBinary], rot.width,
                Code2dSize{rot.width, rot.height}, 0, plan.line16, 0);
    const QrPreparedImage prep{plan.wide[kQrWideRotated], plan.wide[kQrWideBinary], rot.stride,
                               rot.width, rot.height};
    const QrFallbackParams params{0, 40, 0, 0, 0, 0, 0, rec, 20, frame.width, frame.height};
    QrDispatchFlags flags{};
    CodeRecgResult2D res{};
    int32_t rotated_frame = 1;
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    ASSERT_EQ(qr_strategy_fallback(&prep, &params, &region, &flags, &res, &plan, &rotated_frame,
                                   &trace), 0);
    ASSERT_EQ(std::string((const char*)res.data, res.length > 0 ? res.length : 0), "FRAME");
    EXPECT_EQ(rotated_frame, module < 4 ? 0 : 1);
    // Corners of the frame the word names, within about a module of the truth.
    Code2dPoint corners[4];
    for (int k = 0; k < 4; ++k) corners[k] = res.corner[k];
    if (rotated_frame == 1)
      qr_rotate_corners_back(20, frame, Code2dSize{w, h}, Code2dPoint{rec.box.x0, rec.box.y0},
                             corners, -1);
    for (const Code2dPoint& c : corners) {
      double best = 1e9;
      for (int k = 0; k < 4; ++k)
        best = std::min(best, hypot(c.x - p.quad.x[k], c.y - p.quad.y[k]));
      EXPECT_LE(best, 1.5 * module + 1.0);
    }
  }
}

}  // namespace

#include <math.h>
#include <stdio.h>

#include <set>
#include <string>

namespace {

// Clean symbols of 2 to 3 pixels per module, boxed as the dispatch boxes a
// candidate (the quad's box grown by a fifth, at least 66 pixels), through the
// branch entry in the default (fallback), the main and the alternative strategy.
struct SmallCase {
  int version;
  QRecLevel level;
  double module;
  double angle;
};

std::string small_name(const SmallCase& c) {
  char buf[64];
  snprintf(buf, sizeof buf, "v%d %.2f px %.0f deg", c.version, c.module, c.angle);
  return buf;
}

// Text read from one rendered symbol with the given strategy ("" none).
std::string read_small(const SmallCase& c, uint32_t mode, std::string* want) {
  *want = "SMALL " + std::to_string(c.version) + "/" + std::to_string((int)c.level);
  const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, *want}}, c.version, c.level);
  if (s.n == 0) return "no symbol";
  zrk_test::PlacedSymbol p;
  p.matrix.rows = p.matrix.cols = s.n;
  p.matrix.dark = s.dark;
  const double side = s.n * c.module;
  const int w = (int)ceil(side * 1.5 + 16 * c.module + 60);
  p.quad = zrk_test::codegen_quad(p.matrix, (w - side) / 2, (w - side) / 2, c.module, c.angle, 0);
  zrk_test::CodeScene scene;
  scene.width = scene.height = w;
  scene.symbols.push_back(p);
  const zrk_test::GrayImage g = zrk_test::codegen_render(scene);
  Code2dRegion r{};
  double minx = 1e9, miny = 1e9, maxx = -1e9, maxy = -1e9, cx = 0, cy = 0;
  const int order[4] = {0, 1, 3, 2};
  for (int k = 0; k < 4; ++k) {
    const double x = p.quad.x[order[k]], y = p.quad.y[order[k]];
    r.corner[k] = Code2dPoint{(int32_t)lround(x), (int32_t)lround(y)};
    minx = std::min(minx, x), maxx = std::max(maxx, x);
    miny = std::min(miny, y), maxy = std::max(maxy, y);
    cx += x / 4, cy += y / 4;
  }
  const double gx = std::max((maxx - minx) / 5, (66 - (maxx - minx)) / 2);
  const double gy = std::max((maxy - miny) / 5, (66 - (maxy - miny)) / 2);
  r.left = std::max(0, (int)(minx - gx));
  r.top = std::max(0, (int)(miny - gy));
  r.right = std::min(w - 1, (int)(maxx + gx));
  r.bottom = std::min(w - 1, (int)(maxy + gy));
  r.centre_x = (int32_t)cx;
  r.centre_y = (int32_t)cy;
  r.angle = (int32_t)lround(c.angle) % 90;
  static std::vector<uint8_t> work = [] {
    uint64_t bytes = 0;
    EXPECT_EQ(qr_get_mem_size(Code2dSize{750, 750}, 40, &bytes), 0);
    return std::vector<uint8_t>(bytes);
  }();
  QrBranchConfig cfg{};
  cfg.mode = mode;
  cfg.distortion = mode == 1 ? 1 : 0;
  cfg.version_limit = 40;
  const Code2dImage image{g.pixels.data(), w, w, w};
  CodeRecgResult2D res{};
  QrDispatchFlags flags{};
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  if (qr_decode_region(&image, &r, &cfg, &res, &flags, work.data(), &trace) != 0) return "error";
  return std::string((const char*)res.data, res.length > 0 ? res.length : 0);
}

TEST(QrStrategyTest, SmallModulesRead) {
  const struct {
    int version;
    QRecLevel level;
  } symbols[] = {{1, QR_ECLEVEL_M}, {2, QR_ECLEVEL_L}, {3, QR_ECLEVEL_H}, {5, QR_ECLEVEL_M},
                 {7, QR_ECLEVEL_L}};
  const double modules[] = {2.0, 2.25, 2.5, 3.0};
  const double angles[] = {0, 8, 21, 37};
  struct Strategy {
    uint32_t mode;
    const char* name;
    std::set<std::string> known;  // misses, each with its cause
  } strategies[] = {
      // Version 1 at 2 pixels turned 8 degrees: the triple is found, the first
      // grid family builds no grid in the unrotated frame. Version 7 at 2 pixels
      // turned 37 degrees: the upright copy keeps only two finder patterns.
      {0, "fallback", {"v1 2.00 px 8 deg", "v7 2.00 px 37 deg"}},
      {1, "main", {}},
      // The triple is found with its hits and the second grid family reads no
      // symbol; version 7 at 2 pixels turned 37 degrees keeps two finders.
      {3,
       "alternative",
       {"v1 2.00 px 8 deg", "v3 2.00 px 8 deg", "v5 2.00 px 0 deg", "v5 2.00 px 8 deg",
        "v7 2.00 px 0 deg", "v7 2.00 px 37 deg"}},
  };
  for (const Strategy& st : strategies) {
    std::set<std::string> missed;
    for (const auto& sym : symbols)
      for (double m : modules)
        for (double a : angles) {
          const SmallCase c{sym.version, sym.level, m, a};
          std::string want;
          const std::string got = read_small(c, st.mode, &want);
          if (got == want) continue;
          EXPECT_EQ(got, "") << st.name << " " << small_name(c) << ": misread";
          missed.insert(small_name(c));
        }
    EXPECT_EQ(missed, st.known) << st.name;
    for (const std::string& m : missed)
      if (st.known.count(m) == 0) printf("  %s: %s\n", st.name, m.c_str());
  }
}

}  // namespace
