// Binary dilation and erosion on the grey row bodies against a plain set
// reference: stray values above 1 in every part of a row (the 128-byte steps,
// the 32-byte steps, the tail) must still give 0/1, a 0/1 source gives the
// same bytes when the caller vouches for it, values above 1 near any band
// edge are capped, and pool bands give the single-thread bytes; the 3 x 3
// square erosion gives the gate products' bytes band by band. Each forced
// level that this processor has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "imaging/morph/zrk_morph.h"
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

// Odd squares and crosses past the row bodies, one pass on one thread, from
// planes of 4 k rows: the running passes give the set, capped where the
// source holds values above 1 and unchanged where the caller vouches 0/1.
TEST(BinaryRows, SidesPastTheBodiesGiveTheSet) {
  struct Case {
    int w, k, extra_rows;
  };
  const Case cases[] = {{300, 15, 0}, {70, 15, 9}, {70, 17, 1}, {40, 31, 3}};
  for (zrk_test::CpuLevel level : kVectorLevels) {
    if (!zrk_test::cpu_level_available(level)) continue;
    const zrk_test::ScopedCpuLevel forced(level);
    for (const Case& c : cases)
      for (bool cross : {false, true})
        for (bool erode : {false, true})
          for (bool vouched : {false, true}) {
            const int h = 4 * c.k + c.extra_rows;
            PlaneU8 src = sparse_or_dense(c.w, h, (uint32_t)(c.w * 3 + c.k), !erode);
            if (!vouched)
              for (int y = 0; y < h; ++y)
                for (int x = 0; x < c.w; ++x)
                  if (src.at(x, y) != 0 && (x * 7 + y) % 3 == 0) src.at(x, y) = 2 + (x + y) % 254;
            PlaneU8 dst(c.w, h, c.w + 3);
            ASSERT_TRUE(run(erode, cross, c.k, src, &dst, 1, nullptr, 1, vouched));
            const PlaneU8 want = reference(src, erode, cross, c.k);
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < c.w; ++x)
                ASSERT_EQ((int)dst.at(x, y), (int)want.at(x, y))
                    << zrk_test::cpu_level_name(level) << " w " << c.w << " h " << h << " k "
                    << c.k << (cross ? " cross" : " rect") << (erode ? " erode" : " dilate")
                    << (vouched ? " vouched" : "") << " at " << x << "," << y;
          }
  }
}

