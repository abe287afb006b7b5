// Work sizes and layouts of the grading stages: pinned figures, and every
// layout carved in a guard buffer of exactly its queried size with each block
// written in full, so that a block reaching past the total faults.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "grading/analysis/symverify_dm_decode_layout.h"
#include "grading/analysis/symverify_region.h"
#include "grading/analysis/symverify_worksize.h"
#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

uint64_t R(uint64_t x) { return (x + 127) & ~(uint64_t)127; }

uint64_t off(const void* p, const void* base) {
  return (uint64_t)(static_cast<const uint8_t*>(p) - static_cast<const uint8_t*>(base));
}

TEST(SymverifyWorkSize, FixedFigures) {
  uint64_t s = 0;
  struct {
    int n;
    uint64_t bytes;
  } fits[] = {{1, 1152}, {2, 1152}, {4, 1536}, {8, 2304}};
  for (const auto& f : fits) {
    symverify_fit_mem_size(f.n, &s);
    EXPECT_EQ(s, f.bytes) << "F(" << f.n << ")";
  }
  symverify_lsq_mem_size(8, 8, &s);
  EXPECT_EQ(s, 896u);
  symverify_lsq_mem_size(16, 8, &s);
  EXPECT_EQ(s, 128u + 512 + 256 + 512);

  zrkprepro_grad_work_size(ZRK_SIZE{252, 252}, &s);
  EXPECT_EQ(s, R(252 * 252) + R(2 * 252 * 252));
  zrkprepro_grad_work_size(ZRK_SIZE{585, 585}, &s);
  EXPECT_EQ(s, 1026816u);

  // Tables and planes, F(4), then the gradient step's scratch (the largest).
  symverify_grading_mem_size(&s);
  EXPECT_EQ(s, 1052544u + 1536 + 1026816);

  ZRK_SIZE grid{0, 0}, plane{0, 0};
  symverify_default_limits(&grid, &plane);
  EXPECT_EQ(grid.width, 26);
  EXPECT_EQ(grid.height, 26);
  EXPECT_EQ(plane.width, 252);
  EXPECT_EQ(plane.height, 252);
}

// ---- Data Matrix decode stage --------------------------------------------------------

// The profiles hold 134 entries (640 bytes each), 256 bytes more than the
// 96-entry blocks, so every figure is 512 above R(wh) + R(4w) + 28672.
TEST(SymverifyWorkSize, DecodeStageFigures) {
  uint64_t s = 0;
  EXPECT_EQ(symverify_dm_decode_mem_size(ZRK_SIZE{64, 64}, &s), 0);
  EXPECT_EQ(s, 33024u + 512);
  EXPECT_EQ(symverify_dm_decode_mem_size(ZRK_SIZE{252, 252}, &s), 0);
  EXPECT_EQ(s, 93312u + 512);
  EXPECT_EQ(symverify_dm_decode_mem_size(ZRK_SIZE{300, 64}, &s), 0);
  EXPECT_EQ(s, R(300 * 64) + R(1200) + 29184);

  s = 99;
  EXPECT_EQ(symverify_dm_decode_mem_size(ZRK_SIZE{63, 64}, &s), ZRKSYMBOLVERIFY_SIZE_SIDE);
  EXPECT_EQ(symverify_dm_decode_mem_size(ZRK_SIZE{64, 63}, &s), ZRKSYMBOLVERIFY_SIZE_SIDE);
  EXPECT_EQ(symverify_dm_decode_mem_size(ZRK_SIZE{-64, 64}, &s), ZRKSYMBOLVERIFY_SIZE_SIDE);
  EXPECT_EQ(s, 99u);
  EXPECT_EQ(symverify_dm_decode_mem_size(ZRK_SIZE{64, 64}, nullptr), ZRKSYMBOLVERIFY_SIZE_NULL);
  EXPECT_EQ(symverify_dm_decode_mem_size(ZRK_SIZE{63, 63}, nullptr), ZRKSYMBOLVERIFY_SIZE_NULL);
}

