// QR grid stage: its work layout, the module-blob check on drawn blob
// fixtures, and the whole stage on rendered QR symbols.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grading/analysis/symverify_fit.h"
#include "grading/analysis/symverify_hull.h"
#include "grading/analysis/symverify_label.h"
#include "grading/analysis/symverify_region.h"
#include "grading/analysis/symverify_region_analysis.h"
#include "grading/analysis/symverify_regions.h"
#include "grading/analysis/symverify_worksize.h"
#include "grading/qr/symverify_qr_stage.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;

uint64_t r128(uint64_t v) { return zrk_round128_u(v); }

uint64_t stage_bytes(ZRK_SIZE size) {
  uint64_t total = 0;
  EXPECT_EQ(symverify_qr_stage_mem_size(size, &total), ZRK_OK);
  return total;
}

// ---- layout ---------------------------------------------------------------------------------

const int32_t kShared[] = {6, 7, 12, 21, 23, 26, 27, 28};

// Entries in carving order with their sizes; -1 is the reserved block
// without an entry.
std::vector<std::pair<int32_t, uint64_t>> expected_blocks(ZRK_SIZE s) {
  const uint64_t w = (uint64_t)s.width, h = (uint64_t)s.height, m = std::max(w, h);
  const uint64_t p = r128(w * h);
  uint64_t labels = 0, boundary = 0, list = 0;
  symverify_label_mem_size(s, 8, &labels);
  symverify_boundary_buf_size(s, &boundary);
  symverify_label_list_size(s, &list);
  return {{0, r128(8 * m)},  {1, r128(16 * m)}, {2, r128(8 * m)},        {3, r128(16 * m)},
          {11, p},           {25, p},           {4, r128(labels)},       {5, r128(boundary)},
          {10, 51200},       {8, 1920},         {-1, p},                 {13, p},
          {19, p},           {20, r128(4 * w * h)}, {16, 4736},          {15, 14464},
          {18, 512},         {17, 256},         {29, 128},               {9, list}};
}

class QrStageLayout : public ::testing::TestWithParam<ZRK_SIZE> {};

