// The detection algorithm on nets whose heads put a box of planted size on
// every bright net pixel: boxes back in image pixels, suppression, filters.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <opencv2/dnn.hpp>
#include <string>

#include "testkit/cnn_test_image.h"
#include "src/Algorithms/detect/zrk_detect.h"
#include "src/Algorithms/include/tql_algo_status.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

using cnn_test::Algo;
using cnn_test::Image;
using zrk_test::DetectHead;
using zrk_test::HeadNetInput;

CTQL_BaseAlgorithm* detector() { return CreateZRKDetect(TQL_ALGORITHM_DETECT, TQL_DEVICE_CPU); }

struct Call {
  TQL_DETECT_INPUT in{};
  TQL_DETECT_OUTPUT out{};
  int32_t status = -1;
  // The call runs in the constructor, so a test only reads status and out afterwards. Without a
  // region the zeroed record leaves region_flag at 0.
  Call(Algo& a, const Image& img, ZRK_RECT roi, const Image* region = nullptr) {
    in.image = img.rec;
    in.roi = roi;
    if (region) {
      in.region = region->rec;
      in.region_flag = 1;
    }
    status = a.a->Process(2, &in, &out);
  }
  // A failed call yields an empty list, so out.items is read only after a success.
  std::vector<TQL_DETECT_ITEM> items() const {
    return status == 0 ? std::vector<TQL_DETECT_ITEM>(out.items, out.items + out.count)
                       : std::vector<TQL_DETECT_ITEM>();
  }
};

// A bright block centred on net pixel (u, v) of the processing rectangle at
// (left, top), with rx x ry image pixels per net pixel: one net pixel each way
// beyond it, so that the resize leaves its centre at the block's value and
// its neighbours darker (with no resize, the one pixel).
struct Block {
  int32_t u, v;
  uint8_t value;
};

// For block (8, 10) at (10, 20) with 2 x 3 pixels per net pixel, the fill starts at (10 + 7 * 2,
// 20 + 9 * 3) = (24, 47) and is 6 x 9. Its centre (27, 51.5) is the centre of net pixel (8, 10) in
// image pixels.
void plant(Image& img, int32_t left, int32_t top, int32_t rx, int32_t ry, const Block& b,
           uint8_t g = 0, uint8_t bl = 0) {
  const int32_t cx = rx == 1 ? 0 : 1, cy = ry == 1 ? 0 : 1;
  img.Fill(left + (b.u - cx) * rx, top + (b.v - cy) * ry, (2 * cx + 1) * rx, (2 * cy + 1) * ry,
           b.value, g, bl);
}

