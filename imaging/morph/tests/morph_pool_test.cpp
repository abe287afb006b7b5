// Run selectors and pool drivers: for every member, 2 to 15 threads on pools
// of that many workers give the single-thread kernel's bytes, for heights
// from the smallest the driver splits up to three row groups more; thread
// counts below 2 (negative ones included) and a missing pool take the kernel.
#include <gtest/gtest.h>

#include <memory>

#include "testkit/morph_test_util.h"
#include "testkit/plane.h"

namespace {

using morph_test::Member;

morph_test::Pool& pool_of(int n) {
  static std::unique_ptr<morph_test::Pool> pools[16];
  if (!pools[n]) pools[n].reset(new morph_test::Pool(n));
  return *pools[n];
}

int bottom_rows(int k) { return k == 3 ? 1 : k == 5 ? 3 : k == 7 ? 5 : k == 9 ? 6 : k == 11 ? 7 : 8; }
int group(int k) { return k == 3 ? 1 : k == 5 ? 2 : 3; }

class MorphPool : public ::testing::TestWithParam<Member> {};

TEST_P(MorphPool, EveryThreadCountMatchesKernel) {
  const Member& m = GetParam();
  if (!morph_test::cpu_runs(m)) GTEST_SKIP();
  const int split_min = m.k / 2 + bottom_rows(m.k) + 1;  // one interior row
  std::vector<int> hs;
  for (int h = split_min; h <= split_min + 3 * group(m.k); ++h) hs.push_back(h);
  hs.push_back(m.vector() + 1);
  hs.push_back(131);
  const int ws[] = {m.vector() + 1, m.vector() + 1 + m.step() + 3, 203};
  uint32_t seed = 3;
  for (int w : ws)
    for (int h : hs) {
      zrk_test::Plane<uint8_t> src(w, h, w + 4), want(w, h), got(w, h, w + 2);
      src.randomize(seed++, 0, 255);
      m.kernel(src.data(), src.pitch(), want.data(), want.pitch(), src.size());
      for (int t = 2; t <= 15; ++t) {
        ASSERT_NE(pool_of(t).get(), nullptr);
        memset(got.data(), 0x33, (size_t)(h - 1) * got.pitch() + w);
        m.run(pool_of(t).get(), src.data(), src.pitch(), got.data(), got.pitch(), src.size(), t);
        ASSERT_TRUE(morph_test::mats_equal(got.mat(), want.mat()))
            << m.name << " w " << w << " h " << h << " threads " << t;
        for (int y = 0; y + 1 < h; ++y)
          for (int x = w; x < got.pitch(); ++x) ASSERT_EQ(got.row(y)[x], 0x33);
      }
      // More threads than the pool has workers, and the driver called directly.
      m.driver(pool_of(3).get(), src.data(), src.pitch(), got.data(), got.pitch(), src.size(),
               64);
      ASSERT_TRUE(morph_test::mats_equal(got.mat(), want.mat())) << m.name << " 64 threads";
    }
}

// Bands of rows staged through the ring (a source pitch of 4096) give the
// single-thread kernel's bytes.
TEST_P(MorphPool, StagedBandsMatchKernel) {
  const Member& m = GetParam();
  if (!morph_test::cpu_runs(m)) GTEST_SKIP();
  for (int w : {m.vector() * 2 + 3, 1500}) {
    const int h = 131;
    zrk_test::Plane<uint8_t> src(w, h, 4096), want(w, h), got(w, h);
    src.randomize(31, 0, 255);
    m.kernel(src.data(), src.pitch(), want.data(), want.pitch(), src.size());
    for (int t : {2, 5, 15}) {
      got.fill(0x44);
      m.run(pool_of(t).get(), src.data(), src.pitch(), got.data(), got.pitch(), src.size(), t);
      ASSERT_TRUE(morph_test::mats_equal(got.mat(), want.mat()))
          << m.name << " w " << w << " threads " << t;
    }
  }
}

TEST_P(MorphPool, SingleThreadRoads) {
  const Member& m = GetParam();
  if (!morph_test::cpu_runs(m)) GTEST_SKIP();
  const int w = m.vector() + 7, h = m.k + 9;
  zrk_test::Plane<uint8_t> src(w, h), want(w, h), got(w, h);
  src.randomize(11, 0, 255);
  m.kernel(src.data(), src.pitch(), want.data(), want.pitch(), src.size());
  for (int t : {-5, -1, 0, 1}) {
    got.fill(0);
    m.run(pool_of(4).get(), src.data(), src.pitch(), got.data(), got.pitch(), src.size(), t);
    ASSERT_TRUE(morph_test::mats_equal(got.mat(), want.mat())) << m.name << " threads " << t;
  }
  got.fill(0);
  m.run(nullptr, src.data(), src.pitch(), got.data(), got.pitch(), src.size(), 8);
  ASSERT_TRUE(morph_test::mats_equal(got.mat(), want.mat())) << m.name << " no pool";
  // Too few rows to split: the driver keeps the whole plane on this thread.
  for (int hh : {1, 2, m.k}) {
    zrk_test::Plane<uint8_t> s(w, hh), a(w, hh), b(w, hh);
    s.randomize(12, 0, 255);
    m.kernel(s.data(), s.pitch(), a.data(), a.pitch(), s.size());
    m.driver(pool_of(4).get(), s.data(), s.pitch(), b.data(), b.pitch(), s.size(), 4);
    ASSERT_TRUE(morph_test::mats_equal(a.mat(), b.mat())) << m.name << " h " << hh;
  }
}

// A band worker writes exactly its rows: interior indices start .. start +
// count - 1 are destination rows start + r onwards.
TEST_P(MorphPool, BandWritesItsRowsOnly) {
  const Member& m = GetParam();
  if (!morph_test::cpu_runs(m)) GTEST_SKIP();
  const int w = m.vector() + 5, h = 40;
  zrk_test::Plane<uint8_t> src(w, h), want(w, h), got(w, h);
  src.randomize(21, 0, 255);
  m.kernel(src.data(), src.pitch(), want.data(), want.pitch(), src.size());
  got.fill(0x11);
  ZRKPREPRO_MORPH_BAND_CTX dctx = {src.pitch(), got.pitch(), src.size(), src.data(), got.data()};
  ZRKPREPRO_MORPH_BAND ectx;
  memset(&ectx, 0, sizeof(ectx));
  ectx.src_pitch = src.pitch();
  ectx.dst_pitch = got.pitch();
  ectx.size = src.size();
  ectx.src = src.data();
  ectx.dst = got.data();
  void* ctx = m.erode ? (void*)&ectx : (void*)&dctx;
  m.band(ctx, 4, 5, 0);
  const int r = m.k / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool mine = y >= 4 + r && y < 9 + r;
      ASSERT_EQ(got.at(x, y), mine ? want.at(x, y) : 0x11) << m.name << " " << x << ", " << y;
    }
}

std::string member_name(const ::testing::TestParamInfo<Member>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(All, MorphPool, ::testing::ValuesIn(morph_test::members()),
                         member_name);

}  // namespace
