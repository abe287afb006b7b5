// Procedure 1 end to end through the public entry points (key 1) on rendered
// Data Matrix symbols, with grades predicted from the rendering and each
// image's decodability checked against libdmtx, and the driver's own rules:
// work size and layout, argument checks, aperture smoothing, size refusals
// and the corner shift.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grading/analysis/symverify_dm_map.h"
#include "grading/analysis/symverify_region.h"
#include "grading/analysis/symverify_worksize.h"
#include "grading/proc1/symverify_proc1.h"
#include "grading/symverify_internal.h"
#include "grading/tests/grading_rig.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/zrk_status.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"
#include "testkit/guard_buffer.h"

namespace {

using grading_test::Handle;
using zrk_test::DegradeScene;

uint64_t r128(uint64_t v) { return (v + 127) & ~(uint64_t)127; }

TEST(Proc1Driver, MemSizeAndLayout) {
  uint64_t bytes = 0;
  EXPECT_EQ(symverify_proc1_mem_size(ZRK_SIZE{64, 64}, nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(symverify_proc1_mem_size(ZRK_SIZE{0, 64}, &bytes), ZRK_ERR_PARAM);
  EXPECT_EQ(symverify_proc1_mem_size(ZRK_SIZE{64, -1}, &bytes), ZRK_ERR_PARAM);
  EXPECT_EQ(symverify_proc1_mem_size(ZRK_SIZE{INT32_MAX, INT32_MAX}, &bytes), ZRK_ERR_OVERFLOW);
  for (ZRK_SIZE s : {ZRK_SIZE{64, 64}, ZRK_SIZE{21, 300}, ZRK_SIZE{311, 97}}) {
    ASSERT_EQ(symverify_proc1_mem_size(s, &bytes), ZRK_OK);
    const uint64_t wh = r128((uint64_t)s.width * s.height);
    ZRKSYMBOLVERIFY_PROC1_LAYOUT l;
    uint64_t total = 0;
    alignas(128) static uint8_t base[128];
    symverify_proc1_layout(&l, s, base, &total);
    EXPECT_EQ(total, bytes);
    EXPECT_EQ(bytes, 5 * wh + 2 * r128(8 * 676) + r128(4 * 676) + 3 * r128(63504) + 256 +
                         l.scratch_size);
    // The scratch holds every stage that runs in it.
    uint64_t need = 0;
    symverify_locate_mem_size(s, &need);
    EXPECT_GE(l.scratch_size, need);
    symverify_grading_mem_size(&need);
    EXPECT_GE(l.scratch_size, need);
    symverify_region_mem_size(s, &need);
    EXPECT_GE(l.scratch_size, need);
    // Slot order: 0 .. 4, 9, 11, 10, 6, 7, 8, 5, scratch.
    const uint8_t* p0 = (const uint8_t*)l.slot[0];
    EXPECT_EQ((const uint8_t*)l.slot[4] - p0, (ptrdiff_t)(4 * wh));
    EXPECT_EQ((const uint8_t*)l.slot[9] - p0, (ptrdiff_t)(5 * wh));
    EXPECT_LT(l.slot[11], l.slot[10]);
    EXPECT_LT(l.slot[8], l.slot[5]);
    EXPECT_EQ((const uint8_t*)l.slot[13] - (const uint8_t*)l.slot[5], 256);
    for (int i = 14; i <= 18; ++i) EXPECT_EQ(l.slot[i], l.slot[13]);
  }
}

ZRKSYMBOLVERIFY_PARAM_2D good_params() {
  ZRKSYMBOLVERIFY_PARAM_2D p;
  p.polarity = 0;
  p.symbol_cols = 16;
  p.symbol_rows = 16;
  p.grade_setting4 = 1;
  p.aperture = 0.1f;
  p.mirror = 2;
  p.std_aperture = 0.4f;
  p.system_mag = 15.0f;
  p.size_flag = 1;
  p.edge_feature = 0;
  return p;
}

struct DriverRig {
  std::vector<uint8_t> image;
  ZRK_SIZE size{96, 96};
  zrk_test::GuardBuffer work;
  ZRKSYMBOLVERIFY_CODE_2D code{};
  ZRKSYMBOLVERIFY_GRADE_2D grade{};
  float corners[8] = {20, 20, 20, 70, 70, 70, 70, 20};
  static size_t need_for(ZRK_SIZE s) {
    uint64_t need = 0;
    symverify_proc1_mem_size(s, &need);
    return (size_t)need;
  }
  DriverRig() : image(96 * 96, 200), work(need_for(ZRK_SIZE{96, 96}), 128) {
    code.kind = 1;
    code.size = 1;
    code.region.form = 1;
  }
  uint8_t* aligned() { return work.data(); }
  int32_t run(const ZRKSYMBOLVERIFY_PARAM_2D& p, int32_t index = 1, int32_t n = 10, int32_t side = 50,
              const uint8_t* plane = nullptr, int32_t pitch = 96, ZRK_SIZE img = ZRK_SIZE{96, 96}) {
    memset(&grade, 0x5A, sizeof(grade));
    return symverify_proc1_run(plane != nullptr ? plane : image.data(), pitch, img, 1, 1, &code, index,
                               n, p.polarity, ZRK_RECT{0, 0, 96, 96}, side, corners, &grade, &p,
                               aligned());
  }
};

TEST(Proc1Driver, ArgumentChecks) {
  DriverRig rig;
  const ZRKSYMBOLVERIFY_PARAM_2D ok = good_params();
  EXPECT_EQ(symverify_proc1_run(nullptr, 96, rig.size, 1, 1, &rig.code, 1, 10, 0,
                                ZRK_RECT{0, 0, 96, 96}, 50, rig.corners, &rig.grade, &ok,
                                rig.aligned()),
            ZRK_ERR_NULL);
  EXPECT_EQ(rig.run(ok, 1, 10, 50, nullptr, 96, ZRK_SIZE{0, 96}), ZRK_ERR_PLANE_SIZE);
  EXPECT_EQ(rig.run(ok, 1, 10, 50, nullptr, 95, ZRK_SIZE{96, 96}), ZRK_ERR_PLANE_PITCH);
  EXPECT_EQ(symverify_proc1_run(rig.image.data(), 96, rig.size, 1, 1, nullptr, 1, 10, 0,
                                ZRK_RECT{0, 0, 96, 96}, 50, rig.corners, &rig.grade, &ok,
                                rig.aligned()),
            ZRK_ERR_NULL);
  EXPECT_EQ(symverify_proc1_run(rig.image.data(), 96, rig.size, 1, 1, &rig.code, 1, 10, 0,
                                ZRK_RECT{0, 0, 96, 96}, 50, rig.corners, nullptr, &ok, rig.aligned()),
            ZRK_ERR_NULL);
  EXPECT_EQ(symverify_proc1_run(rig.image.data(), 96, rig.size, 1, 1, &rig.code, 1, 10, 0,
                                ZRK_RECT{0, 0, 96, 96}, 50, rig.corners, &rig.grade, nullptr,
                                rig.aligned()),
            ZRK_ERR_NULL);
  EXPECT_EQ(symverify_proc1_run(rig.image.data(), 96, rig.size, 1, 1, &rig.code, 1, 10, 0,
                                ZRK_RECT{0, 0, 96, 96}, 50, rig.corners, &rig.grade, &ok, nullptr),
            ZRK_ERR_NULL);
  rig.code.kind = 5;
  EXPECT_EQ(rig.run(ok), ZRK_ERR_PARAM);
  rig.code.kind = 4;  // kinds below 5 pass the check
  EXPECT_EQ(rig.run(ok), ZRK_OK);
  rig.code.kind = 1;

  struct Bad {
    const char* what;
    void (*set)(ZRKSYMBOLVERIFY_PARAM_2D*);
    int32_t want;
  } cases[] = {
      {"polarity 3", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->polarity = 3; }, ZRK_ERR_PARAM},
      {"polarity -1", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->polarity = -1; }, ZRK_ERR_PARAM},
      {"cols 9", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->symbol_cols = 9; }, ZRK_ERR_PARAM},
      {"cols 26", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->symbol_cols = 26; }, ZRK_OK},
      {"rows 27", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->symbol_rows = 27; }, ZRK_ERR_PARAM},
      {"setting 0", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->grade_setting4 = 0; }, ZRK_ERR_PARAM},
      {"setting 256", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->grade_setting4 = 256; }, ZRK_ERR_PARAM},
      {"mirror 3", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->mirror = 3; }, ZRK_ERR_PARAM},
      {"aperture 0.094", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->aperture = 0.094f; }, ZRK_ERR_PARAM},
      {"aperture 0.095", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->aperture = 0.0951f; }, ZRK_OK},
      {"aperture 1.01", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->aperture = 1.01f; }, ZRK_ERR_PARAM},
      {"aperture NaN", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->aperture = NAN; }, ZRK_ERR_PARAM},
      {"std aperture", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->std_aperture = 0.009f; }, ZRK_ERR_PARAM},
      {"system mag", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->system_mag = 10000.1f; }, ZRK_ERR_PARAM},
      {"edge feature", [](ZRKSYMBOLVERIFY_PARAM_2D* p) { p->edge_feature = 2; }, ZRK_ERR_PARAM},
  };
  for (const Bad& b : cases) {
    ZRKSYMBOLVERIFY_PARAM_2D p = ok;
    b.set(&p);
    EXPECT_EQ(rig.run(p), b.want) << b.what;
  }
}

