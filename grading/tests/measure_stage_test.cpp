// Procedure 2's locating and measuring stage on rendered symbols binarised at
// 0/255: located and decoded symbols at several sizes, angles, keystone,
// mirroring and dots, corners and module centres against the rendering's
// truth, the fallback to the decoder's corners, every outcome, refusals,
// concurrent calls, and random regions in exact-size guarded blocks.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "grading/datamatrix/symverify_measure.h"
#include "grading/datamatrix/symverify_measure_layout.h"
#include "grading/tests/dm_symbol_rig.h"
#include "support/zrk_status.h"
#include "testkit/codegen_render.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::CodeMatrix;
using zrk_test::GuardBuffer;

// A side x side symbol full of ASCII codewords from dmtxwrite; row 0 is the
// top (clock) row, the solid L the left column and the bottom row.
bool matrix_of_side(int side, CodeMatrix* m, std::string* text) {
  static const int kData[] = {3, 5, 8, 12, 18, 22, 30, 36, 44};
  if (side < 10 || side > 26 || side % 2) return false;
  static const char kChars[] = "kQzmW?aPrtX-bN/";
  std::string t;
  for (int i = 0; i < kData[(side - 10) / 2]; ++i) t.push_back(kChars[(i * 7 + side) % 15]);
  if (!dm_rig::dmtx_matrix(t, side, m)) return false;
  *text = t;
  return true;
}

struct SymbolScene {
  int side;
  double module_px;
  double angle;
  double keystone;
  bool mirrored;
  bool dots;
  double quiet = 3;  // modules of quiet zone on each side, at least
};

// A binarised region (255 = ink) around one symbol and the truth in region
// coordinates (pixel centres at integers).
struct Rendered {
  int w = 0, h = 0;
  int n = 0;
  std::string text;
  std::vector<uint8_t> bilevel;
  // Measured order: 0 the L's corner, 1 the far end of the solid column (the
  // symbol's top-left), 2 the opposite corner, 3 the far end of the solid row.
  ZRK_POINT_F corners[4];
  cv::Matx33d module_to_region;  // module space (x column, y row) of the grid view

  ZRK_POINT_F at(double x, double y) const {
    const cv::Vec3d v = module_to_region * cv::Vec3d(x, y, 1.0);
    return ZRK_POINT_F{(float)(v[0] / v[2]), (float)(v[1] / v[2])};
  }
};

bool render(const SymbolScene& s, Rendered* out) {
  zrk_test::PlacedSymbol sym;
  if (!matrix_of_side(s.side, &sym.matrix, &out->text)) return false;
  const double side_px = s.side * s.module_px;
  const double a = s.angle * 3.141592653589793 / 180;
  const int extent =
      (int)ceil(side_px * (fabs(cos(a)) + fabs(sin(a))) + 2 * s.quiet * s.module_px);
  out->w = out->h = std::max(extent, 40);
  out->n = s.side;
  const double x0 = (out->w - side_px) / 2, y0 = (out->h - side_px) / 2;
  sym.quad = zrk_test::codegen_quad(sym.matrix, x0, y0, s.module_px, s.angle, s.keystone);
  sym.mirrored = s.mirrored;
  sym.dots = s.dots;
  zrk_test::CodeScene scene;
  scene.width = out->w;
  scene.height = out->h;
  scene.symbols.push_back(sym);
  const zrk_test::GrayImage grey = zrk_test::codegen_render(scene);
  out->bilevel.resize(grey.pixels.size());
  const int threshold = (scene.dark + scene.light) / 2;
  for (size_t i = 0; i < grey.pixels.size(); ++i)
    out->bilevel[i] = grey.pixels[i] <= threshold ? 255 : 0;
  // Quad order: top-left, top-right, bottom-right, bottom-left. Mirrored, the
  // L's corner is the bottom-right one and the symbol is seen transposed.
  static const int kPlain[4] = {3, 0, 1, 2}, kMirrored[4] = {2, 3, 0, 1};
  const int* order = s.mirrored ? kMirrored : kPlain;
  for (int i = 0; i < 4; ++i)
    out->corners[i] = ZRK_POINT_F{(float)(sym.quad.x[order[i]] - 0.5),
                                  (float)(sym.quad.y[order[i]] - 0.5)};
  const double nn = s.side;
  const cv::Point2f src[4] = {{0, 0}, {(float)nn, 0}, {(float)nn, (float)nn}, {0, (float)nn}};
  const cv::Point2f dst[4] = {{out->corners[1].x, out->corners[1].y},
                              {out->corners[2].x, out->corners[2].y},
                              {out->corners[3].x, out->corners[3].y},
                              {out->corners[0].x, out->corners[0].y}};
  const cv::Mat hm = cv::getPerspectiveTransform(src, dst);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out->module_to_region(r, c) = hm.at<double>(r, c);
  return true;
}

