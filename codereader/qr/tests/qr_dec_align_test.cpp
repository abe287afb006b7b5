// Alignment-pattern search on perspective renderings of encoded symbols, and the crossing
// search it refines with.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "codereader/qr/qr_align.h"
#include "codereader/qr/qr_grid_map.h"
#include "codereader/qr/tests/qr_test_ref.h"

namespace {

// Draws encoded symbols under a known homography and checks that the alignment search lands on the
// module centres which that homography gives. A Scene keeps the raster of zeros and ones together
// with the matrix that made it, so the same object supplies the picture and the true positions in
// pixels. The cell map handed to the search comes from four such centres rounded to quarter
// pixels, and search results are divided by 4 before they are compared. The last test runs the
// crossing search alone on a hand-drawn bar.
struct Scene {
  int n = 0, side = 0;
  cv::Mat H;  // unit square to pixels
  std::vector<uint8_t> img;
  // Pixel position of the centre of module (c, r).
  cv::Point2d centre(double c, double r) const {
    const double u = (c + 0.5) / n, v = (r + 0.5) / n;
    const double W = H.at<double>(2, 0) * u + H.at<double>(2, 1) * v + H.at<double>(2, 2);
    return {(H.at<double>(0, 0) * u + H.at<double>(0, 1) * v + H.at<double>(0, 2)) / W,
            (H.at<double>(1, 0) * u + H.at<double>(1, 1) * v + H.at<double>(1, 2)) / W};
  }
};

Scene render(const qr_ref::Symbol& s, const cv::Point2f quad[4], int side) {
  Scene sc;
  sc.n = s.n;
  sc.side = side;
  const cv::Point2f unit[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  sc.H = cv::getPerspectiveTransform(unit, quad);
  // The mapping runs backwards, from pixel to module, so every pixel gets one lookup; pushing
  // modules forward would leave holes where the quad stretches them.
  const cv::Mat inv = sc.H.inv();
  sc.img.assign(static_cast<size_t>(side * side), 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double W = inv.at<double>(2, 0) * px + inv.at<double>(2, 1) * py + inv.at<double>(2, 2);
      const double u = (inv.at<double>(0, 0) * px + inv.at<double>(0, 1) * py + inv.at<double>(0, 2)) / W;
      const double v = (inv.at<double>(1, 0) * px + inv.at<double>(1, 1) * py + inv.at<double>(1, 2)) / W;
      // Floor, not a plain cast: at u * n = -0.3 a cast gives column 0 and would smear the symbol
      // past its edge, while floor gives -1 and the range test leaves the pixel light.
      const int c = static_cast<int>(std::floor(u * s.n)), r = static_cast<int>(std::floor(v * s.n));
      if (c >= 0 && c < s.n && r >= 0 && r < s.n && s.dark[static_cast<size_t>(r * s.n + c)])
        sc.img[static_cast<size_t>(y * side + x)] = 1;
    }
  return sc;
}

// Cell map from the three finder centres and the opposite corner module, in module units.
QrRegionTransform cell_of(const Scene& sc) {
  const int n = sc.n;
  // Whole numbers mean module centres here, since Scene::centre adds the half module. For n = 45
  // the far index is 41, the middle of a finder covering modules 38 to 44.
  const Code2dPoint grid[4] = {{3, 3}, {n - 4, 3}, {3, n - 4}, {n - 4, n - 4}};
  Code2dPoint image[4];
  for (int i = 0; i < 4; ++i) {
    const cv::Point2d p = sc.centre(grid[i].x, grid[i].y);
    image[i] = {static_cast<int32_t>(std::lround(p.x * 4)), static_cast<int32_t>(std::lround(p.y * 4))};
  }
  QrRegionTransform cell{};
  qr_mapping_from_points(&cell, grid, image);
  return cell;
}

TEST(QrDecAlign, FindsEachPatternWithinHalfAModule) {
  std::mt19937 rng(21);
  const cv::Point2f quads[2][4] = {{{30, 30}, {690, 50}, {40, 700}, {700, 690}},
                                   {{60, 20}, {720, 110}, {10, 640}, {640, 740}}};
  for (int v : {2, 7, 14, 25, 40})
    for (const auto& quad : quads) {
      const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "align " + std::to_string(v)}}, v, QR_ECLEVEL_M);
      // Positions are looked up by v but the geometry uses s.n, so a symbol of another version
      // would make the two disagree.
      ASSERT_EQ(s.version, v);
      const int side = 760;
      const Scene sc = render(s, quad, side);
      const QrRegionTransform cell = cell_of(sc);
      std::vector<uint8_t> block(static_cast<size_t>(qr_align_work_size(side, side)));
      QrAlignWork work{};
      // The layout is made over block's memory, so block has to stay alive and keep its size while
      // work is in use.
      qr_align_layout(&work, block.data(), side, side);
      const QrAlignImage img{sc.img.data(), side, side, side};
      const std::vector<int> pos = qr_ref::alignment_positions(v);
      // Nominal module size for quads with sides of roughly 650 pixels. Half of it is the
      // tolerance: 13 pixels at n = 25, but only about 1.8 at n = 177.
      const double module_px = 650.0 / s.n;
      for (int r : pos)
        for (int c : pos) {
          if ((r == 6 && c == 6) || (r == 6 && c == pos.back()) || (c == 6 && r == pos.back()))
            continue;  // under a finder
          // The unshifted cell map is already nearly exact, so the prediction is moved by up to
          // one module per axis to give the search an error to remove.
          const int ju = static_cast<int>(rng() % 3) - 1, jv = static_cast<int>(rng() % 3) - 1;
          Code2dPoint out;
          QrAlignRefine ref{};
          int32_t found = 9;
          qr_find_alignment_pattern(&img, {c + ju, r + jv}, 2, &cell, &out, &ref, &work, &found, nullptr);
          const cv::Point2d truth = sc.centre(c, r);
          EXPECT_GE(found, 0) << v << " " << c << "," << r;
          EXPECT_LE(std::hypot(out.x / 4.0 - truth.x, out.y / 4.0 - truth.y), module_px / 2)
              << v << " " << c << "," << r << " dist " << ref.distance;
        }
    }
}