TEST(Proc1Driver, ApertureTapsSmoothTheRegion) {
  struct Case {
    float aperture;
    int32_t side, n;
    int32_t taps;
    float sigma;
  } cases[] = {
      {0.8f, 40, 10, 3, 0.6666f},           // 40 x 0.8 / 10 = 3.2 -> 3 taps
      {0.1f, 40, 26, 1, 1.1920929e-7f},     // 0.15 -> at least 1 tap
      {1.0f, 200, 10, 20, 19 * 0.3333f},
  };
  for (const Case& c : cases) {
    DriverRig rig;
    for (size_t i = 0; i < rig.image.size(); ++i) rig.image[i] = (uint8_t)((i * 37) % 251);
    ZRKSYMBOLVERIFY_PARAM_2D p = good_params();
    p.aperture = c.aperture;
    ASSERT_EQ(rig.run(p, 1, c.n, c.side), ZRK_OK);
    ZRKSYMBOLVERIFY_PROC1_LAYOUT l;
    symverify_proc1_layout(&l, rig.size, rig.aligned(), nullptr);
    std::vector<uint8_t> want(96 * 96);
    uint64_t g = 0;
    zrkprepro_gauss_f32_mem_size(rig.size, c.taps, &g);
    std::vector<float> scratch(g / 4 + 64);
    ASSERT_EQ(zrkprepro_gauss_f32(rig.image.data(), 96, want.data(), 96, rig.size, c.taps, c.sigma,
                                  scratch.data()),
              ZRK_OK);
    EXPECT_EQ(memcmp(l.slot[0], want.data(), want.size()), 0) << c.aperture;
  }
}

TEST(Proc1Driver, NoSizeOrNoSymbolLeavesTheGradeCleared) {
  DriverRig rig;
  const ZRKSYMBOLVERIFY_PARAM_2D p = good_params();
  // Size index 25 has no table entry; 10 is beyond the 26-module planes.
  for (int32_t index : {25, 10, 0}) {
    EXPECT_EQ(rig.run(p, index, 10, 50), ZRK_OK) << index;
    const ZRKSYMBOLVERIFY_GRADE_2D zero{};
    EXPECT_EQ(memcmp(&rig.grade, &zero, sizeof(zero)), 0) << index;
  }
  // A blank region: the reported corners stand in on the last attempt, the
  // reader's decode values stand in for the failed decode, and the missing
  // contrast fails the symbol.
  for (int32_t pol : {0, 1, 2}) {
    ZRKSYMBOLVERIFY_PARAM_2D q = p;
    q.polarity = pol;
    EXPECT_EQ(rig.run(q, 1, 10, 50), ZRK_OK);
    EXPECT_EQ(rig.grade.over_quality, 0);
    EXPECT_EQ(rig.grade.symbol_contrast, 0);
    EXPECT_EQ(rig.grade.sc_score, 0.0f);
    // The fallback builds the codeword map by the placement walk.
    ZRKSYMBOLVERIFY_PROC1_LAYOUT l;
    symverify_proc1_layout(&l, rig.size, rig.aligned(), nullptr);
    std::vector<int32_t> map(64);
    symverify_dm_codeword_map(map.data(), 8, 8);
    EXPECT_EQ(memcmp(l.slot[10], map.data(), 64 * sizeof(int32_t)), 0);
  }
}