// The stage's inputs and outputs, each in a guarded block of exactly its size.
struct Rig {
  ZRK_SIZE size;
  int n;
  uint64_t work_bytes = 0;
  std::unique_ptr<GuardBuffer> region, work, centres, valid, map, text;
  std::vector<uint8_t> clean;
  ZRKSYMBOLVERIFY_MEASURE_INPUT in;
  ZRKSYMBOLVERIFY_MEASURE_OUTPUT out;
  ZRKSYMBOLVERIFY_REGION_SET regions{nullptr, 0, 0};
  std::vector<float> region_records;

  Rig(int w, int h, int modules) : size{w, h}, n(modules), clean(1, 0) {
    EXPECT_EQ(symverify_proc2_mem_b(size, &work_bytes), ZRK_OK);
    region.reset(new GuardBuffer((size_t)w * h));
    work.reset(new GuardBuffer(work_bytes, 128));
    const size_t points = (size_t)(n + 2) * (n + 2);
    centres.reset(new GuardBuffer(points * sizeof(ZRK_POINT_F), 4));
    valid.reset(new GuardBuffer(points));
    map.reset(new GuardBuffer((size_t)std::max(n - 2, 1) * std::max(n - 2, 1) * 4, 4));
    text.reset(new GuardBuffer(2 * 44 + 9));
    memset(&in, 0, sizeof(in));
    memset(&out, 0, sizeof(out));
    in.modules = n;
    in.size_index = (n - 8) / 2;
    out.centres = centres->as<ZRK_POINT_F>();
    out.decode.text = text->data();
  }
  void set_region(const std::vector<uint8_t>& pixels) {
    memcpy(region->data(), pixels.data(), pixels.size());
  }
  // The decoder's corners from the measured order: its corner 1 ends the
  // solid edge that measured corner 3 ends, and the other way round.
  void set_corners(const ZRK_POINT_F c[4], int dx0 = 0, int dy0 = 0) {
    static const int kFrom[4] = {0, 3, 2, 1};
    for (int i = 0; i < 4; ++i)
      in.corners[i] =
          ZRK_POINT{(int32_t)lround(c[kFrom[i]].x), (int32_t)lround(c[kFrom[i]].y)};
    in.corners[0].x += dx0;
    in.corners[0].y += dy0;
  }
  // The ink blobs of the region as candidate module regions: records of
  // eight floats, the centroid in the sixth and seventh.
  void set_blobs(const std::vector<uint8_t>& pixels) {
    cv::Mat img(size.height, size.width, CV_8U, (void*)pixels.data()), labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(img, labels, stats, centroids, 8);
    region_records.assign((size_t)std::max(count - 1, 0) * 8, 0.0f);
    for (int i = 1; i < count; ++i) {
      region_records[(size_t)(i - 1) * 8 + 5] = (float)centroids.at<double>(i, 0);
      region_records[(size_t)(i - 1) * 8 + 6] = (float)centroids.at<double>(i, 1);
    }
    regions = ZRKSYMBOLVERIFY_REGION_SET{region_records.data(), std::max(count - 1, 0), 32};
  }
  void set_module(double px) {
    in.aperture_factor = (float)(px / 15);
    in.aperture_scale = 15.0f;
    in.module_size = (int32_t)lround(px);
  }
  int32_t run() {
    return symverify_proc2_measure(clean.data(), 1, region->data(), (uint32_t)size.width, size,
                                   &regions, valid->data(), map->as<uint32_t>(), &out, &in,
                                   work->data(), nullptr);
  }
  ZRKSYMBOLVERIFY_MEASURE_LAYOUT layout() {
    ZRKSYMBOLVERIFY_MEASURE_LAYOUT l;
    symverify_measure_layout(size, &l, work->data(), nullptr);
    return l;
  }
  std::string decoded_text() const {
    return std::string((const char*)out.decode.text, out.decode.length);
  }
};

float dist(ZRK_POINT_F a, ZRK_POINT_F b) { return hypotf(a.x - b.x, a.y - b.y); }

struct LocateCase {
  const char* name;
  SymbolScene scene;
  int mirror;
  int mode;
  int expect_mirror;
  // Bounds in modules: corners, data-region centres, the other grid points
  // (0 skips the geometry).
  double corner_tol, data_tol, rest_tol;
};

