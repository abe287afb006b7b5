// Runtime calls of the host back end: memory, copies and fills in stream
// order, streams, errors and the device query.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "libcuda/qdev.h"
#include "libcuda/qdev_host.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread_internal.h"
#include "testkit/pool.h"

namespace {

TEST(Runtime, MallocOfZeroBytesSucceedsWithoutABlock) {
  // Starts as a non-null value, so the null seen below proves that the zero-byte call stored its
  // result instead of leaving p alone.
  void* p = reinterpret_cast<void*>(0x10);
  EXPECT_EQ(qdev::cudaMalloc(&p, 0), qdev::cudaSuccess);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(qdev::cudaMalloc(nullptr, 16), qdev::cudaErrorInvalidValue);
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaErrorInvalidValue);
  // Rounding this size up to a multiple of 256 would wrap round to 0, so a back end that rounds
  // before it checks could report success here.
  EXPECT_EQ(qdev::cudaMalloc(&p, SIZE_MAX - 8), qdev::cudaErrorMemoryAllocation);
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaErrorMemoryAllocation);
  ASSERT_EQ(qdev::cudaMalloc(&p, 1000), qdev::cudaSuccess);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u);
  std::memset(p, 1, 1000);
  EXPECT_EQ(qdev::cudaFree(p), qdev::cudaSuccess);
  EXPECT_EQ(qdev::cudaFree(nullptr), qdev::cudaSuccess);
}

TEST(Runtime, CopiesAndFillsCheckTheirArguments) {
  char a[8] = {0}, b[8] = {0};
  // In CUDA the kinds run from 0 to 4, so 5 is the first value outside the enumeration.
  EXPECT_EQ(qdev::cudaMemcpy(a, b, 8, static_cast<qdev::cudaMemcpyKind>(5)),
            qdev::cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(qdev::cudaMemcpy(nullptr, b, 8, qdev::cudaMemcpyDeviceToHost), qdev::cudaErrorInvalidValue);
  EXPECT_EQ(qdev::cudaMemcpyAsync(a, nullptr, 8, qdev::cudaMemcpyHostToDevice),
            qdev::cudaErrorInvalidValue);
  EXPECT_EQ(qdev::cudaMemset(nullptr, 0, 8), qdev::cudaErrorInvalidValue);
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaErrorInvalidValue);
  // Nothing to move: success whatever the pointers.
  EXPECT_EQ(qdev::cudaMemcpy(nullptr, nullptr, 0, qdev::cudaMemcpyDefault), qdev::cudaSuccess);
  EXPECT_EQ(qdev::cudaMemsetAsync(nullptr, 0, 0), qdev::cudaSuccess);
}

// Atomic because the pass hook may be called on a thread other than the test's. The hook takes no
// user data, hence the global.
std::atomic<int32_t> g_passes{0};
void count_pass(int32_t) { g_passes.fetch_add(1); }