TEST(ZrkDetect, BoxesComeBackInImagePixelsThroughEveryPreparation) {
  struct Case {
    const char* what;
    int32_t mode;
    ZRK_RECT roi;    // the processing rectangle (or the region's bounding box)
    int32_t rx, ry;  // image pixels per net pixel
    bool region;     // a region image whose non-zero pixels span roi
    int32_t format;
  };
  // Each rectangle and its scale have to agree: 64 / 2 and 96 / 3 both give 32 net pixels. The
  // stretch row is the one with different scales per axis, so it would show x and y scales mixed
  // up.
  const Case cases[] = {
      {"stretch, offset", 1, {10, 20, 64, 96}, 2, 3, false, ZRK_IMG_MONO8},
      {"letterbox", 2, {5, 7, 64, 32}, 2, 2, false, ZRK_IMG_MONO8},
      {"square", 3, {6, 4, 64, 40}, 2, 2, false, ZRK_IMG_RGB_PACKED},
      {"region image", 1, {12, 8, 64, 64}, 2, 2, true, ZRK_IMG_RGB_PLANAR},
      {"same size", 2, {30, 40, 32, 32}, 1, 1, false, ZRK_IMG_MONO8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadNetInput hin;
    hin.resize_mode = c.mode;
    hin.fill = 0;
    DetectHead head;
    // Width and height differ so that swapped sides would fail the size checks below.
    head.box_w = 4;
    head.box_h = 6;
    Algo a(detector(), zrk_test::detect_head_net(hin, head, {"bolt"}), TQL_MODEL_DETECT);
    // The limit is 1 unless set, which would leave only the best of the three boxes.
    ASSERT_EQ(a.Set("MaxObjNum", "10"), 0);
    Image img(120, 130, c.format);
    // The values fall from block to block, so output in score order puts items[k] next to
    // blocks[k] without a search.
    const Block blocks[] = {{8, 10, 255}, {20, 6, 253}, {4, 13, 251}};
    for (const Block& b : blocks) plant(img, c.roi.x, c.roi.y, c.rx, c.ry, b, b.value, b.value);
    Image region(120, 130);
    if (c.region) {
      // A frame whose bounding box is the rectangle, and the blocks' places.
      region.Fill(c.roi.x, c.roi.y, c.roi.width, 1, 1);
      // The first and last rows alone fix the bounding box to the rectangle; the inset fill only
      // has to cover the blocks.
      region.Fill(c.roi.x, c.roi.y + c.roi.height - 1, c.roi.width, 1, 1);
      region.Fill(c.roi.x + 4, c.roi.y + 4, 50, 40, 1);
    }
    // With a region the ROI passed is a useless 1 x 1, so the boxes can come out right only if the
    // rectangle was taken from the region.
    Call r(a, img, c.region ? ZRK_RECT{0, 0, 1, 1} : c.roi, c.region ? &region : nullptr);
    ASSERT_EQ(r.status, 0);
    const std::vector<TQL_DETECT_ITEM> items = r.items();
    ASSERT_EQ(items.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      const Block& b = blocks[k];
      const TQL_DETECT_ITEM& it = items[k];
      EXPECT_NEAR(it.center_x, c.roi.x + (b.u + 0.5) * c.rx, 0.5) << k;
      EXPECT_NEAR(it.center_y, c.roi.y + (b.v + 0.5) * c.ry, 0.5) << k;
      // Sizes scale per axis: the 4 x 6 net box becomes 8 x 18 image pixels in the stretch case
      // and stays 4 x 6 at the same size.
      EXPECT_NEAR(it.width, 4.0 * c.rx, 0.5) << k;
      EXPECT_NEAR(it.height, 6.0 * c.ry, 0.5) << k;
      EXPECT_EQ(it.angle, 0.0f);
      EXPECT_NEAR(it.score, zrk_test::detect_head_score(b.value), 1e-5) << k;
      EXPECT_STREQ(it.class_name, "bolt");
      // Corners of the upright box.
      EXPECT_NEAR(std::min({it.corners[0].x, it.corners[1].x, it.corners[2].x, it.corners[3].x}),
                  it.center_x - it.width / 2, 1e-3);
      // The extremes are taken over all four corners, so no corner order is assumed.
      EXPECT_NEAR(std::max({it.corners[0].y, it.corners[1].y, it.corners[2].y, it.corners[3].y}),
                  it.center_y + it.height / 2, 1e-3);
    }
  }
}

TEST(ZrkDetect, OneChannelNetsReadTheWeightedGrey) {
  HeadNetInput hin;
  hin.width = hin.height = 64;
  DetectHead head;
  Algo a(detector(), zrk_test::detect_head_net(hin, head), TQL_MODEL_DETECT);
  for (int32_t format : {ZRK_IMG_RGB_PLANAR, ZRK_IMG_RGB_PACKED}) {
    Image img(64, 64, format);
    // The sum is 253505, and the added 500 makes it 254005, so the grey is 254. Plain truncation
    // or an unweighted mean of the three channels would give 253.
    img.Fill(20, 30, 1, 1, 250, 255, 255);  // (299 * 250 + 587 * 255 + 114 * 255 + 500) / 1000
    Call r(a, img, ZRK_RECT{0, 0, 64, 64});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.count, 1);
    EXPECT_NEAR(r.out.items[0].score, zrk_test::detect_head_score(254), 1e-5) << format;
  }
}