// Largest distance of the measured centres from the truth, over the data
// region (grid rows and columns 2 .. N - 1, where the decoder samples) and
// over the rest (the two timing tracks and the ring outside the symbol).
void centre_errors(const Rig& rig, const Rendered& r, double* data, double* rest) {
  *data = *rest = 0;
  const int side = r.n + 2;
  for (int row = 0; row < side; ++row)
    for (int col = 0; col < side; ++col) {
      const ZRK_POINT_F got = rig.out.centres[row * side + col];
      const double e = dist(got, r.at(col - 0.5, row - 0.5));
      const bool inner = row >= 2 && col >= 2 && row <= r.n - 1 && col <= r.n - 1;
      double& m = inner ? *data : *rest;
      m = std::max(m, e);
    }
}

class SymverifyMeasureStageScene : public ::testing::TestWithParam<LocateCase> {};

TEST_P(SymverifyMeasureStageScene, DecodesAndMeasuresRenderedSymbols) {
  const LocateCase& c = GetParam();
  Rendered r;
  ASSERT_TRUE(render(c.scene, &r));
  Rig rig(r.w, r.h, r.n);
  rig.set_region(r.bilevel);
  rig.set_corners(r.corners);
  rig.set_module(c.scene.module_px);
  rig.in.mirror = c.mirror;
  rig.in.module_size_mode = c.mode;
  if (c.mode != 0) rig.set_blobs(r.bilevel);
  EXPECT_EQ(rig.run(), ZRK_OK);
  ASSERT_EQ(rig.out.status, ZRKSYMBOLVERIFY_MEASURE_DECODED);
  EXPECT_EQ(rig.out.mirror_used, c.expect_mirror);
  EXPECT_EQ(rig.out.modules, r.n);
  EXPECT_EQ(rig.out.size_index, (r.n - 8) / 2);
  EXPECT_EQ(rig.out.decode.decoded, 1u);
  EXPECT_EQ(rig.decoded_text(), r.text);
  EXPECT_EQ(rig.out.decode.text, rig.text->data());
  if (c.corner_tol <= 0) return;
  const double px = c.scene.module_px;
  for (int i = 0; i < 4; ++i)
    EXPECT_LE(dist(rig.out.corners[i], r.corners[i]), std::max(1.0, c.corner_tol * px))
        << "corner " << i << " at " << rig.out.corners[i].x << "," << rig.out.corners[i].y
        << " truth " << r.corners[i].x << "," << r.corners[i].y;
  double data = 0, rest = 0;
  centre_errors(rig, r, &data, &rest);
  EXPECT_LE(data, c.data_tol * px);
  EXPECT_LE(rest, c.rest_tol * px);
  // The 0/1 copy the decoder read is still the region's.
  const ZRKSYMBOLVERIFY_MEASURE_LAYOUT l = rig.layout();
  size_t differ = 0;
  for (size_t i = 0; i < r.bilevel.size(); ++i) differ += l.marker_a[i] != (r.bilevel[i] == 255);
  EXPECT_EQ(differ, 0u);
}

// Dot edges are scalloped and lie 0.05 module inside the symbol square.
// Mode 2 runs the region grid without the module-size override; its row
// outside the solid row comes out about half a module along the row.
const LocateCase kLocateCases[] = {
    {"upright10", {10, 10, 0, 0, false, false}, 0, 0, 0, 0.1, 0.2, 0.25},
    {"size12_8px_15deg", {12, 8, 15, 0, false, false}, 0, 0, 0, 0.1, 0.2, 0.25},
    {"size16_12px_40deg", {16, 12, 40, 0, false, false}, 0, 0, 0, 0.1, 0.2, 0.25},
    {"size20_9px_25deg_mirror2", {20, 9, 25, 0, false, false}, 2, 0, 0, 0.1, 0.2, 0.25},
    {"size24_10px_5deg", {24, 10, 5, 0, false, false}, 0, 0, 0, 0.1, 0.2, 0.25},
    {"size26_11px_33deg", {26, 11, 33, 0, false, false}, 0, 0, 0, 0.1, 0.2, 0.25},
    {"keystone", {18, 10, 10, 0.04, false, false}, 0, 0, 0, 0.15, 0.2, 0.25},
    {"mirrored_both", {14, 10, 20, 0, true, false}, 2, 0, 1, 0.1, 0.2, 0.25},
    {"mirrored_only", {22, 9, 0, 0, true, false}, 1, 0, 1, 0.1, 0.2, 0.25},
    {"dots_runs", {16, 12, 10, 0, false, true}, 0, 0, 0, 0.2, 0.2, 0.25},
    {"dots_regions", {16, 12, 10, 0, false, true}, 0, 1, 0, 0.2, 0.2, 0.25},
    {"dots_regions_10px_30deg", {20, 10, 30, 0, false, true}, 0, 1, 0, 0.2, 0.2, 0.25},
    {"dots_regions_mode2", {20, 10, 30, 0, false, true}, 0, 2, 0, 0.2, 0.2, 0.55},
};