// Values above 1 around any row of a band, at either end of a row or
// inside. A dilation spreads one over its column's window rows, and the band
// that sees it must cap every row, also where only its first or last row, or
// one row inside, holds the spread. An erosion keeps a value above 1 where a
// whole window holds such values: a window-sized block of them over set
// pixels leaves the set as it was. Several bands in each plane (12 rows at
// width 1400, 57 or 60 at width 300).
TEST(BinaryRows, ValuesAbove1AroundAnyRowAreCappedInEveryBand) {
  struct Shape {
    int w, h;
  };
  for (zrk_test::CpuLevel level : kVectorLevels) {
    if (!zrk_test::cpu_level_available(level)) continue;
    const zrk_test::ScopedCpuLevel forced(level);
    for (const Shape& sh : {Shape{300, 100}, Shape{1400, 41}})
      for (int k : {3, 7, 13})
        for (bool cross : {false, true})
          for (bool erode : {false, true}) {
            const int w = sh.w, h = sh.h, r = k / 2;
            PlaneU8 src = sparse_or_dense(w, h, (uint32_t)(w + k), true);
            if (erode)  // set but for a sparse grid of holes
              for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) src.at(x, y) = x % 37 != 5 || y % 29 != 3;
            const PlaneU8 base = reference(src, erode, cross, k);
            PlaneU8 dst(w, h);
            for (int y = 0; y < h; ++y)
              for (int x : {0, w / 3, w - 1}) {
                const int b = erode ? r : 0;
                std::vector<uint8_t> kept;
                for (int yy = std::max(0, y - b); yy <= std::min(h - 1, y + b); ++yy)
                  for (int xx = std::max(0, x - b); xx <= std::min(w - 1, x + b); ++xx) {
                    kept.push_back(src.at(xx, yy));
                    if (!erode || src.at(xx, yy)) src.at(xx, yy) = (uint8_t)(2 + (xx + yy) % 254);
                  }
                ASSERT_TRUE(run(erode, cross, k, src, &dst, 1, nullptr, 1, false));
                size_t i = 0;
                for (int yy = std::max(0, y - b); yy <= std::min(h - 1, y + b); ++yy)
                  for (int xx = std::max(0, x - b); xx <= std::min(w - 1, x + b); ++xx)
                    src.at(xx, yy) = kept[i++];
                // The dilation's set gains the stray pixel's element.
                for (int yy = 0; yy < h; ++yy)
                  for (int xx = 0; xx < w; ++xx) {
                    const int dx = std::abs(xx - x), dy = std::abs(yy - y);
                    const bool reached =
                        !erode && dx <= r && dy <= r && (!cross || dx == 0 || dy == 0);
                    const int want = reached ? 1 : base.at(xx, yy);
                    if (dst.at(xx, yy) != want)
                      FAIL() << zrk_test::cpu_level_name(level) << " w " << w << " k " << k
                             << (cross ? " cross" : " rect") << (erode ? " erode" : " dilate")
                             << " stray " << x << "," << y << " at " << xx << "," << yy << ": "
                             << (int)dst.at(xx, yy) << " for " << want;
                  }
              }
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

// dst against want byte for byte, the first difference named.
::testing::AssertionResult same_bytes(const PlaneU8& dst, const PlaneU8& want) {
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      if (dst.at(x, y) != want.at(x, y))
        return ::testing::AssertionFailure() << "at " << x << "," << y << ": "
                                             << (int)dst.at(x, y) << " for " << (int)want.at(x, y);
  return ::testing::AssertionSuccess();
}

// The 3 x 3 square erosion with its gate products: the row gates, then the
// column gates, over the whole plane.
PlaneU8 gate_products(const PlaneU8& src) {
  const ZRK_SIZE size{src.width(), src.height()};
  PlaneU8 rows(src.width(), src.height()), out(src.width(), src.height());
  zrkprepro_binmorph_gate(src.data(), src.pitch_bytes(), rows.data(), rows.pitch_bytes(), size);
  zrkprepro_binmorph_gate2(rows.data(), rows.pitch_bytes(), out.data(), out.pitch_bytes(), size);
  return out;
}

::testing::AssertionResult erode3_matches_gates(const PlaneU8& src, ZRKTHREAD_HANDLE pool,
                                                int threads) {
  PlaneU8 dst(src.width(), src.height(), src.width() + 9);
  if (!zrkprepro::morph::binary_erode3_gates(src.data(), src.pitch_bytes(), dst.data(),
                                             dst.pitch_bytes(),
                                             ZRK_SIZE{src.width(), src.height()}, pool, threads))
    return ::testing::AssertionFailure() << "refused";
  return same_bytes(dst, gate_products(src));
}

// A value above 1 in any row of a band (its first, inner and last rows, the
// first and last bands, the rows a band shares with its neighbours) and at
// either end of a row sends that band to the gate products; the others keep
// the row bodies, and every byte is the gates'. Bands are 3 rows from a
// width of 1365, 822 rows at width 5, 4098 at width 1.
TEST(BinaryErode3, ValuesAbove1InAnyBandRowGiveTheGateProducts) {
  struct Shape {
    int w, h;
  };
  const Shape shapes[] = {{1, 1},  {1, 3},    {2, 2},    {3, 1},   {1, 4100},
                          {5, 1650}, {33, 9}, {1400, 11}, {1500, 2}, {1923, 7}};
  const uint8_t kStrays[] = {2, 16, 255};  // 16 * 16 wraps to 0 in the products
  for (zrk_test::CpuLevel level : kVectorLevels) {
    if (!zrk_test::cpu_level_available(level)) continue;
    const zrk_test::ScopedCpuLevel forced(level);
    for (const Shape& sh : shapes) {
      PlaneU8 src = sparse_or_dense(sh.w, sh.h, (uint32_t)(sh.w + 3 * sh.h), false);
      ASSERT_TRUE(erode3_matches_gates(src, nullptr, 1))
          << zrk_test::cpu_level_name(level) << " " << sh.w << "x" << sh.h << " 0/1";
      // Every row of the small planes; around each band edge of the tall ones.
      std::vector<int> rows;
      for (int y = 0; y < sh.h; ++y)
        if (sh.h <= 16 || y % 822 <= 1 || y % 822 >= 820 || y % 4098 <= 1 || y % 4098 >= 4096 ||
            y >= sh.h - 2)
          rows.push_back(y);
      for (int y : rows)
        for (int x : {0, sh.w / 2, sh.w - 1}) {
          // The stray value with set neighbours, so that it reaches the products.
          const int xl = x > 0 ? x - 1 : x, yb = y + 1 < sh.h ? y + 1 : y;
          const uint8_t kept[3] = {src.at(x, y), src.at(xl, y), src.at(x, yb)};
          src.at(x, yb) = 1;
          src.at(xl, y) = kStrays[(x + y + 1) % 3];
          src.at(x, y) = kStrays[(x + y) % 3];
          ASSERT_TRUE(erode3_matches_gates(src, nullptr, 1))
              << zrk_test::cpu_level_name(level) << " " << sh.w << "x" << sh.h << " stray at "
              << x << "," << y;
          src.at(x, yb) = kept[2];
          src.at(xl, y) = kept[1];
          src.at(x, y) = kept[0];
        }
    }
  }
}

// Pool bands, every count 1 to 15, with strays scattered over some bands and
// a run of rows full of them: the single-thread bytes.
TEST(BinaryErode3, PoolBandsGiveTheGateProducts) {
  zrk_test::Pool pool(15);
  const int w = 1401, h = 760;
  PlaneU8 src = sparse_or_dense(w, h, 11, false);
  for (int y = 0; y < h; y += 37) src.at((y * 13) % w, y) = (uint8_t)(2 + y % 250);
  for (int y = 400; y < 409; ++y)
    for (int x = 0; x < w; ++x) src.at(x, y) = (uint8_t)(x * 7 + y);
  for (zrk_test::CpuLevel level : kVectorLevels) {
    if (!zrk_test::cpu_level_available(level)) continue;
    const zrk_test::ScopedCpuLevel forced(level);
    for (int threads = 1; threads <= 15; ++threads)
      ASSERT_TRUE(erode3_matches_gates(src, threads > 1 ? pool.get() : nullptr, threads))
          << zrk_test::cpu_level_name(level) << " threads " << threads;
  }
}

// dst against the set reference, the first difference named.
::testing::AssertionResult matches_set(const PlaneU8& src, const PlaneU8& dst, bool erode,
                                       bool cross, int k) {
  return same_bytes(dst, reference(src, erode, cross, k));
}

// Side 3, one pass: rows of 32 bytes and up (a row's last vector, column
// strips of 4096 with one or two more), one to five rows (row pairs and a
// single last row), several bands and the last, on raw values 0 to 255
// where every value above 1 must still give the set.
TEST(BinaryRows, Side3GivesTheSetAtEveryWidthAndRowCount) {
  struct Shape {
    int w, h;
  };
  const Shape shapes[] = {{32, 1}, {32, 2},  {33, 3},   {63, 4},   {64, 5},  {65, 2},
                          {95, 7}, {200, 200}, {4097, 3}, {8200, 2}, {4100, 5}};
  for (zrk_test::CpuLevel level : kVectorLevels) {
    if (!zrk_test::cpu_level_available(level)) continue;
    const zrk_test::ScopedCpuLevel forced(level);
    for (const Shape& sh : shapes)
      for (bool cross : {false, true})
        for (bool erode : {false, true}) {
          PlaneU8 src(sh.w, sh.h, sh.w == 4100 ? 4096 + 4100 : 0);
          src.randomize((uint32_t)(sh.w * 5 + sh.h), 0, 255);
          // Mostly unset for a dilation and mostly set for an erosion, so
          // that both results mix 0 and 1.
          for (int y = 0; y < sh.h; ++y)
            for (int x = 0; x < sh.w; ++x) {
              uint8_t& v = src.at(x, y);
              v = erode ? (v < 8 ? 0 : v) : (v < 240 ? 0 : v);
            }
          PlaneU8 dst(sh.w, sh.h, sh.w + 3);
          ASSERT_TRUE(run(erode, cross, 3, src, &dst, 1, nullptr, 1, false));
          ASSERT_TRUE(matches_set(src, dst, erode, cross, 3))
              << zrk_test::cpu_level_name(level) << " " << sh.w << "x" << sh.h
              << (cross ? " cross" : " rect") << (erode ? " erode" : " dilate");
        }
  }
}

// Pool bands with values above 1 near many band edges (single pixels for
// a dilation, window-sized blocks over set pixels for an erosion, whose
// results keep them): every count of threads gives the set, also where a
// run of such values crosses into a worker's first band.
TEST(BinaryRows, PoolBandsCapValuesAbove1AcrossBandEdges) {
  zrk_test::Pool pool(15);
  const int w = 1100, h = 1000;
  for (int k : {3, 7})
    for (bool cross : {false, true})
      for (bool erode : {false, true}) {
        PlaneU8 src = sparse_or_dense(w, h, (uint32_t)(k + 2 * cross), !erode);
        if (erode)
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) src.at(x, y) = x % 41 != 7 || y % 23 != 5;
        for (int y = 0; y + k <= h; y += 11) {
          const int x0 = (y * 37) % (w - k);
          for (int yy = y; yy < (erode ? y + k : y + 1); ++yy)
            for (int xx = x0; xx < (erode ? x0 + k : x0 + 1); ++xx)
              if (src.at(xx, yy) || !erode) src.at(xx, yy) = (uint8_t)(2 + (xx + yy) % 254);
        }
        const cv::Mat want = reference(src, erode, cross, k).clone_mat();
        for (zrk_test::CpuLevel level : kVectorLevels) {
          if (!zrk_test::cpu_level_available(level)) continue;
          const zrk_test::ScopedCpuLevel forced(level);
          for (int threads : {1, 2, 3, 7, 15}) {
            PlaneU8 dst(w, h);
            ASSERT_TRUE(run(erode, cross, k, src, &dst, 1, threads > 1 ? pool.get() : nullptr,
                            threads, false));
            ASSERT_TRUE(zrk_test::planes_equal(dst.clone_mat(), want))
                << zrk_test::cpu_level_name(level) << " k " << k << (cross ? " cross" : " rect")
                << (erode ? " erode" : " dilate") << " threads " << threads;
          }
        }
      }
}

// The library's own bodies (15) and the running passes (19): a single value
// above 1 (dilation) or a window's block of them, clipped where it meets the
// plane's edge (erosion), at the first and last rows and columns or inside,
// found by the rows sampled every k-th row.
TEST(BinaryRows, LargeSidesCapAStrayAtAnyEdge) {
  for (zrk_test::CpuLevel level : kVectorLevels) {
    if (!zrk_test::cpu_level_available(level)) continue;
    const zrk_test::ScopedCpuLevel forced(level);
    for (int k : {15, 19})
      for (bool cross : {false, true})
        for (bool erode : {false, true}) {
          const int w = 70, h = 4 * k + 5, r = k / 2;
          PlaneU8 src = sparse_or_dense(w, h, (uint32_t)(k * 3 + cross), true);
          if (erode)  // set but for a sparse grid of holes
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) src.at(x, y) = x % 31 != 9 || y % 27 != 11;
          PlaneU8 dst(w, h, w + 3);
          for (int y : {0, r, k - 1, h / 2, h - k, h - 1})
            for (int x : {0, w - 1}) {
              const int b = erode ? r : 0;
              std::vector<uint8_t> kept;
              for (int yy = std::max(0, y - b); yy <= std::min(h - 1, y + b); ++yy)
                for (int xx = std::max(0, x - b); xx <= std::min(w - 1, x + b); ++xx) {
                  kept.push_back(src.at(xx, yy));
                  if (!erode || src.at(xx, yy)) src.at(xx, yy) = (uint8_t)(2 + (xx * 3 + yy) % 254);
                }
              ASSERT_TRUE(run(erode, cross, k, src, &dst, 1, nullptr, 1, false));
              ASSERT_TRUE(matches_set(src, dst, erode, cross, k))
                  << zrk_test::cpu_level_name(level) << " k " << k << (cross ? " cross" : " rect")
                  << (erode ? " erode" : " dilate") << " stray " << x << "," << y;
              size_t i = 0;
              for (int yy = std::max(0, y - b); yy <= std::min(h - 1, y + b); ++yy)
                for (int xx = std::max(0, x - b); xx <= std::min(w - 1, x + b); ++xx)
                  src.at(xx, yy) = kept[i++];
            }
        }
  }
}

}  // namespace