// Which passes ran shows in the working grey plane, which holds the last
// pass's copy of the smoothed region: inverted for the first pass of
// polarity 2, plain for the second.
TEST(Proc1Driver, PolarityTwoStopsAfterTheFirstDecodingPass) {
  for (bool light_on_dark : {true, false}) {
    DegradeScene sc;
    ASSERT_TRUE(zrk_test::codegen_dm_matrix("PASSES", &sc.matrix));
    sc.module_w = sc.module_h = 8;
    sc.quiet = 4;
    if (light_on_dark) std::swap(sc.dark, sc.light);
    const zrk_test::DegradeImage img = zrk_test::degrade_render(sc);
    const ZRK_SIZE size{img.image.width, img.image.height};
    uint64_t need = 0;
    ASSERT_EQ(symverify_proc1_mem_size(size, &need), ZRK_OK);
    zrk_test::GuardBuffer work(need, 128);
    uint8_t* base = work.data();
    ZRKSYMBOLVERIFY_CODE_2D code{};
    code.kind = 1;
    code.size = (uint32_t)(sc.matrix.rows - 8) / 2;
    code.region.form = 1;
    float c[8] = {(float)img.quad.x[0], (float)img.quad.y[0], (float)img.quad.x[3],
                  (float)img.quad.y[3], (float)img.quad.x[2], (float)img.quad.y[2],
                  (float)img.quad.x[1], (float)img.quad.y[1]};
    ZRKSYMBOLVERIFY_PARAM_2D p = good_params();
    p.polarity = 2;
    ZRKSYMBOLVERIFY_GRADE_2D g{};
    ASSERT_EQ(symverify_proc1_run(img.image.pixels.data(), size.width, size, 1, 1, &code,
                                  (int32_t)code.size, sc.matrix.rows, 2,
                                  ZRK_RECT{0, 0, size.width, size.height}, 8 * sc.matrix.rows, c,
                                  &g, &p, base),
              ZRK_OK);
    EXPECT_EQ(g.decode, 4);
    EXPECT_EQ(g.over_quality, 4) << light_on_dark;
    ZRKSYMBOLVERIFY_PROC1_LAYOUT l;
    symverify_proc1_layout(&l, size, base, nullptr);
    const uint8_t* smooth = (const uint8_t*)l.slot[0];
    const uint8_t* working = (const uint8_t*)l.slot[1];
    const size_t mid = (size_t)size.width * (size.height / 2) + 3;
    EXPECT_EQ(working[mid], light_on_dark ? 255 - smooth[mid] : smooth[mid]) << light_on_dark;
  }
}

TEST(Proc1Driver, CornersMoveIntoRegionCoordinates) {
  DriverRig rig;
  const ZRKSYMBOLVERIFY_PARAM_2D p = good_params();
  float c[8] = {30, 31, 30, 80, 79, 80, 79, 31};
  ASSERT_EQ(symverify_proc1_run(rig.image.data(), 96, rig.size, 1, 1, &rig.code, 1, 10, 0,
                                ZRK_RECT{12, 7, 80, 85}, 50, c, &rig.grade, &p, rig.aligned()),
            ZRK_OK);
  const float want[8] = {18, 24, 18, 73, 67, 73, 67, 24};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c[i], want[i]) << i;
  // A region reaching past the image is refused before anything is read.
  EXPECT_EQ(symverify_proc1_run(rig.image.data(), 96, rig.size, 1, 1, &rig.code, 1, 10, 0,
                                ZRK_RECT{20, 0, 80, 96}, 50, c, &rig.grade, &p, rig.aligned()),
            ZRK_ERR_PARAM);
}

// Corners that are not numbers, far outside the region or all one point, and
// regions too small for the decode stage: graded without a fault.
TEST(Proc1Driver, HostileCornersAndTinyRegions) {
  const ZRKSYMBOLVERIFY_PARAM_2D p = good_params();
  const float bad[][8] = {
      {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN},
      {-1e30f, 0, 1e30f, 0, 1e30f, 1e30f, 0, 1e30f},
      {40, 40, 40, 40, 40, 40, 40, 40},
      {INFINITY, 5, 5, -INFINITY, 20, 20, 30, 30},
  };
  for (const auto& b : bad) {
    for (int32_t pol : {0, 2}) {
      DriverRig rig;
      for (size_t i = 0; i < rig.image.size(); ++i) rig.image[i] = (i / 7) % 3 ? 30 : 220;
      memcpy(rig.corners, b, sizeof(rig.corners));
      ZRKSYMBOLVERIFY_PARAM_2D q = p;
      q.polarity = pol;
      EXPECT_EQ(rig.run(q, 1, 10, 50), ZRK_OK);
      EXPECT_LE(rig.grade.over_quality, 4);
    }
  }
  // A 21 x 21 region: the decode stage refuses it, the grades stay low.
  const ZRK_SIZE tiny{21, 21};
  zrk_test::GuardBuffer work(DriverRig::need_for(tiny), 128);
  std::vector<uint8_t> img(21 * 21, 90);
  ZRKSYMBOLVERIFY_CODE_2D code{};
  code.kind = 1;
  code.size = 1;
  float c[8] = {2, 2, 2, 18, 18, 18, 18, 2};
  ZRKSYMBOLVERIFY_GRADE_2D g{};
  EXPECT_EQ(symverify_proc1_run(img.data(), 21, tiny, 2, 2, &code, 1, 10, 2, ZRK_RECT{0, 0, 21, 21},
                                16, c, &g, &p, work.data()),
            ZRK_OK);
  EXPECT_EQ(g.over_quality, 0);
}

