// Every road of the 8-bit resize byte for byte against a plain reference: the
// float sums of the two passes formed in tap order from 0, stored with ties to
// even in the vectorised groups of the horizontal pass (groups 0 ... width / 4
// - 2 when the road vectorises the plane) and away from zero everywhere else.
// Unlike the comparison with the scalar member, this pins the rounding of
// every output, tie or not, on every road and thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/resize/tests/resize_test_util.h"

namespace {

using namespace resize_test;

struct Size4 {
  int sw, sh, dw, dh;
};

// Tiny and 1-pixel planes, widths on both sides of the scalar thresholds (16,
// 32), odd factors, strong shrinks whose tables keep many taps, and planes
// wide enough that whole output groups lie far from both edges; 300 -> 2
// rows keeps more vertical taps than the row-pointer cache holds.
const Size4 kSizes[] = {
    {1, 1, 1, 2},      {1, 1, 5, 3},       {5, 3, 1, 1},      {1, 1, 40, 2},
    {40, 2, 1, 1},     {2, 50, 100, 3},    {17, 5, 33, 9},    {33, 9, 17, 5},
    {20, 9, 17, 30},   {57, 3, 100, 1},    {64, 64, 128, 128}, {333, 71, 121, 200},
    {301, 97, 107, 33}, {97, 61, 291, 183}, {640, 480, 320, 240}, {1000, 7, 37, 3},
    {129, 40, 259, 81}, {259, 81, 129, 40}, {240, 135, 80, 45}, {48, 300, 40, 2},
};

// Axis table of the library (the weights are pinned by the table tests).
struct Axis {
  int taps = 0;
  std::vector<int32_t> index;
  std::vector<float> weight;
};

Axis axis(int src_len, int dst_len, int type) {
  const int64_t cap = (int64_t)dst_len * (std::ceil(6.0 * src_len / dst_len) + 8) + 64;
  Axis a;
  std::vector<int32_t> si(cap), kept(cap);
  std::vector<float> sw(cap);
  a.index.resize(cap);
  a.weight.resize(cap);
  a.taps = zrkutil_resize_weights(src_len, dst_len, type, a.index.data(), a.weight.data(),
                                  si.data(), sw.data(), kept.data());
  return a;
}

uint8_t away(float sum) {
  const double v = sum;
  if (!(v >= 0.5)) return 0;
  if (v >= 254.5) return 255;
  return (uint8_t)(int32_t)(v + 0.5);
}

uint8_t to_even(float sum) {
  const float r = std::nearbyint(sum);
  return r <= 0.0f ? 0 : (r >= 255.0f ? 255 : (uint8_t)r);
}

// `scalar_width`: 0 for the scalar member, else the width up to which a road
// hands the call to the scalar member.
PlaneU8 reference(const PlaneU8& src, ZRK_SIZE ds, int type, int scalar_width) {
  const int sw = src.width(), sh = src.height();
  PlaneU8 out(ds.width, ds.height, ds.width);
  if (sw == ds.width && sh == ds.height) {
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) out.at(x, y) = src.at(x, y);
    return out;
  }
  const Axis v = axis(sh, ds.height, type), h = axis(sw, ds.width, type);
  const bool vector_road = scalar_width > 0 && sw > scalar_width && ds.width > scalar_width;
  const int vectorised = vector_road ? (ds.width / 4 - 1) * 4 : 0;
  std::vector<float> row(sw);
  for (int r = 0; r < ds.height; ++r) {
    for (int x = 0; x < sw; ++x) {
      float s = 0.0f;
      for (int t = 0; t < v.taps; ++t)
        s += (float)src.at(x, v.index[(size_t)r * v.taps + t]) * v.weight[(size_t)r * v.taps + t];
      row[x] = s;
    }
    for (int y = 0; y < ds.width; ++y) {
      float s = 0.0f;
      for (int t = 0; t < h.taps; ++t)
        s += row[h.index[(size_t)y * h.taps + t]] * h.weight[(size_t)y * h.taps + t];
      out.at(y, r) = y < vectorised ? to_even(s) : away(s);
    }
  }
  return out;
}

