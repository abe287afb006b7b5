// QR pattern search and module sampler on rendered symbols (upright, whole
// pixels per module, binarised to 0 dark / 255 light) and on small planted
// shapes. Images and list entries sit in blocks exactly their size before a
// guard page, so a read or write past a list's capacity faults.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "grading/analysis/symverify_label.h"
#include "grading/analysis/symverify_region_analysis.h"
#include "grading/analysis/symverify_regions.h"
#include "grading/qr/symverify_qr_patterns.h"
#include "grading/qr/symverify_qr_records.h"
#include "grading/qr/symverify_qr_sample.h"
#include "support/zrk_status.h"
#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

// The entries the pattern search reads, each its own guarded block except
// the shared scratch, which the labelling scratch and the region work share
// as the stage layout has them.
struct Work {
  std::vector<std::unique_ptr<GuardBuffer>> blocks;
  ZRKSYMBOLVERIFY_QR_STAGE_WORK rec{};

  explicit Work(ZRK_SIZE s) {
    const uint64_t m = (uint64_t)std::max(s.width, s.height), p = (uint64_t)s.width * s.height;
    uint64_t labels = 0, label_buf = 0, region = 0;
    symverify_label_mem_size(s, 8, &labels);
    symverify_label_buf_size(s, 8, &label_buf);
    symverify_region_analysis_mem_size(s, &region);
    rec.max_side = (int32_t)m;
    put(ZRKSYMBOLVERIFY_QRW_RUNS, 8 * m, 8);
    put(ZRKSYMBOLVERIFY_QRW_CANDIDATES, 16 * m, 8);
    put(ZRKSYMBOLVERIFY_QRW_WIDTHS, 8 * m, 8);
    put(ZRKSYMBOLVERIFY_QRW_CENTRES, 16 * m, 8);
    put(ZRKSYMBOLVERIFY_QRW_INVERTED, p, 1);
    put(ZRKSYMBOLVERIFY_QRW_LABELS, labels, 128);
    put(ZRKSYMBOLVERIFY_QRW_BOUNDARY, symverify_boundary_buf_bytes(s), 128);
    put(ZRKSYMBOLVERIFY_QRW_REGIONS, 1920, 128);
    put(ZRKSYMBOLVERIFY_QRW_LABEL_SCRATCH, std::max(label_buf, region), 128);
    rec.entry[ZRKSYMBOLVERIFY_QRW_REGION_WORK] = rec.entry[ZRKSYMBOLVERIFY_QRW_LABEL_SCRATCH];
  }
  void put(int entry, uint64_t bytes, size_t align) {
    blocks.push_back(std::make_unique<GuardBuffer>((size_t)bytes, align));
    rec.entry[entry] = blocks.back()->data();
  }
};

// A binarised upright symbol with `quiet` modules of light border.
struct Symbol {
  zrk_test::CodeMatrix matrix;
  int n = 0, module = 0, w = 0, h = 0;
  std::unique_ptr<GuardBuffer> image;
  uint8_t* data() { return image->data(); }
  ZRK_SIZE size() const { return {w, h}; }
  // Continuous centre of module (row, col) in pixels.
  ZRK_POINT_F centre(double row, double col) const {
    return {(float)((4 + col + 0.5) * module), (float)((4 + row + 0.5) * module)};
  }
  uint8_t& at(int x, int y) { return data()[(size_t)y * w + x]; }
  // Paints module (row, col) dark (0) or light (255) in the binary image.
  void paint(int row, int col, uint8_t v) {
    for (int y = 0; y < module; ++y)
      for (int x = 0; x < module; ++x) at((4 + col) * module + x, (4 + row) * module + y) = v;
  }
};

Symbol render(const std::string& text, int module, bool inverted) {
  Symbol s;
  EXPECT_TRUE(zrk_test::codegen_qr_matrix(text, 0, &s.matrix));
  s.n = s.matrix.rows;
  s.module = module;
  s.w = s.h = (s.n + 8) * module;
  zrk_test::CodeScene scene;
  scene.width = s.w;
  scene.height = s.h;
  scene.inverted = inverted;
  zrk_test::PlacedSymbol placed;
  placed.matrix = s.matrix;
  placed.quad = zrk_test::codegen_quad(s.matrix, 4.0 * module, 4.0 * module, module, 0, 0);
  scene.symbols.push_back(placed);
  const zrk_test::GrayImage g = zrk_test::codegen_render(scene);
  s.image = std::make_unique<GuardBuffer>((size_t)s.w * s.h, 1);
  for (size_t i = 0; i < g.pixels.size(); ++i) s.data()[i] = g.pixels[i] < 128 ? 0 : 255;
  return s;
}