TEST_P(QrStageLayout, BlocksFollowTheTableAndTheTotalMatchesTheQuery) {
  const ZRK_SIZE s = GetParam();
  const uint64_t total = stage_bytes(s);
  GuardBuffer buf((size_t)total, 128);
  ZRKSYMBOLVERIFY_QR_STAGE_WORK work;
  memset(&work, 0, sizeof work);
  uint64_t carved = 0;
  ASSERT_EQ(symverify_qr_stage_layout(s, &work, buf.data(), &carved), ZRK_OK);
  EXPECT_EQ(carved, total);
  EXPECT_EQ(work.max_side, std::max(s.width, s.height));

  uint64_t offset = 0;
  for (const auto& [entry, bytes] : expected_blocks(s)) {
    if (entry >= 0) {
      EXPECT_EQ(work.entry[entry], buf.data() + offset) << "entry " << entry;
      EXPECT_EQ((uintptr_t)work.entry[entry] % 128, 0u) << "entry " << entry;
    }
    offset += bytes;
  }
  for (int32_t e : kShared) EXPECT_EQ(work.entry[e], buf.data() + offset) << "entry " << e;
  EXPECT_EQ(offset + work.shared_bytes, total);

  // The shared block covers every scratch use of the stage.
  uint64_t v = 0;
  symverify_fit_mem_size(50, &v);
  EXPECT_GE(work.shared_bytes, v);
  symverify_region_mem_size(s, &v);
  EXPECT_GE(work.shared_bytes, v);
  EXPECT_GE(work.shared_bytes, r128(2ull * s.width * s.height));
  symverify_hull_work_size(s, &v);
  EXPECT_GE(work.shared_bytes, v);
  symverify_label_buf_size(s, 8, &v);
  EXPECT_GE(work.shared_bytes, v);
  symverify_region_analysis_mem_size(s, &v);
  EXPECT_GE(work.shared_bytes, v);
  ASSERT_EQ(symverify_qr_mem_size(10, &v), 0);
  EXPECT_GE(work.shared_bytes, v);

  // Every block can be written whole: the last one ends at the guard page.
  for (const auto& [entry, bytes] : expected_blocks(s))
    if (entry >= 0) memset(work.entry[entry], 0x5A, (size_t)bytes);
  memset(work.entry[kShared[0]], 0x5A, (size_t)work.shared_bytes);

  // A null base only measures.
  ZRKSYMBOLVERIFY_QR_STAGE_WORK measured;
  uint64_t measured_total = 0;
  ASSERT_EQ(symverify_qr_stage_layout(s, &measured, nullptr, &measured_total), ZRK_OK);
  EXPECT_EQ(measured_total, total);
  EXPECT_EQ(measured.entry[0], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, QrStageLayout,
                         ::testing::Values(ZRK_SIZE{1, 1}, ZRK_SIZE{64, 64}, ZRK_SIZE{100, 37},
                                           ZRK_SIZE{21, 700}, ZRK_SIZE{690, 690}));

TEST(QrStageLayoutStatus, NullOutputsAndRefusedSizes) {
  uint64_t total = 7;
  EXPECT_EQ(symverify_qr_stage_mem_size(ZRK_SIZE{64, 64}, nullptr), ZRK_ERR_NULL);
  ZRKSYMBOLVERIFY_QR_STAGE_WORK work;
  EXPECT_EQ(symverify_qr_stage_layout(ZRK_SIZE{64, 64}, nullptr, nullptr, &total), ZRK_ERR_NULL);
  EXPECT_EQ(symverify_qr_stage_layout(ZRK_SIZE{64, 64}, &work, nullptr, nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(total, 7u);

  // The labelling size query refuses the size: its status comes back, the
  // entries before the labelling block are set and the later ones untouched.
  struct Case {
    ZRK_SIZE size;
    int32_t status;
  } cases[] = {{{0, 64}, ZRK_ERR_PLANE_SIZE}, {{64, -3}, ZRK_ERR_PLANE_SIZE}, {{70000, 4}, ZRK_ERR_PARAM}};
  alignas(128) static uint8_t base[128];
  for (const Case& c : cases) {
    uint8_t* sentinel = base + 1;
    for (auto& e : work.entry) e = sentinel;
    total = 7;
    EXPECT_EQ(symverify_qr_stage_mem_size(c.size, &total), c.status);
    EXPECT_EQ(total, 7u);
    EXPECT_EQ(symverify_qr_stage_layout(c.size, &work, base, &total), c.status);
    EXPECT_EQ(work.entry[0], base);
    for (int32_t e : {4, 5, 10, 8, 13, 19, 20, 16, 15, 18, 17, 29, 9, 6, 7, 12})
      EXPECT_EQ(work.entry[e], sentinel) << "entry " << e;
  }
}

// ---- module-blob check ----------------------------------------------------------------------

// A version-1 symbol (n = 21) laid on a 9-pixel grid whose symbol module
// (r, c) has its predicted centre at (40 + 9c, 40 + 9r).
struct BlobRig {
  static constexpr int kN = 21;
  int n = kN;
  zrk_test::PlaneU8 binary;
  GuardBuffer work_buf;
  ZRKSYMBOLVERIFY_QR_STAGE_WORK work{};
  std::vector<ZRK_POINT_F> grid;
  ZRK_POINT_F ideal[ZRKSYMBOLVERIFY_QR_PAIRS] = {};
  ZRK_POINT_F measured[ZRKSYMBOLVERIFY_QR_PAIRS] = {};
  float mean = -1.0f;
  uint32_t refit = 1;

  explicit BlobRig(int n_modules = kN)
      : n(n_modules), binary(80 + 9 * n_modules, 80 + 9 * n_modules, 0, 5),
        work_buf((size_t)stage_bytes(binary.size()), 128), grid((size_t)(n_modules + 8) * (n_modules + 8)) {
    binary.fill(0);
    uint64_t total = 0;
    EXPECT_EQ(symverify_qr_stage_layout(binary.size(), &work, work_buf.data(), &total), ZRK_OK);
    const int side = n + 8;
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) grid[(size_t)i * side + j] = centre(i - 4, j - 4);
  }
  static ZRK_POINT_F centre(int r, int c) { return ZRK_POINT_F{40.0f + 9 * c, 40.0f + 9 * r}; }
  // Pixels x0 .. x1, y0 .. y1 relative to the centre of module (r, c).
  void blob(int r, int c, int x0, int x1, int y0, int y1) {
    const ZRK_POINT_F p = centre(r, c);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) binary.at((int)p.x + x, (int)p.y + y) = 255;
  }
  int run(int version, float module, int count, const int32_t flags[3]) {
    float h[9] = {};
    ZRK_POINT_F corners[4] = {};
    symverify_module_blob_check(binary.data(), binary.pitch(), binary.size(), version, n, module, ideal,
                                measured, count, h, grid.data(), corners, flags, &mean, &refit, &work);
    // The appended entries follow the references; count what was written.
    int written = 0;
    while (written < ZRKSYMBOLVERIFY_QR_PAIRS && ideal[written].x != -1.0f) ++written;
    return written;
  }
  void mark_lists() {
    for (int i = 0; i < ZRKSYMBOLVERIFY_QR_PAIRS; ++i) ideal[i] = measured[i] = ZRK_POINT_F{-1.0f, -1.0f};
  }
};

const int32_t kNoFinders[3] = {0, 0, 0};

TEST(QrBlobCheck, ReferencePairsAreCompactedAndAlignmentsNeedVersionTwo) {
  for (int version : {1, 2}) {
    BlobRig rig(version == 1 ? 21 : 25);
    rig.mark_lists();
    for (int i = 0; i < 5; ++i) {
      rig.ideal[i] = ZRK_POINT_F{(float)i, 100.0f + i};
      rig.measured[i] = ZRK_POINT_F{10.0f + i, 200.0f + i};
    }
    const int32_t flags[3] = {1, 0, 1};
    rig.run(version, 9.0f, 5, flags);
    const std::vector<int> kept = version == 1 ? std::vector<int>{0, 2} : std::vector<int>{0, 2, 3, 4};
    for (size_t k = 0; k < kept.size(); ++k) {
      EXPECT_EQ(rig.ideal[k].x, (float)kept[k]) << "version " << version;
      EXPECT_EQ(rig.measured[k].y, 200.0f + kept[k]) << "version " << version;
    }
    EXPECT_EQ(rig.mean, 0.0f);  // an empty plane matches nothing
    EXPECT_EQ(rig.refit, 0u);
  }
}

TEST(QrBlobCheck, SquareBlobIsMatchedAtItsCentroid) {
  BlobRig rig;
  rig.mark_lists();
  rig.blob(5, 7, -2, 4, -3, 3);  // 7 x 7, centroid 1 pixel right of the prediction
  EXPECT_EQ(rig.run(1, 9.0f, 0, kNoFinders), 1);
  EXPECT_FLOAT_EQ(rig.ideal[0].x, 7.5f * 9);
  EXPECT_FLOAT_EQ(rig.ideal[0].y, 5.5f * 9);
  // Centroids are pixel centres: mean + 0.5.
  const ZRK_POINT_F p = BlobRig::centre(5, 7);
  EXPECT_FLOAT_EQ(rig.measured[0].x, p.x + 1.5f);
  EXPECT_FLOAT_EQ(rig.measured[0].y, p.y + 0.5f);
  EXPECT_NEAR(rig.mean, sqrtf(1.5f * 1.5f + 0.25f), 1e-5);
  EXPECT_EQ(rig.refit, 0u);
}

// Blob shapes against the area bounds and the squareness limit.
TEST(QrBlobCheck, ShapeAndAreaDecideAcceptance) {
  struct Case {
    const char* what;
    float module;
    int w, h;
    bool accepted;
  } cases[] = {
      {"10 x 7 is elongated", 9.0f, 10, 7, false},
      {"9 x 7 is square enough", 9.0f, 9, 7, true},
      {"area below m^2 / 2", 9.0f, 6, 6, false},
      // Opened rectangles lose their four corner pixels.
      {"area 152, just under 2 m^2", 9.0f, 13, 12, true},
      {"area 165 above 2 m^2", 9.0f, 13, 13, false},
      {"m = 12: bounds 72 .. 288 kept whole", 12.0f, 12, 12, true},
      {"area 77 above 2 m^2 for m = 6", 6.0f, 9, 9, false},
  };
  for (const Case& c : cases) {
    BlobRig rig;
    rig.mark_lists();
    rig.blob(10, 10, -c.w / 2, c.w - 1 - c.w / 2, -c.h / 2, c.h - 1 - c.h / 2);
    EXPECT_EQ(rig.run(1, c.module, 0, kNoFinders), c.accepted ? 1 : 0) << c.what;
  }
}

TEST(QrBlobCheck, ProbeReachesABlobTwoPixelsLeft) {
  BlobRig rig;
  rig.mark_lists();
  // 5 x 6 blob ending 2 pixels left of the prediction of (8, 8): out of reach
  // of every other cell's probes.
  rig.blob(8, 8, -6, -2, -3, 2);
  EXPECT_EQ(rig.run(1, 7.0f, 0, kNoFinders), 1);
  EXPECT_FLOAT_EQ(rig.ideal[0].x, 8.5f * 9);
  const ZRK_POINT_F p = BlobRig::centre(8, 8);
  EXPECT_FLOAT_EQ(rig.measured[0].x, p.x - 4.0f + 0.5f);
}

TEST(QrBlobCheck, BlobReachedFromTwoCellsCountsForNeither) {
  BlobRig rig;
  rig.mark_lists();
  // 11 x 11 blob on (4, 6) reaching to 7 pixels right of its centre: the
  // probe of (4, 7) hits it at offset (-2, 0).
  rig.blob(4, 6, -3, 7, -5, 5);
  rig.blob(12, 3, -3, 3, -3, 3);  // an ordinary one after it
  EXPECT_EQ(rig.run(1, 9.0f, 0, kNoFinders), 1);
  EXPECT_FLOAT_EQ(rig.ideal[0].x, 3.5f * 9);
  EXPECT_FLOAT_EQ(rig.ideal[0].y, 12.5f * 9);
  // The invalidated first acceptance still counts in the mean: distances
  // 2 (centroid 2 pixels right) and 0.5 * sqrt(2), over 2.
  EXPECT_NEAR(rig.mean, (sqrtf(2.5f * 2.5f + 0.25f) + sqrtf(0.5f)) / 2, 1e-5);
}

TEST(QrBlobCheck, OpeningCutsOnePixelBridges) {
  BlobRig rig;
  rig.mark_lists();
  // 6 x 7 blobs 3 pixels apart; the opening gives back the bridge's two end
  // pixels but not its middle.
  rig.blob(6, 6, -3, 2, -3, 3);
  rig.blob(6, 7, -3, 2, -3, 3);
  const ZRK_POINT_F p = BlobRig::centre(6, 6);
  for (int x = 3; x <= 5; ++x) rig.binary.at((int)p.x + x, (int)p.y) = 255;
  EXPECT_EQ(rig.run(1, 8.0f, 0, kNoFinders), 2);
}

TEST(QrBlobCheck, WalkStopsAtTheListRoom) {
  // k reference pairs kept, then at most 47 (version 1) or 46 - k cells.
  struct Case {
    int version, n, count;
    int32_t flags[3];
    int kept, total;
  } cases[] = {{1, 21, 3, {0, 0, 0}, 0, 47}, {1, 21, 3, {1, 1, 1}, 3, 47}, {2, 25, 4, {1, 1, 1}, 4, 46}};
  for (const Case& c : cases) {
    BlobRig rig(c.n);
    rig.mark_lists();
    for (int r = 0; r < c.n; ++r)
      for (int k = 0; k < c.n; ++k) rig.blob(r, k, -3, 3, -3, 3);
    for (int i = 0; i < c.count; ++i) rig.ideal[i] = rig.measured[i] = ZRK_POINT_F{1.0f, 1.0f};
    EXPECT_EQ(rig.run(c.version, 9.0f, c.count, c.flags), c.total) << "version " << c.version;
    // Row by row, left to right.
    const int first = c.kept;
    EXPECT_FLOAT_EQ(rig.ideal[first].x, 0.5f * 9);
    EXPECT_FLOAT_EQ(rig.ideal[first + 1].x, 1.5f * 9);
    EXPECT_FLOAT_EQ(rig.ideal[first + c.n].y, 1.5f * 9);
    // Opened 7 x 7 squares lose their corners: centroids stay on centre.
    EXPECT_NEAR(rig.mean, sqrtf(0.5f), 1e-5);
  }
}

TEST(QrBlobCheck, PointsOutsideTheImageAndBorderProbes) {
  BlobRig rig;
  rig.mark_lists();
  const int w = rig.binary.width(), h = rig.binary.height();
  // Module (0, 0) predicted off the image, stored as (0, 0): not probed,
  // neither its own blob nor one on the image corner.
  rig.blob(0, 0, -3, 3, -3, 3);
  rig.grid[(size_t)4 * (rig.n + 8) + 4] = ZRK_POINT_F{0.0f, 0.0f};
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) rig.binary.at(x, y) = 255;
  // Module (0, 1) predicted past the last column: only probes inside the
  // plane count, and the one at (-2, 0) lands on a blob in the corner.
  rig.grid[(size_t)4 * (rig.n + 8) + 5] = ZRK_POINT_F{(float)w + 1.0f, (float)h - 4.0f};
  for (int y = h - 7; y < h; ++y)
    for (int x = w - 7; x < w; ++x) rig.binary.at(x, y) = 255;
  EXPECT_EQ(rig.run(1, 9.0f, 0, kNoFinders), 1);
  EXPECT_FLOAT_EQ(rig.ideal[0].x, 1.5f * 9);
  // The corner blob opens to 7 x 7 less its inner corner pixel.
  EXPECT_FLOAT_EQ(rig.measured[0].x, (float)w - 3.4375f);
  EXPECT_FLOAT_EQ(rig.measured[0].y, (float)h - 3.4375f);
}