// Version 7 has 45 modules on a 450 pixel square, 10 pixels each, so the four points behind the
// cell map fall on whole quarter pixels. The pattern at (22, 22) is centred at 20 + 22.5 * 10 =
// 245 pixels, 980 in quarter pixels.
TEST(QrDecAlign, ExactPredictionStopsAtDistanceZeroAndBlankReportsNone) {
  const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "x"}}, 7, QR_ECLEVEL_L);
  const cv::Point2f quad[4] = {{20, 20}, {470, 20}, {20, 470}, {470, 470}};
  const Scene sc = render(s, quad, 500);
  const QrRegionTransform cell = cell_of(sc);
  const QrAlignImage img{sc.img.data(), 500, 500, 500};
  Code2dPoint out;
  QrAlignRefine ref{};
  int32_t found = 9;
  // No scratch: the centroid step is skipped, the rest stands.
  qr_find_alignment_pattern(&img, {22, 22}, 2, &cell, &out, &ref, nullptr, &found, nullptr);
  EXPECT_GE(found, 0);
  EXPECT_EQ(ref.distance, 0);
  const cv::Point2d truth = sc.centre(22, 22);
  EXPECT_LE(std::hypot(out.x / 4.0 - truth.x, out.y / 4.0 - truth.y), 2.0);

  const std::vector<uint8_t> blank(500 * 500, 0);
  const QrAlignImage none{blank.data(), 500, 500, 500};
  qr_find_alignment_pattern(&none, {22, 22}, 2, &cell, &out, &ref, nullptr, &found, nullptr);
  EXPECT_EQ(found, -1);
  Code2dPoint predicted;
  // When nothing is found, the output has to be the plain mapped prediction, not the value left by
  // the earlier call.
  qr_map_and_divide({22 * 4, 22 * 4}, &predicted, &cell, 2, nullptr);
  EXPECT_EQ(out.x, predicted.x);
  EXPECT_EQ(out.y, predicted.y);
}

TEST(QrDecAlign, CrossingMidpointsAndRunOuts) {
  // A dark bar over columns 10..19 of row 5, light elsewhere.
  std::vector<uint8_t> px(40 * 10, 0);
  for (int x = 10; x < 20; ++x) px[static_cast<size_t>(5 * 40 + x)] = 1;
  const QrAlignImage img{px.data(), 40, 10, 40};
  struct Case {
    QrCrossingSegment seg;
    // Expected points are in quarter pixels. The bar spans x from 10 to 20, middle 15, which is 2
    // * (10 + 19) + 2 = 60; the middle of row 5 is 5.5, which is 22.
    int32_t status, x, y;
  } cases[] = {
      {{0, 5, 39, 5, 0}, 0, 2 * (10 + 19) + 2, 2 * 10 + 2},  // light from both ends
      {{12, 5, 17, 5, 1}, -1, 0, 0},                        // dark throughout
      {{0, 2, 39, 2, 0}, -1, 0, 0},                         // never leaves the light
      {{0, 5, 45, 5, 0}, -1, 0, 0},                         // end outside the image
  };
  for (const Case& c : cases) {
    Code2dPoint out{0, 0};
    int32_t status = 7;
    qr_locate_crossing(&img, &c.seg, &out, &status);
    EXPECT_EQ(status, c.status) << c.seg.x0 << "," << c.seg.y0;
    // The point is compared only for a found crossing; with status -1 nothing is required of it.
    if (c.status == 0) {
      EXPECT_EQ(out.x, c.x);
      EXPECT_EQ(out.y, c.y);
    }
  }
}

}  // namespace
