// The recogniser's memory tables in the GPU build take device blocks for the
// entries of device kind and zero-filled host blocks for the rest; every
// device block goes back once when the tables go.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <set>

#include "src/Algorithms/ocr/ocr_task.h"

namespace {

std::set<void*> g_live;
int32_t g_allocs = 0, g_releases = 0, g_fail_at = -1;

void* fake_alloc(uint64_t bytes) {
  if (g_allocs == g_fail_at) return nullptr;
  ++g_allocs;
  void* p = aligned_alloc(256, (size_t)((bytes + 255) / 256 * 256));
  memset(p, 0x5A, (size_t)bytes);  // device memory is never filled by the host
  g_live.insert(p);
  return p;
}

void fake_release(void* p) {
  ++g_releases;
  EXPECT_EQ(g_live.erase(p), 1u);
  free(p);
}

const TQL_DeviceAllocator kFake = {fake_alloc, fake_release};

void set(OCR_REG_TABLE* t, uint32_t size, uint32_t kind) {
  t->size = size;
  t->alignment = OCR_REG_ALIGN;
  t->kind = kind;
}

TEST(OcrDeviceBlocks, DeviceKindFromTheAllocatorHostKindZeroFilled) {
  g_allocs = g_releases = 0;
  g_fail_at = -1;
  {
    ZrkOcrBlocks blocks(&kFake);
    OCR_REG_TABLE* t = blocks.Tables();
    set(&t[0], 768, OCR_REG_MEM_HOST);
    set(&t[1], 4096, OCR_REG_MEM_HOST);
    set(&t[2], 8192, OCR_REG_MEM_DEVICE);
    ASSERT_TRUE(blocks.Grant());
    EXPECT_EQ(g_allocs, 1);
    EXPECT_EQ(g_live.count(t[2].base), 1u);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ((uintptr_t)t[i].base % OCR_REG_ALIGN, 0u) << i;
    const uint8_t* host = static_cast<const uint8_t*>(t[1].base);
    for (uint32_t k = 0; k < t[1].size; ++k) ASSERT_EQ(host[k], 0) << k;
    EXPECT_EQ(static_cast<const uint8_t*>(t[2].base)[0], 0x5A);
  }
  EXPECT_EQ(g_releases, 1);
  EXPECT_TRUE(g_live.empty());

  // Without an allocator (the CPU build) a device-kind entry is host memory.
  {
    ZrkOcrBlocks blocks;
    set(&blocks.Tables()[2], 1024, OCR_REG_MEM_DEVICE);
    ASSERT_TRUE(blocks.Grant());
    memset(blocks.Tables()[2].base, 1, 1024);
  }
  EXPECT_EQ(g_allocs, 1);

  // A device block that cannot be had fails the grant; what was had goes back.
  g_fail_at = g_allocs + 1;  // the second of the two
  {
    ZrkOcrBlocks blocks(&kFake);
    OCR_REG_TABLE* t = blocks.Tables();
    set(&t[0], 256, OCR_REG_MEM_DEVICE);
    set(&t[1], 256, OCR_REG_MEM_DEVICE);
    EXPECT_FALSE(blocks.Grant());
  }
  EXPECT_EQ(g_releases, 2);
  EXPECT_TRUE(g_live.empty());
}

}  // namespace