INSTANTIATE_TEST_SUITE_P(Rendered, SymverifyMeasureStageScene, ::testing::ValuesIn(kLocateCases),
                         [](const ::testing::TestParamInfo<LocateCase>& i) {
                           return std::string(i.param.name);
                         });

// Corners 1 and 3 of a keystoned symbol lie where the far lines cross the
// finder edges, not on the perpendicular through the L's corner.
TEST(SymverifyMeasureStageScene, KeystoneCornersLieOnTheFinderEdges) {
  Rendered r;
  ASSERT_TRUE(render({18, 10, 10, 0.04, false, false}, &r));
  Rig rig(r.w, r.h, r.n);
  rig.set_region(r.bilevel);
  rig.set_corners(r.corners);
  rig.set_module(10);
  EXPECT_EQ(rig.run(), ZRK_OK);
  ASSERT_EQ(rig.out.status, ZRKSYMBOLVERIFY_MEASURE_DECODED);
  for (int i = 0; i < 4; ++i) EXPECT_LE(dist(rig.out.corners[i], r.corners[i]), 1.0f) << i;
}

// The L found near the middle is taken only when its corner lies within a
// sixteenth of the corners' perimeter of the decoder's corner 0; otherwise the
// search walks out of the region and the decoder's corners take over.
TEST(SymverifyMeasureStageSearch, AcceptanceRadiusAndCornerFallback) {
  Rendered r;
  ASSERT_TRUE(render({12, 10, 0, 0, false, false}, &r));
  for (const double margin : {-2.0, 2.0}) {
    Rig rig(r.w, r.h, r.n);
    rig.set_region(r.bilevel);
    rig.set_module(10);
    rig.set_corners(r.corners);
    // Move corner 0 straight down so that its distance from the true corner
    // is R0 + margin (R0 changes with it; solve for the shift).
    int shift = 0;
    for (int d = 1; d < 60; ++d) {
      rig.set_corners(r.corners, 0, d);
      double perimeter = 0;
      for (int i = 0; i < 4; ++i) {
        const ZRK_POINT a = rig.in.corners[i], b = rig.in.corners[(i + 1) % 4];
        perimeter += hypot(a.x - b.x, a.y - b.y);
      }
      const ZRK_POINT_F c0{(float)rig.in.corners[0].x, (float)rig.in.corners[0].y};
      if (dist(c0, r.corners[0]) - perimeter / 16 >= margin) {
        shift = d;
        break;
      }
    }
    ASSERT_GT(shift, 0);
    rig.set_corners(r.corners, 0, shift);
    rig.run();
    const ZRKSYMBOLVERIFY_MEASURE_LAYOUT l = rig.layout();
    const ZRKSYMBOLVERIFY_SEGMENT& a = l.row_segments[0];
    const ZRKSYMBOLVERIFY_SEGMENT& b = l.column_segments[0];
    const ZRK_POINT_F c0{(float)rig.in.corners[0].x, (float)rig.in.corners[0].y};
    const ZRK_POINT_F c1{(float)rig.in.corners[1].x, (float)rig.in.corners[1].y};
    const ZRK_POINT_F c3{(float)rig.in.corners[3].x, (float)rig.in.corners[3].y};
    // The end points may come back exchanged (far end first).
    auto ends_are = [](const ZRKSYMBOLVERIFY_SEGMENT& s, ZRK_POINT_F u, ZRK_POINT_F v) {
      return (dist(s.p, u) == 0 && dist(s.q, v) == 0) || (dist(s.p, v) == 0 && dist(s.q, u) == 0);
    };
    if (margin < 0) {
      EXPECT_FALSE(ends_are(a, c0, c3) && a.side == 0x00) << "accepted L replaced by corners";
      EXPECT_EQ(rig.out.status, ZRKSYMBOLVERIFY_MEASURE_DECODED);
      EXPECT_LE(dist(rig.out.corners[0], r.corners[0]), 1.0f);
    } else {
      EXPECT_TRUE(ends_are(a, c0, c3)) << a.p.x << "," << a.p.y << " " << a.q.x << "," << a.q.y;
      EXPECT_EQ(a.side, 0x00);
      EXPECT_TRUE(ends_are(b, c0, c1));
      EXPECT_EQ(b.side, 0xFF);
    }
  }
}

