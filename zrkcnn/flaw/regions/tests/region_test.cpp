// Coarse-map regions and boxes: labelling against cv::connectedComponents,
// boxes against cv::minAreaRect on planted bars, and the rule cases.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "zrkcnn/flaw/regions/flaw_regions.h"

namespace {

// Owns the buffers of one labelling run. A test draws into map, calls label(), then fit(), which
// reads the labels, regions and count that label() left behind. The ASSERT macros in both helpers
// end only the helper, so the test itself goes on after a failure there.
struct Stage {
  int w, h;
  std::vector<uint8_t> map, cand;
  std::vector<uint16_t> labels;
  std::vector<ZRKCNN_FLAW_PT16> queue, boundary;
  std::vector<ZRKCNN_FLAW_REGION> regions;
  std::vector<ZRKCNN_FLAW_BOX> boxes;
  int32_t count = 0;

  // The initializers read w, h and map.size(), which works because those members are declared
  // first; moving map below cand would size cand from an unconstructed vector.
  Stage(int w_, int h_)
      : w(w_), h(h_), map(size_t(w) * h), cand(map.size()), labels(map.size()),
        queue(map.size()), boundary(ZRKCNN_FLAW_MAX_BOUNDARY),
        regions(ZRKCNN_FLAW_MAX_REGIONS), boxes(ZRKCNN_FLAW_MAX_REGIONS) {}

  // Shares map's memory instead of copying it, so drawing into the returned matrix changes the
  // input of label().
  cv::Mat mat() { return cv::Mat(h, w, CV_8UC1, map.data()); }

  // The default margin of -1 skips the merge pass and keeps the raw labelling; margin 0 still runs
  // it.
  void label(int margin = -1) {
    ZRKCNN_FLAW_Binarize(map.data(), w, h, 128, cand.data());
    ASSERT_EQ(ZRKCNN_FLAW_LabelRegions(cand.data(), ZRK_SIZE{w, h}, map.data(), labels.data(),
                                       &count, regions.data(), queue.data()), 0);
    if (margin >= 0) {
      ASSERT_EQ(ZRKCNN_FLAW_MergeRegions(labels.data(), ZRK_SIZE{w, h}, &count, margin,
                                         regions.data()), 0);
    }
  }
  void fit() {
    ASSERT_EQ(ZRKCNN_FLAW_FitRegionBoxes(labels.data(), ZRK_SIZE{w, h}, count, regions.data(),
                                         boxes.data(), boundary.data()), 0);
  }
};

void plant_bar(cv::Mat m, cv::Point2f c, cv::Size2f s, float angle, int value) {
  cv::Point2f p[4];
  cv::RotatedRect(c, s, angle).points(p);
  std::vector<cv::Point> q;
  for (auto& v : p) q.emplace_back(cvRound(v.x), cvRound(v.y));
  cv::fillConvexPoly(m, q, cv::Scalar(value));
}

// Folds the angle into [0, 180), since an edge has no sense of travel: from (0,0) to (-1,-1) atan2
// gives -135, which becomes 45, the same as for (1,1).
double direction_deg(double x0, double y0, double x1, double y1) {
  double a = std::atan2(y1 - y0, x1 - x0) * 180.0 / M_PI;
  while (a < 0) a += 180;
  while (a >= 180) a -= 180;
  return a;
}

// Directions wrap at 180, so 178 and 3 differ by 5, not 175. Both inputs must already lie in [0,
// 180).
double angle_gap(double a, double b) {
  const double d = std::fabs(a - b);
  return std::min(d, 180 - d);
}

TEST(FlawRegions, LabelsMatchConnectedComponents) {
  Stage s(160, 120);
  plant_bar(s.mat(), {30, 30}, {40, 6}, 30, 200);
  plant_bar(s.mat(), {100, 40}, {50, 5}, -55, 160);
  plant_bar(s.mat(), {60, 90}, {8, 8}, 0, 250);
  plant_bar(s.mat(), {130, 95}, {30, 3}, 80, 140);
  s.map[5 * s.w + 150] = 128;  // single pixel
  s.map[6 * s.w + 151] = 129;  // diagonal neighbour: 8-connected to it
  s.label();
  cv::Mat cand(s.h, s.w, CV_8UC1, s.cand.data()), cc;
  // OpenCV counts the background as label 0, hence the minus one.
  const int n = cv::connectedComponents(cand, cc, 8, CV_32S) - 1;
  ASSERT_EQ(s.count, n);
  std::map<int, int> to_cv;
  std::vector<int64_t> sums(s.count, 0), pixels(s.count, 0);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const int mine = s.labels[size_t(y) * s.w + x], theirs = cc.at<int>(y, x);
      ASSERT_EQ(mine == 0, theirs == 0);
      if (mine == 0) continue;
      // emplace keeps the first pairing for a label, so a later pixel with another partner fails
      // the next check.
      auto it = to_cv.emplace(mine, theirs).first;
      ASSERT_EQ(it->second, theirs) << "region split across components";
      sums[mine - 1] += s.map[size_t(y) * s.w + x];
      pixels[mine - 1] += 1;
    }
  // The scan meets every OpenCV component, so n labels with one partner each leave no room for two
  // labels sharing a component.
  ASSERT_EQ(int(to_cv.size()), n);
  for (int i = 0; i < s.count; ++i) {
    EXPECT_EQ(s.regions[i].label, uint32_t(i + 1));
    EXPECT_EQ(s.regions[i].pixel_count, pixels[i]);
    EXPECT_EQ(s.regions[i].score_sum, sums[i]);
  }
  // Labels follow the first pixel in scan order: the single pixel at row 5 is first.
  EXPECT_EQ(s.regions[0].x_min, 150);
  EXPECT_EQ(s.regions[0].pixel_count, 2);
}

