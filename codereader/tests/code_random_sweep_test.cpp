// Clean symbols at module sizes and angles drawn from a fixed seed: every QR
// version at every level with each of the three strategies, every Data
// Matrix size, on wide and tall canvases whose edges come down to the
// symbol's quiet zone on some sides, through the 2-D candidate loop on the
// true corners. Every case must read its exact text.
#include <gtest/gtest.h>

#include <random>

#include "testkit/recg_sweep_cases.h"

namespace {

using recg_sweep::Case;

// Quiet zones the standards ask for: four modules for QR, one for Data Matrix.
constexpr double kQrQuiet = 4, kDmQuiet = 1;

// Draws per QR version and level, per Data Matrix size.
constexpr int kQrDraws = 2, kDmDraws = 8;

// A module size of 3.0 to 8.0 pixels in steps of 0.1, any whole angle, a wide
// or a tall canvas, each side either at the quiet zone's edge or with some
// ground beyond it (up to half the symbol's side along the canvas's length,
// up to four modules across it).
void draw(std::mt19937& rng, int side_modules, Case* c) {
  c->px = 3.0 + 0.1 * (double)(rng() % 51);
  c->angle = (int)(rng() % 360);
  const bool wide = rng() % 2 == 0;
  for (int k = 0; k < 4; ++k) {
    const bool along = (k % 2 == 0) == wide;  // left/right of a wide canvas
    const int most = along ? std::max(side_modules / 2, 4) : 4;
    c->beyond[k] = rng() % 2 == 0 ? 0.0 : (double)(1 + rng() % (uint32_t)most);
  }
}

std::vector<Case> qr_cases(int level, int strategy) {
  std::mt19937 rng(7100u + (uint32_t)(level * 10 + strategy));
  std::vector<Case> out;
  for (int v = 1; v <= 40; ++v)
    for (int i = 0; i < kQrDraws; ++i) {
      Case c{recg_sweep::kQr, v, level, 0, 0, strategy};
      c.quiet = kQrQuiet;
      draw(rng, 17 + 4 * v, &c);
      out.push_back(c);
    }
  return out;
}

// The squares (rectangles: false) of the size list.
std::vector<Case> dm_cases(bool squares) {
  std::mt19937 rng(squares ? 7144u : 7148u);
  std::vector<Case> out;
  for (const auto& [rows, cols] : recg_sweep::dm_sizes()) {
    if ((rows == cols) != squares) continue;
    for (int i = 0; i < kDmDraws; ++i) {
      Case c{recg_sweep::kDm, rows, cols, 0, 0, 0};
      c.quiet = kDmQuiet;
      draw(rng, cols, &c);
      out.push_back(c);
    }
  }
  return out;
}

void expect_all_read(const std::vector<Case>& cases) { recg_sweep::expect_misses(cases, {}); }

// Strategies: 0 the default (fallback), 1 the main, 2 the alternative.
TEST(CodeRandomSweep, QrDefaultLevelL) { expect_all_read(qr_cases(0, 0)); }
TEST(CodeRandomSweep, QrDefaultLevelM) { expect_all_read(qr_cases(1, 0)); }
TEST(CodeRandomSweep, QrDefaultLevelQ) { expect_all_read(qr_cases(2, 0)); }
TEST(CodeRandomSweep, QrDefaultLevelH) { expect_all_read(qr_cases(3, 0)); }
TEST(CodeRandomSweep, QrMainLevelL) { expect_all_read(qr_cases(0, 1)); }
TEST(CodeRandomSweep, QrMainLevelM) { expect_all_read(qr_cases(1, 1)); }
TEST(CodeRandomSweep, QrMainLevelQ) { expect_all_read(qr_cases(2, 1)); }
TEST(CodeRandomSweep, QrMainLevelH) { expect_all_read(qr_cases(3, 1)); }
TEST(CodeRandomSweep, QrAlternativeLevelL) { expect_all_read(qr_cases(0, 2)); }
TEST(CodeRandomSweep, QrAlternativeLevelM) { expect_all_read(qr_cases(1, 2)); }
TEST(CodeRandomSweep, QrAlternativeLevelQ) { expect_all_read(qr_cases(2, 2)); }
TEST(CodeRandomSweep, QrAlternativeLevelH) { expect_all_read(qr_cases(3, 2)); }
TEST(CodeRandomSweep, DataMatrixSquares) { expect_all_read(dm_cases(true)); }
TEST(CodeRandomSweep, DataMatrixRectangles) { expect_all_read(dm_cases(false)); }

// The draws cover what they claim: every version and size, module sizes and
// angles across the range, both canvases, sides at the quiet zone's edge.
TEST(CodeRandomSweep, DrawsCoverTheRange) {
  std::vector<Case> all;
  for (int level = 0; level < 4; ++level)
    for (int strategy = 0; strategy < 3; ++strategy) {
      const std::vector<Case> q = qr_cases(level, strategy);
      std::set<int> versions;
      for (const Case& c : q) versions.insert(c.a);
      EXPECT_EQ(versions.size(), 40u);
      all.insert(all.end(), q.begin(), q.end());
    }
  std::set<std::pair<int, int>> sizes;
  for (bool squares : {true, false})
    for (const Case& c : dm_cases(squares)) sizes.insert({c.a, c.b}), all.push_back(c);
  EXPECT_EQ(sizes.size(), recg_sweep::dm_sizes().size());
  double px_lo = 9, px_hi = 0;
  int angle_hi = 0, at_edge = 0, wide = 0, tall = 0;
  for (const Case& c : all) {
    px_lo = std::min(px_lo, c.px), px_hi = std::max(px_hi, c.px);
    angle_hi = std::max(angle_hi, c.angle);
    for (double b : c.beyond) at_edge += b == 0;
    const double across = c.beyond[0] + c.beyond[2], down = c.beyond[1] + c.beyond[3];
    wide += across > down, tall += down > across;
  }
  EXPECT_NEAR(px_lo, 3.0, 1e-9);
  EXPECT_NEAR(px_hi, 8.0, 1e-9);
  EXPECT_GE(angle_hi, 350);
  EXPECT_GT(at_edge, (int)all.size());
  EXPECT_GT(wide, (int)all.size() / 4);
  EXPECT_GT(tall, (int)all.size() / 4);
}

}  // namespace