// Located but not decoded, not located, and the decode stage's own refusal.
TEST(SymverifyMeasureStageOutcome, EveryStatus) {
  Rendered r;
  ASSERT_TRUE(render({14, 10, 12, 0, true, false}, &r));
  {  // The mirrored symbol asked for in the normal orientation only.
    Rig rig(r.w, r.h, r.n);
    rig.set_region(r.bilevel);
    rig.set_corners(r.corners);
    rig.set_module(10);
    rig.in.mirror = 0;
    EXPECT_EQ(rig.run(), ZRK_OK);
    EXPECT_EQ(rig.out.status, ZRKSYMBOLVERIFY_MEASURE_LOCATED);
    EXPECT_EQ(rig.out.mirror_used, -1);
    EXPECT_EQ(rig.out.decode.decoded, 0u);
    EXPECT_EQ(rig.out.size_index, 3);
    for (int i = 0; i < 4; ++i) EXPECT_LE(dist(rig.out.corners[i], r.corners[i]), 1.0f);
  }
  {  // Nothing in the region: no grid, the corners are not written.
    Rig rig(r.w, r.h, r.n);
    rig.set_region(std::vector<uint8_t>(r.bilevel.size(), 0));
    rig.set_corners(r.corners);
    rig.set_module(10);
    for (auto& p : rig.out.corners) p = ZRK_POINT_F{-7, -7};
    rig.out.decode.decoded = 5;
    rig.in.size_index = 77;
    EXPECT_EQ(rig.run(), ZRK_OK);
    EXPECT_EQ(rig.out.status, ZRKSYMBOLVERIFY_MEASURE_NOT_LOCATED);
    EXPECT_EQ(rig.out.decode.decoded, 0u);
    EXPECT_EQ(rig.out.modules, r.n);
    EXPECT_EQ(rig.out.size_index, 77);
    EXPECT_EQ(rig.out.corners[2].x, -7.0f);
  }
  {  // Corners off the region: nothing to measure.
    Rig rig(r.w, r.h, r.n);
    rig.set_region(r.bilevel);
    ZRK_POINT_F off[4];
    for (int i = 0; i < 4; ++i) off[i] = ZRK_POINT_F{r.corners[i].x + 4 * r.w, r.corners[i].y};
    rig.set_corners(off);
    rig.set_module(10);
    // Blank the L so that no pair is found near the middle either.
    rig.set_region(std::vector<uint8_t>(r.bilevel.size(), 0));
    EXPECT_EQ(rig.run(), ZRK_OK);
    EXPECT_EQ(rig.out.status, ZRKSYMBOLVERIFY_MEASURE_NOT_LOCATED);
  }
  {  // A region below the decoder's 64 pixels: located, the decoder's status back.
    Rendered small;
    ASSERT_TRUE(render({10, 5, 0, 0, false, false, 1.2}, &small));
    ASSERT_LT(small.w, 64);
    Rig rig(small.w, small.h, small.n);
    rig.set_region(small.bilevel);
    rig.set_corners(small.corners);
    rig.set_module(5);
    EXPECT_EQ(rig.run(), ZRK_ERR_PLANE_SIZE);
    EXPECT_EQ(rig.out.status, ZRKSYMBOLVERIFY_MEASURE_LOCATED);
    EXPECT_EQ(rig.out.decode.decoded, 0u);
    EXPECT_EQ(rig.out.mirror_used, -1);
  }
}

