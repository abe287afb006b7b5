// QR branch entry: argument and configuration checks in their order, the work
// layout and its query, and the size rules of the region (small images, box
// widths, the shrink of large regions with corners back at full scale).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codereader/qr/qr_region.h"
#include "codereader/qr/tests/qr_test_ref.h"
#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"

namespace {

struct Fixture {
  std::vector<uint8_t> pixels;
  Code2dImage image;
  Code2dRegion region;
  QrBranchConfig config;
  CodeRecgResult2D result;
  QrDispatchFlags flags;
  uint32_t word;
  CodeRecgTraceWord trace;
  std::vector<uint8_t> work;

  explicit Fixture(int w = 200, int h = 200) : pixels((size_t)w * h, 200), work(64) {
    image = Code2dImage{pixels.data(), w, w, h};
    region = Code2dRegion{};
    region.centre_x = 100, region.centre_y = 100;
    region.left = 20, region.top = 30, region.right = 180, region.bottom = 170;
    region.corner[0] = {40, 40}, region.corner[1] = {160, 40};
    region.corner[2] = {40, 160}, region.corner[3] = {160, 160};
    config = QrBranchConfig{};
    config.version_limit = 40;
    flags = QrDispatchFlags{};
    word = 0;
    trace = CodeRecgTraceWord{&word};
  }
  int32_t check() const {
    return qr_check_params(&image, &region, &config, &result, &flags, work.data(), &trace);
  }
};

TEST(QrRegionTest, CheckParamsInOrder) {
  struct Case {
    const char* what;
    void (*spoil)(Fixture&);
    int32_t want;
  } cases[] = {
      {"valid", [](Fixture&) {}, 0},
      {"no pixels", [](Fixture& f) { f.image.pixels = nullptr; f.image.stride = 1; }, -21},
      {"no trace word", [](Fixture& f) { f.trace.word = nullptr; f.region.left = -1; }, -21},
      {"stride", [](Fixture& f) { f.image.stride = 199; f.region.left = -1; }, -28},
      {"left", [](Fixture& f) { f.region.left = -1; f.config.mode = 2; }, -26},
      {"bottom", [](Fixture& f) { f.region.bottom = 200; }, -26},
      {"right", [](Fixture& f) { f.region.right = 200; }, -26},
      {"top", [](Fixture& f) { f.region.top = -1; }, -26},
      {"top above bottom", [](Fixture& f) { f.region.top = 171; f.region.centre_y = 171; }, -26},
      {"centre", [](Fixture& f) { f.region.centre_x = 181; }, -26},
      {"angle", [](Fixture& f) { f.region.angle = 181; }, -26},
      {"angle 180", [](Fixture& f) { f.region.angle = 180; }, 0},
      {"negative angle", [](Fixture& f) { f.region.angle = -45; }, 0},
      {"corner", [](Fixture& f) { f.region.corner[2].y = 171; }, -26},
      {"version 0", [](Fixture& f) { f.config.version_limit = 0; }, -26},
      {"version 41", [](Fixture& f) { f.config.version_limit = 41; }, -26},
      {"mirror", [](Fixture& f) { f.config.mirror = 3; }, -26},
      {"mode 2", [](Fixture& f) { f.config.mode = 2; }, -26},
      {"mode 4", [](Fixture& f) { f.config.mode = 4; }, -26},
      {"discrete", [](Fixture& f) { f.config.discrete = 3; }, -26},
      {"distortion", [](Fixture& f) { f.config.distortion = 2; }, -26},
      {"polarity", [](Fixture& f) { f.config.polarity = 2; }, -26},
      {"morphology", [](Fixture& f) { f.config.morphology = 5; }, -26},
      {"word 6", [](Fixture& f) { f.config.outline_search = 2; }, -26},
      {"word 9", [](Fixture& f) { f.config.extra_pass = 2; }, -26},
      {"mode 3 discrete 2", [](Fixture& f) { f.config.mode = 3; f.config.discrete = 2; }, -26},
      {"mode 3 polarity", [](Fixture& f) { f.config.mode = 3; f.config.polarity = 1; }, -26},
      {"mode 3 discrete 1", [](Fixture& f) { f.config.mode = 3; f.config.discrete = 1; }, 0},
      {"words 7 and 8 unread", [](Fixture& f) { f.config.option7 = 99; f.config.option8 = 99; }, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.spoil(f);
    EXPECT_EQ(f.check(), c.want) << c.what;
  }
  Fixture f;
  const CodeRecgResult2D* no_result = nullptr;
  EXPECT_EQ(qr_check_params(&f.image, &f.region, &f.config, no_result, &f.flags, f.work.data(),
                            &f.trace), -21);
  EXPECT_EQ(qr_check_params(&f.image, &f.region, &f.config, &f.result, nullptr, f.work.data(),
                            &f.trace), -21);
  EXPECT_EQ(qr_check_params(&f.image, nullptr, &f.config, &f.result, &f.flags, f.work.data(),
                            &f.trace), -21);
  EXPECT_EQ(qr_check_params(&f.image, &f.region, &f.config, &f.result, &f.flags, nullptr,
                            &f.trace), -21);
  // The entry returns the check's status untouched.
  f.config.mode = 2;
  EXPECT_EQ(qr_decode_region(&f.image, &f.region, &f.config, &f.result, &f.flags, f.work.data(),
                             &f.trace), -26);
}

TEST(QrRegionTest, MemorySizeAndLayout) {
  uint64_t bytes = 0;
  EXPECT_EQ(qr_get_mem_size(Code2dSize{750, 750}, 40, nullptr), -21);
  EXPECT_EQ(qr_get_mem_size(Code2dSize{750, 750}, 0, &bytes), -26);
  EXPECT_EQ(qr_get_mem_size(Code2dSize{750, 750}, 41, &bytes), -26);
  EXPECT_EQ(qr_get_mem_size(Code2dSize{-1, 750}, 40, &bytes), -9);
  EXPECT_EQ(qr_get_mem_size(Code2dSize{INT32_MAX, INT32_MAX}, 40, &bytes), -22);
  uint64_t small = 0, v1 = 0;
  ASSERT_EQ(qr_get_mem_size(Code2dSize{750, 750}, 40, &bytes), 0);
  ASSERT_EQ(qr_get_mem_size(Code2dSize{64, 64}, 40, &small), 0);
  ASSERT_EQ(qr_get_mem_size(Code2dSize{750, 750}, 1, &v1), 0);
  EXPECT_LT(small, bytes);
  EXPECT_LE(v1, bytes);

  // The carving: blocks in order, each after an 8-byte gap, 8 bytes at the end.
  std::vector<uint8_t> mem(bytes);
  QrWorkPlan plan;
  uint64_t laid = 0;
  ASSERT_EQ(qr_layout_work(Code2dSize{750, 750}, 40, &plan, &laid, mem.data()), 0);
  EXPECT_EQ(laid, bytes);
  EXPECT_EQ(plan.diagonal, 1060);
  const uint8_t* at = mem.data();
  for (int k = 0; k < kQrPlanBlocks; ++k) {
    EXPECT_EQ(plan.gap[k], at) << k;
    at += 8 + plan.bytes[k];
  }
  EXPECT_EQ(at + 8, mem.data() + bytes);
  const uint64_t d2 = 1060ull * 1060ull;
  EXPECT_EQ(plan.bytes[0], (8 * d2 + 127) / 128 * 128);
  EXPECT_EQ(plan.frame[1], plan.frame[0] + plan.bytes[0] + 8);
  EXPECT_EQ(plan.hits + plan.bytes[13] + 8, plan.hit_copies);
  EXPECT_EQ(plan.bytes[16], (4ull * 177 * 6 + 127) / 128 * 128);  // version 40: 177 x 6 words
  EXPECT_EQ(plan.bytes[kQrPlanBlocks - 1], plan.scratch_bytes);
  EXPECT_EQ(plan.scratch + plan.scratch_bytes + 8, mem.data() + bytes);
  const uint64_t fixed[5] = {41728, 2048, 83328, 41728, 41728};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(plan.bytes[23 + k], fixed[k]);
}

// An image with one QR symbol whose box the region's box is.
struct Scene {
  std::vector<uint8_t> pixels;
  int width, height;
  std::string text;
  zrk_test::CodeQuad quad;
  double module;
};

Scene render(int width, int height, double module, double angle, const std::string& text,
             int version = 2) {
  const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, text}}, version, QR_ECLEVEL_M);
  zrk_test::PlacedSymbol p;
  p.matrix.rows = p.matrix.cols = s.n;
  p.matrix.dark = s.dark;
  const double side = s.n * module;
  p.quad = zrk_test::codegen_quad(p.matrix, (width - side) / 2, (height - side) / 2, module, angle,
                                  0.0);
  zrk_test::CodeScene scene;
  scene.width = width;
  scene.height = height;
  scene.blur = 0.3;
  scene.symbols.push_back(p);
  const zrk_test::GrayImage g = zrk_test::codegen_render(scene);
  return Scene{g.pixels, width, height, text, p.quad, module};
}

