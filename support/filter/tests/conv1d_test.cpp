// Correlation passes: the road follows the CPU levels, and every road gives
// the portable road's bits for each input width and kernel length.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "support/filter/zrk_conv1d.h"
#include "support/zrk_status.h"
#include "testkit/cpu_override.h"

namespace {

using zrk_test::CpuLevel;
using zrk_test::ScopedCpuLevel;

// Forces one level after another and compares the road. Avx expects 1 because the 32-byte road
// requires AVX2.
TEST(Conv1dRoad, FollowsTheCpuLevels) {
  const struct {
    CpuLevel level;
    int road;
  } cases[] = {{CpuLevel::Scalar, 0}, {CpuLevel::Sse42, 1}, {CpuLevel::Avx, 1},
               {CpuLevel::Avx2Fma, 2}};
  for (const auto& c : cases) {
    // A level this machine lacks can't be exercised, so it is passed over and does not fail the
    // test.
    if (!zrk_test::cpu_level_available(c.level)) continue;
    ScopedCpuLevel scope(c.level);
    EXPECT_EQ(zrk_conv1d_road(), c.road) << zrk_test::cpu_level_name(c.level);
  }
}

// Row and column passes of every input type on sizes across the vector widths.
std::vector<uint32_t> run_all(int w, int h, int taps) {
  std::vector<uint8_t> u8((size_t)w * h);
  std::vector<uint16_t> u16((size_t)w * h);
  std::vector<float> f((size_t)w * h);
  // The seed depends on the case alone, so each road gets identical input and the results can be
  // compared.
  uint32_t seed = 0x9E3779B9u ^ (uint32_t)(w * 131 + h * 7 + taps);
  for (size_t i = 0; i < u8.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    u8[i] = (uint8_t)(seed >> 24);
    u16[i] = (uint16_t)(seed >> 12);
    // The shifted seed has 24 bits and converts exactly; the scale then gives values from 0 to
    // just under 256.
    f[i] = (float)(int32_t)(seed >> 8) * (1.0f / 65536.0f);
  }
  std::vector<float> k((size_t)taps);
  EXPECT_EQ(zrkprepro_gauss_kernel_f32(k.data(), taps, 0.3f * taps + 0.2f), ZRK_OK);
  const ZRK_SIZE size{w, h};
  std::vector<float> a((size_t)w * h), b((size_t)w * h), c((size_t)w * h), d((size_t)w * h),
      e((size_t)w * h);
  std::vector<uint8_t> g((size_t)w * h);
  // The row passes must come first, since the column passes take their outputs a, b and c as
  // input.
  zrkprepro_conv_rows_u8_f32(u8.data(), w, a.data(), w, size, k.data(), taps);
  zrkprepro_conv_rows_u16_f32(u16.data(), w, b.data(), w, size, k.data(), taps);
  zrkprepro_conv_rows_f32(f.data(), w, c.data(), w, size, k.data(), taps);
  zrkprepro_conv_cols_f32(a.data(), w, d.data(), w, size, k.data(), taps);
  zrkprepro_conv_cols_f32(b.data(), w, e.data(), w, size, k.data(), taps);
  zrkprepro_conv_cols_f32_u8(c.data(), w, g.data(), w, size, k.data(), taps);
  std::vector<uint32_t> bits;
  // Floats are collected as bit patterns, because == would treat 0 and -0 as equal and a NaN as
  // different from itself.
  for (const std::vector<float>* v : {&a, &b, &c, &d, &e})
    for (float x : *v) {
      uint32_t u;
      memcpy(&u, &x, 4);
      bits.push_back(u);
    }
  for (uint8_t x : g) bits.push_back(x);
  return bits;
}

TEST(Conv1dPasses, EveryRoadGivesThePortableBits) {
  // Widths lie below, at and above the lane counts. With w = 17 and 3 taps the middle part has 15
  // positions: one vector of 8 and 7 scalar ones on the AVX2 road.
  const struct {
    int w, h, taps;
  } cases[] = {{1, 1, 1}, {3, 3, 3}, {7, 5, 5}, {8, 9, 7}, {17, 4, 3}, {33, 9, 9}, {40, 3, 1}};
  for (const auto& c : cases) {
    std::vector<uint32_t> want;
    {
      // The inner block ends this override before another level is set.
      ScopedCpuLevel scope(CpuLevel::Scalar);
      want = run_all(c.w, c.h, c.taps);
    }
    for (CpuLevel level : {CpuLevel::Sse42, CpuLevel::Avx2Fma}) {
      if (!zrk_test::cpu_level_available(level)) continue;
      ScopedCpuLevel scope(level);
      EXPECT_EQ(run_all(c.w, c.h, c.taps), want)
          << zrk_test::cpu_level_name(level) << " " << c.w << "x" << c.h << " taps " << c.taps;
    }
  }
}

}  // namespace
