// The model size query refuses what creation refuses, with the same status:
// records that a size query once passed and creation then refused.
#include <gtest/gtest.h>

#include "testkit/layer_rig.h"

namespace {

struct Case {
  const char* what;
  zrk_test::LayerSlots slots;
  int32_t bottoms, tops;
  const char* hyper;
  int32_t status;
};

TEST(LayerShell, SizingRefusesWhatCreationRefuses) {
  const Case cases[] = {
      {"ReLU slope that cannot be read", ZRK_LAYER_SLOTS(relu), 1, 1, "negative_slope: x",
       ZRKCNN_ERR_GRAPH},
      {"ReLU slope read", ZRK_LAYER_SLOTS(relu), 1, 1, "negative_slope: 0.5", 0},
      {"SeglinkDetectionOutput on three bottoms", ZRK_LAYER_SLOTS(seglink_output), 3, 1,
       "conf_thresh: 0.5", ZRKCNN_ERR_VALUE},
      {"SeglinkDetectionOutput text that cannot be read", ZRK_LAYER_SLOTS(seglink_output), 4, 1,
       "layers_num: 2 layers_size: a", ZRKCNN_ERR_GRAPH},
      {"Crop on one bottom", ZRK_LAYER_SLOTS(crop), 1, 1, "axis: 1", ZRKCNN_ERR_GRAPH},
      {"Concat axis that cannot be read", ZRK_LAYER_SLOTS(concat), 2, 1, "axis: x",
       ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    zrk_test::LayerRig rig(c.slots, c.bottoms, c.tops);
    EXPECT_EQ(rig.build_model(c.hyper), c.status) << c.what;
    EXPECT_EQ(rig.model_need_status, c.status) << c.what;
  }
}

}  // namespace
