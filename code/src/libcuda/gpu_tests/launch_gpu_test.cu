// A kernel launched through the seam from a file nvcc compiles.
#include <gtest/gtest.h>

#include "libcuda/qdev.h"

namespace {

struct fill_kernel {
  int* out;
  int n;
  inline QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int i = (int)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    if (i < n) out[i] = i;
  }
};

TEST(CudaBackEnd, LaunchReportsTheRuntimesError) {
  int devices = 0;
  const bool device = qdev::cudaGetDeviceCount(&devices) == qdev::cudaSuccess && devices > 0;
  (void)qdev::cudaGetLastError();
  // Zero blocks: an invalid configuration, from the runtime itself when it
  // is usable, else the runtime's reason for being unusable.
  const qdev::cudaError_t e = qdev::launch(qdev::dim3(0), qdev::dim3(32), nullptr, fill_kernel{nullptr, 0});
  EXPECT_NE(e, qdev::cudaSuccess);
  if (device) EXPECT_EQ(e, qdev::cudaErrorInvalidConfiguration);
  (void)qdev::cudaGetLastError();
  if (!device) return;
  int* d = nullptr;
  ASSERT_EQ(qdev::cudaMalloc(reinterpret_cast<void**>(&d), 100 * sizeof(int)), qdev::cudaSuccess);
  ASSERT_EQ(qdev::launch(qdev::dim3(4), qdev::dim3(32), nullptr, fill_kernel{d, 100}), qdev::cudaSuccess);
  int h[100];
  ASSERT_EQ(qdev::cudaMemcpy(h, d, sizeof(h), qdev::cudaMemcpyDeviceToHost), qdev::cudaSuccess);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(h[i], i);
  qdev::cudaFree(d);
}

}  // namespace