// ---- end to end through the public interface --------------------------------

struct Scene {
  std::string text = "GRADE ME 2026";
  double module_px = 8;
  double module_h = 0;  // pixels down one module; 0: module_px
  double angle = 0;
  double keystone = 0;
  double growth = 0;  // dark area dilated by this many pixels each edge
  int dark = 20, light = 230;
  std::vector<int> inverted;  // codewords flipped (from 0)
  // Codewords whose dark modules take fade_dark and light ones fade_light.
  std::vector<int> faded;
  int fade_dark = -1, fade_light = -1;
  std::vector<zrk_test::ModulePos> flipped;  // single modules flipped
};

struct Graded {
  int32_t status = -1;
  ZRKSYMBOLVERIFY_GRADE_2D g{};
  int modules = 0;
  zrk_test::GrayImage image;
  zrk_test::CodeQuad quad{};
};

// Renders the scene, builds the code record (size from the record when
// size_from_record, else from SymbolCols / SymbolRows) and grades it with key 1.
Graded grade(const Scene& s, uint32_t standard, uint32_t label, uint32_t polarity,
             bool size_from_record, bool light_on_dark = false, bool blank = false) {
  Graded out;
  DegradeScene sc;
  if (!zrk_test::codegen_dm_matrix(s.text, &sc.matrix)) return out;
  out.modules = sc.matrix.rows;
  if (!s.inverted.empty()) {
    std::vector<int> cw;
    for (int k : s.inverted) cw.push_back(k);
    if (!zrk_test::degrade_invert_codewords(zrk_test::CodeFamily::kDataMatrix, cw, &sc.matrix))
      return out;
  }
  for (const zrk_test::ModulePos& m : s.flipped) {
    uint8_t& d = sc.matrix.dark[(size_t)m.row * sc.matrix.cols + m.col];
    d = d ? 0 : 1;
  }
  if (!s.faded.empty()) {
    sc.module_grey.assign(sc.matrix.dark.size(), -1);
    for (int cw : s.faded) {
      zrk_test::ModulePos at[8];
      if (!zrk_test::degrade_codeword_modules(zrk_test::CodeFamily::kDataMatrix, sc.matrix.rows,
                                              cw, at))
        return out;
      for (const zrk_test::ModulePos& m : at)
        sc.module_grey[(size_t)m.row * sc.matrix.cols + m.col] =
            (int16_t)(sc.matrix.at(m.row, m.col) ? s.fade_dark : s.fade_light);
    }
  }
  sc.module_w = s.module_px;
  sc.module_h = s.module_h > 0 ? s.module_h : s.module_px;
  sc.angle = s.angle;
  sc.keystone = s.keystone;
  sc.growth = s.growth;
  sc.quiet = 5;
  sc.dark = light_on_dark ? s.light : s.dark;
  sc.light = light_on_dark ? s.dark : s.light;
  zrk_test::DegradeImage img = zrk_test::degrade_render(sc);
  if (blank) std::fill(img.image.pixels.begin(), img.image.pixels.end(), (uint8_t)sc.light);
  Handle h(img.image.width, img.image.height, ZRKSYMBOLVERIFY_PROC1);
  if (h.status != 0) return out;
  const ZRKSYMBOLVERIFY_PARAM_PAIR pairs[] = {
      {0xE0001, polarity}, {0xE0002, (uint32_t)out.modules}, {0xE0003, (uint32_t)out.modules}};
  for (const auto& pr : pairs)
    if (ZRKSYMBOLVERIFY_Config(h.h, ZRKSYMBOLVERIFY_CFG_PARAM, &pr, sizeof(pr)) != 0) return out;
  ZRK_IMAGE image{};
  image.format = ZRK_IMG_MONO8;
  image.width = img.image.width;
  image.height = img.image.height;
  image.pitch[0] = img.image.width;
  image.plane[0] = img.image.pixels.data();
  std::vector<uint8_t> store(sizeof(ZRKSYMBOLVERIFY_CODE_2D));
  ZRKSYMBOLVERIFY_CODE_2D* code = (ZRKSYMBOLVERIFY_CODE_2D*)store.data();
  code->kind = ZRKSYMBOLVERIFY_KIND_DM;
  code->size = size_from_record ? (uint32_t)(out.modules - 8) / 2 : 0;
  code->polarity = polarity;
  code->region.form = 1;
  // The reader's angle: 180 minus it is the direction of the top side.
  code->region.angle_deg = (float)-s.angle;
  for (int i = 0; i < 4; ++i)
    code->region.shape.corner[i] = ZRK_POINT{(int32_t)lround(img.quad.x[i]), (int32_t)lround(img.quad.y[i])};
  ZRKSYMBOLVERIFY_PROC_IN in{&image, code, 1, standard, label, 0};
  ZRKSYMBOLVERIFY_PROC_OUT pout{&out.g, 0, 0};
  out.status = ZRKSYMBOLVERIFY_Process(h.h, 1, &in, sizeof(in), &pout, 16);
  out.image = img.image;
  out.quad = img.quad;
  return out;
}

// Whether libdmtx reads the scene's text in the graded image.
bool DmtxReads(const Graded& g, const std::string& text) {
  const std::vector<std::string> found =
      zrk_test::codegen_peer_read(zrk_test::PeerReader::kDmtx, g.image);
  return std::find(found.begin(), found.end(), text) != found.end();
}

