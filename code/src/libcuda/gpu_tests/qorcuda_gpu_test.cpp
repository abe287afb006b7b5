// The cuda back end, linked and run where there may be no device: creating
// a context must then fail with a status and leave nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "libcuda/qdev.h"
#include "libcuda/qdev_context.h"

namespace {

bool has_device() {
  int n = 0;
  const qdev::cudaError_t e = qdev::cudaGetDeviceCount(&n);
  (void)qdev::cudaGetLastError();
  return e == qdev::cudaSuccess && n > 0;
}

TEST(CudaBackEnd, ContextCreationFailsCleanlyWithoutDeviceAndWorksWithOne) {
  mem_tab tab;
  std::memset(&tab, 0, sizeof(tab));
  ASSERT_EQ(QORCUDA_GetMemSize(&tab), 1);
  void* block = std::aligned_alloc(tab.alignment, tab.size);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, tab.size);
  tab.base = block;
  cuda_handle* h = reinterpret_cast<cuda_handle*>(0x1);
  const int32_t s = QORCUDA_Create(&tab, &h);
  if (has_device()) {
    ASSERT_EQ(s, 1);
    ASSERT_EQ(static_cast<void*>(h), block);
    EXPECT_EQ(QORCUDA_Release(h), 1);
  } else {
    EXPECT_EQ(s, (int32_t)0x80000002);
    EXPECT_EQ(h, nullptr);
    // Nothing half-made stays in the block.
    const cuda_handle* c = static_cast<const cuda_handle*>(block);
    EXPECT_EQ(c->cudnn_handle.cudnn_handle, nullptr);
    EXPECT_EQ(c->cublas_handle.cublas_handle, nullptr);
    EXPECT_EQ(c->cudnn_handle.srcTensorDesc, nullptr);
  }
  std::free(block);
}

TEST(CudaBackEnd, DeviceQueryReportsTheRuntimesAnswer) {
  int n = -1;
  const qdev::cudaError_t e = qdev::cudaGetDeviceCount(&n);
  if (e == qdev::cudaSuccess) {
    EXPECT_GE(n, 0);
  } else {
    // Without a device or a driver: the runtime's own code, recorded as the last error.
    EXPECT_TRUE(e == qdev::cudaErrorNoDevice || e == qdev::cudaErrorInsufficientDriver) << e;
    EXPECT_EQ(qdev::cudaGetLastError(), e);
  }
  EXPECT_EQ(QORCUDA_Malloc(0), nullptr);
}

}  // namespace