// ---- the grid stage ------------------------------------------------------------------------

// Projective map of the unit square onto the quad (top-left, top-right,
// bottom-right, bottom-left), scaled to n modules.
struct Truth {
  double h[9];
  Truth(const zrk_test::CodeQuad& q, int n) {
    const double *x = q.x, *y = q.y;
    const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dx3 = x[0] - x[1] + x[2] - x[3];
    const double dy1 = y[1] - y[2], dy2 = y[3] - y[2], dy3 = y[0] - y[1] + y[2] - y[3];
    const double den = dx1 * dy2 - dx2 * dy1;
    const double g = (dx3 * dy2 - dx2 * dy3) / den, k = (dx1 * dy3 - dx3 * dy1) / den;
    const double a = x[1] - x[0] + g * x[1], b = x[3] - x[0] + k * x[3];
    const double d = y[1] - y[0] + g * y[1], e = y[3] - y[0] + k * y[3];
    const double v[9] = {a / n, b / n, x[0], d / n, e / n, y[0], g / n, k / n, 1.0};
    memcpy(h, v, sizeof v);
  }
  // Image position (pixel (x, y) covers [x, x + 1)) of module (col u, row v) coordinates.
  ZRK_POINT_F at(double u, double v) const {
    const double w = h[6] * u + h[7] * v + 1;
    return ZRK_POINT_F{(float)((h[0] * u + h[1] * v + h[2]) / w), (float)((h[3] * u + h[4] * v + h[5]) / w)};
  }
};