TEST(FlawRegions, BoxesAgreeWithMinAreaRect) {
  struct Bar {
    cv::Point2f c;
    cv::Size2f s;
    float angle;
  };
  const Bar bars[] = {{{40, 40}, {50, 6}, 30}, {{120, 50}, {60, 5}, -40},
                      {{60, 110}, {45, 7}, 62}, {{140, 120}, {40, 6}, 0}};
  for (const Bar& bar : bars) {
    SCOPED_TRACE(bar.angle);
    Stage s(180, 150);
    plant_bar(s.mat(), bar.c, bar.s, bar.angle, 220);
    s.label(0);
    ASSERT_EQ(s.count, 1);
    s.fit();
    const ZRKCNN_FLAW_BOX& b = s.boxes[0];
    std::vector<cv::Point> pts;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        if (s.cand[size_t(y) * s.w + x]) pts.emplace_back(x, y);
    const cv::RotatedRect ref = cv::minAreaRect(pts);
    // Fixed-point corners round down, so the centre may sit up to 2.5 pixels off.
    EXPECT_NEAR(b.cx, ref.center.x, 2.5);
    EXPECT_NEAR(b.cy, ref.center.y, 2.5);
    // minAreaRect measures between pixel centres, so a row of 10 pixels has length 9; the box
    // counts pixels, hence the plus one.
    const double ref_long = std::max(ref.size.width, ref.size.height) + 1;
    const double ref_short = std::min(ref.size.width, ref.size.height) + 1;
    const double mine_long = std::max(b.width, b.height), mine_short = std::min(b.width, b.height);
    EXPECT_NEAR(mine_long, ref_long, 0.08 * ref_long + 2);
    EXPECT_NEAR(mine_short, ref_short, 3.0);
    cv::Point2f p[4];
    ref.points(p);
    const double d01 = std::hypot(p[1].x - p[0].x, p[1].y - p[0].y);
    const double d12 = std::hypot(p[2].x - p[1].x, p[2].y - p[1].y);
    // The two rectangles may start at different corners, so each direction is taken from its own
    // longer edge.
    const double ref_dir = d01 > d12 ? direction_deg(p[0].x, p[0].y, p[1].x, p[1].y)
                                     : direction_deg(p[1].x, p[1].y, p[2].x, p[2].y);
    const double e01 = std::hypot(b.x1 - b.x0, b.y1 - b.y0), e12 = std::hypot(b.x2 - b.x1, b.y2 - b.y1);
    const double my_dir = e01 > e12 ? direction_deg(b.x0, b.y0, b.x1, b.y1)
                                    : direction_deg(b.x1, b.y1, b.x2, b.y2);
    // Slanted boxes come in steps of 5 degrees from 10 to 80. Angle 0 gets a wider tolerance
    // because slants under 10 degrees have no step of their own.
    if (b.angle != 0) {
      EXPECT_GE(b.angle, 10);
      EXPECT_LE(b.angle, 80);
      EXPECT_EQ(b.angle % 5, 0);
      EXPECT_LE(angle_gap(my_dir, ref_dir), 5.0);
    } else {
      EXPECT_LE(angle_gap(my_dir, ref_dir), 10.0);
    }
    EXPECT_EQ(b.mean_score, 220);
  }
}