// Single bright pixels of a 64 x 64 image on a 64 x 64 net: boxes of 6 x 6
// pixels around them, scores from their values.
struct Scene {
  std::vector<Block> blocks;
  std::vector<cv::Rect2d> rects;
  std::vector<float> scores;
};

// Four separate groups of overlapping boxes. The first two boxes are one pixel apart and overlap
// by 30 / 42, about 0.71, so they part only at the 0.8 limit; the last two overlap by 9 / 63,
// about 0.14, and part from 0.3 on. Equal values occur only in different groups, so the order of
// ties cannot change which boxes survive.
Scene cluster() {
  Scene s;
  s.blocks = {{10, 10, 255}, {11, 10, 254}, {12, 11, 253}, {14, 10, 252},
              {10, 13, 251}, {30, 30, 255}, {32, 31, 254}, {31, 34, 253},
              {5, 45, 252},  {7, 46, 251},  {50, 50, 253}, {53, 53, 252}};
  for (const Block& b : s.blocks) {
    const double cx = b.u + 0.5, cy = b.v + 0.5;
    // The rectangle takes its left top corner, so the box of pixel (10, 10) starts at (7.5, 7.5).
    s.rects.emplace_back(cx - 3, cy - 3, 6, 6);
    s.scores.push_back((float)zrk_test::detect_head_score(b.value));
  }
  return s;
}

TEST(ZrkDetect, SuppressionMatchesGreedyNonMaximumSuppression) {
  HeadNetInput hin;
  hin.width = hin.height = 64;
  DetectHead head;
  head.box_w = head.box_h = 6;
  const Scene s = cluster();
  for (const char* overlap : {"0.1", "0.3", "0.5", "0.8"}) {
    SCOPED_TRACE(overlap);
    Algo a(detector(), zrk_test::detect_head_net(hin, head), TQL_MODEL_DETECT);
    // Well above the twelve planted boxes, so that suppression alone decides the count.
    ASSERT_EQ(a.Set("MaxObjNum", "100"), 0);
    ASSERT_EQ(a.Set("MaxOverlap", overlap), 0);
    Image img(64, 64);
    // At one image pixel per net pixel plant writes a single pixel, so neighbouring blocks do not
    // overwrite each other.
    for (const Block& b : s.blocks) plant(img, 0, 0, 1, 1, b);
    Call r(a, img, ZRK_RECT{0, 0, 64, 64});
    ASSERT_EQ(r.status, 0);
    std::vector<int> keep;
    // The reference result is a list of indices into rects and scores, turned into scores below.
    cv::dnn::NMSBoxes(s.rects, s.scores, 0.5f, (float)atof(overlap), keep);
    std::vector<float> expected, got;
    for (int i : keep) expected.push_back(s.scores[(size_t)i]);
    for (const TQL_DETECT_ITEM& it : r.items()) got.push_back(it.score);
    // Only the expected scores are sorted, highest first. The detector's own are compared as they
    // come, which checks its default order as well.
    std::sort(expected.rbegin(), expected.rend());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], expected[k], 1e-6) << k;
  }
}

