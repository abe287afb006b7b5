// Axis tables, work-buffer sizes and layouts, and the final stores.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/resize/resize_store.h"
#include "support/resize/tests/resize_test_util.h"

namespace {

using namespace resize_test;

// An axis table built into generous buffers.
struct Table {
  // Taps per output, returned by the builder. It is also the row stride of the plain table, so no
  // entry can be located before the build has run.
  int32_t J = 0;
  std::vector<int32_t> index, scratch_index, kept;
  std::vector<float> weight, scratch_weight;
  // The builder receives no capacity, so room must cover the outputs times the taps, with the
  // outputs rounded up to a multiple of four for a grouped table. The default of 65536 entries
  // leaves space even for the 1000 to 1 shrink below, with its several thousand taps.
  Table(int S, int D, int type, bool grouped = false, size_t room = 1 << 16)
      : index(room), scratch_index(room), kept(room), weight(room), scratch_weight(room) {
    auto build = grouped ? zrkutil_resize_weights_simd : zrkutil_resize_weights;
    J = build(S, D, type, index.data(), weight.data(), scratch_index.data(),
              scratch_weight.data(), kept.data());
  }
  // Valid for the plain layout only; a grouped table interleaves its outputs and needs the offset
  // computed in the grouped test.
  int32_t idx(int d, int t) const { return index[(size_t)d * J + t]; }
  float w(int d, int t) const { return weight[(size_t)d * J + t]; }
};

TEST(ResizeWeights, LinearFourToEightIsTheTwoTapInterpolation) {
  const Table tb(4, 8, ZRK_RESIZE_LINEAR);
  ASSERT_EQ(tb.J, 2);  // of T = 4 positions, the outer two are zero everywhere
  EXPECT_EQ(tb.kept[0], 1);
  EXPECT_EQ(tb.kept[1], 2);
  // Output 0: x = -0.25, taps j = -1 and 0, both clamped to sample 0.
  EXPECT_EQ(tb.idx(0, 0), 0);
  EXPECT_EQ(tb.idx(0, 1), 0);
  // Both taps read sample 0, so only their sum affects the result and the split between them is
  // left unchecked.
  EXPECT_EQ(tb.w(0, 0) + tb.w(0, 1), 1.0f);
  for (int d = 1; d < 7; ++d) {
    // Output centre in source coordinates. For d = 3, x = 3.5 / 2 - 0.5 = 1.25, so the taps are
    // samples 1 and 2 with weights 0.75 and 0.25. These are binary fractions, which is why exact
    // comparison works. Outputs 1 to 6 need no clamping.
    const float x = (d + 0.5f) / 2 - 0.5f;
    const int i0 = (int)std::floor(x);
    EXPECT_EQ(tb.idx(d, 0), i0) << d;
    EXPECT_EQ(tb.idx(d, 1), i0 + 1) << d;
    EXPECT_EQ(tb.w(d, 0), 1.0f - (x - i0)) << d;
    EXPECT_EQ(tb.w(d, 1), x - i0) << d;
  }
  // x = 3.25 asks for samples 3 and 4; the second is clamped to the last sample.
  EXPECT_EQ(tb.idx(7, 0), 3);
  EXPECT_EQ(tb.idx(7, 1), 3);
}

TEST(ResizeWeights, LinearEightToFourAveragesATriangleFourWide) {
  const Table tb(8, 4, ZRK_RESIZE_LINEAR);  // s = 0.5, c = 4, T = 6, q = 2
  ASSERT_EQ(tb.J, 4);
  // The centre lies midway between two samples, so the taps are 1.5 and 0.5 away on each side.
  // Scaled by s these are 0.75 and 0.25, the triangle gives 0.25 and 0.75, and dividing by the sum
  // of 2 gives these values.
  const float want[4] = {0.125f, 0.375f, 0.375f, 0.125f};
  for (int d = 0; d < 4; ++d)
    for (int t = 0; t < 4; ++t) {
      // Clamping changes the index but not the weight: output 0 starts at j = -1 and reads sample
      // 0 twice, output 3 ends at j = 8 and reads sample 7 twice.
      const int j = 2 * d - 1 + t;
      EXPECT_EQ(tb.idx(d, t), j < 0 ? 0 : (j > 7 ? 7 : j)) << d << "," << t;
      EXPECT_EQ(tb.w(d, t), want[t]) << d << "," << t;
    }
}

TEST(ResizeWeights, BoxEightToFourIsClosedLeftOpenRight) {
  const Table tb(8, 4, ZRK_RESIZE_BOX);
  ASSERT_EQ(tb.J, 2);
  for (int d = 0; d < 4; ++d) {
    EXPECT_EQ(tb.idx(d, 0), 2 * d);
    EXPECT_EQ(tb.idx(d, 1), 2 * d + 1);
    EXPECT_EQ(tb.w(d, 0), 0.5f);
    EXPECT_EQ(tb.w(d, 1), 0.5f);
  }
}

TEST(ResizeWeights, RowsSumToOneForEveryFilter) {
  for (int type : kFilters)
    for (auto sd : {std::pair<int, int>{7, 19}, {19, 7}, {100, 3}, {1, 5}, {5, 1}, {64, 63}}) {
      const Table tb(sd.first, sd.second, type);
      ASSERT_GT(tb.J, 0);
      for (int d = 0; d < sd.second; ++d) {
        double sum = 0;
        for (int t = 0; t < tb.J; ++t) {
          EXPECT_GE(tb.idx(d, t), 0);
          EXPECT_LT(tb.idx(d, t), sd.first);
          sum += tb.w(d, t);
        }
        EXPECT_NEAR(sum, 1.0, 1e-5) << type << " " << sd.first << "->" << sd.second << " " << d;
      }
    }
}

TEST(ResizeWeights, NormalizeScalesByTheInverseOfTheSum) {
  float w[4] = {1, 2, 1, 4};
  zrkutil_normalize_weights(w, 4);
  // The sum is 8, a power of two, so the inverse and the products are exact.
  const float inv = 1.0f / 8.0f;
  EXPECT_EQ(w[0], inv);
  EXPECT_EQ(w[1], 2 * inv);
  EXPECT_EQ(w[3], 4 * inv);
}

// The grouped table holds the same entries, four outputs interleaved, and
// leaves the missing outputs of the last group alone.
TEST(ResizeWeights, GroupedTableIsTheSameTableInGroupsOfFour) {
  for (int type : kFilters)
    for (auto sd : {std::pair<int, int>{40, 17}, {17, 40}, {9, 3}, {100, 33}, {33, 100}}) {
      const Table plain(sd.first, sd.second, type);
      Table grouped(sd.first, sd.second, type, true);
      ASSERT_EQ(plain.J, grouped.J);
      const int J = plain.J, D = sd.second;
      for (int d = 0; d < D; ++d)
        for (int t = 0; t < J; ++t) {
          // Group, then tap, then lane within the group. With J = 3, output 6 and tap 1 are at ((1
          // * 3) + 1) * 4 + 2 = 18, against 6 * 3 + 1 = 19 in the plain table.
          const size_t e = ((size_t)(d / 4) * J + t) * 4 + d % 4;
          EXPECT_EQ(grouped.index[e], plain.idx(d, t));
          EXPECT_EQ(grouped.weight[e], plain.w(d, t));
        }
    }
}

// ---- work-buffer sizes and layouts ------------------------------------------------

uint64_t r128(uint64_t v) { return (v + 127) / 128 * 128; }
// Four tables of nine 4-byte entries per sample of the longest side, the kept list, and a float
// plane as wide as the source and as high as the destination. Each region is rounded up to 128
// bytes separately.
uint64_t usual_u8(ZRK_SIZE s, ZRK_SIZE d) {
  const uint64_t M = std::max({s.width, s.height, d.width, d.height});
  return 4 * r128(36 * M) + r128(4 * M) + r128(4ull * s.width * d.height);
}
// Two tables instead of four, because this layout gives both axes the same regions; the plane has
// 8 bytes per element.
uint64_t usual_f64(ZRK_SIZE s, ZRK_SIZE d) {
  const uint64_t M = std::max({s.width, s.height, d.width, d.height});
  return 2 * r128(36 * M) + r128(4 * M) + r128(8ull * s.width * d.height);
}

TEST(ResizeMemSize, UsualSizesKeepNineTapsPerSample) {
  const std::pair<ZRK_SIZE, ZRK_SIZE> cases[] = {
      {{1920, 1080}, {416, 416}}, {{1920, 1080}, {960, 540}}, {{640, 480}, {1280, 960}},
      {{4096, 3000}, {6144, 4500}}, {{300, 200}, {299, 201}}, {{37, 23}, {74, 46}},
      {{1000, 1000}, {100, 100}}};
  for (const auto& c : cases) {
    EXPECT_EQ(mem_size_u8(c.first, c.second), usual_u8(c.first, c.second))
        << size_name(c.first, c.second);
    EXPECT_EQ(mem_size_f64(c.first, c.second), usual_f64(c.first, c.second))
        << size_name(c.first, c.second);
  }
}

// Sizes whose plane alone is past 4 GiB: no 32-bit wrap anywhere.
TEST(ResizeMemSize, LargePlanesAreSizedIn64Bits) {
  // Neither image is large, but the intermediate plane is 70000 by 70000, about 19.6 GB.
  const ZRK_SIZE s{70000, 100}, d{100, 70000};
  EXPECT_EQ(mem_size_u8(s, d), usual_u8(s, d));
  EXPECT_GT(mem_size_u8(s, d), 4ull * 70000 * 70000);
  EXPECT_EQ(mem_size_f64(s, d), usual_f64(s, d));
}

TEST(ResizeMemSize, OverflowSaturatesAndBadSizesGiveZero) {
  const ZRK_SIZE huge{INT32_MAX, INT32_MAX};
  // The plane alone would take nearly 2^65 bytes, so the sum has to stop at the maximum instead of
  // wrapping to a small size.
  EXPECT_EQ(mem_size_f64(huge, {1, INT32_MAX}), UINT64_MAX);
  EXPECT_EQ(mem_size_u8({0, 5}, {5, 5}), 0u);
  EXPECT_EQ(mem_size_u8({5, 5}, {5, -1}), 0u);
  EXPECT_EQ(mem_size_f64({-3, 5}, {5, 5}), 0u);
  zrkutil_resize_mem_size_u8({5, 5}, {6, 6}, nullptr);  // no crash
}

// Shrinking 1000 samples to one with Lanczos-3 keeps about 6000 tap positions:
// far more than the M = 1000 entries of the usual kept-tap list, so the
// reported size grows (the resize itself is checked on a guard-page buffer of
// exactly that size by the strong-shrink reference test).
TEST(ResizeMemSize, StrongShrinksGrowTheTables) {
  const Table tb(1000, 1, ZRK_RESIZE_LANCZOS3);
  EXPECT_GT(tb.J, 1000);
  // The first three pairs shrink strongly along one or both axes. The last is barely a shrink, yet
  // it too exceeds the usual size, unlike 300x200 to 299x201 above.
  const std::pair<ZRK_SIZE, ZRK_SIZE> cases[] = {{{1000, 3}, {1, 2}}, {{3, 1000}, {2, 1}},
                                                 {{5000, 40}, {2, 3}}, {{102, 102}, {101, 101}}};
  for (const auto& c : cases) {
    EXPECT_GT(mem_size_u8(c.first, c.second), usual_u8(c.first, c.second))
        << size_name(c.first, c.second);
  }
}

TEST(ResizeLayout, RegionsInOrder) {
  const ZRK_SIZE s{640, 480}, d{320, 200};
  std::vector<uint8_t> block(mem_size_u8(s, d));
  uint8_t* base = block.data();
  // Here table is 23040 and kept 2560, which puts the 8-bit plane at offset 94720 and the f64
  // plane at 48640.
  const uint64_t table = r128(36 * 640), kept = r128(4 * 640);
  ZRKUTIL_RESIZE_WORK w;
  zrkutil_resize_layout_u8(s, d, base, &w);
  EXPECT_EQ((uint8_t*)w.index, base);
  EXPECT_EQ((uint8_t*)w.weight, base + table);
  EXPECT_EQ((uint8_t*)w.kept, base + 2 * table);
  EXPECT_EQ((uint8_t*)w.scratch_index, base + 2 * table + kept);
  EXPECT_EQ((uint8_t*)w.scratch_weight, base + 3 * table + kept);
  EXPECT_EQ((uint8_t*)w.plane, base + 4 * table + kept);

  zrkutil_resize_layout_f64(s, d, base, &w);
  EXPECT_EQ((uint8_t*)w.index, base);
  // The scratch pointers alias the main ones, so the tables of the two axes cannot be held at the
  // same time.
  EXPECT_EQ(w.scratch_index, w.index);
  EXPECT_EQ((uint8_t*)w.weight, base + table);
  EXPECT_EQ(w.scratch_weight, w.weight);
  EXPECT_EQ((uint8_t*)w.kept, base + 2 * table);
  EXPECT_EQ((uint8_t*)w.plane, base + 2 * table + kept);

  // A null base must give a null plane, not an offset counted from null.
  zrkutil_resize_layout_u8(s, d, nullptr, &w);
  EXPECT_EQ(w.plane, nullptr);
}

// ---- final stores --------------------------------------------------------------

TEST(ResizeStore, U8RoundsHalvesAwayAndClamps) {
  using resize_store::U8;
  const std::pair<float, int> cases[] = {{127.5f, 128}, {127.49f, 127}, {-0.4f, 0}, {-0.6f, 0},
                                         {-300.0f, 0},  {0.49f, 0},     {0.5f, 1},  {254.49f, 254},
                                         {254.5f, 255}, {300.2f, 255},  {2.5f, 3},  {1e30f, 255}};
  for (const auto& c : cases) EXPECT_EQ(U8::apply(c.first), c.second) << c.first;
  // NaN has no defined conversion to an integer, so the store has to settle it itself.
  EXPECT_EQ(U8::apply(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(ResizeStore, SixteenBitsWrapAndThirtyTwoBitsSaturate) {
  using namespace resize_store;
  EXPECT_EQ(Wrap16<int16_t>::apply(-2.5f), -3);
  EXPECT_EQ(Wrap16<int16_t>::apply(32767.6f), -32768);  // 32768 cut to 16 bits
  // Rounds to -1 first, then keeps the low 16 bits.
  EXPECT_EQ(Wrap16<uint16_t>::apply(-1.2f), 65535);
  EXPECT_EQ(Wrap16<uint16_t>::apply(65535.5f), 0);
  EXPECT_EQ(Saturate32<int32_t>::apply(-2.5f), -3);
  // INT32_MAX has no exact float; this is 2^31, the first float above it. The next case is the
  // first float below INT32_MIN.
  EXPECT_EQ(Saturate32<int32_t>::apply(2147483648.0f), INT32_MAX);
  EXPECT_EQ(Saturate32<int32_t>::apply(-2147483904.0f), INT32_MIN);
  EXPECT_EQ(Saturate32<uint32_t>::apply(4294967296.0f), UINT32_MAX);
  EXPECT_EQ(Saturate32<uint32_t>::apply(-0.6f), 0u);
  // Above INT32_MAX yet in range for unsigned, so it must pass through unclamped.
  EXPECT_EQ(Saturate32<uint32_t>::apply(3000000000.0f), 3000000000u);
}

}  // namespace