struct StageBuffers {
  int n;
  std::vector<ZRK_POINT_F> points;
  std::vector<uint8_t> agreement, valid, text;
  std::vector<int32_t> storage, codeword_map;
  int32_t* orders[ZRKSYMBOLVERIFY_QR_MAX_BLOCKS] = {};
  ZRKSYMBOLVERIFY_QR_GRID grid{};
  explicit StageBuffers(int n_modules)
      : n(n_modules), points((size_t)(n + 8) * (n + 8)), agreement(points.size(), 9), valid(points.size()),
        text(ZRKSYMBOLVERIFY_QR_TEXT_BYTES), storage(346), codeword_map(ZRKSYMBOLVERIFY_QR_CODEWORD_MAP / 4) {
    grid.grid = points.data();
    grid.agreement = agreement.data();
    grid.text = text.data();
    grid.block_orders = orders;
    grid.block_storage = storage.data();
  }
  ZRK_POINT_F point(int i, int j) const { return points[(size_t)i * (n + 8) + j]; }
};

struct StageCase {
  int version;
  double module;
  double angle;
  double keystone;
  bool inverted;
  bool hide_aligns;
};

void PrintTo(const StageCase& c, std::ostream* os) {
  *os << "v" << c.version << " " << c.module << "px " << c.angle << "deg ks " << c.keystone
      << (c.inverted ? " inverted" : "") << (c.hide_aligns ? " no-aligns" : "");
}

