// The third grid builder: from a point inside a rendered symbol to the decoded text; its
// argument checks and work layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codereader/qr/qr_grid_family3.h"
#include "codereader/qr/qr_grid_map.h"
#include "codereader/qr/tests/qr_grid_scene.h"

namespace {

using qr_scene::decode;

// Checks the path from one seed point in a grey image to a decoded text, then the pieces behind
// it: argument checks, work layout, local-mean binarization, timing-line measurement and corner
// orientation. SeedLocator owns the buffers qr_locate_grid_c writes to and sizes them for one
// width and height. Its grid, out and trace point into its own members, so a copy would still
// refer to the original's storage. The decoding test samples the binary plane the builder
// produced, so a bad threshold fails it just as a bad grid does.
struct SeedLocator {
  std::vector<QrRegionTransform> cells = std::vector<QrRegionTransform>(36);
  std::vector<uint32_t> mask = std::vector<uint32_t>(6 * 177);
  QrSamplingGrid grid{};
  Code2dPoint inset[7]{}, corners[4]{};
  std::vector<uint8_t> binary, work;
  QrLocateOutputC out{};
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  SeedLocator(int w, int h) : binary(static_cast<size_t>(w * h)) {
    for (auto& c : grid.cells) c = cells.data();
    grid.function_mask = mask.data();
    int64_t bytes = 0;
    // With null layout and block pointers the call only reports the size; the layout test calls it
    // a second time with a block to have the pointers set.
    qr_get_mem_size_c({w, h}, nullptr, nullptr, &bytes);
    work.resize(static_cast<size_t>(bytes));
    out = {inset, binary.data(), corners};
  }
};

TEST(QrDecGridFamily3, SeedsInsideRenderingsDecodeToTheText) {
  const QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
  for (int v : {1, 2, 3, 5, 7, 10, 14, 20, 27, 33}) {
    // Modules of 4.5 to 7 pixels, slightly rotated, with a wide quiet zone.
    const int n = 4 * v + 17;
    // The module size aims at a 640-pixel symbol within the limits: version 1 (21 modules) is held
    // at 7 pixels, version 20 (97) gets about 6.6, and version 33 (149) is raised to 4.5.
    const float mpx = std::min(7.f, std::max(4.5f, 640.f / n)), sym = n * mpx;
    const int side = static_cast<int>(sym) + 160;
    // Moving the corners by the same d in x and y makes a true rotation of about 3.7 degrees, not
    // a shear. For version 33 d is about 44, which still leaves some 36 pixels free on the right.
    const float d = 0.065f * sym, o = 80;
    const cv::Point2f quad[4] = {{o + d, o}, {o + sym + d, o + d}, {o, o + sym}, {o + sym, o + sym + d}};
    const QRecLevel level = levels[v % 4];
    const std::string want = "c" + std::to_string(v) + "/" + std::to_string(level);
    const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, want}}, v, level);
    ASSERT_EQ(s.version, v);
    qr_scene::Scene sc;
    qr_scene::render(&sc, s, quad, side, 0, 1);
    std::vector<uint8_t> grey(sc.plane.size());
    // This builder thresholds the image itself, so it gets grey levels, dark modules at 35 and
    // light at 215, instead of the 0 and 1 plane.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = sc.plane[i] ? 35 : 215;
    // A point inside the symbol, off its centre by up to a few modules.
    const Code2dPoint seed = sc.at(s.n * 0.45, s.n * 0.55);
    SeedLocator loc(side, side);
    const QrLocateImageB img{grey.data(), side, side, side, 0};
    // The module hint is in quarter pixels, about 28 for 7-pixel modules, but the seed is in whole
    // pixels, hence the shifts by 2.
    const QrSeedRequest req{static_cast<int32_t>(4 * sc.module_px), seed.x >> 2, seed.y >> 2, 0,
                            nullptr};
    loc.grid.status = 0;
    ASSERT_EQ(qr_locate_grid_c(&img, &req, &loc.grid, &loc.out, loc.work.data(),
                               static_cast<int64_t>(loc.work.size()), &loc.trace), 0);
    ASSERT_EQ(loc.grid.status, 0) << v;
    EXPECT_EQ(loc.grid.version, v);
    EXPECT_EQ(loc.grid.format_a, qr_ref::format_word(s)) << v;
    Code2dPoint px[4];
    for (int k = 0; k < 4; ++k) {
      px[k] = loc.inset[k];
      const Code2dPoint t = sc.corner_px(k);
      EXPECT_NEAR(px[k].x, t.x, sc.module_px) << v << " corner " << k;
      EXPECT_NEAR(px[k].y, t.y, sc.module_px) << v << " corner " << k;
    }
    // The copy keeps the scene's geometry and swaps in the builder's binary plane for the
    // decoding.
    qr_scene::Scene bin = sc;
    bin.plane = loc.binary;
    EXPECT_EQ(decode(bin, loc.grid, px), want) << v;
  }
}

}  // namespace

