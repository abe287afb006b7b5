// Rotated crop entries at equal crop and output sizes, where the crop is
// written straight into the destination: the plain crop's bytes, nothing
// written past the output, and a destination over the source itself still
// read from the source as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/prepro/prepro_op_geom.h"
#include "support/resize/zrk_resize.h"
#include "testkit/cpu_override.h"
#include "support/crop/crop_rotated.h"

namespace {

using namespace zrkprepro;

const float kDeg = 0.017453292f;

struct Plane {
  int w, h, pitch;
  std::vector<uint8_t> px;
  Plane(int w_, int h_, int pitch_, uint32_t seed) : w(w_), h(h_), pitch(pitch_) {
    px.resize((size_t)pitch * h);
    std::mt19937 rng(seed);
    for (uint8_t& v : px) v = (uint8_t)rng();
  }
  ZRK_SIZE size() const { return ZRK_SIZE{w, h}; }
};

std::vector<uint8_t> scratch_for(ZRK_SIZE size, ZRK_SIZE crop) {
  uint64_t bytes = 0;
  zrkprepro_crop_resize_mem_size(size, crop, &bytes);
  return std::vector<uint8_t>((size_t)bytes);
}

TEST(CropEntry, EqualSizesGiveThePlainCropAndWriteNothingMore) {
  int nlevels = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&nlevels);
  const Plane src(203, 117, 224, 3);
  struct Case {
    float cx, cy, w, h, deg;
    int interp, border;
  };
  const Case cases[] = {
      {101, 58, 120, 70, 17, 2, 1},   {101.3f, 57.6f, 61, 33, -17, 2, 2},
      {101, 58, 90, 50, 180, 2, 1},   {101, 58, 70, 90, 90, 2, 1},
      {10, 100, 40, 31, 45, 2, 1},    {190, 5, 37, 29, -160, 2, 2},
      {101, 58, 121, 71, 33, 1, 2},   {101, 58, 120, 70, -71, 4, 1},
  };
  for (const Case& c : cases) {
    const ZRKPREPRO_CROP_RECT rect = {c.cx, c.cy, c.w, c.h, c.deg * kDeg, 1, 1};
    const ZRKPREPRO_CROP_OPT opt = {c.interp, c.border, 9};
    const int ow = (int)(c.w + 0.5f), oh = (int)(c.h + 0.5f);
    const size_t n = (size_t)ow * oh;
    std::vector<uint8_t> want(n);
    const ZRK_ROTATED_RECT r = {c.cx, c.cy, c.w, c.h, c.deg * kDeg};
    zrkcnn_crop_rotated(src.px.data(), src.pitch, src.size(), want.data(), nullptr, r, c.interp,
                        c.border, 9, nullptr);
    for (int l = 0; l < nlevels; ++l) {
      zrk_test::ScopedCpuLevel level(levels[l]);
      std::vector<uint8_t> scratch = scratch_for(src.size(), ZRK_SIZE{ow, oh});
      std::vector<uint8_t> dst(n + 64, 0xEE);
      ZRK_SIZE out = {0, 0};
      ASSERT_EQ(zrkprepro_crop_u8(src.px.data(), src.pitch, src.size(), &rect, dst.data(),
                                  dst.size(), &out, &opt, scratch.data(), scratch.size()),
                ZRK_OK);
      EXPECT_EQ(out.width, ow);
      EXPECT_EQ(out.height, oh);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin()))
          << c.deg << " interp " << c.interp << " " << zrk_test::cpu_level_name(levels[l]);
      EXPECT_TRUE(std::all_of(dst.begin() + n, dst.end(), [](uint8_t v) { return v == 0xEE; }));
    }
  }
}

// The output laid over the source's own first rows: writing the crop there
// as it is sampled would feed later rows with output bytes (at 163 degrees
// the rows are read bottom up while the output fills top down).
TEST(CropEntry, DestinationOverTheSourceReadsTheSourceAsItWas) {
  for (float deg : {17.0f, 163.0f, -100.0f}) {
    const Plane src(160, 120, 160, 11);
    const ZRKPREPRO_CROP_RECT rect = {80, 60, 100, 70, deg * kDeg, 1, 1};
    const ZRKPREPRO_CROP_OPT opt = {2, 1, 0};
    std::vector<uint8_t> scratch = scratch_for(src.size(), ZRK_SIZE{100, 70});
    std::vector<uint8_t> apart(100 * 70);
    ZRK_SIZE out = {0, 0};
    ASSERT_EQ(zrkprepro_crop_u8(src.px.data(), src.pitch, src.size(), &rect, apart.data(),
                                apart.size(), &out, &opt, scratch.data(), scratch.size()),
              ZRK_OK);
    Plane over = src;
    ASSERT_EQ(zrkprepro_crop_u8(over.px.data(), over.pitch, over.size(), &rect, over.px.data(),
                                100 * 70, &out, &opt, scratch.data(), scratch.size()),
              ZRK_OK);
    EXPECT_TRUE(std::equal(apart.begin(), apart.end(), over.px.begin())) << deg;
  }
}

}  // namespace