struct Read {
  int32_t status;
  std::string text;
  CodeRecgResult2D result;
  bool halved;
};

std::vector<uint8_t>& work() {
  static std::vector<uint8_t> mem = [] {
    uint64_t bytes = 0;
    EXPECT_EQ(qr_get_mem_size(Code2dSize{750, 750}, 40, &bytes), 0);
    return std::vector<uint8_t>(bytes);
  }();
  return mem;
}

// Reads the box [left, left + bw) x [top, top + bh) with the symbol's corners.
Read read_box(const Scene& sc, int left, int top, int bw, int bh, uint32_t mode = 0,
              int angle = 0) {
  Code2dRegion r{};
  r.left = left, r.top = top, r.right = left + bw - 1, r.bottom = top + bh - 1;
  r.centre_x = left + bw / 2, r.centre_y = top + bh / 2;
  r.angle = angle;
  const int order[4] = {0, 1, 3, 2};
  for (int k = 0; k < 4; ++k) {
    r.corner[k].x = std::min(std::max((int)lround(sc.quad.x[order[k]]), r.left), r.right);
    r.corner[k].y = std::min(std::max((int)lround(sc.quad.y[order[k]]), r.top), r.bottom);
  }
  QrBranchConfig c{};
  c.mode = mode;
  c.version_limit = 40;
  const Code2dImage img{sc.pixels.data(), sc.width, sc.width, sc.height};
  Read out{};
  QrDispatchFlags flags{};
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  std::vector<uint8_t>& mem = work();
  QrWorkPlan plan;
  uint64_t bytes = 0;
  EXPECT_EQ(qr_layout_work(Code2dSize{bw & ~1, bh & ~1}, 40, &plan, &bytes, mem.data()), 0);
  memset(plan.image[1], 0xA5, 64);
  out.status = qr_decode_region(&img, &r, &c, &out.result, &flags, mem.data(), &trace);
  out.halved = false;
  for (int k = 0; k < 64; ++k) out.halved |= plan.image[1][k] != 0xA5;
  if (out.result.length > 0) out.text.assign((const char*)out.result.data, out.result.length);
  return out;
}

