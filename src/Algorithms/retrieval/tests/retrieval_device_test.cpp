// The CPU build of the second engine asks for no device memory and no
// context: even with a device side at hand its blocks stay host memory.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "src/Algorithms/retrieval/retrieval_net.h"
#include "testkit/retrieval_net.h"

namespace {

int32_t g_device_allocs = 0;

void* counting_alloc(uint64_t bytes) {
  ++g_device_allocs;
  return aligned_alloc(256, (size_t)((bytes + 255) / 256 * 256));
}
void plain_free(void* p) { free(p); }
const TQL_DeviceAllocator kCounting = {counting_alloc, plain_free};

TEST(RetrievalDevice, CpuBuildTakesNeitherDeviceMemoryNorContext) {
  CTQL_DeviceContext holder(&kCounting);
  ZrkEngineDevice d;
  d.status = 7;
  ASSERT_EQ(zrk_engine_device(&holder, true, &d), 0);
  EXPECT_EQ(d.memory, nullptr);
  EXPECT_EQ(d.context, nullptr);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(zrk_engine_device(nullptr, true, &d), 0);
  EXPECT_EQ(zrk_engine_device(&holder, true, nullptr), TQL_ALGO_E_ARG);

  // Handed a device allocator anyway, the model's tables are all host space.
  const zrk_test::Bytes bytes = zrk_test::retrieval_net_model();
  std::unique_ptr<ZrkRetrievalModel> m;
  ASSERT_EQ(ZrkRetrievalModel::Load(std::vector<uint8_t>(bytes.begin(), bytes.end()), &m,
                                    &kCounting),
            0);
  ASSERT_NE(m->Engine(), nullptr);
  EXPECT_EQ(g_device_allocs, 0);
}

}  // namespace
