// The element-type members, the f32 vector forms, and the equal-size and
// one-pixel-wide cases of every member.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/resize/resize_store.h"
#include "support/resize/tests/resize_test_util.h"

namespace {

using namespace resize_test;

// Signature shared by the single-thread members: source pointer, pitch and size, the same three
// for the destination, then filter type and work buffer. Both planes have the same element type,
// so one helper can drive every member.
template <typename T>
using ResizeFn = void (*)(const T*, int32_t, ZRK_SIZE, T*, int32_t, ZRK_SIZE, int32_t, void*);

struct SizeCase {
  int sw, sh, dw, dh;
};
// Doubling, shrinking on both axes, growing one axis while shrinking the other (17 -> 71 by 90 ->
// 9), and one-pixel sources, where taps clamp to a single column or row. {1, 7, 9, 7} leaves the
// height alone but still resizes the width.
const SizeCase kSizes[] = {{37, 23, 74, 46}, {40, 30, 27, 19}, {17, 90, 71, 9},
                           {5, 5, 3, 13},    {1, 7, 9, 7},     {64, 1, 3, 2}};

// f32 resize of the plane's values: the typed members form exactly these sums.
template <typename T>
Plane<float> f32_sums(const Plane<T>& src, ZRK_SIZE ds, int type) {
  Plane<float> in(src.width(), src.height(), 0, 3);
  // Above 2^24 this conversion rounds: 16777217 becomes 16777216. The 32-bit members have to load
  // their pixels with the same rounding, or the exact comparison of their results fails.
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) in.at(x, y) = (float)src.at(x, y);
  Plane<float> out(ds.width, ds.height, 0, 2);
  GuardBuffer work = work_u8(in.size(), ds);
  zrkutil_resize_f32(in.data(), in.pitch(), in.size(), out.data(), out.pitch(), ds, type,
                     work.data());
  return out;
}

// Store supplies a static apply(float) and cannot be deduced, so callers spell out both arguments.
// The bounds are doubles because a float cannot hold INT32_MAX. A failed ASSERT leaves only this
// helper, so the caller goes on to the next element type.
template <typename T, typename Store>
void expect_store_of_f32_sums(ResizeFn<T> fn, double lo, double hi) {
  for (int type : kFilters)
    for (const auto& c : kSizes) {
      Plane<T> src(c.sw, c.sh, 0, 4);
      src.randomize(c.sw * 11 + c.sh + type, lo, hi);
      const ZRK_SIZE ds{c.dw, c.dh};
      Plane<T> dst(c.dw, c.dh, 0, 6);
      GuardBuffer work = work_u8(src.size(), ds);
      fn(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), ds, type, work.data());
      // The sums come from the scalar f32 member, not from an independent formula: this checks the
      // conversion and the store, while the sums themselves are checked against ref_resize below.
      const Plane<float> sums = f32_sums(src, ds, type);
      for (int y = 0; y < c.dh; ++y)
        for (int x = 0; x < c.dw; ++x)
          ASSERT_EQ(dst.at(x, y), Store::apply(sums.at(x, y)))
              << "filter " << type << " " << size_name(src.size(), ds) << " at " << x << ","
              << y << " sum " << sums.at(x, y);
    }
}

TEST(ResizeMembers, IntegerMembersStoreTheF32Sums) {
  using namespace resize_store;
  // Each call spans the full range of its type. Cubic and Lanczos weights can be negative (the
  // cubic kernel at 1.5 is -0.0625), so sums can leave that range and reach the store's
  // out-of-range handling.
  expect_store_of_f32_sums<uint8_t, U8>(zrkutil_resize_u8, 0, 255);
  expect_store_of_f32_sums<int16_t, Wrap16<int16_t>>(zrkutil_resize_s16, -32768, 32767);
  expect_store_of_f32_sums<uint16_t, Wrap16<uint16_t>>(zrkutil_resize_u16, 0, 65535);
  expect_store_of_f32_sums<int32_t, Saturate32<int32_t>>(zrkutil_resize_s32, INT32_MIN,
                                                          INT32_MAX);
  expect_store_of_f32_sums<uint32_t, Saturate32<uint32_t>>(zrkutil_resize_u32, 0, UINT32_MAX);
}