double worst_corner(const Read& rd, const Scene& sc, int left, int top) {
  double worst = 0;
  for (const Code2dPoint& p : rd.result.corner) {
    double best = 1e9;
    for (int k = 0; k < 4; ++k)
      best = std::min(best, hypot(p.x + left - sc.quad.x[k], p.y + top - sc.quad.y[k]));
    worst = std::max(worst, best);
  }
  return worst;
}

TEST(QrRegionTest, ImagesBelow64PixelsGiveNoResult) {
  Fixture f(63, 1000);
  f.region = Code2dRegion{};
  f.region.right = 62, f.region.bottom = 999, f.region.centre_x = 30, f.region.centre_y = 500;
  for (auto& p : f.region.corner) p = Code2dPoint{30, 500};
  f.result.length = 77;
  EXPECT_EQ(qr_decode_region(&f.image, &f.region, &f.config, &f.result, &f.flags, work().data(),
                             &f.trace), 0);
  EXPECT_EQ(f.result.length, 0);
}

TEST(QrRegionTest, BoxWidthLimits) {
  const Scene wide = render(800, 300, 6, 0, "WIDTH LIMITS");
  struct Case {
    int width;
    bool read;
  } cases[] = {{751, true}, {752, true}};
  for (const auto& c : cases) {
    const Read rd = read_box(wide, (800 - c.width) / 2, 0, c.width, 300);
    EXPECT_EQ(rd.status, 0);
    EXPECT_EQ(rd.text == wide.text, c.read) << c.width;
    if (!c.read) {
      EXPECT_EQ(rd.result.length, 0);
    }
  }
  // Above 750 the box is read from a copy of the corners' neighbourhood
  // shrunk to the work side, no further (BoxesAboveTheWorkSideKeepTheirModules):
  // 3-pixel modules in a 1400-pixel box keep their 3 pixels and read.
  const Scene thin = render(1500, 300, 3, 0, "WIDTH LIMITS");
  const Read wide_box = read_box(thin, 50, 0, 1400, 300);
  EXPECT_EQ(wide_box.status, 0);
  EXPECT_EQ(wide_box.text, thin.text);
  EXPECT_TRUE(read_box(thin, 550, 0, 400, 300).text == thin.text);
  // A 65-pixel box (64 after rounding) is read once the turned frame is wider
  // than 64, as it is at any angle but 0; 63 (62) never is.
  const Scene narrow = render(160, 160, 2.4, 20, "N", 1);
  struct Narrow {
    int width, angle;
    bool read;
  } small[] = {{100, 20, true}, {65, 20, true}, {65, 0, false}, {63, 20, false}};
  for (const auto& c : small) {
    const Read rd = read_box(narrow, (160 - c.width) / 2, 20, c.width, 120, 0, c.angle);
    EXPECT_EQ(rd.status, 0);
    EXPECT_EQ(rd.text == narrow.text, c.read) << c.width << " at " << c.angle;
  }
}