ZRKSYMBOLVERIFY_QR_SYMBOL descriptor(const Symbol& s, int polarity) {
  ZRKSYMBOLVERIFY_QR_SYMBOL d{};
  d.n = s.n;
  d.version = (s.n - 17) / 4;
  const int a = 4 * s.module, b = (4 + s.n) * s.module - 1;
  d.corners[0] = {a, a};
  d.corners[1] = {a, b};
  d.corners[2] = {b, b};
  d.corners[3] = {b, a};
  d.polarity = polarity;
  return d;
}

// Both halves of the pattern lists with their storage.
struct Lists {
  ZRK_POINT_F finders[2][3]{};
  int32_t finder_flags[2][3]{};
  ZRK_POINT_F aligns[2][6]{};
  int32_t align_flags[2][6]{};
  ZRKSYMBOLVERIFY_QR_PATTERN_SET expected{}, found{};
  Lists() {
    expected = {finders[0], finder_flags[0], 3, aligns[0], align_flags[0], 0};
    found = {finders[1], finder_flags[1], 0, aligns[1], align_flags[1], 0};
  }
};

// Truth: top-left, bottom-left, top-right finder; the single alignment
// pattern of versions 2..6.
std::vector<ZRK_POINT_F> truth(const Symbol& s) {
  std::vector<ZRK_POINT_F> t = {s.centre(3, 3), s.centre(s.n - 4, 3), s.centre(3, s.n - 4)};
  if (s.n > 21) t.push_back(s.centre(s.n - 7, s.n - 7));
  return t;
}

void expect_near(ZRK_POINT_F got, ZRK_POINT_F want, float tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
}

// Expected centres a few pixels off the truth.
void expect_from_truth(const Symbol& s, Lists* l) {
  const std::vector<ZRK_POINT_F> t = truth(s);
  const float off[4][2] = {{2.0f, -1.5f}, {-2.0f, 1.0f}, {1.5f, 2.0f}, {-1.0f, -1.5f}};
  for (int k = 0; k < 3; ++k) {
    l->expected.finders[k] = {t[k].x + off[k][0], t[k].y + off[k][1]};
    l->expected.finder_flags[k] = s.n > 21 ? 2 : 0;
  }
  l->expected.align_count = s.n > 21 ? 1 : 0;
  if (s.n > 21) {
    l->expected.aligns[0] = {t[3].x + off[3][0], t[3].y + off[3][1]};
    l->expected.align_flags[0] = 2;
  }
}

const char kVersion1[] = "QR ONE";
const char kVersion2[] = "pattern search, two";  // 19 bytes: version 2 at level L

TEST(QrPatterns, FindersAndAlignmentAcrossModuleSizesAndPolarity) {
  for (const char* text : {kVersion1, kVersion2})
    for (int module : {3, 5, 9}) {
      ZRK_POINT_F first[4]{};
      for (int polarity : {0, 1}) {
        const std::string what = std::string(text) + ", module " + std::to_string(module) +
                                 ", polarity " + std::to_string(polarity);
        Symbol s = render(text, module, polarity == 1);
        ASSERT_EQ(s.n, text == kVersion1 ? 21 : 25) << what;
        Work work(s.size());
        Lists l;
        expect_from_truth(s, &l);
        const ZRKSYMBOLVERIFY_QR_SYMBOL d = descriptor(s, polarity);
        const std::vector<ZRK_POINT_F> t = truth(s);

        symverify_qr_find_finders(s.data(), s.size(), &d, (float)module, &l.expected, &l.found, &work.rec);
        for (int k = 0; k < 3; ++k) {
          // A finder narrower than 25 pixels never passes the run test.
          EXPECT_EQ(l.found.finder_flags[k], module >= 5 ? 1 : 0) << what << " finder " << k;
          if (module >= 5) expect_near(l.found.finders[k], t[k], 1.0f, what + " scan");
        }

        int32_t flags[3] = {-1, -1, -1};
        symverify_qr_check_patterns(s.data(), s.w, s.size(), &d, (float)module, &l.expected, &l.found, flags,
                                    &work.rec);
        EXPECT_EQ(l.found.finder_count, 3) << what;
        EXPECT_EQ(l.found.align_count, l.expected.align_count) << what;
        for (int k = 0; k < 3; ++k) {
          EXPECT_EQ(flags[k], 1) << what << " finder " << k;
          EXPECT_EQ(l.found.finder_flags[k], 1) << what;
          expect_near(l.found.finders[k], t[k], 1.0f, what + " checked finder " + std::to_string(k));
        }
        if (s.n > 21) {
          EXPECT_EQ(l.found.align_flags[0], 1) << what;
          expect_near(l.found.aligns[0], t[3], 1.0f, what + " alignment");
        }
        // The inverted symbol gives the very same centres.
        for (int k = 0; k < (int)t.size(); ++k) {
          const ZRK_POINT_F got = k < 3 ? l.found.finders[k] : l.found.aligns[0];
          if (polarity == 0) {
            first[k] = got;
          } else {
            EXPECT_EQ(got.x, first[k].x) << what << " pattern " << k;
            EXPECT_EQ(got.y, first[k].y) << what << " pattern " << k;
          }
        }
      }
    }
}