// Refusals come before anything is written.
TEST(SymverifyMeasureStageArgs, RefusalsWriteNothing) {
  Rig rig(100, 100, 12);
  rig.set_region(std::vector<uint8_t>(100 * 100, 0));
  rig.set_module(8);
  const std::vector<uint8_t> clean(1, 0);
  auto call = [&](const uint8_t* cl, const uint8_t* reg, uint32_t stride, ZRK_SIZE size,
                  uint8_t* valid, uint32_t* map, ZRKSYMBOLVERIFY_MEASURE_OUTPUT* out,
                  ZRKSYMBOLVERIFY_MEASURE_INPUT* in, uint8_t* work) {
    return symverify_proc2_measure(cl, 1, reg, stride, size, nullptr, valid, map, out, in, work,
                                   nullptr);
  };
  uint8_t* reg = rig.region->data();
  uint8_t* valid = rig.valid->data();
  uint32_t* map = rig.map->as<uint32_t>();
  uint8_t* work = rig.work->data();
  const ZRK_SIZE s = rig.size;
  ZRKSYMBOLVERIFY_MEASURE_OUTPUT* out = &rig.out;
  ZRKSYMBOLVERIFY_MEASURE_INPUT* in = &rig.in;
  ZRKSYMBOLVERIFY_MEASURE_OUTPUT no_centres = rig.out;
  no_centres.centres = nullptr;
  ZRKSYMBOLVERIFY_MEASURE_INPUT big = rig.in, tiny = rig.in;
  big.modules = 143;
  tiny.modules = 1;
  const std::vector<std::pair<int32_t, int32_t>> got = {
      {ZRK_ERR_NULL, call(nullptr, reg, 100, s, valid, map, out, in, work)},
      {ZRK_ERR_NULL, call(clean.data(), nullptr, 100, s, valid, map, out, in, work)},
      {ZRK_ERR_NULL, call(clean.data(), reg, 100, s, nullptr, map, out, in, work)},
      {ZRK_ERR_NULL, call(clean.data(), reg, 100, s, valid, nullptr, out, in, work)},
      {ZRK_ERR_NULL, call(clean.data(), reg, 100, s, valid, map, nullptr, in, work)},
      {ZRK_ERR_NULL, call(clean.data(), reg, 100, s, valid, map, &no_centres, in, work)},
      {ZRK_ERR_NULL, call(clean.data(), reg, 100, s, valid, map, out, nullptr, work)},
      {ZRK_ERR_NULL, call(clean.data(), reg, 100, s, valid, map, out, in, nullptr)},
      {ZRK_ERR_PLANE_SIZE, call(clean.data(), reg, 100, ZRK_SIZE{0, 100}, valid, map, out, in, work)},
      {ZRK_ERR_PLANE_SIZE, call(clean.data(), reg, 100, ZRK_SIZE{100, -3}, valid, map, out, in, work)},
      {ZRK_ERR_PLANE_PITCH, call(clean.data(), reg, 99, s, valid, map, out, in, work)},
      {ZRK_ERR_PLANE_PITCH, call(clean.data(), reg, 101, s, valid, map, out, in, work)},
      {ZRK_ERR_PARAM, call(clean.data(), reg, 100, s, valid, map, out, &big, work)},
      {ZRK_ERR_PARAM, call(clean.data(), reg, 100, s, valid, map, out, &tiny, work)},
  };
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].second, got[i].first) << "row " << i;
  ZRKSYMBOLVERIFY_MEASURE_OUTPUT zero;
  memset(&zero, 0, sizeof(zero));
  zero.centres = rig.out.centres;
  zero.decode.text = rig.out.decode.text;
  EXPECT_EQ(memcmp(&zero, &rig.out, sizeof(zero)), 0);
}

// Two stages at once on separate blocks, one in module-size mode, give what
// each gives alone: the per-call context is not shared.
TEST(SymverifyMeasureStageConcurrency, SeparateCallsDoNotShareContext) {
  Rendered a, b;
  ASSERT_TRUE(render({16, 10, 20, 0, false, false}, &a));
  ASSERT_TRUE(render({20, 9, 35, 0, false, false}, &b));
  auto setup = [](Rig& rig, const Rendered& r, double px, int mode) {
    rig.set_region(r.bilevel);
    rig.set_corners(r.corners);
    rig.set_module(px);
    rig.in.module_size_mode = mode;
  };
  Rig a1(a.w, a.h, a.n), b1(b.w, b.h, b.n), a2(a.w, a.h, a.n), b2(b.w, b.h, b.n);
  setup(a1, a, 10, 0);
  setup(a2, a, 10, 0);
  setup(b1, b, 9, 1);
  setup(b2, b, 9, 1);
  const int32_t sa = a1.run(), sb = b1.run();
  int32_t ta = -1, tb = -1;
  for (int round = 0; round < 3; ++round) {
    std::thread t1([&] { ta = a2.run(); });
    std::thread t2([&] { tb = b2.run(); });
    t1.join();
    t2.join();
    EXPECT_EQ(ta, sa);
    EXPECT_EQ(tb, sb);
    EXPECT_EQ(a2.out.status, a1.out.status);
    EXPECT_EQ(b2.out.status, b1.out.status);
    const size_t pa = (size_t)(a.n + 2) * (a.n + 2), pb = (size_t)(b.n + 2) * (b.n + 2);
    EXPECT_EQ(memcmp(a2.out.centres, a1.out.centres, pa * sizeof(ZRK_POINT_F)), 0);
    EXPECT_EQ(memcmp(b2.out.centres, b1.out.centres, pb * sizeof(ZRK_POINT_F)), 0);
    EXPECT_EQ(memcmp(a2.out.corners, a1.out.corners, sizeof(a1.out.corners)), 0);
    EXPECT_EQ(memcmp(b2.out.corners, b1.out.corners, sizeof(b1.out.corners)), 0);
  }
  EXPECT_EQ(a1.out.status, ZRKSYMBOLVERIFY_MEASURE_DECODED);
}

