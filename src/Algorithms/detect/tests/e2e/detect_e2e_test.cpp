// Detection end to end: the dispatcher, the CPU back end it loads and the
// second engine running a net that boxes the bright blocks of the image.
#include <gtest/gtest.h>

#include "dispatcher/tql_algorithm.h"
#include "testkit/cnn_test_image.h"
#include "src/Algorithms/include/tql_detect_records.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

TEST(DetectEndToEnd, BoxesAndParametersThroughTheDispatcher) {
  TQL_ALGORITHM_CREATE_PARAM create{};
  create.nDeviceType = TQL_DEVICE_CPU;
  TQL_ALGORITHM_HANDLE h = nullptr;
  ASSERT_EQ(TQL_Algorithm_CreateHandle(&h, TQL_ALGORITHM_DETECT, &create), 0);
  TQL_ALGORITHM_CREATE_PARAM threads = create;
  threads.nThreadNum = 3;
  ASSERT_EQ(TQL_Algorithm_UpdateHandle(h, &threads, 1), 0);
  zrk_test::HeadNetInput hin;
  zrk_test::DetectHead head;
  const zrk_test::Bytes model = zrk_test::detect_head_net(hin, head, {"nut"});
  const TQL_ALGORITHM_MODEL_PARAM mp = cnn_test::model_param(model, TQL_MODEL_DETECT);
  ASSERT_EQ(TQL_Algorithm_InitModel(h, &mp), 0);
  ASSERT_EQ(TQL_Algorithm_SetValueByString(h, "MaxObjNum", "4"), 0);
  ASSERT_EQ(TQL_Algorithm_SetValueByString(h, "OrderType", "1"), 0);

  cnn_test::Image img(96, 80);
  // Blocks three net pixels wide around net pixels (20, 5) and (3, 17); 2:1.
  img.Fill(16 + 2 * 19, 8 + 2 * 4, 6, 6, 253);
  img.Fill(16 + 2 * 2, 8 + 2 * 16, 6, 6, 255);
  TQL_DETECT_INPUT in{};
  TQL_DETECT_OUTPUT out{};
  in.image = img.rec;
  in.roi = ZRK_RECT{16, 8, 64, 64};
  ASSERT_EQ(TQL_Algorithm_Process(h, 2, &in, &out), 0);
  ASSERT_EQ(out.count, 2);
  EXPECT_NEAR(out.items[0].center_x, 16 + 7, 0.5);
  EXPECT_NEAR(out.items[0].center_y, 8 + 35, 0.5);
  EXPECT_NEAR(out.items[1].center_x, 16 + 41, 0.5);
  EXPECT_NEAR(out.items[1].center_y, 8 + 11, 0.5);
  EXPECT_NEAR(out.items[1].width, 8, 0.5);
  EXPECT_STREQ(out.items[1].class_name, "nut");
  EXPECT_EQ(TQL_Algorithm_DestroyHandle(h), 0);
}

}  // namespace