// A generated symbol (version, level, module, angle) on light ground a
// quarter of its extent wide, read as the 2-D dispatch reads it: the box the
// corners' bounds grown by a fifth each side, the corners' mean the centre,
// a miss retried at the neighbouring degrees.
struct Generated {
  Scene scene;
  Read read;
  int left, top;
};

Generated read_generated(int version, int level, double module, int angle, uint32_t mode) {
  Generated g{};
  zrk_test::PlacedSymbol s;
  EXPECT_TRUE(zrk_test::codegen_qr_full(version, level, (uint32_t)(version * 1000 + level * 10),
                                        &s.matrix, &g.scene.text));
  const double ext = s.matrix.cols * module * (fabs(cos(angle * M_PI / 180)) +
                                               fabs(sin(angle * M_PI / 180)));
  const double margin = std::max(0.25 * ext, 4 * module) + 4;
  const zrk_test::CodeQuad up = zrk_test::codegen_quad(s.matrix, 0, 0, module, angle, 0);
  double x0 = 1e9, y0 = 1e9;
  for (int k = 0; k < 4; ++k) x0 = std::min(x0, up.x[k]), y0 = std::min(y0, up.y[k]);
  s.quad = zrk_test::codegen_quad(s.matrix, margin - x0, margin - y0, module, angle, 0);
  zrk_test::CodeScene scene;
  scene.width = scene.height = (int)ceil(ext + 2 * margin);
  scene.symbols.push_back(s);
  const zrk_test::GrayImage img = zrk_test::codegen_render(scene);
  g.scene.pixels = img.pixels;
  g.scene.width = img.width, g.scene.height = img.height;
  g.scene.quad = s.quad;
  g.scene.module = module;
  Code2dRegion r{};
  int bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = INT32_MIN, by1 = INT32_MIN, cx = 0, cy = 0;
  for (int k = 0; k < 4; ++k) {
    r.corner[k] = {(int32_t)lround(s.quad.x[k]), (int32_t)lround(s.quad.y[k])};
    bx0 = std::min(bx0, r.corner[k].x), bx1 = std::max(bx1, r.corner[k].x);
    by0 = std::min(by0, r.corner[k].y), by1 = std::max(by1, r.corner[k].y);
    cx += r.corner[k].x, cy += r.corner[k].y;
  }
  r.left = std::max(bx0 - (bx1 - bx0) / 5, 0);
  r.top = std::max(by0 - (by1 - by0) / 5, 0);
  r.right = std::min(bx1 + (bx1 - bx0) / 5, img.width - 1);
  r.bottom = std::min(by1 + (by1 - by0) / 5, img.height - 1);
  r.centre_x = cx / 4, r.centre_y = cy / 4;
  g.left = r.left, g.top = r.top;
  QrBranchConfig c{};
  c.mode = mode;
  c.distortion = mode == 1 ? 1 : 0;
  c.version_limit = 40;
  const Code2dImage image{img.pixels.data(), img.width, img.width, img.height};
  QrDispatchFlags flags{};
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  for (const int step : {0, 1, -1, 2, -2}) {
    r.angle = (angle % 90 + step + 90) % 90;
    g.read.result.length = 0;
    g.read.status =
        qr_decode_region(&image, &r, &c, &g.read.result, &flags, work().data(), &trace);
    if (g.read.status != 0 || g.read.result.length > 0) break;
  }
  if (g.read.result.length > 0)
    g.read.text.assign((const char*)g.read.result.data, g.read.result.length);
  return g;
}

