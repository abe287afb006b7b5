/*
 * Follows a rendered Code 128 symbol from its corner points to the 512 x 32 reading strip and
 * counts the bars that arrive. The expected bar count comes from the encoder's module matrix, not
 * from the picture, so a bar lost or split by mapping or resampling shows up. Position and length
 * are compared as well, scaled when the strip had to be shrunk.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "codereader/oned/code1d_reading_strip.h"
#include "codereader/oned/tests/code1d_test_scene.h"

using code1d_test::LinearScene;
using code1d_test::render_linear;
using zrk_test::LinearKind;

namespace {

struct Runs {
  std::vector<int> starts, lengths;  // dark runs
};

// Pixels 200 10 10 200 at threshold 128 give one run, start 1 and length 2. The inner loop stops
// on a light pixel, so the outer step skips nothing dark; a run touching the end is kept too.
Runs dark_runs(const uint8_t* row, int n, int threshold) {
  Runs r;
  for (int i = 0; i < n; ++i) {
    if (row[i] >= threshold) continue;
    const int s = i;
    while (i < n && row[i] < threshold) ++i;
    r.starts.push_back(s);
    r.lengths.push_back(i - s);
  }
  return r;
}

int matrix_bars(const zrk_test::CodeMatrix& m) {
  int bars = 0;
  // A bar is counted at its first dark column, and column 0 has no left neighbour to look at.
  for (int c = 0; c < m.cols; ++c) bars += m.at(0, c) && (c == 0 || !m.at(0, c - 1));
  return bars;
}

}  // namespace

// Refined corners of a rendered code, mapped upright with the quiet-zone
// extension and back, give a strip whose middle row holds every bar of the
// symbol, left to right, after 60 pixels of quiet zone.
TEST(Code1dStripChain, CornersToReadingStrip) {
  struct Case {
    const char* text;
    float angle;
  } cases[] = {{"Chain-2024", 0.0f}, {"Chain-2024", 9.0f}, {"Chain-2024", -17.0f},
               {"Chain-2024", 31.0f}, {"AB12", 0.0f}, {"AB12", -38.0f}};
  for (const Case& c : cases) {
    const float angle = c.angle;
    LinearScene sc;
    ASSERT_TRUE(render_linear(LinearKind::kCode128, c.text, 3.0, angle, 900, 600, &sc, 0.6));
    zrk_test::CodeMatrix m;
    ASSERT_TRUE(zrk_test::codegen_linear_matrix(LinearKind::kCode128, c.text, &m));
    const Code2dSize src{sc.image.width, sc.image.height};
    const double a = angle * 3.141592653589793 / 180;
    // The upright image must hold the whole turned source, so its sides are those of the rotated
    // bounding box.
    const Code2dSize up{(int32_t)(fabs(src.width * cos(a)) + fabs(src.height * sin(a))),
                        (int32_t)(fabs(src.width * sin(a)) + fabs(src.height * cos(a)))};
    Code2dPoint corners[4];
    for (int k = 0; k < 4; ++k)
      corners[k] = {(int32_t)lround(sc.quad.x[k]), (int32_t)lround(sc.quad.y[k])};
    Code2dPoint upright[4];
    // The last argument adds the quiet zone. It is 1 here and 0 on the way back, so the zone is
    // added once.
    code1d_map_box(src, up, corners, angle, upright, 1);
    Code1dStripCandidate cand{angle, angle, 3, {}, 0, 0};
    code1d_map_box(up, src, upright, -angle, cand.box, 0);
    const Code2dImage im{sc.image.pixels.data(), src.width, src.width, src.height};
    std::vector<uint8_t> strip(512 * 32);
    Code2dSize size{0, 0};
    ASSERT_EQ(0, code1d_cut_reading_strip(&im, &cand, strip.data(), &size, nullptr, nullptr));
    // A symbol of 150 modules would be 450 pixels, 570 with both quiet zones. The scale is then
    // 570 / 512 = 1.11, and the first bar is expected near 54 instead of 60.
    const int symbol_px = m.cols * 3;
    // Longer than 512 pixels: shrunk to fit.
    const double length = symbol_px + 120, scale = length > 512 ? length / 512 : 1.0;
    EXPECT_NEAR(cand.strip_length, length / scale, 4) << angle;
    for (int row : {8, 16, 24}) {
      const Runs r = dark_runs(strip.data() + row * 512, cand.strip_length, 128);
      ASSERT_EQ((size_t)matrix_bars(m), r.starts.size()) << "angle " << angle << " row " << row;
      EXPECT_NEAR(r.starts.front(), 60 / scale, 3) << angle;
      const int end = r.starts.back() + r.lengths.back();
      EXPECT_NEAR(end - r.starts.front(), symbol_px / scale, 3) << angle;
    }
  }
}
