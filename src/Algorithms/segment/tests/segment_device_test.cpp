// The segmentation adapter of the GPU device type in a CPU build: with a
// device allocator installed the CPU twin still runs in host memory alone.
#include <gtest/gtest.h>

#include "testkit/cnn_test_image.h"
#include "testkit/counting_device.h"
#include "src/Algorithms/segment/zrk_segment.h"
#include "testkit/flaw_runtime_rig.h"

namespace {

using cnn_test::Algo;
using cnn_test::CountingDevice;
using cnn_test::Image;

TEST(ZrkSegmentDevice, CpuTwinTakesNoDeviceMemoryUnderADeviceHandle) {
  cnn_test::InstalledCountingDevice installed;
  Algo a(CreateZRKSegment(TQL_ALGORITHM_SEGMENT, TQL_DEVICE_GPU), rt_test::map_model(2),
         TQL_MODEL_SEGMENT);
  ASSERT_NE(a.a->DeviceContext(), nullptr);
  Image img(80, 60, ZRK_IMG_MONO8, 200, 0), map(80, 60, ZRK_IMG_MONO8, 0, 0);
  TQL_SEGMENT_INPUT in{};
  TQL_SEGMENT_OUTPUT out{};
  in.image = &img.rec;
  in.roi = ZRK_RECT{0, 0, 80, 60};
  out.map = map.rec;
  ASSERT_EQ(a.a->Process(TQL_SEGMENT_CODE_ONE_CLASS, &in, &out), 0);
  EXPECT_EQ(out.class_count, 1);
  // Twice: the instance made on the first run is reused.
  ASSERT_EQ(a.a->Process(TQL_SEGMENT_CODE_ONE_CLASS, &in, &out), 0);
  EXPECT_EQ(CountingDevice::Allocs(), 0);
}

}  // namespace