TEST(SymverifyWorkSize, DecodeStageLayout) {
  for (const ZRK_SIZE size : {ZRK_SIZE{64, 64}, ZRK_SIZE{252, 252}, ZRK_SIZE{97, 130}}) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    uint64_t total = 0;
    ASSERT_EQ(symverify_dm_decode_mem_size(size, &total), 0);
    GuardBuffer buf(total, 128);
    ZRKSYMBOLVERIFY_DM_DECODE_LAYOUT l;
    ASSERT_EQ(symverify_dm_decode_layout(buf.data(), size, &l), total);
    const uint64_t v = R((uint64_t)size.width * size.height) + 512 + R(4 * (uint64_t)size.width);
    // Address order, sizes and the offsets from V of the blocks that follow
    // the enlarged profiles.
    struct Block {
      const void* p;
      uint64_t at, bytes;
    } blocks[] = {
        {l.reserved_plane, 0, R((uint64_t)size.width * size.height)},
        {l.exp_table, v - 512 - R(4 * (uint64_t)size.width) + 0, 512},
        {l.log_table, v - R(4 * (uint64_t)size.width), 256},
        {l.codewords, v - R(4 * (uint64_t)size.width) + 256, 128},
        {l.reserved_4w, v - R(4 * (uint64_t)size.width) + 384, R(4 * (uint64_t)size.width)},
        {l.module_matrix, v + 384, 640},
        {l.reserved_buffer, v + 1024, 640},
        {l.ec_work, v + 1664, 1024},
        {l.quadrants, v + 2688, 640},
        {l.fallback_plane, v + 3328, 22016},
        {l.row_profile, v + 25344, 640},
        {l.column_profile, v + 25984, 640},
        {l.row_bounds, v + 26624, 128},
        {l.column_bounds, v + 26752, 128},
        {l.row_centres, v + 26880, 128},
        {l.column_centres, v + 27008, 128},
        {l.fit_work, v + 27136, 1536},
    };
    uint64_t end = 0;
    for (const Block& b : blocks) {
      EXPECT_EQ(off(b.p, buf.data()), b.at);
      EXPECT_EQ(b.at, end);  // no gaps
      memset(buf.data() + off(b.p, buf.data()), 0x5A, b.bytes);
      end = b.at + b.bytes;
    }
    EXPECT_EQ(end, total);

    // Measuring mode: no base, the same total.
    EXPECT_EQ(symverify_dm_decode_layout(nullptr, size, nullptr), total);
  }
}

// ---- QR symbol workspace -----------------------------------------------------------

TEST(SymverifyWorkSize, QrFigures) {
  struct {
    int version;
    uint64_t bytes;
  } figures[] = {{1, 1584}, {2, 1584}, {10, 2864}, {40, 17072}};
  for (const auto& f : figures) {
    uint64_t s = 0;
    EXPECT_EQ(symverify_qr_mem_size(f.version, &s), 0);
    EXPECT_EQ(s, f.bytes) << "version " << f.version;
  }
  uint64_t s = 7;
  for (int v : {0, 41, -1}) EXPECT_EQ(symverify_qr_mem_size(v, &s), ZRKSYMBOLVERIFY_SIZE_VERSION);
  EXPECT_EQ(s, 7u);
  EXPECT_EQ(symverify_qr_mem_size(1, nullptr), ZRKSYMBOLVERIFY_SIZE_NULL);

  void* slots[11];
  uint8_t base[16];
  EXPECT_EQ(symverify_qr_layout(0, &s, slots, base), ZRKSYMBOLVERIFY_SIZE_VERSION);
  EXPECT_EQ(symverify_qr_layout(41, &s, slots, base), ZRKSYMBOLVERIFY_SIZE_VERSION);
  EXPECT_EQ(symverify_qr_layout(1, nullptr, slots, base), ZRKSYMBOLVERIFY_SIZE_NULL);
  EXPECT_EQ(s, 7u);
}