// The scalar member, both single-thread vector forms, and the pool forms with
// every thread count from 1 to 15 on one pool, -1 (above 1 unsigned) and no
// pool.
std::vector<VersionU8> every_road() {
  static Pool pool(15);
  std::vector<VersionU8> v{{"scalar", zrkutil_resize_u8, 0}};
  const bool sse = sse_here(), avx = avx2_here();
  if (sse) v.push_back({"sse", zrkutil_resize_u8_sse, 16});
  if (avx) v.push_back({"avx", zrkutil_resize_u8_avx, 32});
  for (int t = -1; t <= 15; ++t) {
    if (t == 0) continue;
    if (sse)
      v.push_back({"sse_mt" + std::to_string(t), pooled(zrkutil_resize_u8_sse_mt, t, pool.get()),
                   16});
    if (avx)
      v.push_back({"avx_mt" + std::to_string(t), pooled(zrkutil_resize_u8_avx_mt, t, pool.get()),
                   32});
  }
  if (sse) v.push_back({"sse_mt15_nopool", pooled(zrkutil_resize_u8_sse_mt, 15, nullptr), 16});
  if (avx) v.push_back({"avx_mt15_nopool", pooled(zrkutil_resize_u8_avx_mt, 15, nullptr), 32});
  return v;
}

TEST(ResizeExact, EveryRoadAndThreadCountMatchesThePlainReference) {
  const auto roads = every_road();
  for (const auto& c : kSizes)
    for (int type : kFilters)
      for (int pad : {0, 7}) {
        const ZRK_SIZE ds{c.dw, c.dh};
        PlaneU8 src(c.sw, c.sh, c.sw + pad);
        src.randomize(c.sw * 31 + c.dh * 7 + type + pad, 0, 255);
        const PlaneU8 scalar_ref = reference(src, ds, type, 0);
        const PlaneU8 sse_ref = reference(src, ds, type, 16);
        const PlaneU8 avx_ref = reference(src, ds, type, 32);
        for (const auto& road : roads) {
          const PlaneU8& want =
              road.scalar_width == 0 ? scalar_ref : road.scalar_width == 16 ? sse_ref : avx_ref;
          PlaneU8 dst(c.dw, c.dh, c.dw + pad);
          GuardBuffer work = work_u8(src.size(), ds);
          road.fn(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), ds, type,
                  work.data());
          for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x)
              ASSERT_EQ((int)dst.at(x, y), (int)want.at(x, y))
                  << road.name << " filter " << type << " pad " << pad << " "
                  << size_name(src.size(), ds) << " at " << x << "," << y;
        }
      }
}

// Sums that are exact halves everywhere (box 2:1 over pairs 2, 3 and 10, 11):
// the store rule decides every byte, in rows written by different bands.
TEST(ResizeExact, TiesFollowTheStoreRuleOnEveryRoad) {
  const auto roads = every_road();
  for (int dw : {17, 33, 64, 301})
    for (int dh : {1, 16, 45}) {
      PlaneU8 src(2 * dw, 2 * dh, 2 * dw + 3);
      for (int y = 0; y < 2 * dh; ++y)
        for (int x = 0; x < 2 * dw; ++x) src.at(x, y) = (uint8_t)((y & 2 ? 10 : 2) + x % 2);
      const ZRK_SIZE ds{dw, dh};
      for (const auto& road : roads) {
        const PlaneU8 want = reference(src, ds, ZRK_RESIZE_BOX, road.scalar_width);
        PlaneU8 dst(dw, dh, dw);
        GuardBuffer work = work_u8(src.size(), ds);
        road.fn(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), ds, ZRK_RESIZE_BOX,
                work.data());
        for (int y = 0; y < dh; ++y)
          for (int x = 0; x < dw; ++x)
            ASSERT_EQ((int)dst.at(x, y), (int)want.at(x, y))
                << road.name << " " << size_name(src.size(), ds) << " at " << x << "," << y;
      }
    }
}