// Byte-mode texts that need exactly versions 1, 2, 7 and 10 at level M.
std::string text_for(int version) {
  const int length = version == 1 ? 12 : version == 2 ? 24 : version == 7 ? 115 : 200;
  std::string t;
  for (int i = 0; i < length; ++i) t += (char)('A' + (i * 7 + version) % 26);
  return t;
}

struct Rendered {
  zrk_test::DegradeImage image;
  zrk_test::CodeMatrix matrix;
  std::string text;
  ZRKSYMBOLVERIFY_QR_SYMBOL symbol{};
};

Rendered render(const StageCase& c, double quiet = 4) {
  Rendered r;
  r.text = text_for(c.version);
  EXPECT_TRUE(zrk_test::codegen_qr_matrix(r.text, 1, &r.matrix));
  const int n = r.matrix.cols;
  EXPECT_EQ(n, 4 * c.version + 17);
  zrk_test::DegradeScene scene;
  scene.matrix = r.matrix;
  scene.module_w = scene.module_h = c.module;
  scene.quiet = quiet;
  scene.angle = c.angle;
  scene.keystone = c.keystone;
  if (c.inverted) std::swap(scene.dark, scene.light);
  if (c.hide_aligns) {
    // Paint each alignment pattern over with the background.
    const int b = c.version < 7 ? 4 * c.version + 10 : (c.version == 7 ? 22 : c.version == 8 ? 24 : c.version == 9 ? 26 : 28);
    const int e = 2 * b - 6;
    std::vector<std::pair<int, int>> at = c.version < 7 ? std::vector<std::pair<int, int>>{{b, b}}
                                                        : std::vector<std::pair<int, int>>{{b, 6}, {6, b}, {b, b}, {e, b}, {b, e}, {e, e}};
    for (auto [x, y] : at) {
      zrk_test::Spot s;
      s.x = x + 0.5;
      s.y = y + 0.5;
      s.size = 5;
      s.grey = scene.light;
      scene.spots.push_back(s);
    }
  }
  r.image = zrk_test::degrade_render(scene);
  r.symbol.n = n;
  r.symbol.version = c.version;
  r.symbol.polarity = c.inverted ? 1 : 0;
  // The stage maps the reference frame's first and last pixels, (0, 0) and
  // (9 n - 1, 9 n - 1), onto the corners: the image pixels (centre at the
  // integer position) of those reference points, in the descriptor's order
  // top-left, bottom-left, bottom-right, top-right.
  const Truth truth(r.image.quad, n);
  const double far = n - 1.0 / 9;
  const double u[4] = {0, 0, far, far}, v[4] = {0, far, far, 0};
  for (int k = 0; k < 4; ++k) {
    const ZRK_POINT_F q = truth.at(u[k], v[k]);
    r.symbol.corners[k] = ZRK_POINT{(int32_t)lround(q.x - 0.5), (int32_t)lround(q.y - 0.5)};
  }
  return r;
}