TEST(Proc1Grade, CleanSymbolsGradeA) {
  struct Case {
    uint32_t standard, label, polarity;
    bool record_size, light_on_dark;
    double angle;
  } cases[] = {
      {1, 1, 0, true, false, 0},   {1, 2, 0, true, false, 0},  {2, 1, 0, true, false, 0},
      {2, 2, 0, true, false, 0},   {1, 1, 0, false, false, 0}, {1, 1, 1, true, true, 0},
      {1, 1, 2, true, true, 0},    {1, 1, 2, true, false, 0},  {1, 1, 0, true, false, 9},
      {2, 2, 2, false, false, -14},
  };
  for (const Case& c : cases) {
    Scene s;
    s.angle = c.angle;
    const Graded g = grade(s, c.standard, c.label, c.polarity, c.record_size, c.light_on_dark);
    ASSERT_EQ(g.status, ZRK_OK);
    SCOPED_TRACE(::testing::Message() << "standard " << c.standard << " label " << c.label
                                      << " polarity " << c.polarity << " record " << c.record_size
                                      << " inverted " << c.light_on_dark << " angle " << c.angle);
    EXPECT_EQ(g.g.decode, 4);
    EXPECT_EQ(g.g.over_quality, 4);
    EXPECT_EQ(g.g.unused_error_correction, 4);
    EXPECT_FLOAT_EQ(g.g.uec_score, 1.0f);
    if (c.standard == 1) {
      EXPECT_NEAR(g.g.sc_score, (230 - 20) / 255.0, 0.02);
    }
    EXPECT_TRUE(DmtxReads(g, s.text)) << "libdmtx";
  }
}

// The grader's own decode fails on the wrong polarity (and on a blank
// region): Decode, UEC and the overall grade fail, whether or not the record
// gives the size index and whatever decoder values it carries.
TEST(Proc1Grade, WrongPolarityAndBlankRegionsGradeZero) {
  struct Case {
    const char* what;
    uint32_t polarity;
    bool record_size, blank;
    int inverted;  // codewords of the 16 x 16 symbol (12 check codewords) inverted
  } cases[] = {
      {"wrong polarity", 1, true, false, 0},
      {"wrong polarity, size from parameters", 1, false, false, 0},
      {"blank", 0, true, true, 0},
      {"blank, size from parameters", 2, false, true, 0},
      {"9 of 24 inverted", 0, true, false, 9},
      {"all 24 inverted", 0, true, false, 24},
  };
  for (const Case& c : cases) {
    Scene s;
    for (int k = 0; k < c.inverted; ++k) s.inverted.push_back(k * 24 / c.inverted);
    const Graded g = grade(s, 1, 1, c.polarity, c.record_size, false, c.blank);
    ASSERT_EQ(g.status, ZRK_OK) << c.what;
    ASSERT_EQ(g.modules, 16) << c.what;
    if (c.inverted > 0) {
      EXPECT_FALSE(DmtxReads(g, s.text)) << c.what;
    }
    EXPECT_EQ(g.g.over_quality, 0) << c.what;
    EXPECT_EQ(g.g.decode, 0) << c.what;
    EXPECT_EQ(g.g.unused_error_correction, 0) << c.what;
    EXPECT_EQ(g.g.uec_score, 0.0f) << c.what;
    EXPECT_EQ(g.g.not_graded, 0) << c.what;
    if (c.blank) {
      EXPECT_EQ(g.g.sc_score, 0.0f) << c.what;
    }
  }
}

TEST(Proc1Grade, ContrastFollowsTheLevels) {
  struct Case {
    int dark, light;
    int sc_grade;
  } cases[] = {{20, 230, 4}, {60, 210, 3}, {80, 190, 2}, {100, 170, 1}};
  for (const Case& c : cases) {
    Scene s;
    s.dark = c.dark;
    s.light = c.light;
    const Graded g = grade(s, 1, 1, 0, true);
    ASSERT_EQ(g.status, ZRK_OK);
    EXPECT_NEAR(g.g.sc_score, (c.light - c.dark) / 255.0, 0.02) << c.dark;
    EXPECT_EQ(g.g.symbol_contrast, c.sc_grade) << c.dark;
    EXPECT_EQ(g.g.decode, 4) << c.dark;
    EXPECT_TRUE(DmtxReads(g, s.text)) << "libdmtx " << c.dark;
  }
}

TEST(Proc1Grade, UnusedErrorCorrectionFromInvertedCodewords) {
  // "GRADE ME 2026" takes a 16 x 16 symbol: 12 check codewords (d = 12).
  Scene s;
  for (int k : {1, 2, 3}) {
    s.inverted.clear();
    for (int i = 1; i <= k; ++i) s.inverted.push_back(2 * i);
    const Graded g = grade(s, 1, 1, 0, true);
    ASSERT_EQ(g.status, ZRK_OK);
    ASSERT_EQ(g.modules, 16);
    const double d = 12, want = 1.0 - 2.0 * k / d;
    EXPECT_NEAR(g.g.uec_score, want, 1e-4) << k;
    EXPECT_EQ(g.g.decode, 4) << k;
    EXPECT_TRUE(DmtxReads(g, s.text)) << "libdmtx " << k;
  }
}

// ---- predicted grades: one measurement varied at a time ---------------------

// Axial and grid non-uniformity of an n x n table of module centres.
struct GridShape {
  double an = 0, gn = 0;
};

GridShape ShapeOf(const std::vector<double>& px, const std::vector<double>& py, int n) {
  auto at = [&](int r, int c) { return (size_t)r * n + c; };
  double X = 0, Y = 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c + 1 < n; ++c) {
      X += hypot(px[at(r, c + 1)] - px[at(r, c)], py[at(r, c + 1)] - py[at(r, c)]);
      Y += hypot(px[at(c + 1, r)] - px[at(c, r)], py[at(c + 1, r)] - py[at(c, r)]);
    }
  X /= n * (n - 1.0);
  Y /= n * (n - 1.0);
  // The ideal grid runs bilinearly between the four corner centres.
  double D = 0;
  const size_t tl = at(0, 0), tr = at(0, n - 1), bl = at(n - 1, 0), br = at(n - 1, n - 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double f = j / (n - 1.0), t = i / (n - 1.0);
      const double tx = px[tl] + f * (px[tr] - px[tl]), ty = py[tl] + f * (py[tr] - py[tl]);
      const double bx = px[bl] + f * (px[br] - px[bl]), by = py[bl] + f * (py[br] - py[bl]);
      D = std::max(D, hypot(tx + (bx - tx) * t - px[at(i, j)], ty + (by - ty) * t - py[at(i, j)]));
    }
  GridShape out;
  out.an = fabs(X - Y) / ((X + Y) / 2);
  out.gn = 2 * D / (X + Y);
  return out;
}