// A full-scale plane: its float sums land on 2^31 (2^32), one past the range;
// the store holds them at the top instead of wrapping to the bottom.
TEST(ResizeMembers, FullScale32BitPlanesStayFullScale) {
  const ZRK_SIZE ss{9, 7}, ds{20, 3};
  GuardBuffer work = work_u8(ss, ds);
  Plane<int32_t> s32(9, 7), d32(20, 3);
  s32.fill(INT32_MAX);
  zrkutil_resize_s32(s32.data(), s32.pitch(), ss, d32.data(), d32.pitch(), ds, ZRK_RESIZE_LINEAR,
                     work.data());
  Plane<uint32_t> u32(9, 7), du32(20, 3);
  u32.fill(UINT32_MAX);
  zrkutil_resize_u32(u32.data(), u32.pitch(), ss, du32.data(), du32.pitch(), ds,
                     ZRK_RESIZE_LINEAR, work.data());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 20; ++x) {
      // Equality needs a sum of at least 2^31. The next float below is 2147483520, which fits the
      // type and would be stored as itself, so other sizes or filters whose weights round to
      // slightly under 1 could fail here.
      EXPECT_EQ(d32.at(x, y), INT32_MAX);
      EXPECT_EQ(du32.at(x, y), UINT32_MAX);
    }
}

TEST(ResizeMembers, FloatMembersFollowTheFormula) {
  for (int type : kFilters)
    for (const auto& c : kSizes) {
      const ZRK_SIZE ss{c.sw, c.sh}, ds{c.dw, c.dh};
      Plane<float> f(c.sw, c.sh, 0, 3), fo(c.dw, c.dh, 0, 1);
      Plane<double> g(c.sw, c.sh, 0, 2), go(c.dw, c.dh, 0, 5);
      f.randomize(c.sw + type, -1000, 1000);
      // Float to double is exact, so both members see the same values and one reference serves
      // both.
      for (int y = 0; y < c.sh; ++y)
        for (int x = 0; x < c.sw; ++x) g.at(x, y) = f.at(x, y);
      // The f64 member takes its buffer size from work_f64; the other members in these tests use
      // work_u8, whatever their element type.
      GuardBuffer wf = work_u8(ss, ds), wg = work_f64(ss, ds);
      zrkutil_resize_f32(f.data(), f.pitch(), ss, fo.data(), fo.pitch(), ds, type, wf.data());
      zrkutil_resize_f64(g.data(), g.pitch(), ss, go.data(), go.pitch(), ds, type, wg.data());
      const std::vector<double> ref = ref_resize(f, c.dw, c.dh, type);
      for (int y = 0; y < c.dh; ++y)
        for (int x = 0; x < c.dw; ++x) {
          const double want = ref[(size_t)y * c.dw + x];
          // Floats near 1000 are about 0.00006 apart and two passes of sums add up such errors,
          // hence a tolerance instead of equality, tighter for f64.
          ASSERT_NEAR(fo.at(x, y), want, 0.05) << type << " " << size_name(ss, ds);
          ASSERT_NEAR(go.at(x, y), want, 0.01) << type << " " << size_name(ss, ds);
        }
    }
}

// The f32 vector forms have no width threshold, so small widths exercise the
// partial groups and the column tails; sources end at a guard page.
TEST(ResizeMembers, F32VectorFormsEqualTheScalarMember) {
  ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Sse42);
  // The grouped table puts output d in lane d & 3 of group d >> 2. Width 5 therefore fills one
  // group and only lane 0 of the next, 16 ends on a whole group, and 1 and 2 never fill one.
  const SizeCase sizes[] = {{1, 3, 2, 5},   {2, 2, 1, 1},    {3, 9, 7, 4},   {8, 8, 5, 3},
                            {9, 4, 16, 17}, {31, 7, 33, 12}, {64, 40, 13, 9}, {17, 3, 101, 2}};
  for (int type : kFilters)
    for (const auto& c : sizes)
      for (int pad : {0, 5}) {
        const ZRK_SIZE ss{c.sw, c.sh}, ds{c.dw, c.dh};
        Plane<float> src(c.sw, c.sh, c.sw + pad);
        src.randomize(c.sw * 3 + c.dh + type, -50, 300);
        Plane<float> want(c.dw, c.dh, c.dw);
        GuardBuffer work = work_u8(ss, ds);
        zrkutil_resize_f32(src.data(), src.pitch(), ss, want.data(), want.pitch(), ds, type,
                           work.data());
        for (const VersionF32& v : f32_vector_versions()) {
          Plane<float> got(c.dw, c.dh, c.dw);
          // A fresh buffer per form, so none can pass by reading tables that the scalar call or an
          // earlier form left behind.
          GuardBuffer w2 = work_u8(ss, ds);
          v.fn(src.data(), src.pitch(), ss, got.data(), got.pitch(), ds, type, w2.data());
          // Comparing bytes allows no tolerance and even tells -0 from +0, so a vector form must
          // add its taps in an order that rounds exactly like the scalar one.
          for (int y = 0; y < c.dh; ++y)
            ASSERT_EQ(memcmp(got.row(y), want.row(y), sizeof(float) * c.dw), 0)
                << v.name << " " << type << " " << size_name(ss, ds) << " row " << y;
        }
      }
}

