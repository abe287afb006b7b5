// Print growth of procedure 2 on binarised planes with a padded pitch and a
// guard page after the last pixel: the finder-line dark fraction (QR) and the
// bright runs along the Data Matrix clock tracks, with module centres on a
// regular grid of p pixels a module.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "grading/proc2/symverify_proc2_growth.h"
#include "testkit/codegen_symbols.h"
#include "testkit/plane.h"

namespace {

using zrk_test::CodeMatrix;
using Image = zrk_test::Plane<uint8_t>;

constexpr uint8_t kInk = 0, kGround = 255;

// ---- line dark fraction ------------------------------------------------------

// A finder pattern (7 x 7) with a light ring, top-left module corner (ox, oy).
struct FinderImage {
  int p, ox, oy;
  Image img;
  FinderImage(int pitch, bool inverted)
      : p(pitch), ox(2 * pitch), oy(2 * pitch), img(12 * pitch, 12 * pitch) {
    const uint8_t ink = inverted ? kGround : kInk, ground = inverted ? kInk : kGround;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const int r = (int)floor((double)(y - oy) / p), c = (int)floor((double)(x - ox) / p);
        img.at(x, y) = finder_dark(r, c) ? ink : ground;
      }
  }
  static bool finder_dark(int r, int c) {
    if (r < 0 || r > 6 || c < 0 || c > 6) return false;
    const int ring = std::min(std::min(r, c), std::min(6 - r, 6 - c));
    return ring != 1;
  }
  ZRK_POINT_F centre(int r, int c) const {
    return ZRK_POINT_F{(float)(ox + (c + 0.5) * p), (float)(oy + (r + 0.5) * p)};
  }
  // Nine centres from module (r, c) on, along a row or down a column.
  void nine(int r, int c, bool along_row, ZRK_POINT_F out[9]) const {
    for (int t = 0; t < 9; ++t) out[t] = along_row ? centre(r, c + t) : centre(r + t, c);
  }
  float fraction(const ZRK_POINT_F pts[9], int32_t polarity) const {
    float f = -1.0f;
    symverify_line_dark_fraction(img.data(), (uint32_t)img.pitch(), img.size(), pts, polarity,
                                 &f);
    return f;
  }
};

// The 7p + 1 pixels from the edge before module 0 to the edge after module 6
// hold 5p dark ones.
TEST(Proc2Growth, FinderRowDarkFractionIsFiveSevenths) {
  for (int p : {4, 6, 9})
    for (bool inverted : {false, true}) {
      const FinderImage f(p, inverted);
      ZRK_POINT_F pts[9];
      f.nine(3, -1, true, pts);
      EXPECT_FLOAT_EQ(f.fraction(pts, inverted ? 1 : 0), 5.0f * p / (7.0f * p + 1.0f))
          << "pitch " << p << (inverted ? " inverted" : "");
      // The other polarity counts the light pixels.
      EXPECT_FLOAT_EQ(f.fraction(pts, inverted ? 0 : 1), (2.0f * p + 1.0f) / (7.0f * p + 1.0f));
    }
}

// Only rows oy .. oy + floor(7p / 2) of a column are read: modules 0 .. 3 and
// the top half of module 3.
TEST(Proc2Growth, VerticalSegmentScansItsFirstHalf) {
  const int p = 6;
  FinderImage f(p, false);
  ZRK_POINT_F pts[9];
  f.nine(-1, 3, false, pts);
  const int last = f.oy + 7 * p / 2;
  // rows 0, 2 and the 4 rows of module 3 up to the midpoint
  EXPECT_FLOAT_EQ(f.fraction(pts, 0), (6.0f + 6.0f + 4.0f) / 22.0f);
  for (int below : {1, 0}) {
    for (int y = 0; y < f.img.height(); ++y)
      for (int x = 0; x < f.img.width(); ++x)
        f.img.at(x, y) = ((y > last) == (below == 1)) ? kInk : kGround;
    EXPECT_FLOAT_EQ(f.fraction(pts, 0), below ? 0.0f : 1.0f) << (below ? "ink below" : "ink above");
  }
}

