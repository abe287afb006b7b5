// Tensors and bump pools, and the checks of the input normalisation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testkit/guard_buffer.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace {

// Checks tensor size arithmetic, element addressing, bump-pool carving and mean normalisation
// against values worked out by hand. The records built here start zeroed, with null data pointers,
// until a test attaches a vector or zrkcnn_blob_alloc carves storage. The pool checks depend on
// their order, since a successful carve moves the cursor that later expectations measure from.
ZRKCNN_BLOB blob(int32_t n, int32_t c, int32_t h, int32_t w, int32_t type = ZRKCNN_DT_F32) {
  ZRKCNN_BLOB b{};
  b.ndim = 4;
  b.n = n;
  b.c = c;
  b.h = h;
  b.w = w;
  b.data_type = type;
  return b;
}

TEST(CoreBlob, CountsBytesAndAxisRanges) {
  const ZRKCNN_BLOB b = blob(2, 3, 4, 5);
  EXPECT_EQ(zrkcnn_blob_count(&b), 120);
  EXPECT_EQ(zrkcnn_blob_bytes(&b), 480u);
  const ZRKCNN_BLOB h = blob(2, 3, 4, 5, ZRKCNN_DT_F16);
  EXPECT_EQ(zrkcnn_blob_bytes(&h), 240u);
  const ZRKCNN_BLOB odd = blob(2, 3, 4, 5, 7);
  EXPECT_EQ(zrkcnn_blob_bytes(&odd), 0u);
  // The product is 2^33 elements, too many for a signed 32-bit count, while the 2^35 bytes must
  // still come out exact. The byte size therefore cannot be computed from the count.
  const ZRKCNN_BLOB huge = blob(65536, 65536, 2, 1);
  EXPECT_EQ(zrkcnn_blob_count(&huge), 0);  // does not fit i32: no wrap
  EXPECT_EQ(zrkcnn_blob_bytes(&huge), 65536ull * 65536 * 2 * 4);
  struct Case {
    int32_t first, end;
    int64_t product;
  };
  // The end axis is exclusive and negative axes count from ndim: {-2, 4} covers h and w, 4 * 5 =
  // 20, and {0, -1} stops before w, 2 * 3 * 4 = 24. An end of 9 is clipped to 4, an empty range
  // gives 1, and a reversed range or a start still below zero gives 0.
  const Case cases[] = {{0, 4, 120}, {1, 3, 12}, {2, 2, 1}, {-2, 4, 20}, {0, -1, 24},
                        {0, 9, 120}, {-5, 4, 0}, {3, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(zrkcnn_blob_count_range(&b, c.first, c.end), c.product) << c.first << ".." << c.end;
  }
  ZRKCNN_BLOB two = b;
  two.ndim = 2;
  EXPECT_EQ(zrkcnn_blob_count_range(&two, 0, 4), 6);
  EXPECT_EQ(zrkcnn_blob_count_range(&two, -1, 2), 3);
  EXPECT_EQ(zrkcnn_default_data_type(), 1);
  EXPECT_EQ(zrkcnn_element_size(0), 1);
}

TEST(CoreBlob, AddressOfAnElement) {
  std::vector<float> data(120);
  ZRKCNN_BLOB b = blob(2, 3, 4, 5);
  b.host = data.data();
  // Row-major offset: ((1 * 3 + 2) * 4 + 3) * 5 + 4 = 119, the last element.
  EXPECT_EQ(zrkcnn_blob_at(&b, 1, 2, 3, 4), &data[119]);
  EXPECT_EQ(zrkcnn_blob_at(&b, 0, 1, 0, 2), &data[22]);
}

TEST(CorePool, AlignsBoundsAndZeroFills) {
  zrk_test::GuardBuffer g(1024, 128);
  memset(g.data(), 0xFF, 1024);
  ZRKCNN_POOL p;
  // The cursor starts one byte in, so a 128-byte alignment has to skip to offset 128. The 100
  // bytes then end at 228.
  zrkcnn_pool_init(&p, g.data(), g.data() + 1024, g.data() + 1);
  uint8_t* a = static_cast<uint8_t*>(zrkcnn_pool_alloc(&p, 100, 128, 1));
  EXPECT_EQ(a, g.data() + 128);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[99], 0);
  EXPECT_EQ(a[100], 0xFF);
  EXPECT_EQ(zrkcnn_pool_alloc(&p, 797, 1, 0), nullptr);  // 796 bytes remain after 228
  EXPECT_EQ(p.cursor, g.data() + 228);                   // a failed carve moves nothing
  EXPECT_NE(zrkcnn_pool_alloc(&p, 796, 1, 0), nullptr);  // exactly the rest
  EXPECT_EQ(p.cursor, p.end);
  EXPECT_NE(zrkcnn_pool_alloc(&p, 0, 1, 0), nullptr);
  EXPECT_EQ(zrkcnn_pool_alloc(&p, 1, 1, 0), nullptr);
  EXPECT_EQ(zrkcnn_pool_alloc(&p, 0, 48, 0), nullptr);  // not a power of two
  // Added to the cursor address this size would wrap round, so it must be refused by comparing it
  // with the space left.
  EXPECT_EQ(zrkcnn_pool_alloc(&p, UINT64_MAX, 1, 0), nullptr);
  ZRKCNN_POOL empty{};
  EXPECT_EQ(zrkcnn_pool_alloc(&empty, 0, 128, 0), nullptr);
  EXPECT_EQ(zrkcnn_pool_alloc(nullptr, 0, 128, 0), nullptr);
}