// Copies apart from their source split over the bound workers from the
// element-wise maps' size (2^16 floats) on; overlapping ones move as memmove
// does. Either way every byte
// lands and none past the end.
TEST(Runtime, LargeCopiesGiveEveryByteOnEveryWorkerCount) {
  // One byte under 2^18 bytes (the 2^16 floats above), exactly that size, and two larger sizes
  // with tails of 13 and 7 bytes that do not split evenly.
  const size_t sizes[] = {(1 << 18) - 1, 1 << 18, (1 << 20) + 13, (3 << 20) + 7};
  // The 4096 spare bytes let the overlap cases below take n + 4096 bytes even at the largest n.
  std::vector<unsigned char> src((3 << 20) + 7 + 4096);
  uint32_t r = 12345;
  // Takes the top byte of a linear congruential step, since its low bits repeat after short
  // periods and a misplaced block could then compare equal.
  for (unsigned char& b : src) b = (unsigned char)((r = r * 1103515245u + 12345u) >> 24);
  const std::vector<int32_t> counts = zrk_test::worker_counts();
  for (size_t w = 0; w < counts.size(); ++w) {
    qdev::workers_scope scope(zrk_test::worker_pools()[w]);
    for (size_t n : sizes) {
      SCOPED_TRACE(::testing::Message() << counts[w] << " workers, " << n << " bytes");
      // 64 guard bytes on either side hold 0xA5; the copy goes to the middle, and the guards are
      // compared afterwards to catch a write outside it.
      std::vector<unsigned char> dst(n + 128, 0xA5);
      g_passes = 0;
      zrkthread_set_caller_runs(false);
      zrkthread_set_pass_hook(count_pass);
      ASSERT_EQ(qdev::cudaMemcpy(dst.data() + 64, src.data(), n, qdev::cudaMemcpyHostToDevice),
                qdev::cudaSuccess);
      zrkthread_set_pass_hook(nullptr);
      zrkthread_set_caller_runs(true);
      // Checks both directions: passes must appear from 2^18 bytes on with several workers, and
      // must be absent otherwise. With four workers 262143 bytes give no pass and 262144 give at
      // least one.
      EXPECT_EQ(g_passes.load() > 0, counts[w] > 1 && n >= (1 << 18));
      EXPECT_EQ(std::memcmp(dst.data() + 64, src.data(), n), 0);
      for (size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(dst[i], 0xA5);
        ASSERT_EQ(dst[64 + n + i], 0xA5);
      }
      // Source and destination 4 KiB apart, both ways.
      for (const long shift : {4096L, -4096L}) {
        std::vector<unsigned char> buf(src.begin(), src.begin() + n + 4096), want = buf;
        // For +4096 the block moves from offset 0 to 4096, for -4096 from 4096 to 0, so both stay
        // inside the n + 4096 bytes. A plain ascending copy would spoil the first case by
        // overwriting source bytes before reading them, a descending one the second.
        unsigned char* from = buf.data() + (shift > 0 ? 0 : 4096);
        std::memmove(want.data() + (from - buf.data()) + shift, want.data() + (from - buf.data()),
                     n);
        ASSERT_EQ(qdev::cudaMemcpy(from + shift, from, n, qdev::cudaMemcpyDeviceToDevice),
                  qdev::cudaSuccess);
        EXPECT_TRUE(buf == want) << "shift " << shift;
      }
    }
  }
}

TEST(Runtime, AsyncWorkOnAStreamRunsInOrder) {
  qdev::cudaStream_t s = nullptr;
  ASSERT_EQ(qdev::cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), qdev::cudaSuccess);
  std::vector<uint8_t> dev(64), host(64, 0);
  for (int i = 0; i < 64; ++i) host[i] = (uint8_t)i;
  // Upload, clear a middle part, move a part over another, download.
  ASSERT_EQ(qdev::cudaMemcpyAsync(dev.data(), host.data(), 64, qdev::cudaMemcpyHostToDevice, s),
            qdev::cudaSuccess);
  // The order shows in the result: the fill covers bytes 8 to 15 and the next copy takes bytes 4
  // to 19 to 32 to 47, so bytes 36 to 43 hold 0xEE only if the fill ran first.
  ASSERT_EQ(qdev::cudaMemsetAsync(dev.data() + 8, 0xEE, 8, s), qdev::cudaSuccess);
  ASSERT_EQ(qdev::cudaMemcpyAsync(dev.data() + 32, dev.data() + 4, 16,
                                  qdev::cudaMemcpyDeviceToDevice, s),
            qdev::cudaSuccess);
  std::vector<uint8_t> back(64, 0);
  ASSERT_EQ(qdev::cudaMemcpyAsync(back.data(), dev.data(), 64, qdev::cudaMemcpyDeviceToHost, s),
            qdev::cudaSuccess);
  // back is not valid before this returns, and the three vectors must outlive the queued work that
  // points into them.
  ASSERT_EQ(qdev::cudaStreamSynchronize(s), qdev::cudaSuccess);
  std::vector<uint8_t> want = host;
  std::memset(want.data() + 8, 0xEE, 8);
  std::memmove(want.data() + 32, want.data() + 4, 16);
  EXPECT_EQ(back, want);
  EXPECT_EQ(qdev::cudaStreamDestroy(s), qdev::cudaSuccess);
}