// Factors of 2, 4 and 8, where the linear and box tables are whole multiples
// of a power of two and the roads may form the sums in integers: even and odd
// widths on both sides of the scalar thresholds, one axis changed alone,
// single-row and single-column results, and source rows that end where the
// widest vector step stops; a 256 : 1 box whose whole-number weights would
// overflow 16-bit sums; rows reusing their horizontal sums (also across
// doubled rows). Random, full-scale and alternating 0 / 255 planes (the
// largest sums and the largest steps between neighbours).
TEST(ResizeExact, PowerOfTwoFactorsMatchThePlainReferenceOnEveryRoad) {
  const auto roads = every_road();
  const Size4 sizes[] = {
      {2, 2, 1, 1},      {4, 2, 2, 1},      {34, 5, 17, 3},    {33, 6, 17, 3},
      {64, 9, 32, 5},    {66, 4, 33, 2},    {67, 3, 33, 7},    {130, 17, 65, 9},
      {96, 2, 48, 1},    {2, 96, 1, 48},    {200, 40, 100, 40}, {200, 40, 200, 20},
      {160, 64, 40, 16}, {256, 24, 32, 3},  {40, 6, 80, 12},   {33, 9, 132, 36},
      {322, 11, 161, 5}, {64, 512, 32, 2},  {90, 4, 45, 2},    {1001, 5, 501, 3},
      {1002, 3, 501, 2}, {97, 5, 194, 10},  {1001, 3, 2002, 6}, {1, 1, 2, 2},
      {131, 64, 65, 32}, {2050, 9, 1025, 5}, {130, 5, 65, 10}, {65, 7, 33, 14},
  };
  enum Fill { kRandom, kFull, kAlternate };
  for (const auto& c : sizes)
    for (int type : {ZRK_RESIZE_BOX, ZRK_RESIZE_LINEAR, ZRK_RESIZE_CUBIC})
      for (Fill fill : {kRandom, kFull, kAlternate})
        for (int pad : {0, 7}) {
          const ZRK_SIZE ds{c.dw, c.dh};
          PlaneU8 src(c.sw, c.sh, c.sw + pad);
          src.randomize(c.sw * 13 + c.dh + type + pad, 0, 255);
          if (fill != kRandom)
            for (int y = 0; y < c.sh; ++y)
              for (int x = 0; x < c.sw; ++x)
                src.at(x, y) = fill == kFull ? 255 : (uint8_t)((x + y) % 2 ? 255 : 0);
          for (const auto& road : roads) {
            const PlaneU8 want = reference(src, ds, type, road.scalar_width);
            PlaneU8 dst(c.dw, c.dh, c.dw + pad);
            GuardBuffer work = work_u8(src.size(), ds);
            road.fn(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), ds, type,
                    work.data());
            for (int y = 0; y < c.dh; ++y)
              for (int x = 0; x < c.dw; ++x)
                ASSERT_EQ((int)dst.at(x, y), (int)want.at(x, y))
                    << road.name << " filter " << type << " fill " << fill << " pad " << pad
                    << " " << size_name(src.size(), ds) << " at " << x << "," << y;
          }
        }
}

}  // namespace

// Planes large enough that the pool forms split their rows into bands (the
// small planes above stay on the calling thread): every thread count gives the
// bytes of the single-thread form of its instruction set.
TEST(ResizeExact, BandsOverThePoolGiveTheSingleThreadBytes) {
  static Pool pool(15);
  struct Road {
    const char* name;
    ResizeU8 single;
    void (*mt)(const uint8_t*, int32_t, ZRK_SIZE, uint8_t*, int32_t, ZRK_SIZE, int32_t, void*,
               int32_t, ZRKTHREAD_HANDLE);
    bool here;
  };
  const Road roads[] = {{"sse", zrkutil_resize_u8_sse, zrkutil_resize_u8_sse_mt, sse_here()},
                        {"avx", zrkutil_resize_u8_avx, zrkutil_resize_u8_avx_mt, avx2_here()}};
  const struct {
    Size4 s;
    int type;
  } cases[] = {{{1500, 1100, 2301, 1703}, ZRK_RESIZE_LINEAR},
               {{2001, 1500, 701, 499}, ZRK_RESIZE_LANCZOS3},
               {{1922, 1082, 961, 541}, ZRK_RESIZE_LINEAR},
               {{1200, 1000, 600, 500}, ZRK_RESIZE_BOX},
               {{700, 500, 1400, 1000}, ZRK_RESIZE_LINEAR},
               {{1921, 600, 3842, 1200}, ZRK_RESIZE_LINEAR},
               // Halving a wide plane of a few rows: every band is one row,
               // and an odd half width pads each row of sums past the width.
               {{90002, 8, 45001, 4}, ZRK_RESIZE_LINEAR},
               {{90002, 8, 45001, 4}, ZRK_RESIZE_BOX}};
  for (const auto& c : cases) {
    const ZRK_SIZE ds{c.s.dw, c.s.dh};
    PlaneU8 src(c.s.sw, c.s.sh, c.s.sw + 5);
    src.randomize(c.s.sw + c.type, 0, 255);
    for (const auto& road : roads) {
      if (!road.here) continue;
      PlaneU8 want(ds.width, ds.height, ds.width);
      GuardBuffer work = work_u8(src.size(), ds);
      road.single(src.data(), src.pitch(), src.size(), want.data(), want.pitch(), ds, c.type,
                  work.data());
      for (int threads = 2; threads <= 15; ++threads) {
        PlaneU8 dst(ds.width, ds.height, ds.width);
        road.mt(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), ds, c.type,
                work.data(), threads, pool.get());
        ASSERT_TRUE(zrk_test::planes_equal(dst.clone_mat(), want.clone_mat()))
            << road.name << " threads " << threads << " " << size_name(src.size(), ds);
      }
    }
  }
}