TEST(CorePool, BlobAllocRoundsUpAndReportsAShortPool) {
  zrk_test::GuardBuffer g(512, 128);
  ZRKCNN_POOL p;
  zrkcnn_pool_init(&p, g.data(), g.data() + 512, g.data());
  ZRKCNN_BLOB b = blob(1, 1, 1, 33);  // 132 bytes → 256
  // A non-null link beforehand makes the clearing by the allocation visible.
  b.half = &b;
  ASSERT_EQ(zrkcnn_blob_alloc(&b, &p, nullptr, 128, 128), 0);
  EXPECT_EQ(b.host, g.data());
  EXPECT_EQ(b.device, nullptr);
  EXPECT_EQ(b.half, nullptr);
  EXPECT_EQ(p.cursor, g.data() + 256);
  ASSERT_EQ(zrkcnn_blob_alloc(&b, &p, nullptr, 128, 128), 0);
  EXPECT_EQ(zrkcnn_blob_alloc(&b, &p, nullptr, 128, 128), ZRKCNN_ERR_POOL);
  // The pool is already full here, yet the negative axis is what gets reported.
  ZRKCNN_BLOB bad = blob(-1, 1, 1, 1);
  EXPECT_EQ(zrkcnn_blob_alloc(&bad, &p, nullptr, 128, 128), ZRKCNN_ERR_VALUE);

  std::vector<float> src = {1, 2, 3}, dst(3, 0.0f);
  ZRKCNN_BLOB s = blob(1, 3, 1, 1);
  s.host = dst.data();
  ASSERT_EQ(zrkcnn_blob_set_data(&s, src.data()), 0);
  EXPECT_EQ(dst, src);
  EXPECT_EQ(zrkcnn_blob_sync(&s, 0), 0);  // host only: nothing to copy
  EXPECT_EQ(zrkcnn_blob_sync(&s, 2), ZRKCNN_ERR_VALUE);
}

TEST(CoreNormalise, MeanRecordsMustMatchTheInput) {
  std::vector<float> x(2 * 3 * 2 * 2, 4.0f);
  ZRKCNN_BLOB in = blob(2, 3, 2, 2);
  in.host = x.data();
  std::vector<float> m = {1, 2, 3};
  ZRKCNN_BLOB channel = blob(1, 3, 1, 1);
  channel.host = m.data();
  ZRKCNN_BLOB wrong_type = channel;
  wrong_type.data_type = ZRKCNN_DT_F16;
  EXPECT_EQ(zrkcnn_blob_mean_scale(&in, &wrong_type, 1, 1.0f), ZRKCNN_ERR_VALUE);
  ZRKCNN_BLOB wrong_c = blob(1, 2, 1, 1);
  wrong_c.host = m.data();
  EXPECT_EQ(zrkcnn_blob_mean_scale(&in, &wrong_c, 1, 1.0f), ZRKCNN_ERR_VALUE);
  ZRKCNN_BLOB not_per_channel = blob(1, 3, 1, 2);
  EXPECT_EQ(zrkcnn_blob_mean_scale(&in, &not_per_channel, 1, 1.0f), ZRKCNN_ERR_VALUE);
  EXPECT_EQ(zrkcnn_blob_mean_scale(&in, &channel, 2, 1.0f), ZRKCNN_ERR_VALUE);  // not an image
  EXPECT_EQ(x[0], 4.0f);
  EXPECT_EQ(zrkcnn_blob_mean_scale(&in, &channel, 7, 1.0f), 0);  // other modes: unchanged
  EXPECT_EQ(x[0], 4.0f);
  // Each channel gives (x - mean) * scale: (4 - 1) * 0.5 = 1.5, then 1.0 and 0.5. This relies on
  // the calls above having left x at 4.
  ASSERT_EQ(zrkcnn_blob_mean_scale(&in, &channel, 1, 0.5f), 0);
  EXPECT_EQ(x[0], 1.5f);
  EXPECT_EQ(x[4], 1.0f);
  EXPECT_EQ(x[12 + 8], 0.5f);  // second image, third channel
}

}  // namespace