TEST(Proc2Growth, DarkFractionReadsOnlyPixelsInsideTheImage) {
  FinderImage f(6, false);
  f.img.fill(kInk);
  ZRK_POINT_F pts[9];
  // A row above the image.
  for (int t = 0; t < 9; ++t) pts[t] = ZRK_POINT_F{10.0f + 6 * t, -20.0f};
  EXPECT_EQ(f.fraction(pts, 0), 0.0f);
  // A row running off the right edge, and a column off the bottom.
  const float w = (float)f.img.width(), h = (float)f.img.height();
  for (int t = 0; t < 9; ++t) pts[t] = ZRK_POINT_F{w - 20.0f + 9 * t, 30.0f};
  EXPECT_EQ(f.fraction(pts, 0), 1.0f);
  for (int t = 0; t < 9; ++t) pts[t] = ZRK_POINT_F{30.0f, h - 20.0f + 30 * t};
  EXPECT_EQ(f.fraction(pts, 0), 1.0f);
  // Pixels at 125 are neither colour.
  f.img.fill(125);
  f.nine(3, -1, true, pts);
  EXPECT_EQ(f.fraction(pts, 0), 0.0f);
  EXPECT_EQ(f.fraction(pts, 1), 0.0f);
}

TEST(Proc2Growth, DegenerateLinesVisitNothing) {
  const FinderImage f(6, false);
  ZRK_POINT_F same[9], nan[9], huge[9];
  for (int t = 0; t < 9; ++t) {
    same[t] = ZRK_POINT_F{40.0f, 40.0f};
    nan[t] = ZRK_POINT_F{NAN, 40.0f};
    huge[t] = ZRK_POINT_F{3.0e9f * (float)(t + 1), 1.0e30f};
  }
  EXPECT_EQ(f.fraction(same, 0), 0.0f);
  EXPECT_EQ(f.fraction(nan, 0), 0.0f);
  EXPECT_EQ(f.fraction(huge, 0), 0.0f);
}

// ---- bright runs along the clock tracks -----------------------------------------

// A 10 x 10 Data Matrix with its quiet ring, table cell (r, k) at
// [ox + k p, ox + (k + 1) p) x [oy + r p, ...); dark modules grown by gh
// pixels left and right and gv pixels up and down.
struct TrackRig {
  int n = 10, p = 8, ox = 12, oy = 12;
  CodeMatrix m;
  Image img;
  std::vector<ZRK_POINT_F> grid;
  std::vector<uint8_t> flags;
  ZRKSYMBOLVERIFY_MODULE_GRID mg{};
  explicit TrackRig(int gh = 0, int gv = 0) : img(12 * 8 + 24, 12 * 8 + 24) {
    EXPECT_TRUE(zrk_test::codegen_dm_matrix("a!B", &m));
    EXPECT_EQ(m.rows, n);
    const int side = n + 2;
    grid.resize((size_t)side * side);
    flags.assign(grid.size(), 1);
    for (int r = 0; r < side; ++r)
      for (int k = 0; k < side; ++k)
        grid[(size_t)r * side + k] = ZRK_POINT_F{(float)(ox + (k + 0.5) * p),
                                                 (float)(oy + (r + 0.5) * p)};
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const bool ink = dark_at(x, y) || dark_at(x - gh, y) || dark_at(x + gh, y) ||
                         dark_at(x, y - gv) || dark_at(x, y + gv);
        img.at(x, y) = ink ? kInk : kGround;
      }
    mg.n = n;
    mg.b = 1;
    mg.symbology = 1;
  }
  bool dark_at(int x, int y) const {
    const int r = (int)floor((double)(y - oy) / p) - 1, c = (int)floor((double)(x - ox) / p) - 1;
    return r >= 0 && r < n && c >= 0 && c < n && m.at(r, c);
  }
  ZRK_POINT_F& cell(int r, int k) { return grid[(size_t)r * (n + 2) + k]; }
  float h() {
    float out = 99.0f;
    symverify_print_growth_runs_h(grid.data(), img.data(), (uint32_t)img.pitch(), img.size(),
                                  nullptr, flags.data(), &out, &mg);
    return out;
  }
  float v() {
    float out = 99.0f;
    symverify_print_growth_runs_v(grid.data(), img.data(), (uint32_t)img.pitch(), img.size(),
                                  nullptr, flags.data(), &out, &mg);
    return out;
  }
  // Twice the pitch from the edge points, n p apart.
  float two_pitch() const { return 2.0f * (float)(n * p - 1) / (float)n; }
  float expected(float mean_run) const { return (mean_run / two_pitch() - 0.5f) / 0.15f; }
};

// Four light track modules are closed by a dark one (the last light module
// runs into the quiet zone and stays open); growth shortens them by 2 g.
TEST(Proc2Growth, TrackRunsFollowTheModuleWidth) {
  const struct {
    int gh, gv;
  } cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const auto& k : cases) {
    TrackRig rig(k.gh, k.gv);
    EXPECT_NEAR(rig.h(), rig.expected(8.0f - 2 * k.gh), 1e-5) << "gh " << k.gh;
    EXPECT_NEAR(rig.v(), rig.expected(8.0f - 2 * k.gv), 1e-5) << "gv " << k.gv;
  }
  TrackRig ideal;
  EXPECT_NEAR(ideal.h(), 0.0422f, 1e-4);  // a run of one module is half of P
}

