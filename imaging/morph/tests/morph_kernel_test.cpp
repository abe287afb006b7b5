// Every grey morphology member against OpenCV's dilate and erode (whose
// default border keeps the window inside the image, which is the clipped
// element of the kernels), over widths and heights around the column plans,
// packed and padded pitches and several patterns; and every access inside
// the planes with guard pages on both sides.
#include <gtest/gtest.h>

#include <random>

#include "imaging/morph/morph_internal.h"
#include "testkit/morph_test_util.h"
#include "testkit/plane.h"
#include "testkit/pool.h"

namespace {

using morph_test::GuardedPlane;
using morph_test::Member;

enum class Pattern { Random, Single, Ramp, Constant };

void paint(cv::Mat img, Pattern p, const Member& m, uint32_t seed) {
  std::mt19937 rng(seed);
  switch (p) {
    case Pattern::Random:
      for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) img.at<uint8_t>(y, x) = (uint8_t)(rng() & 0xff);
      break;
    case Pattern::Single: {
      img.setTo(m.erode ? 200 : 20);
      const int x = (int)(rng() % (uint32_t)img.cols), y = (int)(rng() % (uint32_t)img.rows);
      img.at<uint8_t>(y, x) = m.erode ? 3 : 250;
      // One more in a corner, where the clipping is tightest.
      img.at<uint8_t>(img.rows - 1, img.cols - 1) = m.erode ? 7 : 240;
      break;
    }
    case Pattern::Ramp:
      for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) img.at<uint8_t>(y, x) = (uint8_t)(x * 7 + y * 13);
      break;
    case Pattern::Constant:
      img.setTo(77);
      break;
  }
}

