// YoloKeypointProposal through its registry entry: detections routed into
// one top per keypoint category, scaled to pixels until a row is already in
// pixels; capacity, thresholds, empty categories and refusals.
#include <gtest/gtest.h>

#include "libcnn/layers/tests/yolo_layer_util.h"

namespace {

using yolo_test::LayerRun;
using yolo_test::TBlob;

using Rows = std::vector<std::vector<float>>;

// The image is 200 high and 100 wide, so normalised x values grow by 100 and y values by 200: 0.1,
// 0.2, 0.3, 0.4 become 10, 40, 30, 80. Each case compares all three tops, so a row sent to the
// wrong category fails in two places.
TEST(YoloKeypointProposalLayer, RoutesDetectionsByCategory) {
  // Categories: class 3 at 0.9, class 3 at 0.3, class 5 at 0.5; two rows each.
  const std::string text =
      "num_kp_classes:3,max_kp_cat_num:2,kp_obj_index:3,3,5,conf_thresh:0.9,0.3,0.5";
  // A category with no detection still yields one row of zeros, so tops are not empty. In the
  // first case the score 0.5 misses the 0.9 of category 0 and falls to category 1 at 0.3. In the
  // pixel case the last row belongs to another category and still stays unscaled, so that state
  // spans the whole table, not one category.
  struct Case {
    const char* name;
    int cols;
    Rows in;
    Rows want[3];
  } cases[] = {
      {"a class listed twice goes to the first threshold it reaches",
       7,
       {{3, 0.95f, 0.1f, 0.2f, 0.3f, 0.4f, 0}, {3, 0.5f, 0.1f, 0.1f, 0.2f, 0.2f, 1}},
       {{{3, 0.95f, 10, 40, 30, 80, 0}}, {{3, 0.5f, 10, 20, 20, 40, 1}}, {{0, 0, 0, 0, 0, 0, 0}}}},
      {"a score equal to the threshold is taken; a full category drops later rows",
       7,
       {{5, 0.5f, 0, 0, 0.5f, 0.5f, 0},
        {5, 0.6f, 0, 0, 0.1f, 0.1f, 0},
        {5, 0.99f, 0, 0, 0.2f, 0.2f, 0},
        {7, 0.99f, 0, 0, 0.2f, 0.2f, 0}},
       {{{0, 0, 0, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 0, 0, 0}},
        {{5, 0.5f, 0, 0, 50, 100, 0}, {5, 0.6f, 0, 0, 10, 20, 0}}}},
      {"a row in pixels stops the scaling from there on",
       7,
       {{3, 0.5f, 0.1f, 0.1f, 0.2f, 0.2f, 0},
        {3, 0.5f, 5, 5, 9, 9, 0},
        {5, 0.7f, 0.1f, 0.1f, 0.2f, 0.2f, 0}},
       {{{0, 0, 0, 0, 0, 0, 0}},
        {{3, 0.5f, 10, 20, 20, 40, 0}, {3, 0.5f, 5, 5, 9, 9, 0}},
        {{5, 0.7f, 0.1f, 0.1f, 0.2f, 0.2f, 0}}}},
      {"six columns: box first, score last, 1 in the last column",
       6,
       {{5, 0.1f, 0.2f, 0.3f, 0.4f, 0.8f}},
       {{{0, 0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0, 0}}, {{5, 0.8f, 10, 40, 30, 80, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs each case with the table on one side only, host or device; the image size stays on the
    // host. The rows expected are the same for both.
    for (bool device : {false, true}) {
      SCOPED_TRACE(device ? "device table" : "host table");
      std::vector<float> v;
      for (const auto& r : c.in) v.insert(v.end(), r.begin(), r.end());
      auto size = TBlob::floats({1, 2, 1, 1}, {200, 100}, true, false);  // height, width
      auto table = TBlob::floats({(int32_t)c.in.size(), c.cols, 1, 1}, v, !device, device);
      LayerRun r("YoloKeypointProposal", text, {&size->b, &table->b}, 3);
      ASSERT_TRUE(r.ok()) << r.model_status << " " << r.create_status;
      ASSERT_EQ(r.run(), 1);
      // The input is left as it came: a table given on the device must not gain a host pointer
      // from the run.
      EXPECT_EQ(table->b.host_data, device ? nullptr : (void*)table->f.data());
      for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r.out(k).shape[1], 7);
        // The top is read twice, through its host pointer and then its device pointer, as both
        // copies must hold the rows.
        yolo_test::expect_rows(yolo_test::rows_of(r.out(k), 7), c.want[k], 1e-6f);
        yolo_test::expect_rows(yolo_test::rows_of(r.out(k), 7, true), c.want[k], 1e-6f);
      }
    }
  }
}

TEST(YoloKeypointProposalLayer, Refusals) {
  auto size = TBlob::floats({1, 2, 1, 1}, {200, 100}, true, false);
  auto table = TBlob::floats({1, 7, 1, 1}, std::vector<float>(7, 0.0f), true, false);
  auto wide = TBlob::floats({1, 8, 1, 1}, std::vector<float>(8, 0.0f), true, false);
  struct Case {
    const char* name;
    std::string text;
    int tops;
    int32_t model_status;
  } cases[] = {
      {"more categories than tops",
       "num_kp_classes:3,max_kp_cat_num:2,kp_obj_index:1,2,3,"
       "conf_thresh:0,0,0",
       2, (int32_t)0x80000031},
      {"nine categories", "num_kp_classes:9,max_kp_cat_num:2", 8, (int32_t)0x80000031},
      {"no room in a category", "num_kp_classes:1,max_kp_cat_num:0,kp_obj_index:1,conf_thresh:0", 1,
       (int32_t)0x80000031},
      {"class list short of a comma",
       "num_kp_classes:2,max_kp_cat_num:2,conf_thresh:0,0,"
       "kp_obj_index:1",
       2, (int32_t)0x80000002},
      {"no thresholds", "num_kp_classes:1,max_kp_cat_num:2,kp_obj_index:1", 1, (int32_t)0x80000002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the model status matters here; the instance is not created once the model is refused.
    EXPECT_EQ(LayerRun("YoloKeypointProposal", c.text, {&size->b, &table->b}, c.tops).model_status,
              c.model_status);
  }
  // Rows of a width the router cannot read are refused with the instance.
  auto five = TBlob::floats({1, 5, 1, 1}, std::vector<float>(5, 0.0f), true, false);
  // The text is valid, so the model passes; the width is known only from the blob, and 8 or 5
  // columns are refused at creation, where 6 and 7 are accepted above.
  for (const auto* rows : {&wide, &five}) {
    SCOPED_TRACE((*rows)->b.shape[1]);
    LayerRun r("YoloKeypointProposal",
               "num_kp_classes:1,max_kp_cat_num:2,kp_obj_index:1,"
               "conf_thresh:0",
               {&size->b, &(*rows)->b}, 1);
    EXPECT_EQ(r.model_status, 1);
    EXPECT_EQ(r.create_status, (int32_t)0x86004E21);
  }
}

}  // namespace
