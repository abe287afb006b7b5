// Blocks by location.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "libcuda/qdev_context.h"

namespace {

TEST(LocationMemory, RefusesNothingSizedBadAlignmentsAndUnknownLocations) {
  struct bad {
    uint64_t size;
    int32_t alignment, location;
  };
  const bad cases[] = {
      {0, 128, ZNA_MEM_LOCATION_HOST},  {16, 0, ZNA_MEM_LOCATION_HOST},
      {16, -8, ZNA_MEM_LOCATION_HOST},  {16, 128, 0},
      {16, 128, 3},                     {0, 128, ZNA_MEM_LOCATION_DEVICE},
      {16, 0, ZNA_MEM_LOCATION_DEVICE}, {16, 512, ZNA_MEM_LOCATION_DEVICE},  // wider than the device gives
      {UINT64_MAX - 4, 128, ZNA_MEM_LOCATION_HOST},
  };
  for (const bad& b : cases)
    EXPECT_EQ(ZNA_MEM_AllocByLocation(b.size, b.alignment, b.location), nullptr)
        << b.size << " " << b.alignment << " " << b.location;
}

TEST(LocationMemory, BlocksAreAlignedWritableAndFreedByTheirLocation) {
  struct good {
    uint64_t size;
    int32_t alignment, location;
  };
  const good cases[] = {
      {1, 1, ZNA_MEM_LOCATION_HOST},     {100, 3, ZNA_MEM_LOCATION_HOST},
      {1000, 128, ZNA_MEM_LOCATION_HOST}, {4096, 4096, ZNA_MEM_LOCATION_HOST},
      {100, 128, ZNA_MEM_LOCATION_DEVICE}, {7, 256, ZNA_MEM_LOCATION_DEVICE},
  };
  for (const good& g : cases) {
    void* p = ZNA_MEM_AllocByLocation(g.size, g.alignment, g.location);
    ASSERT_NE(p, nullptr) << g.size << " " << g.alignment << " " << g.location;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (uintptr_t)g.alignment, 0u);
    std::memset(p, 0x3C, (size_t)g.size);
    ZNA_MEM_FreeByLocation(p, g.location);
  }
  ZNA_MEM_FreeByLocation(nullptr, ZNA_MEM_LOCATION_HOST);
  ZNA_MEM_FreeByLocation(nullptr, ZNA_MEM_LOCATION_DEVICE);
}

}  // namespace