// Runs one member on a w x h plane at the given pitches; the source padding
// holds the value that would win, the destination padding a marker.
void check_pitches(const Member& m, int w, int h, int src_pitch, int dst_pitch, Pattern p,
                   uint32_t seed) {
  zrk_test::Plane<uint8_t> src(w, h, src_pitch);
  zrk_test::Plane<uint8_t> dst(w, h, dst_pitch);
  memset(src.data(), m.winner(), (size_t)(h - 1) * src.pitch() + w);
  memset(dst.data(), 0x5C, (size_t)(h - 1) * dst.pitch() + w);
  paint(src.mat(), p, m, seed);
  const cv::Mat want = morph_test::reference(m, src.mat());
  m.kernel(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
  ASSERT_TRUE(morph_test::mats_equal(dst.mat(), want))
      << m.name << " w " << w << " h " << h << " pitch " << src_pitch << " pattern " << (int)p;
  for (int y = 0; y + 1 < h; ++y)
    for (int x = w; x < dst.pitch(); ++x)
      ASSERT_EQ(dst.row(y)[x], 0x5C) << m.name << " padding written at " << x << ", " << y;
}

void check(const Member& m, int w, int h, int extra, Pattern p, uint32_t seed) {
  check_pitches(m, w, h, w + extra, w + extra + 3, p, seed);
}

std::vector<int> widths_of(const Member& m) {
  std::vector<int> ws = {1, 2, 3, m.k - 1, m.k, m.k + 1, m.vector() - 1, m.vector()};
  // One vector plus one, up to three tail steps past it.
  for (int w = m.vector() + 1; w <= m.vector() + 1 + 3 * m.step(); ++w) ws.push_back(w);
  ws.push_back(255);
  ws.push_back(1031);
  return ws;
}

std::vector<int> heights_of(const Member& m) {
  const int g = m.k == 3 ? 1 : m.k == 5 ? 2 : 3;
  std::vector<int> hs = {1, 2, m.k / 2 + 1, m.k, m.k + 1};
  for (int h = m.vector() + 1; h <= m.vector() + 1 + 3 * g; ++h) hs.push_back(h);
  return hs;
}

class MorphKernel : public ::testing::TestWithParam<Member> {};

TEST_P(MorphKernel, SweepMatchesOpenCv) {
  const Member& m = GetParam();
  if (!morph_test::cpu_runs(m)) GTEST_SKIP() << "CPU lacks " << (m.avx2 ? "AVX2" : "SSE4.2");
  const std::vector<int> ws = widths_of(m), hs = heights_of(m);
  uint32_t seed = 1;
  for (int w : ws) {
    for (int h : hs) {
      for (int extra : {0, 9}) check(m, w, h, extra, Pattern::Random, seed++);
      if (HasFatalFailure()) return;
    }
    // The other patterns on fewer heights.
    for (Pattern p : {Pattern::Single, Pattern::Ramp, Pattern::Constant}) {
      check(m, w, hs.back(), 5, p, seed++);
      check(m, w, m.k, 0, p, seed++);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(MorphKernel, LargePlane) {
  const Member& m = GetParam();
  if (!morph_test::cpu_runs(m)) GTEST_SKIP();
  check(m, 643, 211, 13, Pattern::Random, 99);
}

// Source pitches near a multiple of 2048 (rows one or two apart in the same
// cache sets) send the wider elements' row groups through a staged ring, in
// strips of 4032 columns: one strip up to 4032 + 2V columns, then widths
// across the second and third strip edges; heights of one group and of many
// (the ring wraps), and destinations at an ordinary and at the same pitch.
TEST_P(MorphKernel, AliasingPitchesAndStrips) {
  const Member& m = GetParam();
  if (!morph_test::cpu_runs(m)) GTEST_SKIP();
  const int v = m.vector(), one = 4032 + 2 * v;
  struct Case {
    int w, pitch;
  };
  const Case cases[] = {{2 * v, 2048},      {2047, 2048},       {1001, 4096},
                        {one - 1, 4096},    {one, 6144},        {one + 1, 6144},
                        {one + v + 7, 8192}, {one + 4033, 12288}, {617, 6144}};
  const int hs[] = {m.k + 3, 61};
  uint32_t seed = 41;
  for (const Case& c : cases)
    for (int h : hs) {
      check_pitches(m, c.w, h, c.pitch, c.w + 5, Pattern::Random, seed++);
      check_pitches(m, c.w, h, c.pitch, c.pitch, Pattern::Single, seed++);
      if (HasFatalFailure()) return;
    }
}

// The staged ring takes its rows from the loads of the groups that first read
// them: a byte read before it was staged would be whatever the last call
// left in the ring. Each plane runs straight after one of the winning value
// (on the same threads), at one strip and across strip edges, as one run and
// in bands.
TEST_P(MorphKernel, StagedRowsNeverStale) {
  const Member& m = GetParam();
  if (!morph_test::cpu_runs(m)) GTEST_SKIP();
  const int v = m.vector(), one = 4032 + 2 * v;
  struct Case {
    int w, pitch;
  };
  const Case cases[] = {{3 * v + 5, 4096}, {one + 1, 8192}, {one + 4033, 12288}};
  uint32_t seed = 131;
  for (const Case& c : cases) {
    const int h = 3 * m.k + 7;
    zrk_test::Plane<uint8_t> hot(c.w, h, c.pitch), src(c.w, h, c.pitch), dst(c.w, h);
    hot.mat().setTo(m.winner());
    paint(src.mat(), Pattern::Single, m, seed++);
    const cv::Mat want = morph_test::reference(m, src.mat());
    for (int threads : {1, 3}) {
      ZRKTHREAD_HANDLE pool = threads > 1 ? zrk_test::shared_pool(threads) : nullptr;
      ASSERT_TRUE(threads == 1 || pool);
      m.run(pool, hot.data(), hot.pitch(), dst.data(), dst.pitch(), hot.size(), threads);
      m.run(pool, src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), threads);
      ASSERT_TRUE(morph_test::mats_equal(dst.mat(), want))
          << m.name << " w " << c.w << " pitch " << c.pitch << " threads " << threads;
    }
  }
}

// Packed planes at the narrowest widths, each plane once against its leading
// and once against its trailing guard page: the byte road below two vectors,
// then one vector of widths past it, where the last steps and the tail of a
// row sit at every offset from the row's end.
TEST_P(MorphKernel, StaysInsideGuardedPlanes) {
  const Member& m = GetParam();
  if (!morph_test::cpu_runs(m)) GTEST_SKIP();
  std::vector<int> ws;
  for (int w = 1; w <= 3 * m.vector() + 2; ++w) ws.push_back(w);
  const int hs[] = {1, m.k, m.vector() + 1};
  uint32_t seed = 7;
  for (int w : ws)
    for (int h : hs)
      for (bool front : {true, false}) {
        GuardedPlane src(w, h, w, front), dst(w, h, w, !front);
        paint(src.mat(), Pattern::Random, m, seed++);
        const cv::Mat want = morph_test::reference(m, src.mat());
        m.kernel(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
        ASSERT_TRUE(morph_test::mats_equal(dst.mat(), want))
            << m.name << " w " << w << " h " << h << " front " << front;
      }
}

// The SSE and AVX2 member of one operation, shape and size agree.
TEST(MorphKernelLevels, SseAndAvx2Agree) {
  zrk_test::Plane<uint8_t> src(97, 45), a(97, 45), b(97, 45);
  src.randomize(5, 0, 255);
  for (const Member& m : morph_test::members()) {
    if (!m.avx2 || !morph_test::cpu_runs(m)) continue;
    for (const Member& o : morph_test::members()) {
      if (o.avx2 || o.erode != m.erode || o.cross != m.cross || o.k != m.k) continue;
      m.kernel(src.data(), src.pitch(), a.data(), a.pitch(), src.size());
      o.kernel(src.data(), src.pitch(), b.data(), b.pitch(), src.size());
      EXPECT_TRUE(morph_test::mats_equal(a.mat(), b.mat())) << m.name;
    }
  }
}

TEST(MorphKernelEmpty, NonPositiveSizesWriteNothing) {
  uint8_t src[64], dst[64];
  memset(src, 1, sizeof(src));
  memset(dst, 9, sizeof(dst));
  for (const Member& m : morph_test::members()) {
    if (!morph_test::cpu_runs(m)) continue;
    for (ZRK_SIZE s : {ZRK_SIZE{0, 4}, ZRK_SIZE{4, 0}, ZRK_SIZE{-3, 4}, ZRK_SIZE{4, -1}})
      m.kernel(src, 8, dst, 8, s);
  }
  for (uint8_t v : dst) ASSERT_EQ(v, 9);
}

// The sides the library keeps to itself (15 and 17), through their internal
// kernel and run selector.
const std::vector<Member>& inner_members() {
  static const std::vector<Member> all = {
#define ZRK_MORPH_MEMBER(op, drv, lvl, shape, k)
#define ZRK_MORPH_INNER(op, drv, lvl, shape, k)                                            \
  {#op "_" #shape #k "_" #lvl,                                                             \
   ZRK_MORPH_TEST_##op,                                                                    \
   ZRK_MORPH_TEST_##shape,                                                                 \
   k,                                                                                      \
   ZRK_MORPH_TEST_##lvl,                                                                   \
   zrk_morph_kernel_##op##_##shape##k##_##lvl,                                             \
   zrk_morph_run_##op##_##shape##k##_##lvl,                                                \
   zrk_morph_run_##op##_##shape##k##_##lvl,                                                \
   nullptr},
#include "imaging/morph/morph_kernels.def"
#undef ZRK_MORPH_INNER
#undef ZRK_MORPH_MEMBER
  };
  return all;
}

// The internal members agree across levels as the exported ones do.
TEST(MorphKernelLevels, InnerSseAndAvx2Agree) {
  zrk_test::Plane<uint8_t> src(97, 45), a(97, 45), b(97, 45);
  src.randomize(6, 0, 255);
  for (const Member& m : inner_members()) {
    if (!m.avx2 || !morph_test::cpu_runs(m)) continue;
    for (const Member& o : inner_members()) {
      if (o.avx2 || o.erode != m.erode || o.cross != m.cross || o.k != m.k) continue;
      m.kernel(src.data(), src.pitch(), a.data(), a.pitch(), src.size());
      o.kernel(src.data(), src.pitch(), b.data(), b.pitch(), src.size());
      EXPECT_TRUE(morph_test::mats_equal(a.mat(), b.mat())) << m.name;
    }
  }
}

std::string member_name(const ::testing::TestParamInfo<Member>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(All, MorphKernel, ::testing::ValuesIn(morph_test::members()),
                         member_name);
INSTANTIATE_TEST_SUITE_P(Inner, MorphKernel, ::testing::ValuesIn(inner_members()), member_name);

}  // namespace