TEST(QrPatterns, BrokenRingKeepsCoreCentreWithFlagZero) {
  for (int polarity : {0, 1}) {
    Symbol s = render(kVersion1, 5, polarity == 1);
    // Open the top side of the top-left finder's outer ring: its light ring
    // now runs into the quiet zone and is no ring any more.
    s.paint(0, 3, polarity == 1 ? 0 : 255);
    Work work(s.size());
    Lists l;
    expect_from_truth(s, &l);
    const ZRKSYMBOLVERIFY_QR_SYMBOL d = descriptor(s, polarity);
    int32_t flags[3] = {-1, -1, -1};
    symverify_qr_check_patterns(s.data(), s.w, s.size(), &d, 5.0f, &l.expected, &l.found, flags, &work.rec);
    const std::vector<ZRK_POINT_F> t = truth(s);
    EXPECT_EQ(flags[0], 0) << polarity;
    EXPECT_EQ(flags[1], 1) << polarity;
    EXPECT_EQ(flags[2], 1) << polarity;
    EXPECT_EQ(l.found.finder_flags[0], 1);
    expect_near(l.found.finders[0], t[0], 1.0f, "core centre");
  }
}

// Two outer-ring cells light and one light-ring cell dark: the core fuses
// with an arc of the outer ring (28 square modules, centroid half a module
// off) and the light ring with the quiet zone. Neither is the finder, so it
// keeps its expected centre, unverified.
TEST(QrPatterns, CoreFusedWithOpenedRingIsNoCore) {
  for (int polarity : {0, 1}) {
    Symbol s = render(kVersion1, 5, polarity == 1);
    const uint8_t light = polarity == 1 ? 0 : 255, dark = polarity == 1 ? 255 : 0;
    s.paint(0, 2, light);
    s.paint(3, 0, light);
    s.paint(1, 3, dark);
    Work work(s.size());
    Lists l;
    const std::vector<ZRK_POINT_F> t = truth(s);
    for (int k = 0; k < 3; ++k) l.expected.finders[k] = t[k];
    const ZRKSYMBOLVERIFY_QR_SYMBOL d = descriptor(s, polarity);
    int32_t flags[3] = {-1, -1, -1};
    symverify_qr_check_patterns(s.data(), s.w, s.size(), &d, 5.0f, &l.expected, &l.found, flags, &work.rec);
    EXPECT_EQ(flags[0], 0) << polarity;
    EXPECT_EQ(l.found.finder_flags[0], 1);
    expect_near(l.found.finders[0], t[0], 1.0f, "fused finder");
  }
}

TEST(QrPatterns, UnconfirmedFinderFallsBackToExpected) {
  // Nothing of the right size near the expected centre (all light).
  const ZRK_SIZE size{120, 100};
  GuardBuffer image(120 * 100, 1);
  memset(image.data(), 255, image.size());
  Work work(size);
  Lists l;
  for (int k = 0; k < 3; ++k) l.expected.finders[k] = {30.0f + 20 * k, 40.0f};
  l.expected.aligns[0] = {60.0f, 60.0f};
  l.expected.align_count = 1;
  l.found.align_flags[0] = 7;
  ZRKSYMBOLVERIFY_QR_SYMBOL d{};
  d.n = 25;
  int32_t flags[3] = {-1, -1, -1};
  symverify_qr_check_patterns(image.data(), 120, size, &d, 4.0f, &l.expected, &l.found, flags, &work.rec);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(flags[k], 0);
    EXPECT_EQ(l.found.finder_flags[k], 1);
    EXPECT_EQ(l.found.finders[k].x, l.expected.finders[k].x);
    EXPECT_EQ(l.found.finders[k].y, l.expected.finders[k].y);
  }
  EXPECT_EQ(l.found.align_flags[0], 0);
}

