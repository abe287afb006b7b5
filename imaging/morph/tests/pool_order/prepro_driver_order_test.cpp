// The SIMD-road dilation and erosion drivers of the pre-processing library on
// the stand-in pool: whatever order the parts run in, and when the pool
// refuses them, the destination equals the driver's single-thread bytes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "imaging/morph/tests/pool_order/pool_stand.h"
#include "testkit/morph_test_util.h"
#include "imaging/prepro/prepro_morph_simd.h"

using namespace pool_stand;

namespace {

typedef void (*DriverFn)(ZRKTHREAD_HANDLE, const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                         const zrkprepro::ZRKPREPRO_STREL_DESC*, void*, int32_t);

struct Driver {
  const char* name;
  DriverFn fn;
  bool avx2;
};

const Driver kDrivers[] = {
    {"dilate_sse", zrkprepro::zrkprepro_dilate_sse, false},
    {"erode_sse", zrkprepro::zrkprepro_erode_sse, false},
    {"dilate_avx2", zrkprepro::zrkprepro_dilate_avx2, true},
    {"erode_avx2", zrkprepro::zrkprepro_erode_avx2, true},
};

struct Element {
  int shape, kw, kh;
};

// Specialised squares and crosses, running passes (odd, even, long), and the
// offset-table pass of the profile.
const Element kElements[] = {{0, 3, 3}, {2, 7, 7},  {0, 5, 5},  {0, 4, 6},   {2, 6, 3},
                             {0, 15, 3}, {2, 9, 12}, {1, 7, 7}, {0, 17, 17}, {2, 15, 15}};

// One driver call into a fresh destination, with its own element and scratch.
std::vector<uint8_t> run(const Driver& d, ZRKTHREAD_HANDLE pool, int threads,
                         const std::vector<uint8_t>& src, ZRK_SIZE size, const Element& e,
                         int iterations) {
  std::vector<uint8_t> element((size_t)e.kw * e.kh);
  ZRK_POINT anchor;
  zrkprepro::zrkprepro_make_strel(element.data(), e.shape, {e.kw, e.kh}, &anchor);
  const zrkprepro::ZRKPREPRO_STREL_DESC desc = {element.data(), e.kw,     e.kh,      anchor.x,
                                                anchor.y,       e.shape, iterations};
  uint64_t bytes = 0;
  EXPECT_EQ(ZRK_OK, zrkprepro::zrkprepro_grey_morph_scratch_size_simd(size, {e.kw, e.kh}, &bytes));
  std::vector<uint8_t> scratch((size_t)bytes);
  std::vector<uint8_t> dst((size_t)size.width * size.height, 0x5A);
  d.fn(pool, src.data(), size.width, dst.data(), size.width, size, &desc, scratch.data(), threads);
  return dst;
}

TEST(PreproDriverOrder, EveryOrderAndARefusedPoolGiveTheSingleThreadBytes) {
  int32_t avx = 0;
  zrkutil_avx_level(&avx);
  morph_test::Pool pool(4);
  ASSERT_NE(pool.get(), nullptr);
  const ZRK_SIZE size = {83, 61};
  std::vector<uint8_t> src((size_t)size.width * size.height);
  std::mt19937 rng(7);
  for (uint8_t& v : src) v = (uint8_t)rng();
  const struct {
    Mode mode;
    uint32_t seed;
  } roads[] = {{Mode::kReverse, 0}, {Mode::kShuffle, 3}, {Mode::kRefuse, 0}, {Mode::kReal, 0}};
  for (const Driver& d : kDrivers) {
    if (d.avx2 && avx < 2) continue;
    for (const Element& e : kElements)
      for (int iterations : {1, 2, 3}) {
        const std::vector<uint8_t> want = run(d, nullptr, 1, src, size, e, iterations);
        for (int threads : {2, 5, 15})
          for (const auto& road : roads) {
            StandScope scope(road.mode, road.seed);
            const std::vector<uint8_t> got = run(d, pool.get(), threads, src, size, e, iterations);
            ASSERT_EQ(want, got) << d.name << " shape " << e.shape << " " << e.kw << "x" << e.kh
                                 << " iterations " << iterations << " threads " << threads << " "
                                 << mode_name(road.mode);
            // The pool is asked (thread count + element height fit the ROI).
            EXPECT_FALSE(stand().calls.empty()) << d.name << " " << e.kw << "x" << e.kh;
          }
      }
  }
}

}  // namespace
