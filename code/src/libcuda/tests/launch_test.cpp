// Launches on the host back end: configuration errors as the runtime gives
// them, the per-thread last error, and results independent of the workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "libcuda/qdev.h"
#include "libcuda/qdev_status.h"

namespace {

struct noop_kernel {
  inline QDEV_HD void operator()(const qdev::thread_idx&) const {}
};

// Writes, for every thread of a 3-D grid of 3-D blocks, a value made from
// its coordinates with float arithmetic whose result depends on each bit of
// the inputs, and counts the visits of each output.
struct coords_kernel {
  float* out;
  int* visits;
  inline QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const unsigned bx = t.blockIdx.x + t.gridDim.x * (t.blockIdx.y + t.gridDim.y * t.blockIdx.z);
    const unsigned per_block = t.blockDim.x * t.blockDim.y * t.blockDim.z;
    const unsigned tx = t.threadIdx.x + t.blockDim.x * (t.threadIdx.y + t.blockDim.y * t.threadIdx.z);
    const unsigned i = bx * per_block + tx;
    float v = 0.1f * (float)t.blockIdx.x + 0.7f * (float)t.blockIdx.y;
    v = v * 1.0001f + std::sqrt((float)(t.threadIdx.x + 3 * t.threadIdx.y + 7 * t.threadIdx.z));
    out[i] = v + (float)t.blockIdx.z / 3.0f;
    visits[i] += 1;
  }
};

// A pool of `threads` workers in its own block.
struct pool {
  explicit pool(int32_t threads) {
    int32_t size = 0, align = 0;
    EXPECT_EQ(ZRKTHREAD_GetMemSize(threads, &size, &align), 0);
    block = std::aligned_alloc((size_t)align, ((size_t)size + align - 1) / align * align);
    EXPECT_EQ(ZRKTHREAD_Create(threads, block, size, align, &handle), 0);
  }
  ~pool() {
    ZRKTHREAD_Destroy(handle);
    std::free(block);
  }
  void* block = nullptr;
  ZRKTHREAD_HANDLE handle = nullptr;
};

TEST(Launch, RefusesWhatTheDeviceRefusesWithInvalidConfiguration) {
  struct config {
    qdev::dim3 grid, block;
  };
  const config bad[] = {
      {{0, 1, 1}, {32, 1, 1}},     {{1, 0, 1}, {32, 1, 1}},  {{1, 1, 0}, {32, 1, 1}},
      {{1, 1, 1}, {0, 1, 1}},      {{1, 1, 1}, {1025, 1, 1}}, {{1, 1, 1}, {32, 32, 2}},
      {{1, 1, 1}, {1, 1, 65}},     {{1, 65536, 1}, {1, 1, 1}}, {{1, 1, 65536}, {1, 1, 1}},
      {{0x80000000u, 1, 1}, {1, 1, 1}},
  };
  for (const config& c : bad) {
    const qdev::cudaError_t e = qdev::launch(c.grid, c.block, nullptr, noop_kernel{});
    EXPECT_EQ(e, qdev::cudaErrorInvalidConfiguration)
        << c.grid.x << "x" << c.grid.y << "x" << c.grid.z << " of " << c.block.x << "x" << c.block.y
        << "x" << c.block.z;
    EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaErrorInvalidConfiguration);
  }
  EXPECT_EQ(cnn_error_from_cuda(qdev::cudaErrorInvalidConfiguration), (int32_t)0x86000009);
  // The largest legal block shapes run.
  EXPECT_EQ(qdev::launch(qdev::dim3(1), qdev::dim3(1024), nullptr, noop_kernel{}), qdev::cudaSuccess);
  EXPECT_EQ(qdev::launch(qdev::dim3(1), qdev::dim3(16, 1, 64), nullptr, noop_kernel{}),
            qdev::cudaSuccess);
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaSuccess);
}

TEST(Launch, LastErrorIsClearedWhenReadAndKeptPerThread) {
  EXPECT_EQ(qdev::launch(qdev::dim3(0), qdev::dim3(1), nullptr, noop_kernel{}),
            qdev::cudaErrorInvalidConfiguration);
  qdev::cudaError_t other = qdev::cudaErrorNotReady;
  std::thread t([&other] { other = qdev::cudaGetLastError(); });
  t.join();
  EXPECT_EQ(other, qdev::cudaSuccess);  // another thread's error is not seen
  // A successful launch does not hide an earlier error.
  EXPECT_EQ(qdev::launch(qdev::dim3(1), qdev::dim3(1), nullptr, noop_kernel{}), qdev::cudaSuccess);
  EXPECT_EQ(qdev::cudaPeekAtLastError(), qdev::cudaErrorInvalidConfiguration);
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaErrorInvalidConfiguration);
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaSuccess);
}

TEST(Launch, EveryThreadRunsOnceAndResultsMatchAtEveryWorkerCount) {
  const qdev::dim3 grid(7, 5, 3), block(8, 4, 2);
  const size_t n = 7 * 5 * 3 * 8 * 4 * 2;
  auto run = [&](ZRKTHREAD_HANDLE workers) {
    std::vector<float> out(n, -1.0f);
    std::vector<int> visits(n, 0);
    qdev::workers_scope scope(workers);
    EXPECT_EQ(qdev::launch(grid, block, nullptr, coords_kernel{out.data(), visits.data()}),
              qdev::cudaSuccess);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(visits[i], 1) << i;
    return out;
  };
  pool one(1), four(4), many(13);
  const std::vector<float> ref = run(one.handle);
  for (ZRKTHREAD_HANDLE h : {four.handle, many.handle, (ZRKTHREAD_HANDLE) nullptr}) {
    const std::vector<float> got = run(h);
    EXPECT_EQ(std::memcmp(ref.data(), got.data(), n * sizeof(float)), 0);
  }
  // Spot check of the coordinates: thread (1, 2, 1) of block (6, 4, 2).
  const unsigned bx = 6 + 7 * (4 + 5 * 2), tx = 1 + 8 * (2 + 4 * 1);
  float v = 0.1f * 6 + 0.7f * 4;
  v = v * 1.0001f + std::sqrt((float)(1 + 3 * 2 + 7 * 1));
  EXPECT_EQ(ref[bx * 64 + tx], v + 2 / 3.0f);
}

TEST(Launch, WorkerBindingIsPerThreadAndRestoredByTheScope) {
  pool two(2);
  EXPECT_EQ(qdev::bind_workers(nullptr), nullptr);
  {
    qdev::workers_scope scope(two.handle);
    ZRKTHREAD_HANDLE seen = reinterpret_cast<ZRKTHREAD_HANDLE>(0x1);
    std::thread t([&seen] { seen = qdev::bind_workers(nullptr); });
    t.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(qdev::bind_workers(two.handle), two.handle);
  }
  EXPECT_EQ(qdev::bind_workers(nullptr), nullptr);
}

}  // namespace