TEST(ZrkDetect, FiltersOrdersAndTheCountLimit) {
  HeadNetInput hin;
  DetectHead head;
  // Three separate boxes: A left-bottom, B middle-top (best), C right-middle.
  const Block blocks[] = {{4, 24, 253}, {14, 4, 255}, {26, 14, 251}};
  struct Case {
    std::vector<std::pair<const char*, const char*>> params;
    std::vector<int> expected;  // block indices in output order
  };
  // The boxes are 4 net pixels a side, 8 image pixels at 2:1. MaxWidth 7 therefore drops all
  // three, while MinHeight 8 keeps them, as a box equal to the bound passes. Upright boxes have
  // angle 0 and fall below StartAngle 1.
  const Case cases[] = {
      {{}, {1}},                                              // MaxObjNum 1: the best
      {{{"MaxObjNum", "3"}}, {1, 0, 2}},                      // by score
      {{{"MaxObjNum", "3"}, {"OrderType", "1"}}, {0, 1, 2}},  // by x
      {{{"MaxObjNum", "3"}, {"OrderType", "2"}}, {1, 2, 0}},  // by y
      {{{"MaxObjNum", "2"}, {"OrderType", "1"}}, {0, 1}},     // best two, then by x
      {{{"MaxObjNum", "3"}, {"MinScore", "0.9"}}, {1, 0}},    // score threshold
      {{{"MaxObjNum", "3"}, {"WidthEnable", "True"}, {"MaxWidth", "7"}}, {}},
      {{{"MaxObjNum", "3"}, {"HeightEnable", "True"}, {"MinHeight", "8"}}, {1, 0, 2}},
      {{{"MaxObjNum", "3"}, {"AngleEnable", "True"}, {"StartAngle", "1"}}, {}},
  };
  for (const Case& c : cases) {
    // A new detector for each case keeps one case's parameters out of the next.
    Algo a(detector(), zrk_test::detect_head_net(hin, head), TQL_MODEL_DETECT);
    for (const auto& p : c.params) ASSERT_EQ(a.Set(p.first, p.second), 0) << p.first;
    Image img(64, 64);
    for (const Block& b : blocks) plant(img, 0, 0, 2, 2, b);
    Call r(a, img, ZRK_RECT{0, 0, 64, 64});
    ASSERT_EQ(r.status, 0);
    std::vector<int> got;
    for (const TQL_DETECT_ITEM& it : r.items()) {
      for (int k = 0; k < 3; ++k) {
        // The centres lie at x = 9, 29 and 53, so half a pixel of tolerance matches one block at
        // most. A box in an unexpected place adds no index and shows up as a shorter list.
        if (fabsf(it.center_x - (blocks[k].u + 0.5f) * 2) < 0.5f) got.push_back(k);
      }
    }
    EXPECT_EQ(got, c.expected) << (c.params.empty() ? "defaults" : c.params.back().first);
  }
}

TEST(ZrkDetect, CoverageRegionAndClassRules) {
  // Two boxes of 4 x 4 pixels 1 pixel apart: overlap 3/5 by union, 3/4 of
  // the weaker one's area.
  HeadNetInput hin3;
  hin3.channels = 3;
  hin3.width = hin3.height = 64;
  DetectHead two;
  two.classes = 2;
  struct Case {
    std::vector<std::pair<const char*, const char*>> params;
    bool second_class;  // the weaker box is of class 1
    bool region;        // a region image that leaves the weaker box half out
    size_t expected;
  };
  // The union overlap of 0.6 passes a limit of 0.7 but not 0.5, and the coverage of 0.75 passes
  // 0.8 but not 0.7. Boxes of different classes do not suppress each other unless
  // DiffClassNMSEnable is set. A box partly outside the region is dropped only with
  // OutFilterEnable, and a lower OutFilterScore of 0.4 lets it through again.
  const Case cases[] = {
      {{{"MaxOverlap", "0.7"}}, false, false, 2},
      {{{"MaxOverlap", "0.5"}}, false, false, 1},
      {{{"MaxOverlap", "0.7"}, {"MaxCoverage", "0.7"}}, false, false, 1},
      {{{"MaxOverlap", "0.7"}, {"MaxCoverage", "0.8"}}, false, false, 2},
      {{{"MaxOverlap", "0.5"}}, true, false, 2},
      {{{"MaxOverlap", "0.5"}, {"DiffClassNMSEnable", "True"}}, true, false, 1},
      {{{"MaxOverlap", "0.7"}, {"OutFilterEnable", "True"}}, false, true, 1},
      {{{"MaxOverlap", "0.7"}, {"OutFilterEnable", "True"}, {"OutFilterScore", "0.4"}},
       false,
       true,
       2},
      {{{"MaxOverlap", "0.7"}}, false, true, 2},
  };
  for (const Case& c : cases) {
    Algo a(detector(), zrk_test::detect_head_net(hin3, two), TQL_MODEL_DETECT);
    ASSERT_EQ(a.Set("MaxObjNum", "5"), 0);
    for (const auto& p : c.params) ASSERT_EQ(a.Set(p.first, p.second), 0) << p.first;
    Image img(64, 64, ZRK_IMG_RGB_PACKED);
    img.Fill(20, 20, 1, 1, 255, 0, 0);  // class 0, the stronger
    if (c.second_class) {
      // Green drives class 1 as red drives class 0; 253 against 255 keeps this box the weaker one
      // in both branches.
      img.Fill(21, 20, 1, 1, 0, 253, 0);
    } else {
      img.Fill(21, 20, 1, 1, 253, 0, 0);
    }
    Image region(64, 64);
    // The region is passed in every case; uncut it covers the whole image and so filters nothing.
    region.Fill(0, 0, 64, 64, 1);
    if (c.region) region.Fill(23, 0, 41, 64, 0);  // boxes span x 18.5..22.5 and 19.5..23.5
    // Without this pixel the cut would shrink the processing rectangle to 23 x 64, and one image
    // pixel per net pixel could no longer be relied on.
    region.Fill(63, 63, 1, 1, 1);                 // keeps the bounding box whole
    Call r(a, img, ZRK_RECT{0, 0, 64, 64}, &region);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ((size_t)r.out.count, c.expected) << c.params.back().first;
  }
}

