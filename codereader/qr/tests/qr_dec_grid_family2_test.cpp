// The second grid builder: jittered finder triples on renderings decoded to the text, and
// its argument checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codereader/qr/qr_grid_family2.h"
#include "codereader/qr/tests/qr_grid_scene.h"

namespace {

using qr_scene::decode;
using qr_scene::Locator;

TEST(QrDecGridFamily2, JitteredTriplesOnRenderingsDecodeToTheText) {
  const QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
  const int side = 740;
  const cv::Point2f quad[4] = {{80, 40}, {700, 80}, {40, 660}, {660, 700}};
  int total = 0, read = 0;
  for (int v = 1; v <= 40; ++v)
  for (QRecLevel level : levels) {
    // The text names its own version and level, "b7/0" for version 7 at level L, so a decode
    // belonging to another symbol cannot pass as a match.
    const std::string want = "b" + std::to_string(v) + "/" + std::to_string(level);
    const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, want}}, v, level);
    ASSERT_EQ(s.version, v);
    qr_scene::Scene sc;
    // 4 * v + level differs for each pair because level stays below 4, so no two renderings share
    // a jitter seed: 104 for version 1 at L, 263 for version 40 at H.
    qr_scene::render(&sc, s, quad, side, 0.5, static_cast<uint32_t>(100 + 4 * v + level));
    // The order of the finders turns with the version: 0, 1, 2 for version 1, then 1, 2, 0 and 2,
    // 0, 1. The builder cannot rely on the top-left finder coming first.
    QrFinderCenter tri[3] = {sc.finders[(v + 2) % 3], sc.finders[v % 3], sc.finders[(v + 1) % 3]};
    Locator loc(side);
    const QrLocateImageB img{sc.plane.data(), side, side, side, 0};
    Code2dPoint corners[4], fit[4];
    const QrLocateOutputB out{corners, fit};
    loc.grid.status = 0;
    ASSERT_EQ(qr_locate_grid_b(&img, tri, &loc.rng, &loc.grid, &out, loc.work.data(),
                               static_cast<int64_t>(loc.work.size()), &loc.trace), 0);
    ++total;
    // A miss still counts in total, so the bound at the end covers it: of 160 symbols at least 158
    // must read.
    if (loc.grid.status != 0) continue;
    EXPECT_EQ(loc.grid.version, v);
    for (int k = 0; k < 4; ++k) {
      const Code2dPoint t = sc.corner_px(k);
      EXPECT_NEAR(corners[k].x, t.x, sc.module_px) << v << " corner " << k;
      // The fit is in quarter pixels and the corner in whole ones, and the two must agree exactly:
      // a fit of 403 belongs to corner 100.
      EXPECT_NEAR(fit[k].x >> 2, corners[k].x, 0) << v;
    }
    const std::string got = decode(sc, loc.grid, corners);
    if (got == want) {
      ++read;
    } else if (!got.empty()) {
      ADD_FAILURE() << "misread " << v << ": " << got;
    }
  }
  // Without the first builder's corner refinements a few jittered triples miss; none
  // misreads.
  EXPECT_GE(read, total - 2);
}

}  // namespace

namespace {

TEST(QrDecGridFamily2, ArgumentChecksInTheirOrder) {
  std::vector<uint8_t> plane(200 * 200, 0);
  // Centres are in quarter pixels: 400 is pixel 100 of the 200-pixel plane, and the 800 of case 5
  // is pixel 200, the first one outside.
  QrEdgePoint pts[3] = {{40, 40, 0, 0, 0}, {400, 40, 0, 0, 0}, {40, 400, 0, 0, 0}};
  uint32_t res[256], mem[256];
  QrRandomState rng{};
  qr_isaac_init(&rng, res, mem);
  QrRegionTransform cell{};
  uint32_t mask = 0;
  Code2dPoint c1[4], c2[4];
  // Eight bytes are enough because the driver is called just for rows whose check fails; the valid
  // row goes to the check alone.
  uint8_t work[8];
  struct Case {
    const char* what;
    int broken;
    int32_t want;
    uint32_t trace;
  };
  // The trace word tells which check stopped the call, the code tells why: an empty and a null
  // edge list both leave 137006 but return -26 and -21.
  const Case cases[] = {{"valid", 0, 0, 137010},     {"no plane", 1, -21, 0},
                        {"no fit output", 2, -21, 0}, {"stride below width", 3, -10, 137002},
                        {"mode 3", 4, -26, 137003},   {"centre outside", 5, -9, 137004},
                        {"no edge points", 6, -26, 137006}, {"null edge list", 7, -21, 137006},
                        {"no cell row", 8, -21, 0}};
  for (const Case& c : cases) {
    QrFinderCenter f[3] = {{40, 40, &pts[0], 1, 0}, {400, 40, &pts[1], 1, 0}, {40, 400, &pts[2], 1, 0}};
    QrLocateImageB img{plane.data(), 200, 200, 200, 0};
    QrSamplingGrid grid{};
    for (auto& p : grid.cells) p = &cell;
    grid.function_mask = &mask;
    QrLocateOutputB out{c1, c2};
    switch (c.broken) {
      case 1: img.plane = nullptr; break;
      case 2: out.fit = nullptr; break;
      case 3: img.stride = 150; break;
      case 4: img.mode = 3; break;
      case 5: f[0].x = 800; break;
      case 6: f[1].count = 0; break;
      case 7: f[2].points = nullptr; break;
      case 8: grid.cells[3] = nullptr; break;
      default: break;
    }
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    EXPECT_EQ(qr_check_locate_args_b(&img, f, &rng, &grid, &out, work, &trace), c.want) << c.what;
    EXPECT_EQ(word, c.trace) << c.what;
    // The driver passes a failed check through before touching the work block.
    if (c.want != 0) {
      EXPECT_EQ(qr_locate_grid_b(&img, f, &rng, &grid, &out, work, 8, &trace), c.want) << c.what;
    }
  }
}

// Three centres on the row y = 40 span no area. That is a search without a result, not a bad
// argument, so the call returns 0 and the status becomes -1.
TEST(QrDecGridFamily2, CollinearCentresGiveNoGrid) {
  std::vector<uint8_t> plane(200 * 200, 0);
  QrEdgePoint pts[3] = {{40, 40, 0, 0, 0}, {400, 40, 0, 0, 0}, {220, 40, 0, 0, 0}};
  QrFinderCenter f[3] = {{40, 40, &pts[0], 1, 0}, {400, 40, &pts[1], 1, 0}, {220, 40, &pts[2], 1, 0}};
  Locator loc(200);
  const QrLocateImageB img{plane.data(), 200, 200, 200, 0};
  Code2dPoint c1[4], c2[4];
  const QrLocateOutputB out{c1, c2};
  loc.grid.status = 0;
  EXPECT_EQ(qr_locate_grid_b(&img, f, &loc.rng, &loc.grid, &out, loc.work.data(),
                             static_cast<int64_t>(loc.work.size()), &loc.trace), 0);
  EXPECT_EQ(loc.grid.status, -1);
}

}  // namespace
