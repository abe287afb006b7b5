// Binary dilation and erosion on the grey row bodies against a plain set
// reference: stray values above 1 in every part of a row (the 128-byte steps,
// the 32-byte steps, the tail) must still give 0/1, a 0/1 source gives the
// same bytes when the caller vouches for it, and pool bands give the
// single-thread bytes. Each forced level that this processor has.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/prepro/prepro_morph_binrows.h"
#include "testkit/cpu_override.h"
#include "testkit/plane.h"
#include "testkit/pool.h"

namespace {

using PlaneU8 = zrk_test::Plane<uint8_t>;

// The set result with replicated borders: dilation sets q when any element
// position p - c + q is set, erosion when every one is.
PlaneU8 reference(const PlaneU8& src, bool erode, bool cross, int k) {
  const int w = src.width(), h = src.height(), c = k / 2;
  PlaneU8 out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool any = false, all = true;
      for (int dy = -c; dy <= c; ++dy)
        for (int dx = -c; dx <= c; ++dx) {
          if (cross && dx != 0 && dy != 0) continue;
          const int yy = std::min(std::max(y + dy, 0), h - 1);
          const int xx = std::min(std::max(x + dx, 0), w - 1);
          const bool on = src.at(xx, yy) != 0;
          any = any || on;
          all = all && on;
        }
      out.at(x, y) = erode ? all : any;
    }
  return out;
}

std::vector<uint8_t> element(bool cross, int k) {
  std::vector<uint8_t> e((size_t)k * k);
  for (int y = 0; y < k; ++y)
    for (int x = 0; x < k; ++x) e[(size_t)y * k + x] = !cross || x == k / 2 || y == k / 2;
  return e;
}

bool run(bool erode, bool cross, int k, const PlaneU8& src, PlaneU8* dst, int passes,
         ZRKTHREAD_HANDLE pool, int threads, bool source_0_1) {
  const std::vector<uint8_t> e = element(cross, k);
  std::vector<uint8_t> plane((size_t)src.width() * src.height() + 128);
  return zrkprepro::morph::binary_rows_morph(
      erode, src.data(), src.pitch_bytes(), dst->data(), dst->pitch_bytes(),
      ZRK_SIZE{src.width(), src.height()}, e.data(), ZRK_SIZE{k, k}, ZRK_POINT{k / 2, k / 2},
      passes, plane.data(), pool, threads, source_0_1);
}

// 0/1, about one pixel in 20 set (sparse) or unset: both operations keep
// a mixed result even with the 13 x 13 elements.
PlaneU8 sparse_or_dense(int w, int h, uint32_t seed, bool sparse) {
  PlaneU8 p(w, h, w + 5);
  p.randomize(seed, 0, 19);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = (p.at(x, y) == 0) == sparse;
  return p;
}

const zrk_test::CpuLevel kVectorLevels[] = {zrk_test::CpuLevel::Sse42,
                                            zrk_test::CpuLevel::Avx2Fma};

TEST(BinaryRows, StrayValuesAnywhereInARowStillGiveTheSet) {
  for (zrk_test::CpuLevel level : kVectorLevels) {
    if (!zrk_test::cpu_level_available(level)) continue;
    const zrk_test::ScopedCpuLevel forced(level);
    for (int w : {1, 31, 33, 127, 129, 300})
      for (int h : {1, 9})
        for (int k : {3, 7, 13})
          for (bool cross : {false, true})
            for (bool erode : {false, true})
              for (int stray : {-1, 0, 1, 2}) {  // none; in a 128-, a 32-byte step, the tail
                PlaneU8 src = sparse_or_dense(w, h, (uint32_t)(w * 7 + h + k), !erode);
                if (stray >= 0) {
                  const int x = stray == 0 ? 70 % w : stray == 1 ? (128 + 10) % w : w - 1;
                  src.at(x, h / 2) = erode ? 255 : 2;
                }
                PlaneU8 dst(w, h, w + 3);
                ASSERT_TRUE(run(erode, cross, k, src, &dst, 1, nullptr, 1, false));
                const PlaneU8 want = reference(src, erode, cross, k);
                for (int y = 0; y < h; ++y)
                  for (int x = 0; x < w; ++x)
                    ASSERT_EQ((int)dst.at(x, y), (int)want.at(x, y))
                        << zrk_test::cpu_level_name(level) << " w " << w << " h " << h << " k "
                        << k << (cross ? " cross" : " rect") << (erode ? " erode" : " dilate")
                        << " stray " << stray << " at " << x << "," << y;
              }
  }
}

