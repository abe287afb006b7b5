// A classifier of the GPU device type in a CPU build: with a device
// allocator installed it still builds and runs in host memory alone.
#include <gtest/gtest.h>

#include "src/Algorithms/classify/zrk_classify.h"
#include "testkit/cnn_test_image.h"
#include "testkit/counting_device.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

using cnn_test::Algo;
using cnn_test::CountingDevice;
using cnn_test::Image;

TEST(ZrkClassifyDevice, CpuBuildTakesNoDeviceMemoryUnderADeviceHandle) {
  cnn_test::InstalledCountingDevice installed;
  zrk_test::HeadNetInput hin;
  hin.width = 16;
  hin.height = 12;
  Algo a(CreateZRKClassify(TQL_ALGORITHM_CLASSIFY, TQL_DEVICE_GPU),
         zrk_test::classify_head_net(hin, {0.5f, 2.0f, -1.0f}), TQL_MODEL_CLASSIFY);
  ASSERT_NE(a.a->DeviceContext(), nullptr);  // the handle has its device side
  Image img(40, 30, ZRK_IMG_MONO8, 90);
  TQL_CLASSIFY_INPUT in{};
  TQL_CLASSIFY_OUTPUT out{};
  in.image = img.rec;
  in.rect = ZRK_RECT{3, 4, 30, 20};
  in.top_k = 2;
  ASSERT_EQ(a.a->Process(1, &in, &out), 0);
  ASSERT_EQ(out.count, 2);
  EXPECT_EQ(out.items[0].class_index, 1);
  EXPECT_EQ(CountingDevice::Allocs(), 0);
}

}  // namespace
