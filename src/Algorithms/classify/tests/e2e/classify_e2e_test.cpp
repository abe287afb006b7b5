// Classification end to end: the dispatcher, the CPU back end it loads and
// the second engine running a net whose scores are softmax(planted logits).
#include <gtest/gtest.h>
#include <math.h>

#include "dispatcher/tql_algorithm.h"
#include "testkit/cnn_test_image.h"
#include "src/Algorithms/include/tql_classify_records.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

TEST(ClassifyEndToEnd, RunsOnTheCpuBackEndAndRefusesParameters) {
  TQL_ALGORITHM_CREATE_PARAM create{};
  create.nDeviceType = TQL_DEVICE_CPU;
  TQL_ALGORITHM_HANDLE h = nullptr;
  ASSERT_EQ(TQL_Algorithm_CreateHandle(&h, TQL_ALGORITHM_CLASSIFY, &create), 0);
  zrk_test::HeadNetInput hin;
  hin.channels = 3;
  const zrk_test::Bytes model =
      zrk_test::classify_head_net(hin, {0.0f, 2.0f, 1.0f}, {"ok", "scratch", "dent"});
  const TQL_ALGORITHM_MODEL_PARAM mp = cnn_test::model_param(model, TQL_MODEL_CLASSIFY);
  ASSERT_EQ(TQL_Algorithm_InitModel(h, &mp), 0);

  cnn_test::Image img(48, 40, ZRK_IMG_RGB_PACKED, 77);
  TQL_CLASSIFY_INPUT in{};
  TQL_CLASSIFY_OUTPUT out{};
  in.image = img.rec;
  in.rect = ZRK_RECT{4, 4, 40, 32};
  in.top_k = 2;
  ASSERT_EQ(TQL_Algorithm_Process(h, 1, &in, &out), 0);
  // Two of the three classes are asked for, so "ok", with the lowest logit, drops out.
  ASSERT_EQ(out.count, 2);
  // The expected softmax written out: 1 + 7.389 + 2.718 = 11.107, so the confidence is (7.389 -
  // 2.718) / 11.107, about 0.4205. The largest exponent is 2, so no shift of the logits is needed
  // here.
  const double e0 = 1.0, e1 = exp(2.0), e2 = exp(1.0), sum = e0 + e1 + e2;
  EXPECT_EQ(out.items[0].class_index, 1);
  EXPECT_STREQ(out.items[0].class_name, "scratch");
  EXPECT_STREQ(out.items[1].class_name, "dent");
  EXPECT_NEAR(out.confidence, (e1 - e2) / sum, 1e-6);

  char value[32] = {};
  EXPECT_EQ(TQL_Algorithm_GetValueByString(h, "TopK", sizeof(value), value),
            TQL_ALGO_E_UNSUPPORTED);
  EXPECT_EQ(TQL_Algorithm_SetValueByString(h, "TopK", "1"), TQL_ALGO_E_UNSUPPORTED);
  // Destruction comes last because the classifier's items point into a vector it owns; the checks
  // on out have to be finished by then.
  EXPECT_EQ(TQL_Algorithm_DestroyHandle(h), 0);
}

// Creation itself has to fail for this device type, with a status of the accelerator base plus 1.
// The handle stays null, so there is nothing to destroy afterwards.
TEST(ClassifyEndToEnd, AcceleratorKindGivesItsMappedStatus) {
  TQL_ALGORITHM_CREATE_PARAM create{};
  create.nDeviceType = TQL_DEVICE_TSX;
  TQL_ALGORITHM_HANDLE h = nullptr;
  EXPECT_EQ(TQL_Algorithm_CreateHandle(&h, TQL_ALGORITHM_CLASSIFY, &create),
            TQL_ALGO_E_ACCEL_BASE + 1);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