// The top track row is table row 1 (pixels oy + p .. oy + 2p - 1); the scan
// runs from x = ox + p / 2 to ox + (n + 0.5) p.
void paint_track_row(TrackRig& rig, const std::vector<std::pair<int, int>>& bright) {
  for (int y = rig.oy + rig.p; y < rig.oy + 2 * rig.p; ++y) {
    for (int x = 0; x < rig.img.width(); ++x) rig.img.at(x, y) = kInk;
    for (const auto& run : bright)
      for (int x = run.first; x < run.first + run.second; ++x) rig.img.at(x, y) = kGround;
  }
}

TEST(Proc2Growth, ShortRunsAreNotRecordedAndTheCountIsCapped) {
  {
    // Light module 3 of the top track narrowed to 4 pixels: the other three
    // keep the mean at 8.
    TrackRig rig;
    const int x0 = rig.ox + 4 * rig.p;  // table column 4
    for (int y = rig.oy + rig.p; y < rig.oy + 2 * rig.p; ++y)
      for (int x = x0; x < x0 + rig.p; ++x)
        rig.img.at(x, y) = (x - x0 >= 2 && x - x0 < 6) ? kGround : kInk;
    EXPECT_NEAR(rig.h(), rig.expected(8.0f), 1e-5);
  }
  {
    // Six closed runs of 6 pixels: 36 / min(5, 6).
    TrackRig rig;
    std::vector<std::pair<int, int>> runs;
    for (int i = 0; i < 6; ++i) runs.push_back({rig.ox + rig.p / 2 + 4 + 10 * i, 6});
    paint_track_row(rig, runs);
    EXPECT_NEAR(rig.h(), rig.expected(36.0f / 5.0f), 1e-5);
  }
  {
    // Nothing recorded.
    TrackRig rig;
    paint_track_row(rig, {});
    EXPECT_NEAR(rig.h(), -0.5f / 0.15f, 1e-5);
  }
}

// Edge points one pixel apart give P = 0, normalised by 1.
TEST(Proc2Growth, PitchBelowOneIsNormalisedByOne) {
  TrackRig rig;
  const float y = rig.cell(1, 0).y;
  rig.cell(1, 0) = ZRK_POINT_F{(float)rig.ox + 4.0f, y};
  rig.cell(1, 1) = ZRK_POINT_F{(float)rig.ox + 40.0f, y};
  rig.cell(1, rig.n) = ZRK_POINT_F{(float)rig.ox + 41.0f, y};
  rig.cell(1, rig.n + 1) = ZRK_POINT_F{(float)rig.ox + 5.0f, y};
  paint_track_row(rig, {{rig.ox + 10, 6}, {rig.ox + 20, 6}});
  EXPECT_NEAR(rig.h(), (6.0f - 0.5f) / 0.15f, 1e-3);
}

// Only flagged centres enter the fit.
TEST(Proc2Growth, UnflaggedCentresStayOutOfTheFit) {
  TrackRig clean;
  const float ideal = clean.h();
  TrackRig rig;
  rig.cell(1, 5).y += 40.0f;
  rig.cell(4, rig.n).x -= 40.0f;
  rig.flags[(size_t)1 * (rig.n + 2) + 5] = 0;
  rig.flags[(size_t)4 * (rig.n + 2) + rig.n] = 0;
  EXPECT_FLOAT_EQ(rig.h(), ideal);
  EXPECT_FLOAT_EQ(rig.v(), clean.v());
  rig.flags.assign(rig.flags.size(), 1);
  EXPECT_NE(rig.h(), ideal);
  // No usable centre: no line, no run.
  rig.flags.assign(rig.flags.size(), 0);
  EXPECT_NEAR(rig.h(), -0.5f / 0.15f, 1e-5);
  EXPECT_NEAR(rig.v(), -0.5f / 0.15f, 1e-5);
}

TEST(Proc2Growth, TracksOffTheImageAndBadSides) {
  TrackRig rig;
  // Shifted so the right column and the end of the top row leave the image.
  for (ZRK_POINT_F& q : rig.grid) q.x += 60.0f;
  EXPECT_TRUE(std::isfinite(rig.h()));
  EXPECT_NEAR(rig.v(), -0.5f / 0.15f, 1e-5);
  for (int32_t n : {1, 32}) {
    TrackRig bad;
    bad.mg.n = n;  // the tables stay 12 x 12; nothing may be read
    EXPECT_EQ(bad.h(), 99.0f) << n;
    EXPECT_EQ(bad.v(), 99.0f) << n;
  }
}

}  // namespace
