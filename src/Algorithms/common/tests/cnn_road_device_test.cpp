// The road's engine device: the CPU build keeps every table in host memory
// even when handed a device allocator, and a device that could not get its
// context fails the net calls with its own status.
#include <gtest/gtest.h>

#include "src/Algorithms/common/cnn_road.h"
#include "testkit/cnn_test_image.h"
#include "testkit/counting_device.h"
#include "src/Algorithms/include/tql_algo_status.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

using cnn_test::CountingDevice;
using cnn_test::Image;

std::unique_ptr<ZrkCnnModel> classify_model(const TQL_DeviceAllocator* memory) {
  zrk_test::HeadNetInput hin;
  hin.width = 16;
  hin.height = 12;
  const zrk_test::Bytes bytes = zrk_test::classify_head_net(hin, {0.5f, 2.0f, -1.0f});
  std::unique_ptr<ZrkCnnModel> m;
  EXPECT_EQ(ZrkCnnModel::Load(std::vector<uint8_t>(bytes.begin(), bytes.end()), &m, memory), 0);
  return m;
}

TEST(ZrkCnnRoadDevice, CpuBuildKeepsModelAndNetTablesInHostMemory) {
  CountingDevice::Allocs() = 0;
  CTQL_DeviceContext holder(CountingDevice::Get());
  ZrkEngineDevice d;
  ASSERT_EQ(zrk_engine_device(&holder, true, &d), 0);
  EXPECT_EQ(d.memory, nullptr);
  EXPECT_EQ(d.context, nullptr);

  // Handed the allocator anyway, neither the model nor the net takes from it.
  std::unique_ptr<ZrkCnnModel> m = classify_model(CountingDevice::Get());
  ASSERT_TRUE(m && m->Engine());
  ZrkCnnNet net;
  Image img(30, 20, ZRK_IMG_MONO8, 80);
  ZRKCNN_PROC_OUT po;
  ASSERT_EQ(net.Run(m.get(), 1, nullptr, d, {ZRKCNN_OUTPUT_REQ{-1, 0}}, img.rec,
                    ZRK_RECT{2, 3, 20, 15}, &po),
            0);
  EXPECT_EQ((int64_t)po.outputs[0].c * po.outputs[0].h * po.outputs[0].w, 3);
  EXPECT_EQ(CountingDevice::Allocs(), 0);
}

TEST(ZrkCnnRoadDevice, ADeviceWithoutContextFailsTheNetCallsWithItsStatus) {
  std::unique_ptr<ZrkCnnModel> m = classify_model(nullptr);
  ASSERT_TRUE(m);
  ZrkCnnNet net;
  Image img(30, 20, ZRK_IMG_MONO8, 80);
  const std::vector<ZRKCNN_OUTPUT_REQ> outs = {ZRKCNN_OUTPUT_REQ{-1, 0}};
  const ZrkEngineDevice good;
  ZRKCNN_PROC_OUT po;
  // A net made on a sound device is not reused for one without a context.
  ASSERT_EQ(net.Run(m.get(), 1, nullptr, good, outs, img.rec, ZRK_RECT{0, 0, 30, 20}, &po), 0);
  for (const int32_t status : {(int32_t)TQL_ALGO_E_NO_DEVICE, (int32_t)0x86000002}) {
    ZrkEngineDevice bad;
    bad.status = status;
    EXPECT_EQ(net.Run(m.get(), 1, nullptr, bad, outs, img.rec, ZRK_RECT{0, 0, 30, 20}, &po),
              status);
    int32_t record[4] = {};
    EXPECT_EQ(net.SetConfig(m.get(), 1, nullptr, bad, outs, ZRKCNN_CFG_DET_THRESH, record,
                            sizeof(record)),
              status);
  }
  // The model is still sound for a device with its context.
  EXPECT_EQ(net.Run(m.get(), 1, nullptr, good, outs, img.rec, ZRK_RECT{0, 0, 30, 20}, &po), 0);
}

}  // namespace