// Planted dark shapes on a light window for the square (alignment) mode.
struct Planted {
  ZRK_SIZE size{40, 30};
  int pitch = 48;  // wider than the window
  GuardBuffer plane{(size_t)48 * 30, 1};
  Planted() { memset(plane.data(), 0, plane.size()); }
  void fill(int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) plane.data()[y * pitch + x] = 255;
  }
};

TEST(QrPatterns, SquareModeAcceptsOneSquareOnly) {
  const int module = 5;
  const float r = 2.0f * module;
  struct Case {
    const char* what;
    void (*plant)(Planted&);
    int found;
  } cases[] = {
      {"one upright module square", [](Planted& p) { p.fill(18, 13, 5, 5); }, 1},
      {"two squares near the centre", [](Planted& p) { p.fill(13, 13, 5, 5), p.fill(23, 13, 5, 5); }, 0},
      // An L of two-pixel strokes: long thin hull, two thirds empty.
      {"elongated sparse region", [](Planted& p) { p.fill(14, 10, 2, 6), p.fill(14, 14, 14, 2); }, 0},
  };
  for (const Case& c : cases) {
    Planted p;
    c.plant(p);
    Work work(p.size);
    const ZRK_POINT_F origin{100.0f, 50.0f}, expected{20.0f, 15.0f};
    ZRK_POINT_F centre{-1, -1};
    int32_t flag = 3;
    EXPECT_EQ(symverify_blob_near_point(p.plane.data(), p.pitch, p.size, origin, expected, module * module,
                                        10 * module * module, r, &centre, &flag, &work.rec),
              ZRK_OK)
        << c.what;
    EXPECT_EQ(flag, c.found) << c.what;
    // The square modes answer the rectangle's centre (pixel positions, no
    // half-pixel shift), not the centroid.
    if (c.found) expect_near(centre, {origin.x + 20.0f, origin.y + 15.0f}, 1e-4f, c.what);
  }
  // The same two squares count as one found core in the centroid modes.
  Planted p;
  p.fill(13, 13, 5, 5), p.fill(23, 13, 5, 5);
  Work work(p.size);
  ZRK_POINT_F centre{};
  int32_t flag = 0;
  ASSERT_EQ(symverify_blob_near_point(p.plane.data(), p.pitch, p.size, {0, 0}, {20.0f, 15.0f}, 25, 250, 10.0f,
                                      &centre, &flag, &work.rec),
            ZRK_OK);
  EXPECT_EQ(flag, 1);
  expect_near(centre, {20.5f, 15.5f}, 1e-4f, "mean of the two centroids");
}

TEST(QrPatterns, AlignmentWithTwoDarkRegionsIsNotFound) {
  Symbol s = render(kVersion2, 5, false);
  ASSERT_EQ(s.n, 25);
  // Split the centre module into two blobs, a light column between them.
  const int x = (4 + 18) * 5 + 2, y0 = (4 + 18) * 5;
  for (int y = y0; y < y0 + 5; ++y) s.at(x, y) = 255;
  Work work(s.size());
  Lists l;
  expect_from_truth(s, &l);
  const ZRKSYMBOLVERIFY_QR_SYMBOL d = descriptor(s, 0);
  int32_t flags[3];
  // Each half has 10 pixels: allowed by a smaller module size's area range.
  symverify_qr_check_patterns(s.data(), s.w, s.size(), &d, 3.0f, &l.expected, &l.found, flags, &work.rec);
  EXPECT_EQ(l.found.align_flags[0], 0);
}