// The centres the grader maps from the symbol's four corners: centre (r, c)
// at grid position (9c + 4, 9r + 4) of a 9n - 1 square, carried
// projectively onto the quad (top-left, top-right, bottom-right, bottom-left).
void QuadCentres(const zrk_test::CodeQuad& q, int n, std::vector<double>* px,
                 std::vector<double>* py) {
  const double* x = q.x;
  const double* y = q.y;
  const double sx = x[0] - x[1] + x[2] - x[3], sy = y[0] - y[1] + y[2] - y[3];
  const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dy1 = y[1] - y[2], dy2 = y[3] - y[2];
  const double den = dx1 * dy2 - dx2 * dy1;
  const double g = (sx * dy2 - dx2 * sy) / den, h = (dx1 * sy - sx * dy1) / den;
  const double a = x[1] - x[0] + g * x[1], b = x[3] - x[0] + h * x[3];
  const double d = y[1] - y[0] + g * y[1], e = y[3] - y[0] + h * y[3];
  px->assign((size_t)n * n, 0);
  py->assign((size_t)n * n, 0);
  const double side = 9.0 * n - 1;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const double u = (9 * c + 4) / side, v = (9 * r + 4) / side, w = g * u + h * v + 1;
      (*px)[(size_t)r * n + c] = (a * u + b * v + x[0]) / w;
      (*py)[(size_t)r * n + c] = (d * u + e * v + y[0]) / w;
    }
}

GridShape PredictShape(const zrk_test::CodeQuad& q, int n) {
  std::vector<double> px, py;
  QuadCentres(q, n, &px, &py);
  return ShapeOf(px, py, n);
}

// Grade bytes and scores of the 2-D record, by position.
enum Field2d { kOver, kDecode, kContrast, kMod, kFpd, kAxial, kGrid, kUec, kPgh, kPgv, kRm };
uint8_t GradeAt(const ZRKSYMBOLVERIFY_GRADE_2D& g, int f) { return ((const uint8_t*)&g)[f]; }
float ScoreAt(const ZRKSYMBOLVERIFY_GRADE_2D& g, int f) {
  const float s[] = {0, 0, g.sc_score, g.mod_score, g.fpd_score, g.an_score, g.gn_score,
                     g.uec_score, g.pgh_score, g.pgv_score, g.rm_score};
  return s[f];
}

enum class Want { kGiven, kShape };

struct Row {
  const char* name;
  Scene scene;
  int field;
  int grade;
  Want want = Want::kGiven;
  float score = 0, tol = 0;  // kGiven: the field's score
  bool rm_too = false;       // the reflectance margin shares the varied grade
  // libdmtx finds its region by the solid finder L and the alternating clock
  // track; with two or more of their modules flipped its search ends (or
  // times out) without a region, though the data region decodes. Even one
  // flipped finder module can cost it seconds, so the single flips sit where
  // it still finds the region at once.
  bool dmtx_misses = false;
};

// Module modulation m of a faded module: 2 |v - T| / (255 SC) with T = 125
// and 255 SC = 210, so the dark grey is 125 - 105 m and the light 125 + 105 m.
Scene Faded(double m, int count) {
  Scene s;
  s.fade_dark = (int)lround(125 - 105 * m);
  s.fade_light = (int)lround(125 + 105 * m);
  for (int i = 0; i < count; ++i) s.faded.push_back(1 + 4 * i);
  return s;
}

// Every codeword faded: each is at module grade G, none is an error (the
// greys lie on the right side of the symbol's mid-level), so MOD is G with
// the whole capacity left and UEC stays A.
Scene FadedAll(double m) {
  Scene s = Faded(m, 0);
  for (int i = 0; i < 24; ++i) s.faded.push_back(i);
  return s;
}

Scene Aspect(double an) {  // an = 2 |w - h| / (w + h)
  Scene s;
  s.module_h = s.module_px * (1 + an / 2) / (1 - an / 2);
  return s;
}

// The taller module height evens out the pitch that the keystone takes from
// the right side, so the axial non-uniformity stays near 0.
Scene Keystone(double k, double module_h) {
  Scene s;
  s.keystone = k;
  s.module_h = module_h;
  return s;
}

Scene Flipped(std::vector<zrk_test::ModulePos> m) {
  Scene s;
  s.flipped = std::move(m);
  return s;
}

Scene Levels(int dark, int light) {
  Scene s;
  s.dark = dark;
  s.light = light;
  return s;
}

// 21 characters: a 20 x 20 symbol, 40 codewords with 18 check codewords.
Scene InvertedCodewords(int k) {
  Scene s;
  s.text = "TWENTY BY TWENTY 2026";
  for (int i = 0; i < k; ++i) s.inverted.push_back(3 * i + 1);
  return s;
}