TEST(ZrkDetect, RefusesBadImagesAndRegions) {
  HeadNetInput hin;
  DetectHead head;
  // One detector serves all the cases, so the last one also shows that it still works after eight
  // refused calls.
  Algo a(detector(), zrk_test::detect_head_net(hin, head), TQL_MODEL_DETECT);
  Image ok(80, 64), narrow(63, 64), yuv(80, 64), empty(80, 64), other(80, 65), colour(80, 64, 200);
  // Only the format field changes; the size stays acceptable, so the refusal is due to the format.
  yuv.rec.format = ZRK_IMG_YUV420;
  Image full(80, 64, ZRK_IMG_MONO8, 1);
  struct Case {
    const char* what;
    const Image* img;
    ZRK_RECT roi;
    const Image* region;
    int32_t flag;
    int32_t status;
  };
  // The region of another size is off by a single row, 65 against 64. An ROI at x = 80 starts just
  // past the last column of the 80 pixel wide image and is refused, while (-10, -3, 30, 30) still
  // covers 20 x 27 pixels of it and is accepted.
  const Case cases[] = {
      {"narrow image", &narrow, {0, 0, 10, 10}, nullptr, 0, TQL_ALGO_ST_SIZE},
      {"format", &yuv, {0, 0, 10, 10}, nullptr, 0, TQL_ALGO_ST_FORMAT},
      {"flag 2", &ok, {0, 0, 10, 10}, &full, 2, TQL_ALGO_ST_PARAM},
      {"colour region", &ok, {0, 0, 10, 10}, &colour, 1, TQL_ALGO_ST_FORMAT},
      {"region size", &ok, {0, 0, 10, 10}, &other, 1, TQL_ALGO_ST_SIZE},
      {"empty region", &ok, {0, 0, 10, 10}, &empty, 1, TQL_ALGO_ST_PARAM},
      {"ROI outside", &ok, {80, 0, 10, 10}, nullptr, 0, TQL_ALGO_ST_ROI},
      {"ROI of no size", &ok, {5, 5, 0, 10}, nullptr, 0, TQL_ALGO_ST_ROI},
      {"ROI clipped", &ok, {-10, -3, 30, 30}, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    TQL_DETECT_INPUT in{};
    TQL_DETECT_OUTPUT out{};
    in.image = c.img->rec;
    in.roi = c.roi;
    // Rows without a region leave its record zeroed, which is accepted as long as the flag is 0.
    if (c.region) in.region = c.region->rec;
    in.region_flag = c.flag;
    EXPECT_EQ(a.a->Process(2, &in, &out), c.status) << c.what;
  }
}

}  // namespace