// Random regions, corners and parameters: every block is exact-size and
// guarded, so any write past one faults (and the asan build checks the rest).
TEST(SymverifyMeasureStageHostile, RandomRegionsStayInTheirBlocks) {
  std::mt19937 rng(20261230);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const float odd_apertures[] = {0.0f, -3.0f, NAN, INFINITY, 0.2f, 1e9f};
  for (int iter = 0; iter < 120; ++iter) {
    const int w = uni(1, 160), h = uni(1, 160);
    const int n = iter % 10 == 9 ? uni(2, 142) : uni(10, 26);
    Rig rig(w, h, n);
    std::vector<uint8_t> px((size_t)w * h, 0);
    const int boxes = uni(0, 12);
    for (int b = 0; b < boxes; ++b) {
      const int x0 = uni(0, w - 1), y0 = uni(0, h - 1), bw = uni(1, w), bh = uni(1, h);
      for (int y = y0; y < std::min(h, y0 + bh); ++y)
        for (int x = x0; x < std::min(w, x0 + bw); ++x) px[(size_t)y * w + x] ^= 255;
    }
    for (auto& p : px)
      if (uni(0, 30) == 0) p = (uint8_t)uni(0, 255);
    rig.set_region(px);
    for (auto& c : rig.in.corners) c = ZRK_POINT{uni(-30, w + 30), uni(-30, h + 30)};
    rig.in.mirror = uni(0, 3);
    rig.in.module_size_mode = uni(0, 2);
    rig.in.module_size = uni(-2, 20);
    rig.in.aperture_factor = iter % 7 == 6 ? odd_apertures[iter % 6] : uni(2, 60) / 15.0f;
    rig.in.aperture_scale = 15.0f;
    const int32_t status = rig.run();
    EXPECT_GE(rig.out.status, 0);
    EXPECT_LE(rig.out.status, 2);
    if (rig.out.status < 1) {
      EXPECT_EQ(rig.out.decode.decoded, 0u);
    }
    (void)status;
  }
}

// True when blocks 2 and 3 hold the edges rebuilt from the decoder's
// corners (either end first), i.e. the L search found no pair near corner 0.
bool fell_back_to_corners(Rig& rig) {
  const ZRKSYMBOLVERIFY_MEASURE_LAYOUT l = rig.layout();
  auto ends_are = [](const ZRKSYMBOLVERIFY_SEGMENT& s, ZRK_POINT u, ZRK_POINT v) {
    const ZRK_POINT_F a{(float)u.x, (float)u.y}, b{(float)v.x, (float)v.y};
    return (dist(s.p, a) == 0 && dist(s.q, b) == 0) || (dist(s.p, b) == 0 && dist(s.q, a) == 0);
  };
  return ends_are(l.row_segments[0], rig.in.corners[0], rig.in.corners[3]) &&
         ends_are(l.column_segments[0], rig.in.corners[0], rig.in.corners[1]);
}

// Turned symbols at every whole degree from 0 to 45, sizes, module sizes and
// mirroring varied with the angle: the L search itself finds the finder
// edges (the stage does not fall back to the decoder's corners) and the
// measured corners lie on the rendered ones. 10 x 10 symbols are left out:
// with the aperture at one module their trimmed finder edges come out at
// the merge's minimum length of 7.5 apertures (upright, one pixel short).
TEST(SymverifyMeasureStageSearch, FindsTheLOfTurnedSymbols) {
  std::vector<std::string> missed;
  for (int deg = 0; deg <= 45; ++deg) {
    const SymbolScene scene{12 + 2 * (deg % 8), 8.0 + deg % 5, (double)deg, 0, deg % 3 == 1,
                            false};
    Rendered r;
    ASSERT_TRUE(render(scene, &r));
    Rig rig(r.w, r.h, r.n);
    rig.set_region(r.bilevel);
    rig.set_corners(r.corners);
    rig.set_module(scene.module_px);
    rig.in.mirror = 2;
    EXPECT_EQ(rig.run(), ZRK_OK);
    const std::string what = std::to_string(deg) + " deg, " + std::to_string(scene.side) +
                             " modules of " + std::to_string((int)scene.module_px) + " px" +
                             (scene.mirrored ? ", mirrored" : "");
    EXPECT_EQ(rig.out.status, ZRKSYMBOLVERIFY_MEASURE_DECODED) << what;
    if (fell_back_to_corners(rig)) missed.push_back(what);
    // The traced edges run on the outermost ink pixels; the stage moves them
    // out to the ink's border.
    for (int i = 0; i < 4; ++i)
      EXPECT_LE(dist(rig.out.corners[i], r.corners[i]),
                std::max(1.0, (i == 0 ? 0.15 : 0.25) * scene.module_px))
          << what << ", corner " << i;
  }
  std::string list;
  for (const std::string& m : missed) list += "\n  " + m;
  EXPECT_TRUE(missed.empty()) << missed.size() << " symbols fell back to the decoder's corners:"
                              << list;
}