// Any byte of the source may be above 1: every end, step and staged row
// (pitches of 4096 put the window rows in few L1 sets) stores 0/1.
TEST(BinaryRows, EveryByteMayBeAbove1) {
  struct Shape {
    int w, h, pitch;
  };
  const Shape shapes[] = {{1, 5, 0}, {40, 7, 0}, {64, 9, 0}, {65, 20, 0}, {100, 20, 0},
                          {300, 13, 4096}, {4100, 10, 4100}};
  for (zrk_test::CpuLevel level : kVectorLevels) {
    if (!zrk_test::cpu_level_available(level)) continue;
    const zrk_test::ScopedCpuLevel forced(level);
    for (const Shape& sh : shapes)
      for (int k : {3, 5, 9, 11, 13})
        for (bool cross : {false, true})
          for (bool erode : {false, true}) {
            PlaneU8 src(sh.w, sh.h, sh.pitch);
            src.randomize((uint32_t)(sh.w * 31 + k), 0, 7);
            // 0 (sparse for erosion, common for dilation), 1, and values above 1.
            const uint8_t kValues[8] = {0, 1, 2, 3, 128, 255, 1, 0};
            for (int y = 0; y < sh.h; ++y)
              for (int x = 0; x < sh.w; ++x) {
                uint8_t& v = src.at(x, y);
                v = erode ? (v == 0 ? 0 : kValues[1 + v % 6]) : (v < 6 ? 0 : kValues[v]);
              }
            PlaneU8 dst(sh.w, sh.h, sh.w + 3);
            ASSERT_TRUE(run(erode, cross, k, src, &dst, 1, nullptr, 1, false));
            const PlaneU8 want = reference(src, erode, cross, k);
            for (int y = 0; y < sh.h; ++y)
              for (int x = 0; x < sh.w; ++x)
                ASSERT_EQ((int)dst.at(x, y), (int)want.at(x, y))
                    << zrk_test::cpu_level_name(level) << " w " << sh.w << " h " << sh.h
                    << " k " << k << (cross ? " cross" : " rect")
                    << (erode ? " erode" : " dilate") << " at " << x << "," << y;
          }
  }
}

// A 0/1 source: the caller's word skips the capping and changes no byte; two
// passes as well. Large enough for the pool bands, every count 2 to 15.
TEST(BinaryRows, VouchedSourcesAndPoolBandsGiveTheSameBytes) {
  zrk_test::Pool pool(15);
  const int w = 1100, h = 1000;
  for (bool erode : {false, true})
    for (int passes : {1, 2}) {
      const PlaneU8 src = sparse_or_dense(w, h, 5, !erode);
      PlaneU8 want(w, h);
      ASSERT_TRUE(run(erode, false, 5, src, &want, passes, nullptr, 1, false));
      PlaneU8 vouched(w, h);
      ASSERT_TRUE(run(erode, false, 5, src, &vouched, passes, nullptr, 1, true));
      ASSERT_TRUE(zrk_test::planes_equal(vouched.clone_mat(), want.clone_mat()));
      for (int threads = 2; threads <= 15; ++threads) {
        PlaneU8 dst(w, h);
        ASSERT_TRUE(run(erode, false, 5, src, &dst, passes, pool.get(), threads, false));
        ASSERT_TRUE(zrk_test::planes_equal(dst.clone_mat(), want.clone_mat()))
            << (erode ? "erode" : "dilate") << " passes " << passes << " threads " << threads;
      }
    }
}

}  // namespace
