/*
 * Checks the allocator that hands out memory by moving a cursor, and the blob and request helpers
 * around it. An allocator is only a record of base, end and cursor over memory that someone else
 * owns, so each test keeps its block alive while the record is used. Blobs draw from one allocator
 * for the host and one for the device, and ordinary host memory plays both parts here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "libcnn/net/cnn_base.h"

namespace {

// The record keeps raw addresses into the vector, so the block must not be resized afterwards.
// With skip the cursor starts inside the block.
cnn_allocator over(std::vector<unsigned char>& block, size_t skip = 0) {
  const uint64_t base = (uint64_t)(uintptr_t)block.data();
  return cnn_allocator{base, base + block.size(), base + skip};
}

TEST(BaseAlloc, AlignsCarvesAndZeroFills) {
  // The array is aligned to 128 itself, because rounding works on the absolute address and the
  // expected offsets hold only from an aligned base.
  alignas(128) static unsigned char raw[1024];
  std::memset(raw, 0xAB, sizeof raw);
  const uint64_t base = (uint64_t)(uintptr_t)raw;
  cnn_allocator a{base, base + sizeof raw, base + 3};
  // The cursor at offset 3 rounds up to 128, and 100 bytes more bring it to 228.
  void* p = CNN_alloc_buffer(&a, 100, 128, 1);
  ASSERT_EQ(p, raw + 128);
  EXPECT_EQ(a.cursor, base + 228);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(raw[128 + i], 0) << i;
  EXPECT_EQ(raw[228], 0xAB);  // nothing beyond the block is touched
  void* q = CNN_alloc_buffer(&a, 4, 1, 0);
  EXPECT_EQ(q, raw + 228);
  EXPECT_EQ(raw[228], 0xAB);  // no fill unless asked
}

TEST(BaseAlloc, InitBufferLaysTheRecordThatCarvingFollows) {
  alignas(128) static unsigned char raw[512];
  const uint64_t base = (uint64_t)(uintptr_t)raw;
  // Odd starting values show that all three fields are overwritten.
  cnn_allocator a{1, 2, 3};
  CNN_init_buffer(&a, raw, raw + 384, raw + 5);
  EXPECT_EQ(a.base, base);
  EXPECT_EQ(a.end, base + 384);
  EXPECT_EQ(a.cursor, base + 5);
  // Carving starts at the cursor, aligned up, and stops at the end given.
  EXPECT_EQ(CNN_alloc_buffer(&a, 128, 128, 0), raw + 128);
  // This block ends exactly at offset 384, the end given, so not even one more byte fits.
  EXPECT_EQ(CNN_alloc_buffer(&a, 128, 128, 0), raw + 256);
  EXPECT_EQ(CNN_alloc_buffer(&a, 1, 1, 0), nullptr);
  // Laying it again starts over.
  CNN_init_buffer(&a, raw, raw + sizeof raw, raw);
  EXPECT_EQ(CNN_alloc_buffer(&a, 512, 128, 0), raw);
  CNN_init_buffer(nullptr, raw, raw + 1, raw);  // ignored, no fault
}

TEST(BaseAlloc, ExhaustionLeavesTheAllocatorUnchanged) {
  std::vector<unsigned char> block(512);
  cnn_allocator a = over(block, 10);
  const cnn_allocator before = a;
  // From offset 10 there are 512 - 10 = 502 bytes left, so 503 misses by one.
  EXPECT_EQ(CNN_alloc_buffer(&a, 503, 1, 1), nullptr);
  // Added to the cursor this size would wrap past zero and look small, yet it must be refused.
  EXPECT_EQ(CNN_alloc_buffer(&a, UINT64_MAX, 1, 0), nullptr);
  EXPECT_EQ(CNN_alloc_buffer(&a, 1, 0x80000000u, 0), nullptr);  // alignment beyond the end
  EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0);
  EXPECT_NE(CNN_alloc_buffer(&a, 502, 1, 0), nullptr);  // exactly what remains
  EXPECT_EQ(a.cursor, a.end);
  EXPECT_EQ(CNN_alloc_buffer(nullptr, 1, 1, 0), nullptr);
}

cnn_blob float_blob(int n, int c, int h, int w) {
  cnn_blob b{};
  b.ndims = 4;
  b.shape[0] = n;
  b.shape[1] = c;
  b.shape[2] = h;
  b.shape[3] = w;
  b.type = CNN_DT_FLT32;
  return b;
}

TEST(BaseAlloc, BlobBufferRoundsTo128AndReportsWhichSideFailed) {
  std::vector<unsigned char> host(1024), dev(256);
  // Vector memory need not start on a 128 boundary. 256 device bytes still hold one 128-byte block
  // after up to 127 bytes of padding.
  cnn_allocator h = over(host), d = over(dev);
  cnn_blob b = float_blob(1, 1, 3, 3);  // 36 bytes -> 128
  // Set to a non-null address beforehand, so that the check below proves the call clears it.
  b.gpu_half_data = &b;
  EXPECT_EQ(cnn_alloc_blob_buffer(&b, &h, &d, 128, 128), 1);
  EXPECT_NE(b.host_data, nullptr);
  EXPECT_NE(b.gpu_data, nullptr);
  EXPECT_EQ(b.gpu_half_data, nullptr);
  EXPECT_EQ(h.cursor - (uint64_t)(uintptr_t)b.host_data, 128u);

  cnn_blob only_host = float_blob(1, 1, 3, 3);
  // A null allocator means that side is not wanted: its pointer stays null and the call still
  // succeeds.
  EXPECT_EQ(cnn_alloc_blob_data(&only_host, &h, nullptr, 128, 128), 1);
  EXPECT_EQ(only_host.gpu_data, nullptr);

  cnn_blob big = float_blob(1, 1, 9, 9);  // 324 bytes -> 384: too much for the device block
  testing::internal::CaptureStdout();
  EXPECT_EQ(cnn_alloc_blob_buffer_optional(&big, nullptr, &d, 128, 128), (int32_t)0x80000001);
  fflush(stdout);
  EXPECT_NE(
      testing::internal::GetCapturedStdout().find("CNN_alloc_buffer for gpu blob data failed"),
      std::string::npos);
  EXPECT_EQ(big.gpu_data, nullptr);

  cnn_blob bad = float_blob(1, -1, 3, 3);  // a shape that cannot be sized never fits
  testing::internal::CaptureStdout();
  EXPECT_EQ(cnn_alloc_blob_buffer(&bad, &h, nullptr, 128, 128), (int32_t)0x80000001);
  fflush(stdout);
  EXPECT_NE(
      testing::internal::GetCapturedStdout().find("CNN_alloc_buffer for cpu blob data failed"),
      std::string::npos);
}

TEST(BaseAlloc, SetMemTab) {
  mem_tab t;
  // The fill pattern makes a field that was wrongly written or left alone stand out. The base must
  // survive, since the net grants it later.
  std::memset(&t, 0x5A, sizeof t);
  void* const base = t.base;
  // 2^33 does not fit in 32 bits and would be cut to 0 by a narrower size.
  CNN_BASE_set_mem_tab(&t, 1ull << 33, 128, 1, 1);
  EXPECT_EQ(t.size, 1ull << 33);
  EXPECT_EQ(t.alignment, 128u);
  EXPECT_EQ(t.kind, 1u);
  EXPECT_EQ(t.location, 1u);
  EXPECT_EQ(t.base, base);
  CNN_BASE_set_mem_tab(nullptr, 1, 1, 1, 1);
}

}  // namespace