struct StageRun {
  StageBuffers out;
  int32_t status = -1;
  explicit StageRun(const Rendered& r) : out(r.symbol.n) {
    const zrk_test::GrayImage& g = r.image.image;
    const ZRK_SIZE size{g.width, g.height};
    zrk_test::PlaneU8 grey(g.width, g.height, 0, 3);
    for (int y = 0; y < g.height; ++y) memcpy(grey.row(y), &g.pixels[(size_t)y * g.width], (size_t)g.width);
    zrk_test::PlaneU8 binary(g.width, g.height, g.width);
    GuardBuffer work((size_t)stage_bytes(size), 128);
    status = symverify_qr_grid_stage(grey.data(), grey.pitch(), binary.data(), binary.pitch(), size,
                                     out.valid.data(), out.codeword_map.data(), &out.grid, &r.symbol,
                                     work.data(), nullptr);
  }
};

// Cells of the function patterns (finders with separators, timing,
// alignments) and of the margin, where a clean symbol must agree.
std::vector<uint8_t> function_cells(int version) {
  const int n = 4 * version + 17, side = n + 8;
  std::vector<uint8_t> f((size_t)side * side, 0);
  auto mark = [&](int r0, int c0, int size) {
    for (int r = r0; r < r0 + size; ++r)
      for (int c = c0; c < c0 + size; ++c)
        if (r >= 0 && c >= 0 && r < n && c < n) f[(size_t)(r + 4) * side + c + 4] = 1;
  };
  mark(-1, -1, 9);
  mark(-1, n - 8, 9);
  mark(n - 8, -1, 9);
  for (int i = 0; i < n; ++i) {
    f[(size_t)(6 + 4) * side + i + 4] = 1;
    f[(size_t)(i + 4) * side + 6 + 4] = 1;
  }
  std::vector<int> centres;
  if (version >= 2 && version < 7) centres = {4 * version + 10};
  if (version >= 7) {
    const int b = version == 7 ? 22 : version == 8 ? 24 : version == 9 ? 26 : 28;
    centres = {6, b, 2 * b - 6};
  }
  for (int y : centres)
    for (int x : centres) {
      const bool on_finder = (x < 9 && y < 9) || (x < 9 && y > n - 9) || (x > n - 9 && y < 9);
      if (!on_finder) mark(y - 2, x - 2, 5);
    }
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
      if (i < 4 || j < 4 || i >= n + 4 || j >= n + 4) f[(size_t)i * side + j] = 1;
  return f;
}

// Largest distance of the grid points from the rendered module centres,
// over the symbol's modules and over the margin. Grid points are pixel
// positions with the pixel centre at the integer position.
void grid_errors(const StageBuffers& out, const Truth& truth, float* symbol_worst, float* margin_worst) {
  const int n = out.n;
  *symbol_worst = *margin_worst = 0.0f;
  for (int i = 0; i < n + 8; ++i)
    for (int j = 0; j < n + 8; ++j) {
      const ZRK_POINT_F t = truth.at(j - 4 + 0.5, i - 4 + 0.5);
      const ZRK_POINT_F g = out.point(i, j);
      const float e = hypotf(g.x - (t.x - 0.5f), g.y - (t.y - 0.5f));
      float* worst = i >= 4 && j >= 4 && i < n + 4 && j < n + 4 ? symbol_worst : margin_worst;
      *worst = std::max(*worst, e);
    }
}

class QrGridStage : public ::testing::TestWithParam<StageCase> {};