TEST(FlawRegions, ThresholdAndSinglePixel) {
  Stage s(8, 8);
  // One below the threshold of 128 that label() passes; 128 itself already makes a candidate.
  std::fill(s.map.begin(), s.map.end(), 127);
  s.label(0);
  EXPECT_EQ(s.count, 0);
  s.map[3 * 8 + 4] = 128;
  s.label(0);
  ASSERT_EQ(s.count, 1);
  s.fit();
  const ZRKCNN_FLAW_BOX& b = s.boxes[0];
  EXPECT_EQ(b.width, 1);
  EXPECT_EQ(b.height, 1);
  EXPECT_EQ(b.angle, 0);
  EXPECT_EQ(b.cx, 4);
  EXPECT_EQ(b.cy, 3);
  EXPECT_EQ(b.mean_score, 128);
}

TEST(FlawRegions, MergeDependsOnMargin) {
  // The blocks cover columns 4 to 6 and 9 to 11, leaving columns 7 and 8 empty: margin 0 keeps
  // them apart, margin 2 joins them.
  for (int margin : {0, 2}) {
    Stage s(20, 10);
    for (int y = 3; y < 6; ++y)
      for (int x = 0; x < 3; ++x) {
        s.map[size_t(y) * s.w + 4 + x] = 200;
        s.map[size_t(y) * s.w + 9 + x] = 150;
      }
    s.label(margin);
    if (margin == 0) {
      EXPECT_EQ(s.count, 2);
      continue;
    }
    ASSERT_EQ(s.count, 1);
    // Merging does not compact the records: the absorbed one stays in slot 0 with this marker, and
    // the survivor sits in slot 1 although count is 1. Code that walks only the first count
    // records would miss it.
    EXPECT_EQ(s.regions[0].label, 0xFFFFFFFFu);
    const ZRKCNN_FLAW_REGION& q = s.regions[1];
    EXPECT_EQ(q.pixel_count, 18);
    EXPECT_EQ(q.score_sum, 9 * 350);
    EXPECT_EQ(q.x_min, 4);
    EXPECT_EQ(q.x_max, 11);
    for (int x = 4; x < 7; ++x) EXPECT_EQ(s.labels[4 * s.w + x], q.label);
    s.fit();
    // (9 * 200 + 9 * 150) / 18 = 175. The box lands in slot 0, so boxes are packed even where the
    // regions are not.
    EXPECT_EQ(s.boxes[0].mean_score, 175);
  }
}

TEST(FlawRegions, SlantedLines) {
  {
    Stage s(24, 24);
    for (int i = 2; i < 20; ++i) s.map[size_t(i) * s.w + i] = 255;
    s.label(0);
    ASSERT_EQ(s.count, 1);
    s.fit();
    EXPECT_EQ(s.boxes[0].angle, 45);
    EXPECT_EQ(s.boxes[0].width, 1);
  }
  {
    Stage s(80, 12);
    // The line moves down one row every 11 pixels, from row 2 to row 8. That slope of about 5
    // degrees is too flat for the smallest slanted angle, so the box must be upright.
    for (int x = 2; x < 72; ++x) s.map[size_t(2 + (x - 2) / 11) * s.w + x] = 255;
    s.label(0);
    ASSERT_EQ(s.count, 1);
    s.fit();
    EXPECT_EQ(s.boxes[0].angle, 0);
    EXPECT_NEAR(s.boxes[0].x0, 2, 1);
    EXPECT_NEAR(s.boxes[0].x1, 71, 1);
    EXPECT_EQ(s.boxes[0].y0, s.boxes[0].y1);
  }
}

