// Random heads through every YOLO-family output whose rows are bounded by its
// top: everything passes a zero threshold and tiny boxes survive the
// suppression, so the rows fill the tops (guard pages behind every block).
#include <gtest/gtest.h>

#include <random>

#include "libcnn/layers/tests/yolo_layer_util.h"

namespace {

using yolo_test::LayerRun;
using yolo_test::TBlob;

TEST(YoloFamilyLayers, RandomHeadsStayInTheirTops) {
  // All five grid sizes differ, except that N equals A.
  const int N = 2, H = 5, W = 7, A = 2, C = 3;
  // max_rows is one row per anchor and cell, 2 * 2 * 5 * 7 = 140. YoloProposal is allowed one per
  // class as well, 420.
  struct Case {
    const char* type;
    std::string text;
    std::vector<int> channels;  // one map per entry
    int max_rows;
  } cases[] = {
      {"YoloParkOutput",
       "nms_thresh:0.99,conf_thresh:0.0,num_classes:3,num_anchors:2,absolute:0,"
       "anchors:0.01,0.01,0,0.01,0.02,45",
       {A * (C + 9)},
       N * A * H * W},
      {"YoloPolyOutput",
       "nms_thresh:0.99,conf_thresh:0.0,num_classes:3,num_anchors:2,absolute:0,"
       "poly_predict_mode:0,nms_mid_filter:0,anchors:0.01,0.01,0,0.01,0.02,45",
       {A * (C + 9)},
       N * A * H * W},
      {"YoloProposal",
       "num_anchors:2,num_classes:3,dw:16,conf_thresh:0.0,cls_acti_type:SIGMOID,anchors:1,1,2,2",
       {4 * A, A, A * C},
       N * A * H * W * C},
      {"YoloOutputLand",
       "nms_thresh:0.99,conf_thresh:0.0,num_classes:3,num_anchors:2,anchors:0.01,0.01,0.02,0.01,"
       "coords:4,absolute:0,classfix:0,refine:1,num_lands:1,lands:3,3",
       {A * (C + 5 + 2)},
       N * A * H * W},
      {"YoloOutputMultitask",
       "nms_thresh:0.99,conf_thresh:0.0,num_classes:3,num_anchors:2,absolute:0,"
       "anchors:0.001,0.001,0.002,0.001",
       {A * (C + 5), 3 * A},
       N * A * H * W},
  };
  // The seed is fixed, so a failure can be repeated. One generator feeds the cases in turn, so
  // adding or reordering cases changes the heads of those after it.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // 80 by 112 is the 5 by 7 grid at 16 pixels a cell, matching dw:16 in the YoloProposal text.
    auto info = TBlob::im_info(80, 112, 1.0f);
    std::vector<std::unique_ptr<TBlob>> maps;
    std::vector<cnn_blob*> in = {&info->b};
    for (int ch : c.channels) {
      std::vector<float> v((size_t)N * ch * H * W);
      for (float& x : v) x = u(rng);
      maps.push_back(TBlob::floats({N, ch, H, W}, v));
      // The blob lives behind a unique_ptr, so this pointer stays valid when maps grows. The order
      // is im_info first, then the maps as listed.
      in.push_back(&maps.back()->b);
    }
    LayerRun r(c.type, c.text, in);
    ASSERT_TRUE(r.ok()) << r.model_status << " " << r.create_status;
    ASSERT_EQ(r.run(), 1);
    // The lower bound keeps an empty result from passing the upper one unnoticed.
    EXPECT_GT(r.out().shape[0], 0);
    EXPECT_LE(r.out().shape[0], c.max_rows);
  }
}

}  // namespace