TEST(Runtime, StreamsRefuseBadFlagsAndTheDefaultStreamCannotBeDestroyed) {
  qdev::cudaStream_t s = nullptr;
  EXPECT_EQ(qdev::cudaStreamCreateWithFlags(&s, 4), qdev::cudaErrorInvalidValue);
  EXPECT_EQ(qdev::cudaStreamCreateWithFlags(nullptr, 0), qdev::cudaErrorInvalidValue);
  EXPECT_EQ(qdev::cudaStreamDestroy(nullptr), qdev::cudaErrorInvalidResourceHandle);
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaErrorInvalidResourceHandle);
  ASSERT_EQ(qdev::cudaStreamCreate(&s), qdev::cudaSuccess);
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(qdev::cudaStreamDestroy(s), qdev::cudaSuccess);
}

TEST(Runtime, OneDeviceOfCapabilitySevenFiveUnlessATestAsksOtherwise) {
  int n = 0, dev = -1, major = 0, minor = 0;
  EXPECT_EQ(qdev::cudaGetDeviceCount(&n), qdev::cudaSuccess);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(qdev::cudaGetDevice(&dev), qdev::cudaSuccess);
  EXPECT_EQ(dev, 0);
  EXPECT_EQ(qdev::cudaSetDevice(1), qdev::cudaErrorInvalidDevice);
  qdev::cudaDeviceProp p;
  ASSERT_EQ(qdev::cudaGetDeviceProperties(&p, 0), qdev::cudaSuccess);
  EXPECT_EQ(p.major * 10 + p.minor, 75);
  EXPECT_EQ(qdev::cudaGetDeviceProperties(&p, 1), qdev::cudaErrorInvalidDevice);

  qdev::host_override_capability(6, 1);
  EXPECT_EQ(qdev::cudaDeviceGetAttribute(&major, qdev::cudaDevAttrComputeCapabilityMajor, 0),
            qdev::cudaSuccess);
  EXPECT_EQ(qdev::cudaDeviceGetAttribute(&minor, qdev::cudaDevAttrComputeCapabilityMinor, 0),
            qdev::cudaSuccess);
  EXPECT_EQ(major * 10 + minor, 61);
  // (0, 0) drops the override and the next query reads 7.5 again. Left in place, 6.1 would carry
  // over into later tests of the same process.
  qdev::host_override_capability(0, 0);
  ASSERT_EQ(qdev::cudaGetDeviceProperties(&p, 0), qdev::cudaSuccess);
  EXPECT_EQ(p.major * 10 + p.minor, 75);
  (void)qdev::cudaGetLastError();
}

// Events: a pair brackets work done in between; an event never recorded, a
// missing handle or a missing result is an error (and the last error).
TEST(Runtime, EventsTimeWorkBetweenRecords) {
  qdev::cudaEvent_t a = nullptr, b = nullptr;
  ASSERT_EQ(qdev::cudaEventCreate(&a), qdev::cudaSuccess);
  ASSERT_EQ(qdev::cudaEventCreate(&b), qdev::cudaSuccess);
  float ms = -1.0f;
  // Both handles are good but neither has been recorded, so the call fails and leaves ms at -1.
  EXPECT_EQ(qdev::cudaEventElapsedTime(&ms, a, b), qdev::cudaErrorNotReady);
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaErrorNotReady);
  EXPECT_EQ(ms, -1.0f);
  ASSERT_EQ(qdev::cudaEventRecord(a), qdev::cudaSuccess);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(qdev::cudaEventRecord(b, nullptr), qdev::cudaSuccess);
  EXPECT_EQ(qdev::cudaEventSynchronize(b), qdev::cudaSuccess);
  ASSERT_EQ(qdev::cudaEventElapsedTime(&ms, a, b), qdev::cudaSuccess);
  // The sleep lasts at least 2 ms; the bound of 1.5 leaves slack for clock granularity. No upper
  // bound is set because a busy machine may sleep much longer.
  EXPECT_GE(ms, 1.5f);
  EXPECT_EQ(qdev::cudaEventElapsedTime(nullptr, a, b), qdev::cudaErrorInvalidValue);
  EXPECT_EQ(qdev::cudaEventRecord(nullptr), qdev::cudaErrorInvalidResourceHandle);
  EXPECT_EQ(qdev::cudaEventCreate(nullptr), qdev::cudaErrorInvalidValue);
  (void)qdev::cudaGetLastError();
  EXPECT_EQ(qdev::cudaEventDestroy(a), qdev::cudaSuccess);
  EXPECT_EQ(qdev::cudaEventDestroy(b), qdev::cudaSuccess);
}

}  // namespace
