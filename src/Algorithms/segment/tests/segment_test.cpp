// The segmentation adapter over the flaw module's CPU twin: records reach the
// module unchanged (but for the clipped ROI), checks and codes of its own.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "testkit/cnn_test_image.h"
#include "src/Algorithms/include/tql_algo_status.h"
#include "src/Algorithms/segment/zrk_segment.h"
#include "testkit/flaw_runtime_rig.h"

namespace {

using cnn_test::Algo;
using cnn_test::Image;

// The default is the V2 type used for class runs. Tests of the one-class run pass
// TQL_ALGORITHM_SEGMENT, for which the adapter picks another parameter description and sends no
// minimum score.
CTQL_BaseAlgorithm* segmenter(int32_t type = TQL_ALGORITHM_SEGMENT_V2) {
  return CreateZRKSegment(type, TQL_DEVICE_CPU);
}

// The module reads and writes rows of exactly the image width.
Image tight(int32_t w, int32_t h, int32_t format = ZRK_IMG_MONO8, uint8_t value = 0) {
  return Image(w, h, format, value, 0);
}

// A grey ramp: the map model scores (v, 255 - v) per pixel.
Image ramp_image(int32_t w, int32_t h) {
  // The sum wraps at 256, so dark and bright pixels alternate along a row and both classes win
  // somewhere: at y = 0, x = 10 gives 70, x = 20 gives 140 and x = 40 gives 280 & 255 = 24.
  Image img = tight(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      img.bytes[0][(size_t)y * img.rec.pitch[0] + x] = (uint8_t)((x * 7 + y * 3) & 255);
  return img;
}

// One code-4 run, done by the constructor, with its records kept for later checks. The input
// record points at the caller's image and region, so those must live as long as the record is
// used.
struct ClassRun {
  TQL_SEGMENTV2_INPUT in{};
  TQL_SEGMENTV2_OUTPUT out{};
  Image map;
  int32_t status = -1;
  // The map is made in the initialiser list from the image's size, because the body copies its
  // record into the output before the run.
  ClassRun(Algo& a, const Image& img, ZRK_RECT roi, const Image* region = nullptr, int32_t flag = 0)
      : map(tight(img.rec.width, img.rec.height)) {
    in.image = &img.rec;
    in.roi = roi;
    in.region = region ? &region->rec : nullptr;
    in.region_flag = flag;
    // Entries 0, 1 and 2 become 40, 90 and 140, values that differ from each other and from the 0
    // expected outside the ROI.
    for (int i = 0; i < TQL_SEGMENT_CLASS_TABLE; ++i) in.class_table[i] = (uint8_t)(40 + 50 * i);
    out.class_map = map.rec;
    status = a.a->Process(TQL_SEGMENT_CODE_CLASSES, &in, &out);
  }
  uint8_t at(int32_t x, int32_t y) const { return map.bytes[0][(size_t)y * map.rec.pitch[0] + x]; }
};

TEST(ZrkSegment, ClassRunLabelsTheClippedRoiByTheWinningClass) {
  Algo a(segmenter(), rt_test::map_model(), TQL_MODEL_SEGMENT);
  Image img = ramp_image(90, 70);
  ClassRun r(a, img, ZRK_RECT{-10, 20, 60, 100});  // clipped to 0, 20, 50, 50
  ASSERT_EQ(r.status, 0);
  EXPECT_GT(r.out.class_count, 0);
  int64_t hist = 0;
  for (int32_t v : r.out.histogram) hist += v;
  EXPECT_GT(hist, 0);
  for (int32_t y = 0; y < 70; ++y) {
    for (int32_t x = 0; x < 90; ++x) {
      const uint8_t v = img.bytes[0][(size_t)y * img.rec.pitch[0] + x];
      // The clipped ROI starts at the left edge and ends at the bottom one, so two comparisons
      // describe it.
      const bool inside = x < 50 && y >= 20;
      // The two classes take table entries 1 and 2, that is 90 and 140. At v = 128 the scores are
      // 128 and 127 and the first class wins; at v = 127 they are 127 and 128 and the second does.
      // No pixel can tie, as 255 is odd.
      const uint8_t expected = !inside ? 0 : v >= 255 - v ? 90 : 140;
      ASSERT_EQ(r.at(x, y), expected) << x << "," << y;
    }
  }
  // The class query cuts a map from the scores of that run.
  TQL_SEGMENTV2_CLASS_INPUT q{};
  TQL_SEGMENTV2_CLASS_OUTPUT qo{};
  Image seg = tight(90, 70);
  // The scores come from the record the class run filled, so the query has to follow that run on
  // the same handle, with no model change in between.
  q.score_map = r.out.score_map;
  q.class_count = r.out.class_count;
  q.class_position = 1;
  // Still the unclipped rectangle, since the adapter clips a copy of the record.
  q.roi = r.in.roi;
  q.region_flag = 0;
  qo.map = seg.rec;
  EXPECT_EQ(a.a->Process(TQL_SEGMENT_CODE_CLASS_MAP, &q, &qo), 0);
}

// Each refused row is wrong in one respect, so its status shows which check stopped it; the last
// row has to pass.
TEST(ZrkSegment, RefusesWhatTheRunChecksList) {
  Algo a(segmenter(), rt_test::map_model(), TQL_MODEL_SEGMENT);
  Image ok = ramp_image(64, 64), small = tight(49, 64), region = tight(64, 64, ZRK_IMG_MONO8, 1),
        colour_region = tight(64, 64, ZRK_IMG_RGB_PLANAR), other = tight(64, 50);
  struct Case {
    const char* what;
    const Image* img;
    ZRK_RECT roi;
    const Image* region;
    int32_t flag;
    int32_t status;
  };
  // A side of 49 is one below the minimum. A ROI at x = 64 of a 64-pixel row clips to nothing, as
  // does a width of 0. The last row has an empty ROI too, but flag 1 selects by region and skips
  // the clip.
  const Case cases[] = {
      {"small image", &small, {0, 0, 10, 10}, nullptr, 0, TQL_ALGO_ST_SIZE},
      {"flag 3", &ok, {0, 0, 10, 10}, &region, 3, TQL_ALGO_ST_PARAM},
      {"region format", &ok, {0, 0, 10, 10}, &colour_region, 1, TQL_ALGO_ST_FORMAT},
      {"region size", &ok, {0, 0, 10, 10}, &other, 1, TQL_ALGO_ST_SIZE},
      {"ROI outside", &ok, {64, 0, 10, 10}, nullptr, 0, TQL_ALGO_ST_ROI},
      {"ROI empty", &ok, {3, 3, 0, 10}, nullptr, 0, TQL_ALGO_ST_ROI},
      {"region", &ok, {0, 0, 0, 0}, &region, 1, 0},
  };
  for (const Case& c : cases) {
    ClassRun r(a, *c.img, c.roi, c.region, c.flag);
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  // The one-class run needs a one-class model; unknown codes are refused.
  TQL_SEGMENT_INPUT in{};
  TQL_SEGMENT_OUTPUT out{};
  Image map = tight(64, 64);
  in.image = &ok.rec;
  in.roi = ZRK_RECT{0, 0, 64, 64};
  out.map = map.rec;
  // The adapter's own checks pass here; the status is the module's, handed back unchanged.
  EXPECT_EQ(a.a->Process(TQL_SEGMENT_CODE_ONE_CLASS, &in, &out), 0x10206000);
  EXPECT_EQ(a.a->Process(3, &in, &out), TQL_ALGO_E_UNSUPPORTED);
  // Without a model no run can have made an instance, so the query stops before its zeroed records
  // are used.
  Algo fresh(segmenter(), {}, TQL_MODEL_SEGMENT);
  TQL_SEGMENTV2_CLASS_INPUT q{};
  TQL_SEGMENTV2_CLASS_OUTPUT qo{};
  EXPECT_EQ(fresh.a->Process(TQL_SEGMENT_CODE_CLASS_MAP, &q, &qo), TQL_ALGO_ST_NULL);
}

TEST(ZrkSegment, ModelInformationOfBytesNotHandedOver) {
  // No model is loaded: the query works from the bytes in its input record alone.
  Algo a(segmenter(TQL_ALGORITHM_SEGMENT), {}, TQL_MODEL_SEGMENT);
  const zrk_test::Bytes model = rt_test::map_model();
  TQL_SEGMENT_MODEL_INFO_INPUT in{};
  TQL_SEGMENT_MODEL_INFO_OUTPUT out{};
  in.model = model.data();
  in.model_size = (int64_t)model.size();
  ASSERT_EQ(a.a->Process(TQL_SEGMENT_CODE_MODEL_INFO, &in, &out), 0);
  // What the module itself reads of the bytes.
  zrk_test::Bytes copy = model;
  std::vector<char> text(TQL_SEGMENT_CLASS_TEXT_BYTES, '\0');
  ZRKCNN_FLAW_MODEL_PARAM mp{copy.data(), (int32_t)copy.size()};
  ZRKCNN_FLAW_MODEL_INFO info{-1, text.data(), 0};
  flaw_test::Trace tr;
  ASSERT_EQ(ZRKCNN_FLAW_GetModelInfo(&mp, &info, tr.get()), 0);
  EXPECT_EQ(out.class_count, info.class_count);
  EXPECT_EQ(out.model_kind, info.model_type);
  ASSERT_NE(out.class_names, nullptr);
  EXPECT_STREQ(out.class_names, text.data());
  EXPECT_LT(strlen(out.class_names), (size_t)TQL_SEGMENT_CLASS_TEXT_BYTES);
  // Kept to show that the next query reuses the handle's text buffer, so a pointer from an earlier
  // answer sees the new text.
  const char* first = out.class_names;

  const uint8_t junk[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  in.model = junk;
  in.model_size = sizeof(junk);
  EXPECT_NE(a.a->Process(TQL_SEGMENT_CODE_MODEL_INFO, &in, &out), 0);
  EXPECT_EQ(out.model_kind, -1);
  EXPECT_EQ(out.class_count, 0);
  EXPECT_STREQ(out.class_names, "");  // cleared before the query
  EXPECT_EQ(out.class_names, first);
  in.model = nullptr;
  EXPECT_EQ(a.a->Process(TQL_SEGMENT_CODE_MODEL_INFO, &in, &out), TQL_ALGO_ST_NULL);
}

TEST(ZrkSegment, OneClassRunWritesTheMapInsideTheRoi) {
  Algo a(segmenter(TQL_ALGORITHM_SEGMENT), rt_test::map_model(2), TQL_MODEL_SEGMENT);  // one class
  // The 0x55 fill makes sure that zeros found outside the ROI were written by the run.
  Image img = ramp_image(80, 60), map = tight(80, 60, ZRK_IMG_MONO8, 0x55);
  TQL_SEGMENT_INPUT in{};
  TQL_SEGMENT_OUTPUT out{};
  in.image = &img.rec;
  in.roi = ZRK_RECT{10, 5, 100, 30};  // clipped to 10, 5, 70, 30
  out.map = map.rec;
  ASSERT_EQ(a.a->Process(TQL_SEGMENT_CODE_ONE_CLASS, &in, &out), 0);
  EXPECT_EQ(out.class_count, 1);
  int64_t inside = 0;
  for (int32_t y = 0; y < 60; ++y) {
    for (int32_t x = 0; x < 80; ++x) {
      const uint8_t v = map.bytes[0][(size_t)y * 80 + x];
      // The ROI reaches the right edge, so it is bounded by x = 10, y = 5 and y = 5 + 30 = 35.
      if (x < 10 || y < 5 || y >= 35) {
        ASSERT_EQ(v, 0) << x << "," << y;
      } else {
        inside += v != 0;
      }
    }
  }
  EXPECT_GT(inside, 0);
}

}  // namespace