// Codeword counts (ISO/IEC 18004) and the largest block counts of a few
// versions give the block sizes; every version's layout fills its total.
TEST(SymverifyWorkSize, QrLayout) {
  struct Known {
    int version, codewords, blocks, text;
  } known[] = {{1, 26, 1, 41},     {6, 172, 4, 322},     {7, 196, 6, 370},
               {14, 581, 16, 1101}, {27, 1828, 40, 3517}, {40, 3706, 81, 7089}};
  for (int version = 1; version <= 40; ++version) {
    SCOPED_TRACE(::testing::Message() << "version " << version);
    uint64_t total = 0;
    ASSERT_EQ(symverify_qr_mem_size(version, &total), 0);
    GuardBuffer buf(total, 8);
    void* slots[11];
    uint64_t out = 0;
    ASSERT_EQ(symverify_qr_layout(version, &out, slots, buf.data()), 0);
    EXPECT_EQ(out, total);
    // Address order: slot, matrix, slot, records, slot, codewords, slot,
    // text, slot, correction work, slot.
    const int order[11] = {5, 0, 6, 1, 7, 2, 8, 3, 9, 4, 10};
    std::vector<uint64_t> at;
    for (int i : order) at.push_back(off(slots[i], buf.data()));
    at.push_back(total);
    EXPECT_EQ(at[0], 0u);
    for (int i = 0; i < 11; ++i) {
      ASSERT_LT(at[i], at[i + 1]);
      memset(buf.data() + at[i], 0x3C, at[i + 1] - at[i]);
      if (i % 2 == 0) {
        EXPECT_EQ(at[i + 1] - at[i], 8u) << "slot " << order[i];
      }
    }
    const uint64_t n = 4 * (uint64_t)version + 17;
    EXPECT_EQ(at[2] - at[1], R(4 * n * ((n + 31) / 32)));
    EXPECT_EQ(at[10] - at[9], 1024u);
    for (const Known& k : known) {
      if (k.version != version) continue;
      EXPECT_EQ(at[4] - at[3], R(8 * (uint64_t)k.blocks));
      EXPECT_EQ(at[6] - at[5], R((uint64_t)k.codewords));
      EXPECT_EQ(at[8] - at[7], R((uint64_t)k.text));
    }
  }
}

// ---- procedure-1 locating step ---------------------------------------------------

TEST(SymverifyWorkSize, LocateLayout) {
  const int sides[] = {1, 2, 7, 64, 100, 127, 129, 252, 480, 640, 1001};
  for (int w : sides)
    for (int h : sides) {
      SCOPED_TRACE(::testing::Message() << w << " x " << h);
      const ZRK_SIZE size{w, h};
      uint64_t total = 0;
      symverify_locate_mem_size(size, &total);
      GuardBuffer buf(total, 128);
      void* s[13];
      uint64_t carved = 0;
      symverify_locate_layout(s, size, buf.data(), &carved);
      ASSERT_EQ(carved, total);
      for (int i = 5; i <= 8; ++i) EXPECT_EQ(s[i], s[4]);

      const uint64_t wh = (uint64_t)w * h;
      uint64_t m = 0;
      symverify_region_mem_size(size, &m);
      const int order[9] = {0, 1, 2, 3, 9, 10, 11, 12, 4};
      const uint64_t bytes[8] = {R(2 * wh), R(2 * wh), R(2 * wh), R(wh),
                                 R(m),      78464,     R(wh),     R(8 * ((uint64_t)w + h))};
      uint64_t at = 0;
      for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(off(s[order[i]], buf.data()), at) << "slot " << order[i];
        const uint64_t b = i < 8 ? bytes[i] : total - at;
        memset(buf.data() + at, 0x77, b);
        at += b;
      }
      // The shared scratch holds the edge histogram and the fit work at least.
      EXPECT_GE(total - off(s[4], buf.data()), 8192u);
    }
}

// Totals worked out by hand from the block list for two image sizes.
TEST(SymverifyWorkSize, LocateFigures) {
  uint64_t s = 0;
  symverify_locate_mem_size(ZRK_SIZE{640, 480}, &s);
  EXPECT_EQ(s, 9617152u);
  symverify_locate_mem_size(ZRK_SIZE{100, 100}, &s);
  EXPECT_EQ(s, 527616u);
  // The scratch floor: the Sobel step's gradients for 252 x 252 and more.
  symverify_locate_mem_size(ZRK_SIZE{1, 1}, &s);
  EXPECT_EQ(s, 281216u);
}

}  // namespace