TEST_P(QrGridStage, GridMeetsTheModuleCentresAndTheSymbolDecodes) {
  const StageCase c = GetParam();
  const Rendered r = render(c);
  ASSERT_GT(r.image.image.width, 0);
  StageRun run(r);
  ASSERT_EQ(run.status, ZRK_OK);
  const int n = r.symbol.n;
  const Truth truth(r.image.quad, n);
  // Pattern centres carry up to about 0.4 pixel of bias (run centres and
  // region centroids differ by half a pixel), which the fit spreads; the
  // margin is extrapolated and gets more room.
  float worst_symbol = 0.0f, worst_margin = 0.0f;
  grid_errors(run.out, truth, &worst_symbol, &worst_margin);
  EXPECT_LT(worst_symbol, 0.8f);
  EXPECT_LT(worst_margin, 1.25f);
  EXPECT_EQ(run.out.grid.decoded, 1);
  EXPECT_EQ(std::string((const char*)run.out.text.data(), (size_t)std::max(run.out.grid.text_length, 0)), r.text);
  EXPECT_EQ(run.out.grid.version, c.version);
  // Corner estimates: the symbol's outer corners.
  const int quad_of[4] = {0, 3, 2, 1};
  for (int k = 0; k < 4; ++k) {
    ZRK_POINT_F t{(float)r.image.quad.x[quad_of[k]] - 0.5f, (float)r.image.quad.y[quad_of[k]] - 0.5f};
    EXPECT_LT(hypotf(run.out.grid.corners[k].x - t.x, run.out.grid.corners[k].y - t.y), 1.0f) << "corner " << k;
  }
  // Every cell lies inside the image (quiet zone of 4 modules).
  for (uint8_t v : run.out.valid) EXPECT_EQ(v, 1);
  // Function patterns and margin agree; data cells agree where light.
  const std::vector<uint8_t> fn = function_cells(c.version);
  int disagree = 0;
  for (int i = 0; i < n + 8; ++i)
    for (int j = 0; j < n + 8; ++j) {
      const size_t cell = (size_t)i * (n + 8) + j;
      if (fn[cell]) {
        disagree += run.out.agreement[cell] != 1;
      } else if (i >= 4 && j >= 4 && i < n + 4 && j < n + 4 && !c.hide_aligns) {
        EXPECT_EQ(run.out.agreement[cell], r.matrix.at(i - 4, j - 4) ? 0 : 1) << "cell " << i << "," << j;
      }
    }
  if (!c.hide_aligns) {
    EXPECT_EQ(disagree, 0);
  }
  // From 6 pixels a module the probes stay on their own module's blob;
  // smaller modules let light cells reach their neighbours' blobs.
  EXPECT_GE(run.out.grid.mean_distance, 0.0f);
  if (c.module >= 6) {
    EXPECT_LT(run.out.grid.mean_distance, 1.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Symbols, QrGridStage,
    ::testing::Values(StageCase{1, 4, 0, 0, false, false}, StageCase{1, 9, 0, 0, false, false},
                      StageCase{1, 6, 17, 0, false, false}, StageCase{2, 5, 0, 0, false, false},
                      StageCase{2, 7, -25, 0, false, false}, StageCase{2, 6, 0, 0, true, false},
                      StageCase{7, 6, 0, 0.05, false, false}, StageCase{7, 8, 33, 0, false, false},
                      StageCase{10, 4, 0, 0, false, false}, StageCase{10, 7, -8, 0.04, false, false},
                      StageCase{10, 5, 90, 0, false, false}, StageCase{10, 9, 40, 0, false, false},
                      StageCase{7, 6, 0, 0, false, true}, StageCase{10, 6, 5, 0, false, true}));

TEST(QrGridStageEdges, PointsOffTheImageAreZero) {
  const Rendered r = render(StageCase{2, 6, 0, 0, false, false}, 2);
  StageRun run(r);
  ASSERT_EQ(run.status, ZRK_OK);
  const int side = r.symbol.n + 8;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const ZRK_POINT_F g = run.out.point(i, j);
      // Two modules of margin are drawn: cells 0 and 1 of every edge lie off the image.
      const bool off = i < 2 || j < 2 || i >= side - 2 || j >= side - 2;
      if (off) {
        EXPECT_TRUE(g.x == 0.0f && g.y == 0.0f) << i << "," << j;
        EXPECT_EQ(run.out.valid[(size_t)i * side + j], 0) << i << "," << j;
      } else {
        EXPECT_TRUE(g.x > 0.0f && g.y > 0.0f) << i << "," << j;
      }
    }
  EXPECT_EQ(run.out.grid.decoded, 1);
}

// The corners only seed the search: the grid comes from the patterns found
// (version 1: the finders and the completed fourth corner; version 2: the
// finders and the alignment pattern).
TEST(QrGridStageEdges, CornerErrorsAreCorrectedByThePatterns) {
  for (int version : {1, 2}) {
    Rendered r = render(StageCase{version, 7, 12, 0, false, false});
    const int shift[4][2] = {{3, -2}, {-3, 2}, {2, 3}, {-2, -3}};
    for (int k = 0; k < 4; ++k) {
      r.symbol.corners[k].x += shift[k][0];
      r.symbol.corners[k].y += shift[k][1];
    }
    StageRun run(r);
    ASSERT_EQ(run.status, ZRK_OK);
    float worst_symbol = 0.0f, worst_margin = 0.0f;
    grid_errors(run.out, Truth(r.image.quad, r.symbol.n), &worst_symbol, &worst_margin);
    EXPECT_LT(worst_symbol, 0.8f) << "version " << version;
    EXPECT_EQ(run.out.grid.decoded, 1) << "version " << version;
  }
}

TEST(QrGridStageEdges, MissingArgumentsAndRefusedSymbols) {
  const Rendered r = render(StageCase{1, 5, 0, 0, false, false});
  const zrk_test::GrayImage& g = r.image.image;
  const ZRK_SIZE size{g.width, g.height};
  std::vector<uint8_t> binary(g.pixels.size());
  GuardBuffer work((size_t)stage_bytes(size), 128);
  auto call = [&](StageBuffers& b, const ZRKSYMBOLVERIFY_QR_SYMBOL* s, const uint8_t* grey, uint8_t* bin,
                  void* wk, ZRK_SIZE sz) {
    return symverify_qr_grid_stage(grey, g.width, bin, g.width, sz, b.valid.data(), b.codeword_map.data(), &b.grid,
                                   s, wk, nullptr);
  };
  const uint8_t* grey = g.pixels.data();
  {
    StageBuffers b(r.symbol.n);
    EXPECT_EQ(call(b, &r.symbol, nullptr, binary.data(), work.data(), size), ZRK_ERR_NULL);
    EXPECT_EQ(call(b, &r.symbol, grey, nullptr, work.data(), size), ZRK_ERR_NULL);
    EXPECT_EQ(call(b, nullptr, grey, binary.data(), work.data(), size), ZRK_ERR_NULL);
    EXPECT_EQ(call(b, &r.symbol, grey, binary.data(), nullptr, size), ZRK_ERR_NULL);
    EXPECT_EQ(symverify_qr_grid_stage(grey, g.width, binary.data(), g.width, size, nullptr, b.codeword_map.data(),
                                      &b.grid, &r.symbol, work.data(), nullptr),
              ZRK_ERR_NULL);
    EXPECT_EQ(symverify_qr_grid_stage(grey, g.width, binary.data(), g.width, size, b.valid.data(), nullptr,
                                      &b.grid, &r.symbol, work.data(), nullptr),
              ZRK_ERR_NULL);
    EXPECT_EQ(symverify_qr_grid_stage(grey, g.width, binary.data(), g.width, size, b.valid.data(),
                                      b.codeword_map.data(), nullptr, &r.symbol, work.data(), nullptr),
              ZRK_ERR_NULL);
  }
  // Each of the grid record's four buffers.
  for (int field = 0; field < 4; ++field) {
    StageBuffers b(r.symbol.n);
    if (field == 0) b.grid.grid = nullptr;
    if (field == 1) b.grid.agreement = nullptr;
    if (field == 2) b.grid.block_orders = nullptr;
    if (field == 3) b.grid.block_storage = nullptr;
    EXPECT_EQ(call(b, &r.symbol, grey, binary.data(), work.data(), size), ZRK_ERR_NULL) << "field " << field;
    EXPECT_EQ(b.agreement[0], 9) << "nothing written";
  }
  // The layout's refusal comes back unchanged; symbols the buffers are not
  // sized for are refused before any work.
  StageBuffers b(r.symbol.n);
  EXPECT_EQ(call(b, &r.symbol, grey, binary.data(), work.data(), ZRK_SIZE{0, 5}), ZRK_ERR_PLANE_SIZE);
  ZRKSYMBOLVERIFY_QR_SYMBOL bad = r.symbol;
  bad.version = 11;
  bad.n = 61;
  EXPECT_EQ(call(b, &bad, grey, binary.data(), work.data(), size), ZRK_ERR_PARAM);
  bad = r.symbol;
  bad.n = 25;
  EXPECT_EQ(call(b, &bad, grey, binary.data(), work.data(), size), ZRK_ERR_PARAM);
  EXPECT_EQ(call(b, &r.symbol, grey, binary.data(), work.data(), ZRK_SIZE{20, 20}), ZRK_ERR_PLANE_SIZE);
  EXPECT_EQ(b.agreement[0], 9);
  EXPECT_EQ(symverify_qr_grid_stage(grey, g.width - 1, binary.data(), g.width, size, b.valid.data(),
                                    b.codeword_map.data(), &b.grid, &r.symbol, work.data(), nullptr),
            ZRK_ERR_PLANE_PITCH);
}

}  // namespace