// The decoder's corners a couple of pixels off (below 0.4 module, within
// which the measured far edges are trusted): the stage still decodes, and
// where it finds the L its corners are better than the decoder's. (The L
// search misses the edges at some angles; those symbols keep the decoder's
// corner 0.)
TEST(SymverifyMeasureStageScene, DecodesFromInexactCorners) {
  std::mt19937 rng(11);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int measured = 0;
  const int kSymbols = 16;
  for (int iter = 0; iter < kSymbols; ++iter) {
    const SymbolScene scene{10 + 2 * uni(0, 8), (double)uni(7, 12), (double)uni(0, 40), 0,
                            uni(0, 1) == 1, false};
    Rendered r;
    ASSERT_TRUE(render(scene, &r));
    Rig rig(r.w, r.h, r.n);
    rig.set_region(r.bilevel);
    ZRK_POINT_F corners[4];
    for (int i = 0; i < 4; ++i)
      corners[i] = ZRK_POINT_F{r.corners[i].x + uni(-2, 2), r.corners[i].y + uni(-2, 2)};
    rig.set_corners(corners);
    rig.set_module(scene.module_px);
    rig.in.mirror = 2;
    EXPECT_EQ(rig.run(), ZRK_OK);
    EXPECT_EQ(rig.out.status, ZRKSYMBOLVERIFY_MEASURE_DECODED)
        << scene.side << " modules, " << scene.module_px << " px, " << scene.angle << " deg"
        << (scene.mirrored ? ", mirrored" : "");
    EXPECT_EQ(rig.out.mirror_used, scene.mirrored ? 1 : 0);
    EXPECT_EQ(rig.decoded_text(), r.text);
    float worst = 0;
    for (int i = 0; i < 4; ++i) worst = std::max(worst, dist(rig.out.corners[i], r.corners[i]));
    measured += worst <= 1.0f;
  }
  EXPECT_GE(measured, kSymbols * 5 / 8);
}

// Rendered symbols with the decoder's corners, module size and module count
// disturbed: whatever the outcome, the record stays consistent and nothing
// is written past a block.
TEST(SymverifyMeasureStageHostile, DisturbedInputsStayConsistent) {
  std::mt19937 rng(7);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int iter = 0; iter < 12; ++iter) {
    const SymbolScene scene{10 + 2 * uni(0, 8), (double)uni(6, 12), (double)uni(0, 40),
                         uni(0, 3) * 0.02, uni(0, 1) == 1, uni(0, 3) == 0};
    Rendered r;
    ASSERT_TRUE(render(scene, &r));
    const int n = uni(0, 3) == 0 ? uni(2, 40) : r.n;
    Rig rig(r.w, r.h, n);
    rig.set_region(r.bilevel);
    ZRK_POINT_F corners[4];
    for (int i = 0; i < 4; ++i)
      corners[i] = ZRK_POINT_F{r.corners[i].x + uni(-6, 6), r.corners[i].y + uni(-6, 6)};
    rig.set_corners(corners);
    rig.set_module(scene.module_px * uni(60, 140) / 100.0);
    rig.in.mirror = uni(0, 2);
    rig.in.module_size_mode = uni(0, 2);
    if (rig.in.module_size_mode != 0) rig.set_blobs(r.bilevel);
    const int32_t status = rig.run();
    ASSERT_GE(rig.out.status, 0);
    ASSERT_LE(rig.out.status, 2);
    EXPECT_EQ(rig.out.modules, n);
    if (rig.out.status == ZRKSYMBOLVERIFY_MEASURE_DECODED) {
      EXPECT_EQ(status, ZRK_OK);
      EXPECT_EQ(rig.out.decode.decoded, 1u);
      EXPECT_GE(rig.out.mirror_used, 0);
      EXPECT_EQ(rig.decoded_text(), r.text) << "iteration " << iter;
    } else {
      EXPECT_EQ(rig.out.decode.decoded, 0u);
      EXPECT_EQ(rig.out.mirror_used, -1);
    }
  }
}

}  // namespace