std::vector<Row> Rows() {
  std::vector<Row> v;
  // Axial: 0.06 / 0.08 / 0.10 / 0.12.
  const std::pair<double, int> axial[] = {{0.03, 4}, {0.07, 3}, {0.09, 2}, {0.11, 1}, {0.14, 0}};
  for (const auto& a : axial)
    v.push_back({"aspect", Aspect(a.first), kAxial, a.second, Want::kShape, 0, 0.005f});
  // Grid: 0.38 / 0.50 / 0.63 / 0.75, predicted 0.25, 0.44, 0.565, 0.69, 0.85.
  v.push_back({"keystone", Keystone(0.068, 8.29), kGrid, 4, Want::kShape, 0, 0.005f});
  v.push_back({"keystone", Keystone(0.117, 8.52), kGrid, 3, Want::kShape, 0, 0.005f});
  v.push_back({"keystone", Keystone(0.147, 8.67), kGrid, 2, Want::kShape, 0, 0.005f});
  v.push_back({"keystone", Keystone(0.177, 8.84), kGrid, 1, Want::kShape, 0, 0.005f});
  v.push_back({"keystone", Keystone(0.213, 9.05), kGrid, 0, Want::kShape, 0, 0.005f});
  // Modulation of a 16 x 16 symbol (24 codewords, t = 6): count faded codewords
  // of module grade G leave U = (6 - count) / 6 above G, so the grade is
  // max(G, capacity grade of U); with no corrections the margin equals it.
  // The score is the capacity share at the first level giving the grade: all
  // of it (1) at level G when G wins, U when the capacity grade of U does.
  v.push_back({"faded G3 x4", Faded(0.45, 4), kMod, 3, Want::kGiven, 1, 1e-5f, true});  // U 0.333
  v.push_back({"faded G2 x4", Faded(0.35, 4), kMod, 2, Want::kGiven, 1, 1e-5f, true});
  v.push_back({"faded G1 x5", Faded(0.25, 5), kMod, 1, Want::kGiven, 1, 1e-5f, true});  // U 0.167
  v.push_back({"faded G0 x5", Faded(0.10, 5), kMod, 0, Want::kGiven, 1 / 6.f, 1e-5f, true});
  v.push_back({"faded G0 x2", Faded(0.10, 2), kMod, 4, Want::kGiven, 4 / 6.f, 1e-5f, true});  // U 0.667
  // libdmtx finds no region in it.
  v.push_back({"faded G2 all", FadedAll(0.35), kMod, 2, Want::kGiven, 1, 1e-5f, true, true});
  // Fixed pattern damage. Finder: p = flips / 17, 3 up to 0.09, 2 up
  // to 0.13; the five-segment average 3.8 or 3.6 gives 3. Clock: F / 16 under
  // 0.10 is 4, 0.1875 is 2; three failures in five positions fail the track.
  v.push_back({"clock x1", Flipped({{0, 7}}), kFpd, 4});
  v.push_back({"finder L1 x1", Flipped({{8, 0}}), kFpd, 3});
  const Want g = Want::kGiven;
  v.push_back({"finder L1 x2", Flipped({{5, 0}, {10, 0}}), kFpd, 2, g, 0, 0, false, true});
  v.push_back({"finder L2 x2", Flipped({{15, 5}, {15, 10}}), kFpd, 2, g, 0, 0, false, true});
  v.push_back({"clock x2", Flipped({{4, 15}, {11, 15}}), kFpd, 3, g, 0, 0, false, true});  // 0.125
  v.push_back({"clock x3", Flipped({{0, 3}, {0, 8}, {0, 13}}), kFpd, 2, g, 0, 0, false, true});
  v.push_back({"clock x3 close", Flipped({{0, 5}, {0, 7}, {0, 9}}), kFpd, 0, g, 0, 0, false, true});
  // Symbol contrast: 0.70 / 0.55 / 0.40 / 0.20.
  v.push_back({"contrast", Levels(60, 210), kContrast, 3, Want::kGiven, 150 / 255.f, 0.006f});
  v.push_back({"contrast", Levels(80, 190), kContrast, 2, Want::kGiven, 110 / 255.f, 0.006f});
  v.push_back({"contrast", Levels(100, 170), kContrast, 1, Want::kGiven, 70 / 255.f, 0.006f});
  v.push_back({"contrast", Levels(110, 150), kContrast, 0, Want::kGiven, 40 / 255.f, 0.006f});
  // Unused error correction 1 - 2k / 18 of a 20 x 20 symbol; the corrected
  // codewords charge the reflectance margin the same (9 - k) / 9.
  const std::pair<int, int> corrected[] = {{2, 4}, {4, 3}, {5, 2}, {6, 1}, {7, 0}};
  for (const auto& c : corrected)
    v.push_back({"corrected", InvertedCodewords(c.first), kUec, c.second, Want::kGiven,
                 1 - 2 * c.first / 18.f, 1e-4f, true});
  // Each pattern row damages one segment, whose grade is the row's: the
  // score is the mean of it and four whole segments.
  for (Row& r : v)
    if (r.field == kFpd) {
      r.score = (16.0f + (float)r.grade) / 5.0f;
      r.tol = 1e-5f;
    }
  return v;
}

void PrintTo(const Row& r, std::ostream* os) { *os << r.name << " grade " << r.grade; }

class Proc1Predicted : public ::testing::TestWithParam<Row> {};

TEST_P(Proc1Predicted, OneGradeVaried) {
  const Row& row = GetParam();
  const Graded g = grade(row.scene, 1, 1, 0, true);
  ASSERT_EQ(g.status, ZRK_OK);
  ASSERT_GT(g.modules, 0);
  const GridShape shape = PredictShape(g.quad, g.modules);
  for (int f = kDecode; f <= kRm; ++f) {
    const bool varied = f == row.field || (row.rm_too && f == kRm);
    EXPECT_EQ(GradeAt(g.g, f), varied ? row.grade : 4) << "grade field " << f;
  }
  EXPECT_EQ(g.g.over_quality, row.grade);
  if (row.want == Want::kShape) {
    // Keystone moves the located centres by up to about a pixel (the sides
    // are searched as parallel pairs), which moves GN by some 5 per cent.
    const double gn_tol = row.tol + 0.05 * shape.gn;
    if (row.field == kAxial) {
      EXPECT_NEAR(g.g.an_score, shape.an, row.tol + 0.05 * shape.an);
      EXPECT_NEAR(g.g.gn_score, 0.0, gn_tol);
    } else {
      EXPECT_NEAR(g.g.gn_score, shape.gn, gn_tol);
      EXPECT_LT(shape.an, 0.002);
      EXPECT_NEAR(g.g.an_score, 0.0, 0.03);
    }
  } else {
    EXPECT_NEAR(ScoreAt(g.g, row.field), row.score, row.tol);
  }
  // Each grade carries its number: the capacity left at the deciding level
  // (all of it while every codeword grades 4 and none is corrected) and the
  // mean of the five pattern grades.
  if (row.field != kMod && row.field != kUec && !row.rm_too) {
    EXPECT_EQ(g.g.mod_score, 1.0f);
    EXPECT_EQ(g.g.rm_score, 1.0f);
  }
  if (row.field != kFpd) {
    EXPECT_EQ(g.g.fpd_score, 4.0f);
  }
  if (row.field != kContrast) {
    EXPECT_NEAR(g.g.sc_score, (row.scene.light - row.scene.dark) / 255.0, 0.006);
  }
  if (row.field != kUec) {
    EXPECT_EQ(g.g.uec_score, 1.0f);
  }
  EXPECT_EQ(DmtxReads(g, row.scene.text), g.g.decode > 0 && !row.dmtx_misses) << "libdmtx";
}