// A centre module printed thin (7 x 7 of a 9-pixel module, 0.6 m^2) is the
// alignment of a keystoned or lightly printed symbol; it is still found.
TEST(QrPatterns, ThinAlignmentCentreIsFound) {
  Symbol s = render(kVersion2, 9, false);
  ASSERT_EQ(s.n, 25);
  const int x0 = (4 + 18) * 9, y0 = (4 + 18) * 9;
  for (int y = y0; y < y0 + 9; ++y)
    for (int x = x0; x < x0 + 9; ++x)
      if (x == x0 || y == y0 || x == x0 + 8 || y == y0 + 8) s.at(x, y) = 255;
  Work work(s.size());
  Lists l;
  expect_from_truth(s, &l);
  const ZRKSYMBOLVERIFY_QR_SYMBOL d = descriptor(s, 0);
  int32_t flags[3];
  symverify_qr_check_patterns(s.data(), s.w, s.size(), &d, 9.0f, &l.expected, &l.found, flags, &work.rec);
  ASSERT_EQ(l.found.align_flags[0], 1);
  expect_near(l.found.aligns[0], truth(s)[3], 1.0f, "thin alignment centre");
}

TEST(QrPatterns, BlobSearchRefusesWhatTheLabellingRefuses) {
  Planted p;
  Work work(p.size);
  ZRK_POINT_F centre{7, 7};
  int32_t flag = 0;
  EXPECT_EQ(symverify_blob_near_point(nullptr, p.pitch, p.size, {0, 0}, {5, 5}, 1, 10, 3.0f, &centre, &flag,
                                      &work.rec),
            ZRK_ERR_NULL);
  flag = 1;
  EXPECT_EQ(symverify_blob_near_point(p.plane.data(), p.pitch, {0, 5}, {0, 0}, {5, 5}, 1, 10, 3.0f, &centre,
                                      &flag, &work.rec),
            ZRK_ERR_PLANE_SIZE);
  EXPECT_EQ(flag, 0);
  // An empty window is simply nothing found.
  flag = 1;
  EXPECT_EQ(symverify_blob_near_point(p.plane.data(), p.pitch, p.size, {0, 0}, {5, 5}, 1, 10, 3.0f, &centre,
                                      &flag, &work.rec),
            ZRK_OK);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(centre.x, 7.0f);
}

TEST(QrPatterns, ScanStaysInsideItsListsAndTheImage) {
  // Finders tiled over the whole image, a few confirmed rows each: more
  // confirmed centres (about 3000) than the 2 * max(w, h) = 2560 entries of
  // the centre list.
  const int module = 5, period = 8 * module, tiles = 32, side = tiles * period;
  const ZRK_SIZE size{side, side};
  GuardBuffer image((size_t)side * side, 1);
  memset(image.data(), 255, image.size());
  for (int ty = 0; ty < tiles; ++ty)
    for (int tx = 0; tx < tiles; ++tx)
      for (int y = 0; y < 7 * module; ++y)
        for (int x = 0; x < 7 * module; ++x) {
          const int ring = std::max(std::abs(x / module - 3), std::abs(y / module - 3));
          if (ring != 2) image.data()[(size_t)(ty * period + y) * side + tx * period + x] = 0;
        }
  Work work(size);
  struct Case {
    const char* what;
    int32_t n;
    int32_t y[4];
  } cases[] = {
      {"bands over every row", 7, {0, side - 1, side - 1, 0}},
      {"corners far outside", 7, {-100000, 300000, 0, -50000}},
      {"corners reversed", 21, {side - 1, 0, 0, side - 1}},
  };
  for (const Case& c : cases) {
    Lists l;
    const float tile_centre = 3.5f * module;
    l.expected.finders[0] = {tile_centre, tile_centre};
    l.expected.finders[1] = {tile_centre, (tiles - 1) * period + tile_centre};
    l.expected.finders[2] = {(tiles - 1) * period + tile_centre, tile_centre};
    ZRKSYMBOLVERIFY_QR_SYMBOL d{};
    d.n = c.n;
    for (int k = 0; k < 4; ++k) d.corners[k] = {0, c.y[k]};
    symverify_qr_find_finders(image.data(), size, &d, (float)module, &l.expected, &l.found, &work.rec);
    if (c.what == cases[0].what) {
      EXPECT_EQ(l.found.finder_flags[0], 1) << c.what;
      expect_near(l.found.finders[0], {tile_centre - 0.5f, tile_centre - 0.5f}, 1.0f, c.what);
    }
  }
}

// ---- sampler ---------------------------------------------------------------