namespace {

// Unusable arguments give a negative return value. A request that is well formed but cannot be
// served returns 0 and reports -1 in the grid status, which is why that column is compared only
// after a 0.
TEST(QrDecGridFamily3, ArgumentChecksAndRejectedRequests) {
  std::vector<uint8_t> grey(200 * 200, 200);
  SeedLocator loc(200, 200);
  const Code2dPoint given[3] = {};
  struct Case {
    const char* what;
    int broken;
    int32_t want;   // status
    int32_t grid;   // grid status after a 0
  };
  const Case cases[] = {{"no plane", 1, -21, 0},          {"no binary output", 2, -21, 0},
                        {"stride below width", 3, -28, 0}, {"given points missing", 4, -21, 0},
                        {"mode 3", 5, -26, 0},             {"region 63 wide", 6, 0, -1},
                        {"seed outside", 7, 0, -1},        {"negative hint", 8, 0, -1},
                        {"four given points", 9, 0, -1},   {"featureless image", 0, 0, -1}};
  for (const Case& c : cases) {
    QrLocateImageB img{grey.data(), 200, 200, 200, 0};
    QrSeedRequest req{40, 100, 100, 0, nullptr};
    // Each row starts from a fresh copy, so the null binary pointer of case 2 does not reach the
    // later rows.
    QrLocateOutputC out = loc.out;
    switch (c.broken) {
      case 1: img.plane = nullptr; break;
      case 2: out.binary = nullptr; break;
      case 3: img.stride = 199; break;
      case 4: req.given = 2; break;
      case 5: img.mode = 3; break;
      case 6: img.width = 63; break;
      case 7: req.x = 200; break;
      case 8: req.module_hint = -1; break;
      // The points are supplied here so that the count of four is what gets rejected; a null
      // pointer would end in -21 as in case 4.
      case 9: req.given = 4, req.points = given; break;
      default: break;
    }
    // The grid is shared by all rows; without the reset a -1 from one row could pass for the
    // result of the next.
    loc.grid.status = 0;
    EXPECT_EQ(qr_locate_grid_c(&img, &req, &loc.grid, &out, loc.work.data(),
                               static_cast<int64_t>(loc.work.size()), &loc.trace), c.want) << c.what;
    if (c.want == 0) {
      EXPECT_EQ(loc.grid.status, c.grid) << c.what;
    }
  }
  int64_t bytes = 0;
  EXPECT_EQ(qr_get_mem_size_c({-1, 10}, nullptr, nullptr, &bytes), -27);
  EXPECT_EQ(qr_locate_grid_c_mem_size({10, -1}, &bytes), -27);
  EXPECT_EQ(qr_locate_grid_c_mem_size({10, 10}, nullptr), -21);
  EXPECT_EQ(qr_locate_grid_b_mem_size({10, 10}, nullptr), -21);
  EXPECT_EQ(qr_locate_grid_b_mem_size({-3, 10}, &bytes), -27);
  // 300 x 400: M = 400, P = 120000: A = 1664, S = 120064, H = 60032, E = 960000.
  ASSERT_EQ(qr_get_mem_size_c({300, 400}, nullptr, nullptr, &bytes), 0);
  // The parts add up to 1506392 bytes.
  EXPECT_EQ(bytes, 1112 + 3 * 1664 + 4 * 120064 + 60032 + 960000);
  std::vector<uint8_t> block(static_cast<size_t>(bytes));
  QrLocateWorkC w{};
  ASSERT_EQ(qr_get_mem_size_c({300, 400}, &w, block.data(), &bytes), 0);
  // Eight bytes stay free before the first buffer and eight after the end pointer, so end lies at
  // offset 1506384 of the 1506392.
  EXPECT_EQ(w.buffer[0], block.data() + 8);
  EXPECT_EQ(w.end + 8, block.data() + bytes);
}

TEST(QrDecGridFamily3, LocalMeanMarksDarkerPixels) {
  // A dark square smaller than the 16-pixel window on a ramp: dark inside, light
  // elsewhere, whatever the ramp's level.
  const int w = 120, h = 90, stride = 128;
  // The fill value 7 is neither of the two output values, so a write into the row padding shows.
  std::vector<uint8_t> src(static_cast<size_t>(stride * h)), dst(src.size(), 7);
  // The ramp climbs from 120 to 179 over the width, only 8 levels across a window, while the
  // square at 40 lies far below its surroundings.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      src[static_cast<size_t>(y * stride + x)] =
          static_cast<uint8_t>((x >= 40 && x < 48 && y >= 30 && y < 38) ? 40 : 120 + x / 2);
  std::vector<int32_t> col(static_cast<size_t>(w));
  qr_binarize_local_mean(src.data(), stride, dst.data(), stride, {w, h}, col.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= 40 && x < 48 && y >= 30 && y < 38;
      ASSERT_EQ(dst[static_cast<size_t>(y * stride + x)], inside ? 1 : 0) << x << "," << y;
    }
  EXPECT_EQ(dst[static_cast<size_t>(stride - 1)], 7);  // beyond the width: untouched
}

TEST(QrDecGridFamily3, TimingLineWithFewEdgesReportsTheDefaultSize) {
  std::vector<uint8_t> plane(100 * 100, 0);
  const QrPlane pl{plane.data(), 100, 100, 100};
  std::vector<uint8_t> block(1 << 20);
  QrLocateWorkC w{};
  int64_t bytes = 0;
  // The timing measurement takes the work layout, so its pointers must be set up before the first
  // call.
  ASSERT_EQ(qr_get_mem_size_c({100, 100}, &w, block.data(), &bytes), 0);
  ASSERT_LE(bytes, static_cast<int64_t>(block.size()));
  int32_t edges = -1;
  EXPECT_EQ(qr_timing_module_size(&pl, {50, 50}, 0, 470, 530, &edges, &w), 100);
  EXPECT_EQ(edges, 0);
  // Ten 6-pixel modules along the row and light beyond: 10 edges over the 60 indices.
  for (int x = 20; x < 80; ++x) plane[static_cast<size_t>(50 * 100 + x)] = ((x - 20) / 6) % 2;
  // The result is in sixteenths of a pixel: 16 * 60 / 10 = 96, which is the 6 pixels of a painted
  // module.
  EXPECT_EQ(qr_timing_module_size(&pl, {50, 50}, 0, 469, 529, &edges, &w), 16 * 60 / 10);
  EXPECT_EQ(edges, 10);
}

TEST(QrDecGridFamily3, GivenFinderPositionsTurnTheCorners) {
  // A 21-module square of 40 quarter pixels per module; the three finders sit at the
  // top-right, bottom-right and top-left corners, so the top-right one is the symbol's
  // top-left and the bottom-left corner carries none.
  const Code2dPoint square[4] = {{0, 0}, {840, 0}, {0, 840}, {840, 840}};
  // The mapping's module space is 2^14 = 16384 units wide, so one of the 21 modules takes 780
  // units after the integer division.
  const int32_t su = 16384 / 21, sv = 16384 / 21;
  // A finder centre lies 3.5 modules in from its corner: 3.5 * 40 = 140, and 840 - 140 = 700 on
  // the far side. The point (420, 420) is the middle of the square, equally far from all four
  // corners.
  struct Row {
    const char* what;
    Code2dPoint given[3];
    int32_t status;
  } rows[] = {
      {"turned", {{700, 140}, {700, 700}, {140, 140}}, 1},
      {"one far from every corner", {{700, 140}, {700, 700}, {420, 420}}, -1},
  };
  for (const Row& r : rows) {
    Code2dPoint c[4] = {square[0], square[1], square[2], square[3]};
    QrHomography map{};
    qr_mapping_from_quad(&map, c, 14, nullptr);
    Code2dPoint q[4];
    // The corners are taken back to module space while c still has its first order; the
    // orientation call below rearranges c in place.
    for (int k = 0; k < 4; ++k) {
      int32_t st = 0;
      qr_map_point(&q[k], &map, c[k].x, c[k].y, &st, nullptr);
      ASSERT_EQ(st, 0);
    }
    int32_t status = 0;
    qr_orient_corners_given(c, &map, q, su, sv, r.given, &status, nullptr);
    EXPECT_EQ(status, r.status) << r.what;
    if (r.status == 1) {
      EXPECT_EQ(c[0].x, 840) << r.what;
      EXPECT_EQ(c[0].y, 0) << r.what;
      EXPECT_EQ(c[3].x, 0) << r.what;  // the corner without a finder comes last
      EXPECT_EQ(c[3].y, 840) << r.what;
      // The two corners next to the top-left one may come in either order, so only their smallest
      // and largest y are checked.
      EXPECT_EQ(std::min(c[1].y, c[2].y), 0) << r.what;
      EXPECT_EQ(std::max(c[1].y, c[2].y), 840) << r.what;
    } else {
      // A rejected set of positions must leave the corners as they were.
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(c[k].x, square[k].x) << r.what;
        EXPECT_EQ(c[k].y, square[k].y) << r.what;
      }
    }
  }
}

}  // namespace