TEST(FlawRegions, OuterRowsNeverGiveBoundaryPoints) {
  // A sparse region on the map's first row only: no boundary point, degenerate box.
  Stage s(10, 10);
  std::fill(s.labels.begin(), s.labels.end(), 0);
  s.labels[0] = 1;
  s.labels[9] = 1;
  // Filled by hand in place of label(). The record's 2 pixels and sum of 400 would average 200,
  // yet the degenerate box must report a mean of 0.
  s.regions[0] = ZRKCNN_FLAW_REGION{0, 0, 9, 0, 1, 2, 400};
  s.count = 1;
  s.fit();
  const ZRKCNN_FLAW_BOX& b = s.boxes[0];
  EXPECT_EQ(b.width, 1);
  EXPECT_EQ(b.height, 0);
  EXPECT_EQ(b.mean_score, 0);
  EXPECT_EQ(b.cx, 0);
}

TEST(FlawRegions, RegionCapKeepsFirst1024) {
  Stage s(100, 50);
  // Steps of 2 in both directions leave no pixel with a neighbour, not even a diagonal one, so
  // each is its own region.
  for (int y = 0; y < 50; y += 2)
    for (int x = 0; x < 100; x += 2) {
      s.map[size_t(y) * s.w + x] = 200;  // 1250 isolated pixels
    }
  s.label();
  EXPECT_EQ(s.count, 1024);
  EXPECT_EQ(s.labels[size_t(40) * s.w + 46], 1024);  // 20 rows of 50, then 24th in row 20
  // This pixel would be number 1025; past the cap it reads as background.
  EXPECT_EQ(s.labels[size_t(40) * s.w + 48], 0);
}

TEST(FlawRegions, SortIsStableDescending) {
  ZRKCNN_FLAW_BOX b[3] = {};
  // cx serves only as a tag: the two boxes scoring 200 must keep their order, 1 before 3.
  b[0].mean_score = 200, b[0].cx = 1;
  b[1].mean_score = 150, b[1].cx = 2;
  b[2].mean_score = 200, b[2].cx = 3;
  ZRKCNN_FLAW_SortBoxes(b, 3);
  EXPECT_EQ(b[0].cx, 1);
  EXPECT_EQ(b[1].cx, 3);
  EXPECT_EQ(b[2].cx, 2);
}

TEST(FlawRegions, CoarseScaleAndUpsample) {
  int32_t scale = 0;
  EXPECT_EQ(ZRKCNN_FLAW_CoarseNetScale(2, &scale), 0);
  EXPECT_EQ(scale, 8);
  EXPECT_EQ(ZRKCNN_FLAW_CoarseNetScale(4, &scale), 0);
  EXPECT_EQ(ZRKCNN_FLAW_CoarseNetScale(8, &scale), -26);

  const uint8_t src[6] = {0, 100, 200, 50, 150, 250};
  // The 3x2 input doubled fills 24 bytes; the 16 behind them are a guard that must keep 0xEE.
  std::vector<uint8_t> dst(24 + 16, 0xEE);
  ZRK_SIZE out{};
  int32_t cell = 0, *cellp = &cell;
  ASSERT_EQ(ZRKCNN_FLAW_UpsampleMap(src, ZRK_SIZE{3, 2}, 2, dst.data(), &out, &cellp), 0);
  EXPECT_EQ(cell, 7206);
  EXPECT_EQ(out.width, 6);
  EXPECT_EQ(out.height, 4);
  // Sample k sits at 1 + 2k; the last row is reached only through the mean.
  const uint8_t want[24] = {0,  0,  50, 100, 150, 150, 0,  0,  50, 100, 150, 150,
                            25, 25, 75, 125, 175, 175, 25, 25, 75, 125, 175, 175};
  // Column 4 is the mean of 100 and 200, and column 5 repeats that 150 instead of reaching 200.
  // Likewise row 2 averages 0 and 50 to 25, and row 3 repeats it.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(dst[i], want[i]) << i;
  for (int i = 24; i < 40; ++i) ASSERT_EQ(dst[i], 0xEE);
  EXPECT_EQ(ZRKCNN_FLAW_UpsampleMap(src, ZRK_SIZE{3, 2}, 3, dst.data(), &out, &cellp), -1);
  EXPECT_EQ(ZRKCNN_FLAW_UpsampleMap(src, ZRK_SIZE{0, 2}, 2, dst.data(), &out, &cellp), -1);
  // A single sample fills its whole cell.
  ASSERT_EQ(ZRKCNN_FLAW_UpsampleMap(src + 1, ZRK_SIZE{1, 1}, 4, dst.data(), &out, &cellp), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], 100);
}

}  // namespace