TEST(QrSample, EdgeCasesOfOneGridPoint) {
  // 6 x 4 image: columns 0..2 dark, 3..5 light; pitch wider than the width.
  const ZRK_SIZE size{6, 4};
  const int pitch = 9;
  GuardBuffer image((size_t)pitch * 4, 1);
  memset(image.data(), 0x5A, image.size());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) image.data()[y * pitch + x] = x < 3 ? 0 : 255;
  struct Case {
    const char* what;
    ZRK_POINT_F at;
    int valid;
    int light;  // interpolated side: 1 light pixel, 0 dark
  } cases[] = {
      {"(0, 0) marks outside", {0.0f, 0.0f}, 0, 0},
      {"on the first column", {0.0f, 1.0f}, 1, 0},
      {"on the last column", {5.0f, 1.0f}, 0, 0},
      {"on the last row", {4.0f, 3.0f}, 0, 0},
      {"half a pixel before the last column", {4.5f, 2.5f}, 1, 1},
      {"half way dark to light: 127", {2.5f, 1.0f}, 1, 1},
      {"just over 125: 126", {2.495f, 1.0f}, 1, 1},
      {"just under 125: 124", {2.49f, 1.7f}, 1, 0},
      {"left of the image", {-0.5f, 1.0f}, 0, 0},
      {"above the image", {3.0f, -0.25f}, 0, 0},
      {"not a number", {NAN, 1.0f}, 0, 0},
      {"far beyond", {1e9f, 1e9f}, 0, 0},
  };
  for (const Case& c : cases)
    for (int polarity : {0, 1}) {
      const int n = 1, cells = (n + 8) * (n + 8);
      std::vector<ZRK_POINT_F> grid(cells, ZRK_POINT_F{0.0f, 0.0f});
      grid[4 * 9 + 4] = c.at;  // the one symbol module
      GuardBuffer samples(cells, 1), valid(cells, 1), modules(4, 4);
      memset(samples.data(), 0x77, cells);
      memset(valid.data(), 0x77, cells);
      memset(modules.data(), 0x77, 4);
      symverify_qr_sample_modules(image.data(), pitch, size, polarity, modules.as<int32_t>(), samples.data(),
                                  grid.data(), valid.data(), n);
      const int want = !c.valid ? 0 : (c.light == (polarity == 1) ? 255 : 0);
      EXPECT_EQ(valid.data()[4 * 9 + 4], c.valid) << c.what;
      EXPECT_EQ(samples.data()[4 * 9 + 4], want) << c.what << " polarity " << polarity;
      EXPECT_EQ(modules.as<int32_t>()[0], want) << c.what;
      EXPECT_EQ(valid.data()[0], 0) << c.what;  // every other point is (0, 0)
      EXPECT_EQ(samples.data()[0], 0) << c.what;
    }
}

TEST(QrSample, RenderedSymbolSamplesBackToItsMatrix) {
  for (int module : {3, 5, 9})
    for (int polarity : {0, 1}) {
      Symbol s = render(kVersion2, module, polarity == 1);
      const int side = s.n + 8, cells = side * side;
      // Module centres, a little off the middle of their pixels.
      std::vector<ZRK_POINT_F> grid(cells);
      for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
          grid[i * side + j] = {(j + 0.5f) * module - 0.3f, (i + 0.5f) * module + 0.2f};
      // Sample from a copy with a wider pitch.
      const int pitch = s.w + 13;
      GuardBuffer padded((size_t)pitch * s.h, 1);
      memset(padded.data(), 0x33, padded.size());
      for (int y = 0; y < s.h; ++y) memcpy(padded.data() + (size_t)y * pitch, s.data() + (size_t)y * s.w, s.w);
      GuardBuffer samples(cells, 1), valid(cells, 1), modules((size_t)4 * s.n * s.n, 4);
      memset(modules.data(), 0x55, modules.size());
      symverify_qr_sample_modules(padded.data(), pitch, s.size(), polarity, modules.as<int32_t>(), samples.data(),
                                  grid.data(), valid.data(), s.n);
      int wrong = 0;
      for (int r = 0; r < s.n; ++r)
        for (int c = 0; c < s.n; ++c) wrong += modules.as<int32_t>()[r * s.n + c] != (s.matrix.at(r, c) ? 255 : 0);
      EXPECT_EQ(wrong, 0) << "module " << module << " polarity " << polarity;
      int margin_dark = 0, invalid = 0;
      for (int i = 0; i < cells; ++i) {
        const int row = i / side, col = i % side;
        const bool inner = row >= 4 && row < s.n + 4 && col >= 4 && col < s.n + 4;
        if (!inner) margin_dark += samples.data()[i] != 0;
        invalid += valid.data()[i] != 1;
      }
      EXPECT_EQ(margin_dark, 0);  // the quiet zone is light
      EXPECT_EQ(invalid, 0);
    }
}

}  // namespace