// ---- equal sizes ------------------------------------------------------------------

// A row copy that never touches the work buffer: null, and a zero-byte buffer
// whose first byte is already the guard page.
template <typename T>
void expect_plain_copy(ResizeFn<T> fn, const char* name) {
  GuardBuffer none(0);
  // The casts give both list entries the type void*; a braced list of mixed types would not
  // compile in a range for.
  for (void* work : {(void*)nullptr, (void*)none.data()}) {
    // The pitches differ from each other and from the width, so copying the plane as one block
    // would misplace every row after the first.
    Plane<T> src(45, 6, 51), dst(45, 6, 47);
    src.randomize(45, 0, 100);
    fn(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), dst.size(),
       ZRK_RESIZE_LANCZOS3, work);
    for (int y = 0; y < 6; ++y)
      ASSERT_EQ(memcmp(src.row(y), dst.row(y), 45 * sizeof(T)), 0) << name << " row " << y;
  }
}

TEST(ResizeMembers, EqualSizesCopyWithoutTheWorkBuffer) {
  for (const auto& v : all_versions()) {
    GuardBuffer none(0);
    for (void* work : {(void*)nullptr, (void*)none.data()}) {
      PlaneU8 src(45, 6, 51), dst(45, 6, 47);
      src.randomize(9, 0, 255);
      v.fn(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), dst.size(),
           ZRK_RESIZE_LINEAR, work);
      EXPECT_TRUE(zrk_test::planes_equal(src.mat(), dst.mat())) << v.name;
    }
  }
  expect_plain_copy<int16_t>(zrkutil_resize_s16, "s16");
  expect_plain_copy<uint16_t>(zrkutil_resize_u16, "u16");
  expect_plain_copy<int32_t>(zrkutil_resize_s32, "s32");
  expect_plain_copy<uint32_t>(zrkutil_resize_u32, "u32");
  expect_plain_copy<float>(zrkutil_resize_f32, "f32");
  for (const VersionF32& v : f32_vector_versions()) expect_plain_copy<float>(v.fn, v.name);
  expect_plain_copy<double>(zrkutil_resize_f64, "f64");
}

// Sizes below 1 or missing planes touch nothing.
TEST(ResizeMembers, EmptySizesAndMissingPlanesDoNothing) {
  // With no usable bytes here, a member that starts building tables before checking its arguments
  // faults at once.
  GuardBuffer none(0);
  PlaneU8 src(40, 40), dst(50, 50);
  src.fill(7);
  dst.fill(3);
  for (const auto& v : all_versions()) {
    v.fn(src.data(), src.pitch(), {0, 40}, dst.data(), dst.pitch(), {50, 50}, 2, none.data());
    // One bad length is enough, and a negative one must be refused like zero.
    v.fn(src.data(), src.pitch(), {40, 40}, dst.data(), dst.pitch(), {50, -2}, 2, none.data());
    v.fn(nullptr, src.pitch(), {40, 40}, dst.data(), dst.pitch(), {50, 50}, 2, none.data());
    v.fn(src.data(), src.pitch(), {40, 40}, nullptr, dst.pitch(), {50, 50}, 2, none.data());
    // Sizes and planes are valid here, but they differ, so the tables would need the missing
    // buffer.
    v.fn(src.data(), src.pitch(), {40, 40}, dst.data(), dst.pitch(), {50, 50}, 2, nullptr);
  }
  // A resize of the constant source would leave 7s. Nothing resets dst between calls, so a stray
  // write by any version survives to this check.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(dst.at(x, y), 3);
}

// A one-pixel-wide plane: every tap clamps to column 0 and each row of weights
// sums to 1, so every output repeats its row's value.
TEST(ResizeMembers, OnePixelWideUpscaleRepeatsTheColumn) {
  for (int type : kFilters)
    for (const auto& v : all_versions()) {
      PlaneU8 src(1, 9, 1);
      src.randomize(type, 0, 255);
      // For output 0 of 70 the linear filter is centred at -0.493 and its taps at -2 ... 1 all
      // clamp to 0; the two nonzero weights, 0.493 and 0.507, add up to 1.
      PlaneU8 dst(70, 9);
      GuardBuffer work = work_u8(src.size(), dst.size());
      v.fn(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), dst.size(), type,
           work.data());
      // Exact equality holds although the weights are rounded: the error in a sum stays far below
      // the half level that would change the stored byte.
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 70; ++x)
          ASSERT_EQ(dst.at(x, y), src.at(0, y)) << v.name << " filter " << type;
    }
}

}  // namespace