INSTANTIATE_TEST_SUITE_P(Table, Proc1Predicted, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& i) {
                           std::string n = std::string(i.param.name) + "_" +
                                           std::to_string(i.param.grade) + "_" +
                                           std::to_string(i.index);
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

// Beyond the correction capacity the grader's decode fails; with the size
// from the parameters no reader value stands in, so decode and the overall
// grade fail, and libdmtx cannot read the symbol either.
TEST(Proc1Predicted, UncorrectableSymbolsFailAndNoPeerReadsThem) {
  for (int k : {10, 12}) {
    const Scene s = InvertedCodewords(k);
    const Graded g = grade(s, 1, 1, 0, false);
    ASSERT_EQ(g.status, ZRK_OK) << k;
    ASSERT_EQ(g.modules, 20);
    EXPECT_EQ(g.g.decode, 0) << k;
    EXPECT_EQ(g.g.over_quality, 0) << k;
    EXPECT_EQ(g.g.unused_error_correction, 0) << k;
    EXPECT_FALSE(DmtxReads(g, s.text)) << k;
  }
}

// The driver's own module centres: the axial and grid scores are the
// formulas over them exactly, and they lie within a pixel of the centres
// that the rendered corners give.
// Ink grown (or thinned) by g pixels a side leaves every module centre
// inside its own colour, so modulation, the patterns and the margin stay A;
// only print growth moves, to (g / p) / 0.15 (a background module of the
// clock track is 2 g / p ink, an ink module all ink). The side finder lands
// on the grown outline: unless that growth comes off, the pitch stretches and
// light cells near the L read dark.
TEST(Proc1Predicted, GrownInkKeepsModulationAndPatterns) {
  struct Case {
    double px, g;
  };
  for (const Case& c : {Case{22, 4}, Case{22, 2}, Case{12, 2}, Case{12, -2}, Case{8, 2}}) {
    SCOPED_TRACE(testing::Message() << c.px << " px, growth " << c.g);
    Scene s;
    s.module_px = c.px;
    s.growth = c.g;
    const Graded r = grade(s, 1, 1, 0, true);
    ASSERT_EQ(r.status, ZRK_OK);
    for (int f : {kDecode, kContrast, kMod, kFpd, kAxial, kGrid, kUec, kRm})
      EXPECT_EQ(GradeAt(r.g, f), 4) << "grade field " << f;
    EXPECT_EQ(r.g.over_quality, 4);
    EXPECT_EQ(r.g.mod_score, 1.0f);
    EXPECT_EQ(r.g.fpd_score, 4.0f);
    // One resampled pixel of the nine a module is 0.37 of print growth.
    const double pg = c.g / c.px / 0.15;
    EXPECT_NEAR(r.g.pgh_score, pg, 0.38);
    EXPECT_NEAR(r.g.pgv_score, pg, 0.38);
    EXPECT_TRUE(DmtxReads(r, s.text));
  }
}

TEST(Proc1Predicted, ShapeScoresFollowTheDriversCentres) {
  for (const Scene& s : {Aspect(0.09), Keystone(0.147, 8.67), Keystone(0.213, 9.05)}) {
    DegradeScene sc;
    ASSERT_TRUE(zrk_test::codegen_dm_matrix(s.text, &sc.matrix));
    const int n = sc.matrix.rows;
    sc.module_w = s.module_px;
    sc.module_h = s.module_h;
    sc.keystone = s.keystone;
    sc.quiet = 5;
    const zrk_test::DegradeImage img = zrk_test::degrade_render(sc);
    const ZRK_SIZE size{img.image.width, img.image.height};
    uint64_t need = 0;
    ASSERT_EQ(symverify_proc1_mem_size(size, &need), ZRK_OK);
    zrk_test::GuardBuffer work(need, 128);
    ZRKSYMBOLVERIFY_CODE_2D code{};
    code.kind = 1;
    code.size = (uint32_t)(n - 8) / 2;
    code.region.form = 1;
    const zrk_test::CodeQuad& q = img.quad;
    float c[8] = {(float)q.x[0], (float)q.y[0], (float)q.x[3], (float)q.y[3],
                  (float)q.x[2], (float)q.y[2], (float)q.x[1], (float)q.y[1]};
    ZRKSYMBOLVERIFY_PARAM_2D p = good_params();
    ZRKSYMBOLVERIFY_GRADE_2D g{};
    ASSERT_EQ(symverify_proc1_run(img.image.pixels.data(), size.width, size, 1, 1, &code,
                                  (int32_t)code.size, n, 0, ZRK_RECT{0, 0, size.width, size.height},
                                  (int32_t)(s.module_px * n), c, &g, &p, work.data()),
              ZRK_OK);
    ASSERT_EQ(g.decode, 4);
    ZRKSYMBOLVERIFY_PROC1_LAYOUT l;
    symverify_proc1_layout(&l, size, work.data(), nullptr);
    const float* centre = (const float*)l.slot[9];
    std::vector<double> px((size_t)n * n), py((size_t)n * n), qx, qy;
    for (size_t i = 0; i < px.size(); ++i) {
      px[i] = centre[2 * i];
      py[i] = centre[2 * i + 1];
    }
    const GridShape own = ShapeOf(px, py, n);
    EXPECT_NEAR(g.an_score, own.an, 1e-4) << s.keystone;
    EXPECT_NEAR(g.gn_score, own.gn, 1e-4) << s.keystone;
    // Pixel k covers [k, k + 1): the rendered centres sit half a pixel on.
    QuadCentres(q, n, &qx, &qy);
    double worst = 0;
    for (size_t i = 0; i < px.size(); ++i)
      worst = std::max(worst, hypot(px[i] - (qx[i] - 0.5), py[i] - (qy[i] - 0.5)));
    EXPECT_LT(worst, 1.0) << s.keystone;
  }
}

}  // namespace
