// Instance segmentation end to end: the dispatcher, the CPU back end it loads
// and the second engine running a net that marks bright pixels as instances.
#include <gtest/gtest.h>

#include "dispatcher/tql_algorithm.h"
#include "testkit/cnn_test_image.h"
#include "src/Algorithms/include/tql_detect_records.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

// The steps depend on each other in this order: a handle takes a model, the model must be in place
// before parameters are set and a frame is processed. They are therefore fatal assertions, while
// the value checks let the test run on to the destroy call.
TEST(InstanceSegEndToEnd, ItemsAndSegmentMapThroughTheDispatcher) {
  TQL_ALGORITHM_CREATE_PARAM create{};
  create.nDeviceType = TQL_DEVICE_CPU;
  TQL_ALGORITHM_HANDLE h = nullptr;
  ASSERT_EQ(TQL_Algorithm_CreateHandle(&h, TQL_ALGORITHM_INSTANCE_SEG, &create), 0);
  zrk_test::HeadNetInput hin;
  hin.width = hin.height = 64;
  hin.subtype = 0x90001;
  const zrk_test::Bytes model = zrk_test::instance_head_net(hin, 8, 8, {"washer"});
  const TQL_ALGORITHM_MODEL_PARAM mp = cnn_test::model_param(model, TQL_MODEL_INSTANCE_SEG);
  ASSERT_EQ(TQL_Algorithm_InitModel(h, &mp), 0);
  ASSERT_EQ(TQL_Algorithm_SetValueByString(h, "MaxObjNum", "2"), 0);
  // Map labels are single bytes with 0 for background, so 256 instances could not all be told
  // apart.
  EXPECT_NE(TQL_Algorithm_SetValueByString(h, "MaxObjNum", "256"), 0);
  char value[32] = {};
  ASSERT_EQ(TQL_Algorithm_GetValueByString(h, "MaskThresh", sizeof(value), value), 0);
  EXPECT_STREQ(value, "0.5");

  cnn_test::Image img(64, 64), map(64, 64);
  img.Fill(20, 20, 5, 5, 200);
  // The net marks this one brighter pixel. Pixel index 22 has its centre at 22.5, which is the
  // centre expected below.
  img.Fill(22, 22, 1, 1, 255);
  TQL_INSTANCE_SEG_INPUT in{};
  TQL_INSTANCE_SEG_OUTPUT out{};
  in.image = img.rec;
  in.roi = ZRK_RECT{0, 0, 64, 64};
  out.segment_map = &map.rec;
  ASSERT_EQ(TQL_Algorithm_Process(h, 2, &in, &out), 0);
  ASSERT_EQ(out.count, 1);
  EXPECT_NEAR(out.items[0].center_x, 22.5, 0.5);
  EXPECT_STREQ(out.items[0].class_name, "washer");
  // The first item paints label 1. Pixel (10, 10) lies outside the block and must stay background.
  EXPECT_EQ(map.bytes[0][(size_t)22 * map.rec.pitch[0] + 22], 1);
  EXPECT_EQ(map.bytes[0][(size_t)10 * map.rec.pitch[0] + 10], 0);
  EXPECT_EQ(TQL_Algorithm_DestroyHandle(h), 0);
}

}  // namespace