// Boxes above 750 pixels are read from a copy of the corners with a tenth of
// their extent around them, shrunk by the finest step that fits the work side
// (turned too), so that the modules lose no more than that; the corners come
// back at full scale and the module size from them. Boxes of 400 to 750
// pixels in the main strategy find all three finders of a large symbol.
TEST(QrRegionTest, LargeSymbolsKeepTheirModulesAndFinders) {
  const struct {
    int version, level;
    double module;
    int angle;
    uint32_t mode;
  } cases[] = {
      {36, 0, 4, 0, 0},   // 901-pixel box: 3.9-pixel modules, not 2
      {33, 0, 4, 18, 0},  // turned: 2.9-pixel modules, not 2
      {40, 0, 3, 35, 0},  // 2.4-pixel modules where the whole box gives 2.1
      {36, 0, 5, 51, 0},  // a data corner's finder-like runs do not set the module
      {18, 0, 5, 0, 1},   // main strategy: the bottom-left finder is found
      {26, 0, 3, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "v" << c.version << " level " << c.level << ", "
                                    << c.module << " px at " << c.angle << ", mode " << c.mode);
    const Generated g = read_generated(c.version, c.level, c.module, c.angle, c.mode);
    ASSERT_EQ(g.read.status, 0);
    EXPECT_TRUE(g.read.text == g.scene.text) << g.read.text.size() << " bytes read";
    if (g.read.text != g.scene.text) continue;
    EXPECT_LE(worst_corner(g.read, g.scene, g.left, g.top), 1.5 * c.module);
    EXPECT_NEAR(g.read.result.module_size, 10 * c.module, 1.5 * c.module);
  }
}

TEST(QrRegionTest, LargeRegionsGoThroughTheShrinkTest) {
  const Scene sc = render(720, 720, 9, 0, "SHRINK TEST REGION");
  struct Case {
    int w, h;
    bool halved;
  } cases[] = {{420, 480, true}, {420, 478, false}, {460, 460, true}, {398, 700, false}};
  for (const auto& c : cases) {
    const int left = (720 - c.w) / 2, top = (720 - c.h) / 2;
    const Read rd = read_box(sc, left, top, c.w, c.h);
    ASSERT_EQ(rd.status, 0);
    EXPECT_EQ(rd.halved, c.halved) << c.w << " x " << c.h;
    EXPECT_EQ(rd.text, sc.text) << c.w << " x " << c.h;
    if (rd.text != sc.text) continue;
    // Corners at full scale within about a module, module size from them.
    EXPECT_LE(worst_corner(rd, sc, left, top), 1.5 * sc.module) << c.w << " x " << c.h;
    EXPECT_NEAR(rd.result.module_size, 90, 10) << c.w << " x " << c.h;
  }
}

}  // namespace

namespace {

// Every morphology kind of the configuration, and both mirror settings that
// read an unmirrored symbol, leave a clear symbol readable; the mirror-only
// setting reads nothing.
TEST(QrRegionTest, MorphologyAndMirrorSettings) {
  const Scene sc = render(300, 300, 6, 12, "MORPHOLOGY");
  struct Case {
    uint32_t morphology, mirror;
    bool read;
  } cases[] = {{0, 0, true}, {1, 0, true}, {2, 0, true}, {3, 0, true},
               {4, 0, true}, {0, 2, true}, {0, 1, false}};
  for (const auto& c : cases) {
    Code2dRegion r{};
    r.left = r.top = 20;
    r.right = r.bottom = 279;
    r.centre_x = r.centre_y = 150;
    r.angle = 12;
    const int order[4] = {0, 1, 3, 2};
    for (int k = 0; k < 4; ++k)
      r.corner[k] = Code2dPoint{(int)sc.quad.x[order[k]], (int)sc.quad.y[order[k]]};
    QrBranchConfig cfg{};
    cfg.version_limit = 40;
    cfg.morphology = c.morphology;
    cfg.mirror = c.mirror;
    const Code2dImage img{sc.pixels.data(), sc.width, sc.width, sc.height};
    CodeRecgResult2D res{};
    QrDispatchFlags flags{};
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    ASSERT_EQ(qr_decode_region(&img, &r, &cfg, &res, &flags, work().data(), &trace), 0);
    const std::string text((const char*)res.data, res.length > 0 ? res.length : 0);
    EXPECT_EQ(text == sc.text, c.read) << c.morphology << "/" << c.mirror << ": " << text;
    if (c.read) {
      Read rd{};
      rd.result = res;
      EXPECT_LE(worst_corner(rd, sc, r.left, r.top), 1.5 * sc.module) << c.morphology;
    }
  }
}

}  // namespace
